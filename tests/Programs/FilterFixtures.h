#pragma once
// Helpers of the filtering tools' end-to-end tests: PLY meshes with optional normals and colours written in
// any of the three formats, a reader of the meshes the filter writes (header kept as text), and the
// curvature-direction file.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/Lcg.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Programs/ProgramFixtures.h"

namespace FilterFixtures {

using Vec3 = std::array<double, 3>;

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;               // empty: no normal properties
  std::vector<std::array<int, 3>> colors;  // empty: no colour properties
  std::vector<std::vector<int>> polygons;
};

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

inline const char* formatName(Format f) {
  return f == Format::Ascii ? "ascii" : f == Format::BinaryLittleEndian ? "binary_little_endian" : "binary_big_endian";
}

namespace detail {
template <class T>
void putBinary(std::string& out, T value, bool bigEndian) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (bigEndian)
    for (size_t i = 0; i < sizeof(T) / 2; i++) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  out.append(bytes, sizeof(T));
}
template <class T>
T getBinary(const std::string& in, size_t& at, bool bigEndian) {
  char bytes[sizeof(T)];
  if (at + sizeof(T) > in.size()) {
    ADD_FAILURE() << "file too short";
    return T();
  }
  std::memcpy(bytes, in.data() + at, sizeof(T));
  at += sizeof(T);
  if (bigEndian)
    for (size_t i = 0; i < sizeof(T) / 2; i++) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}
}  // namespace detail

/// Writes the mesh as PLY: positions and normals as double, colours as uchar under the given names
/// ("red", "green", "blue" by default), faces as a uchar-count int list.
inline void writePly(const std::string& path, const Mesh& m, Format format,
                     const std::array<const char*, 3>& colorNames = {"red", "green", "blue"},
                     const std::vector<std::string>& normalNames = {"nx", "ny", "nz"}) {
  std::ostringstream h;
  h << "ply\nformat " << formatName(format) << " 1.0\nelement vertex " << m.positions.size()
    << "\nproperty double x\nproperty double y\nproperty double z\n";
  if (!m.normals.empty())
    for (const std::string& n : normalNames) h << "property double " << n << "\n";
  if (!m.colors.empty())
    for (const char* c : colorNames) h << "property uchar " << c << "\n";
  h << "element face " << m.polygons.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string out = h.str();
  const size_t normalCount = m.normals.empty() ? 0 : normalNames.size();
  if (format == Format::Ascii) {
    std::ostringstream s;
    s.precision(17);
    for (size_t i = 0; i < m.positions.size(); i++) {
      s << m.positions[i][0] << " " << m.positions[i][1] << " " << m.positions[i][2];
      for (size_t c = 0; c < normalCount; c++) s << " " << m.normals[i][c];
      if (!m.colors.empty()) s << " " << m.colors[i][0] << " " << m.colors[i][1] << " " << m.colors[i][2];
      s << "\n";
    }
    for (const auto& p : m.polygons) {
      s << p.size();
      for (int v : p) s << " " << v;
      s << "\n";
    }
    out += s.str();
  } else {
    const bool big = format == Format::BinaryBigEndian;
    for (size_t i = 0; i < m.positions.size(); i++) {
      for (double v : m.positions[i]) detail::putBinary(out, v, big);
      for (size_t c = 0; c < normalCount; c++) detail::putBinary(out, m.normals[i][c], big);
      if (!m.colors.empty())
        for (int c : m.colors[i]) detail::putBinary(out, static_cast<unsigned char>(c), big);
    }
    for (const auto& p : m.polygons) {
      detail::putBinary(out, static_cast<unsigned char>(p.size()), big);
      for (int v : p) detail::putBinary(out, static_cast<int32_t>(v), big);
    }
  }
  Fixtures::writeFile(path, out);
}

/// A PLY mesh as the filter writes it: the header text, the vertex property names and types, and the
/// values (every vertex property as double), faces with any scalar count and entry types of 1 to 4 bytes.
struct ReadMesh {
  bool ok = false;
  std::string header;
  Format format = Format::Ascii;
  std::vector<std::string> names, types;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<long long>> polygons;
  int column(const std::string& name) const {
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == name) return int(i);
    return -1;
  }
};

namespace detail {
inline double readTyped(const std::string& type, const std::string& in, size_t& at, bool big) {
  if (type == "double") return getBinary<double>(in, at, big);
  if (type == "float") return getBinary<float>(in, at, big);
  if (type == "uchar" || type == "uint8") return getBinary<unsigned char>(in, at, big);
  if (type == "char" || type == "int8") return getBinary<signed char>(in, at, big);
  if (type == "int" || type == "int32") return getBinary<int32_t>(in, at, big);
  if (type == "uint" || type == "uint32") return getBinary<uint32_t>(in, at, big);
  ADD_FAILURE() << "unexpected type " << type;
  return NAN;
}
}  // namespace detail

