#pragma once
// Meshes of the geodesic viewer's tests, built in code: quad grids of the unit square and cube-spheres,
// with the exact geodesic distance from a vertex.

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "Korrin/Geometry.h"

namespace VorleskFixtures {

using Point3 = Korrin::Point<double, 3>;

struct Mesh {
  std::vector<Point3> vertices;
  std::vector<std::vector<unsigned>> polygons;
};

/// n x n unit quads over [0, 1]^2 in the plane z = 0, counter-clockwise; vertex (i, j) is j (n + 1) + i.
inline Mesh QuadGrid(unsigned n) {
  Mesh m;
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) m.vertices.push_back(Point3(double(i) / n, double(j) / n, 0.));
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const unsigned v = j * (n + 1) + i;
      m.polygons.push_back({v, v + 1, v + n + 2, v + n + 1});
    }
  return m;
}

/// The six faces of the cube [-1, 1]^3, each cut into n x n quads, projected onto the unit sphere
/// (outward orientation); shared vertices are merged.
inline Mesh CubeSphere(unsigned n) {
  Mesh m;
  std::map<std::tuple<long, long, long>, unsigned> index;
  const auto vertex = [&](double a, double b, double c) {
    const std::tuple<long, long, long> key(std::lround(a * n), std::lround(b * n), std::lround(c * n));
    const auto it = index.find(key);
    if (it != index.end()) return it->second;
    const double length = std::sqrt(a * a + b * b + c * c);
    m.vertices.push_back(Point3(a / length, b / length, c / length));
    return index[key] = unsigned(m.vertices.size() - 1);
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = -1; side <= 1; side += 2)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          unsigned q[4];
          const unsigned di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
          for (int k = 0; k < 4; ++k) {
            const double s = -1 + 2. * (i + di[k]) / n, t = -1 + 2. * (j + dj[k]) / n;
            double p[3];
            p[axis] = side;
            p[(axis + 1) % 3] = s;
            p[(axis + 2) % 3] = t;
            q[k] = vertex(p[0], p[1], p[2]);
          }
          // (s, t, axis) is right-handed for side +1: keep the order there, reverse it on side -1.
          if (side > 0)
            m.polygons.push_back({q[0], q[1], q[2], q[3]});
          else
            m.polygons.push_back({q[0], q[3], q[2], q[1]});
        }
  return m;
}

/// Mean edge length of the polygons (each polygon's edges, shared edges counted twice).
inline double MeanEdgeLength(const Mesh& m) {
  double sum = 0;
  size_t count = 0;
  for (const auto& p : m.polygons)
    for (size_t k = 0; k < p.size(); ++k) {
      sum += Point3::Length(m.vertices[p[k]] - m.vertices[p[(k + 1) % p.size()]]);
      ++count;
    }
  return sum / double(count);
}

/// Total area of the polygons, each split into a fan around its first corner.
inline double Area(const Mesh& m) {
  double area = 0;
  for (const auto& p : m.polygons)
    for (size_t k = 1; k + 1 < p.size(); ++k)
      area += Point3::Length(
                  Korrin::CrossProduct(m.vertices[p[k]] - m.vertices[p[0]], m.vertices[p[k + 1]] - m.vertices[p[0]])) /
              2;
  return area;
}

}  // namespace VorleskFixtures
