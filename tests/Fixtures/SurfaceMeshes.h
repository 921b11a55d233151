#pragma once
// Polygon meshes in space built in code, as plain vertex and corner lists: quad grids of the unit square
// (optionally jittered), cube-spheres, single regular and convex polygons; with their mean edge length and
// area.

#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "Fixtures/Lcg.h"
#include "Korrin/Geometry.h"

namespace Fixtures {

using Point3 = Korrin::Point<double, 3>;

/// A polygon mesh in space: vertex positions and, per polygon, its corners in order.
struct SurfaceMesh {
  std::vector<Point3> vertices;
  std::vector<std::vector<unsigned>> polygons;
};

/// n x n quads over [0, 1]^2 in the plane z = 0, counter-clockwise; vertex (i, j) is j (n + 1) + i. With
/// `jitter`, interior vertices move by up to jitter / n along x and y (reproducible, Lcg(12345)).
inline SurfaceMesh QuadGrid(unsigned n, double jitter = 0) {
  SurfaceMesh m;
  Lcg random(12345);
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      Point3 p(double(i) / n, double(j) / n, 0.);
      if (jitter && i > 0 && i < n && j > 0 && j < n) {
        p[0] += jitter / n * random();
        p[1] += jitter / n * random();
      }
      m.vertices.push_back(p);
    }
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const unsigned v = j * (n + 1) + i;
      m.polygons.push_back({v, v + 1, v + n + 2, v + n + 1});
    }
  return m;
}

/// The six faces of the cube [-1, 1]^3, each cut into n x n quads, projected onto the unit sphere
/// (outward orientation); shared vertices are merged.
inline SurfaceMesh CubeSphere(unsigned n) {
  SurfaceMesh m;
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

/// One regular polygon of `corners` corners in the plane z = 0, radius 0.4 around (0.5, 0.5), the first
/// corner on the x direction, counter-clockwise.
inline SurfaceMesh RegularPolygon(int corners) {
  SurfaceMesh m;
  std::vector<unsigned> polygon;
  for (int i = 0; i < corners; i++) {
    const double a = 2 * M_PI * i / corners;
    m.vertices.push_back(Point3(0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a), 0.));
    polygon.push_back(unsigned(i));
  }
  m.polygons.push_back(polygon);
  return m;
}

/// The corners of a regular-ish convex polygon of n corners in the plane z = 0 (radius 1 around the
/// origin, counter-clockwise, angles jittered by the seed).
inline std::vector<Point3> convexPolygon(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<Point3> corners;
  for (unsigned i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * (i + jitter(rng)) / n;
    corners.emplace_back(std::cos(angle), std::sin(angle), 0.);
  }
  return corners;
}

/// Mean edge length of the polygons (each polygon's edges, shared edges counted twice).
inline double MeanEdgeLength(const SurfaceMesh& m) {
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
inline double Area(const SurfaceMesh& m) {
  double area = 0;
  for (const auto& p : m.polygons)
    for (size_t k = 1; k + 1 < p.size(); ++k)
      area += Point3::Length(
                  Korrin::CrossProduct(m.vertices[p[k]] - m.vertices[p[0]], m.vertices[p[k + 1]] - m.vertices[p[0]])) /
              2;
  return area;
}

}  // namespace Fixtures