inline ReadMesh readPly(const std::string& path) {
  ReadMesh m;
  const std::string text = Fixtures::readFile(path);
  const size_t end = text.find("end_header\n");
  if (end == std::string::npos) return m;
  m.header = text.substr(0, end + 11);
  std::istringstream h(m.header);
  std::string line, element, countType, entryType;
  size_t vertexCount = 0, faceCount = 0;
  while (std::getline(h, line)) {
    std::istringstream w(line);
    std::string word;
    w >> word;
    if (word == "format") {
      w >> word;
      m.format = word == "ascii"               ? Format::Ascii
                 : word == "binary_big_endian" ? Format::BinaryBigEndian
                                               : Format::BinaryLittleEndian;
    } else if (word == "element") {
      size_t n;
      w >> element >> n;
      (element == "vertex" ? vertexCount : faceCount) = n;
    } else if (word == "property" && element == "vertex") {
      std::string type, name;
      w >> type >> name;
      m.types.push_back(type);
      m.names.push_back(name);
    } else if (word == "property" && element == "face") {
      std::string list, name;
      w >> list >> countType >> entryType >> name;
    }
  }
  size_t at = end + 11;
  const bool big = m.format == Format::BinaryBigEndian;
  if (m.format == Format::Ascii) {
    std::istringstream body(text.substr(at));
    for (size_t i = 0; i < vertexCount; i++) {
      std::vector<double> v(m.names.size());
      for (double& x : v) body >> x;
      m.values.push_back(v);
    }
    for (size_t f = 0; f < faceCount; f++) {
      size_t n;
      body >> n;
      std::vector<long long> p(n);
      for (long long& x : p) body >> x;
      m.polygons.push_back(p);
    }
    m.ok = bool(body);
  } else {
    for (size_t i = 0; i < vertexCount; i++) {
      std::vector<double> v;
      for (const std::string& t : m.types) v.push_back(detail::readTyped(t, text, at, big));
      m.values.push_back(v);
    }
    for (size_t f = 0; f < faceCount; f++) {
      const size_t n = size_t(detail::readTyped(countType, text, at, big));
      std::vector<long long> p;
      for (size_t k = 0; k < n; k++) p.push_back((long long)detail::readTyped(entryType, text, at, big));
      m.polygons.push_back(p);
    }
    m.ok = at == text.size();
  }
  return m;
}

/// The curvature-direction file: a little-endian 32-bit count, then three doubles per polygon.
struct Directions {
  bool ok = false;
  int32_t count = -1;
  std::vector<Vec3> vectors;
  size_t bytes = 0;
};

inline Directions readDirections(const std::string& path) {
  Directions d;
  const std::string text = Fixtures::readFile(path);
  d.bytes = text.size();
  if (text.size() < 4) return d;
  size_t at = 0;
  d.count = detail::getBinary<int32_t>(text, at, false);
  while (at + 24 <= text.size()) {
    Vec3 v;
    for (double& x : v) x = detail::getBinary<double>(text, at, false);
    d.vectors.push_back(v);
  }
  d.ok = at == text.size() && d.count >= 0 && size_t(d.count) == d.vectors.size();
  return d;
}

/// Open quad cylinder of radius r around the z axis with exact outward unit normals: `around` quads
/// around, `along` rows of height h each.
inline Mesh quadCylinder(double r, int around, int along, double h) {
  Mesh m;
  for (int j = 0; j <= along; j++)
    for (int i = 0; i < around; i++) {
      const double t = 2 * M_PI * i / around;
      m.positions.push_back({r * std::cos(t), r * std::sin(t), h * j});
      m.normals.push_back({std::cos(t), std::sin(t), 0});
    }
  for (int j = 0; j < along; j++)
    for (int i = 0; i < around; i++) {
      const int a = j * around + i, b = j * around + (i + 1) % around;
      m.polygons.push_back({a, b, b + around, a + around});
    }
  return m;
}

/// Fixtures::QuadGrid(n) with reproducible noise of amplitude `noise` in z and of amplitude `colorNoise` around
/// 128 in every colour channel (Lcg(2024), z then the three channels of each vertex in turn).
inline Mesh noisyPlane(int n, double noise, int colorNoise) {
  const Fixtures::SurfaceMesh grid = Fixtures::QuadGrid(unsigned(n));
  Mesh m;
  Fixtures::Lcg random(2024);
  for (const Fixtures::Point3& p : grid.vertices) {
    m.positions.push_back({p[0], p[1], noise * random()});
    std::array<int, 3> c;
    for (int& x : c) x = 128 + int(std::lround(colorNoise * random()));
    m.colors.push_back(c);
  }
  for (const std::vector<unsigned>& polygon : grid.polygons) m.polygons.emplace_back(polygon.begin(), polygon.end());
  return m;
}

}  // namespace FilterFixtures
