#pragma once
// Meshes as the text of their files: ASCII PLY of polygon meshes (planar or in space) and OVM of
// polyhedral meshes, with a builder that merges the shared faces of cells given by vertex cycles and
// grids of hexahedra written with it.

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/Lcg.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Korrin/Geometry.h"

namespace Fixtures {

namespace detail {
/// A planar vertex is written in the plane z = 0.
inline void putPlyVertex(std::ostream& s, const std::array<double, 2>& p) { s << p[0] << " " << p[1] << " 0\n"; }
inline void putPlyVertex(std::ostream& s, const Point3& p) { s << p[0] << ' ' << p[1] << ' ' << p[2] << '\n'; }
}  // namespace detail

/// ASCII PLY with double positions x, y, z and int corner lists, exact (17 significant digits).
template <class Vertex, class Index>
std::string plyText(const std::vector<Vertex>& vertices, const std::vector<std::vector<Index>>& polygons) {
  std::ostringstream s;
  s.precision(17);
  s << "ply\nformat ascii 1.0\nelement vertex " << vertices.size()
    << "\nproperty double x\nproperty double y\nproperty double z\nelement face " << polygons.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Vertex& p : vertices) detail::putPlyVertex(s, p);
  for (const auto& polygon : polygons) {
    s << polygon.size();
    for (Index v : polygon) s << " " << v;
    s << "\n";
  }
  return s.str();
}
inline std::string plyText(const SurfaceMesh& m) { return plyText(m.vertices, m.polygons); }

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
  Lcg random(777);
  for (unsigned u = 0; u < unusedVertices; u++) b.vertices.push_back({3. + u, -2., 7.});
  for (int k = 0; k <= n; k++)
    for (int j = 0; j <= n; j++)
      for (int i = 0; i <= n; i++) {
        Point3 p(double(i) / n, double(j) / n, double(k) / n);
        if (jitter && i > 0 && i < n && j > 0 && j < n && k > 0 && k < n)
          for (int c = 0; c < 3; c++) p[c] += jitter / n * random();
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

}  // namespace Fixtures
