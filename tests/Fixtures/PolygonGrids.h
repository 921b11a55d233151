#pragma once
// Planar polygon meshes built in code, with their refinable cells: grids of squares (optionally jittered)
// and grids mixing triangles, quadrilaterals and hexagons.

#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace Fixtures {

using Point2 = Korrin::Point<double, 2>;

/// A planar polygon mesh: vertices, polygons over them, and full-vertex positions (vertices, then one
/// centre per polygon: the mean of its corners). Not copyable: the cell function refers to the object.
struct PolygonMesh2D {
  std::vector<Point2> vertices;
  std::vector<std::vector<unsigned>> polygons;
  std::vector<Point2> fullPositions;
  std::function<Point2(unsigned)> positions;

  PolygonMesh2D(std::vector<Point2> vertices_, std::vector<std::vector<unsigned>> polygons_)
      : vertices(std::move(vertices_)), polygons(std::move(polygons_)) {
    fullPositions = vertices;
    for (const std::vector<unsigned>& polygon : polygons) {
      Point2 c;
      for (unsigned v : polygon) c += vertices[v];
      fullPositions.push_back(c / static_cast<double>(polygon.size()));
    }
    positions = [this](unsigned i) { return fullPositions[i]; };
  }
  PolygonMesh2D(const PolygonMesh2D&) = delete;
  PolygonMesh2D& operator=(const PolygonMesh2D&) = delete;

  unsigned vertexCount() const { return static_cast<unsigned>(vertices.size()); }
  Korrin::CellList<2> cells() const {
    return Korrin::CellList<2>(static_cast<unsigned>(polygons.size()), [this](unsigned p) {
      return Meshes::SimplexRefinablePolygon(polygons[p], vertexCount() + p, positions);
    });
  }
};

/// An nx x ny grid of squares of side h over [0, nx h] x [0, ny h], vertex (i, j) at index i + (nx + 1) j,
/// counter-clockwise corners; with `jitter`, interior vertices move by up to jitter h along each axis.
inline std::unique_ptr<PolygonMesh2D> SquareGrid(unsigned nx, unsigned ny, double h = 1, double jitter = 0,
                                                 unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  auto v = [nx](unsigned i, unsigned j) { return i + (nx + 1) * j; };
  std::vector<Point2> vertices((nx + 1) * (ny + 1));
  for (unsigned j = 0; j <= ny; ++j)
    for (unsigned i = 0; i <= nx; ++i) {
      const bool boundary = i == 0 || j == 0 || i == nx || j == ny;
      const double dx = boundary ? 0 : jitter * u(rng), dy = boundary ? 0 : jitter * u(rng);
      vertices[v(i, j)] = Point2(h * (i + dx), h * (j + dy));
    }
  std::vector<std::vector<unsigned>> polygons;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) polygons.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
  return std::make_unique<PolygonMesh2D>(std::move(vertices), std::move(polygons));
}

/// An n x n grid of unit squares with jittered vertices in which every third row (j % 3 == 1) merges pairs
/// of squares into hexagons (two straight corners) and, in rows j % 3 == 0, every other square is split
/// into two triangles: a conforming mesh of triangles, quadrilaterals and hexagons.
inline std::unique_ptr<PolygonMesh2D> MixedPolygonGrid(unsigned n, double jitter = 0.2, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  auto v = [n](unsigned i, unsigned j) { return i + (n + 1) * j; };
  std::vector<Point2> vertices((n + 1) * (n + 1));
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      const bool boundary = i == 0 || j == 0 || i == n || j == n;
      vertices[v(i, j)] = Point2(i + (boundary ? 0 : jitter * u(rng)), j + (boundary ? 0 : jitter * u(rng)));
    }
  std::vector<std::vector<unsigned>> polygons;
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const unsigned a = v(i, j), b = v(i + 1, j), c = v(i + 1, j + 1), d = v(i, j + 1);
      if (j % 3 == 1 && i + 1 < n && i % 2 == 0) {
        polygons.push_back({a, b, v(i + 2, j), v(i + 2, j + 1), c, d});
        ++i;
      } else if (j % 3 == 0 && (i + j) % 2 == 0) {
        polygons.push_back({a, b, c});
        polygons.push_back({a, c, d});
      } else
        polygons.push_back({a, b, c, d});
    }
  return std::make_unique<PolygonMesh2D>(std::move(vertices), std::move(polygons));
}

}  // namespace Fixtures
