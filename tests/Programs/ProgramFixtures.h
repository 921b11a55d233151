#pragma once
// Helpers of the end-to-end tests: the RMS line of a program's output (programs are run with
// Fixtures/ProgramRun.h), and small meshes written as OVM and PLY text files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/ProgramRun.h"

namespace ProgramFixtures {

/// The value printed after "RMS: ", as text (the digits the program prints), or "" when there is none.
inline std::string rmsText(const std::string& out) {
  const size_t at = out.rfind("RMS: ");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

inline double rmsValue(const Fixtures::RunResult& r) {
  const std::string t = rmsText(r.out);
  EXPECT_FALSE(t.empty()) << "no RMS line in:\n" << r.out << "\nstderr:\n" << r.err;
  return t.empty() ? NAN : std::atof(t.c_str());
}

// ----------------------------------------------------------------------------------------------------------
// Polygon meshes as ASCII PLY

using Point2 = std::array<double, 2>;
using Polygon = std::vector<int>;

inline std::string plyText(const std::vector<Point2>& vertices, const std::vector<Polygon>& polygons) {
  std::ostringstream s;
  s.precision(17);
  s << "ply\nformat ascii 1.0\nelement vertex " << vertices.size()
    << "\nproperty double x\nproperty double y\nproperty double z\nelement face " << polygons.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Point2& p : vertices) s << p[0] << " " << p[1] << " 0\n";
  for (const Polygon& poly : polygons) {
    s << poly.size();
    for (int v : poly) s << " " << v;
    s << "\n";
  }
  return s.str();
}

/// n x n quadrilaterals over [0,1]^2; with `jitter`, interior vertices move by up to jitter / n.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> quadGrid(int n, double jitter = 0) {
  std::vector<Point2> v;
  std::vector<Polygon> p;
  unsigned state = 12345;
  auto random = [&state] {  // reproducible on every platform
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65535.0 * 2 - 1;
  };
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) {
      Point2 q{double(i) / n, double(j) / n};
      if (jitter && i > 0 && i < n && j > 0 && j < n) {
        q[0] += jitter / n * random();
        q[1] += jitter / n * random();
      }
      v.push_back(q);
    }
  auto id = [n](int i, int j) { return i + (n + 1) * j; };
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) p.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
  return {v, p};
}

/// One regular polygon of `corners` corners around (0.5, 0.5).
inline std::pair<std::vector<Point2>, std::vector<Polygon>> regularPolygon(int corners) {
  std::vector<Point2> v;
  Polygon p;
  for (int i = 0; i < corners; i++) {
    const double a = 2 * M_PI * i / corners;
    v.push_back({0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)});
    p.push_back(i);
  }
  return {v, {p}};
}

// ----------------------------------------------------------------------------------------------------------
// Polyhedral meshes as OVM text

using Point3 = std::array<double, 3>;
using Cycle = std::vector<unsigned>;

/// Cells given by outward vertex cycles; faces shared by two cells are merged (and must come with opposite
/// orientations), edges are collected from the faces.
class OvmBuilder {
 public:
  std::vector<Point3> vertices;

  void addCell(const std::vector<Cycle>& faces) {
    std::vector<unsigned> halfFaces;
    for (const Cycle& c : faces) {
      Cycle key = c;
      std::sort(key.begin(), key.end());
      auto it = _faceIndex.find(key);
      if (it == _faceIndex.end()) {
        _faceIndex[key] = unsigned(_faces.size());
        halfFaces.push_back(2 * unsigned(_faces.size()));
        _faces.push_back(c);
      } else {
        halfFaces.push_back(2 * it->second + 1);
      }
    }
    _cells.push_back(halfFaces);
  }

  std::string text() const {
    std::vector<std::pair<unsigned, unsigned>> edges;
    std::map<std::pair<unsigned, unsigned>, unsigned> edgeIndex;
    std::ostringstream faces;
    for (const Cycle& c : _faces) {
      faces << c.size();
      for (size_t i = 0; i < c.size(); i++) {
        const unsigned a = c[i], b = c[(i + 1) % c.size()];
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto it = edgeIndex.find(key);
        if (it == edgeIndex.end()) {
          it = edgeIndex.emplace(key, unsigned(edges.size())).first;
          edges.push_back({a, b});
        }
        faces << " " << (edges[it->second].first == a ? 2 * it->second : 2 * it->second + 1);
      }
      faces << "\n";
    }
    std::ostringstream s;
    s.precision(17);
    s << "OVM ASCII\nVertices\n" << vertices.size() << "\n";
    for (const Point3& p : vertices) s << p[0] << " " << p[1] << " " << p[2] << "\n";
    s << "Edges\n" << edges.size() << "\n";
    for (const auto& e : edges) s << e.first << " " << e.second << "\n";
    s << "Faces\n" << _faces.size() << "\n" << faces.str();
    s << "Polyhedra\n" << _cells.size() << "\n";
    for (const auto& c : _cells) {
      s << c.size();
      for (unsigned h : c) s << " " << h;
      s << "\n";
    }
    return s.str();
  }

 private:
  std::vector<Cycle> _faces;
  std::map<Cycle, unsigned> _faceIndex;
  std::vector<std::vector<unsigned>> _cells;
};

/// n x n x n hexahedra over [0,1]^3, vertex (i, j, k) at index u + i + (n+1)(j + (n+1)k) where the first u =
/// `unusedVertices` vertices of the file are used by no face.
/// With `jitter`, interior vertices move by up to jitter / n along each axis.
inline std::string hexGridOvm(int n, unsigned unusedVertices = 0, double jitter = 0) {
  OvmBuilder b;
  unsigned state = 777;
  auto random = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65535.0 * 2 - 1;
  };
  for (unsigned u = 0; u < unusedVertices; u++) b.vertices.push_back({3. + u, -2., 7.});
  for (int k = 0; k <= n; k++)
    for (int j = 0; j <= n; j++)
      for (int i = 0; i <= n; i++) {
        Point3 p{double(i) / n, double(j) / n, double(k) / n};
        if (jitter && i > 0 && i < n && j > 0 && j < n && k > 0 && k < n)
          for (double& c : p) c += jitter / n * random();
        b.vertices.push_back(p);
      }
  for (int k = 0; k < n; k++)
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        auto v = [&](int a, int c, int d) {
          return unusedVertices + unsigned((i + a) + (n + 1) * ((j + c) + (n + 1) * (k + d)));
        };
        b.addCell({{v(0, 0, 0), v(0, 1, 0), v(1, 1, 0), v(1, 0, 0)},
                   {v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(0, 1, 1)},
                   {v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1)},
                   {v(0, 1, 0), v(0, 1, 1), v(1, 1, 1), v(1, 1, 0)},
                   {v(0, 0, 0), v(0, 0, 1), v(0, 1, 1), v(0, 1, 0)},
                   {v(1, 0, 0), v(1, 1, 0), v(1, 1, 1), v(1, 0, 1)}});
      }
  return b.text();
}

}  // namespace ProgramFixtures
