#pragma once
// Polyhedral meshes built in code, with their refinable cells: grids of hexahedra (optionally with jittered
// planes, warped vertices or sheared), boxes of cubes, two cubes sharing a face and a cube cut into two
// prisms.

#include <omp.h>

#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace Fixtures {

using Point3 = Korrin::Point<double, 3>;

/// A polyhedral mesh with its vertex positions and full-vertex positions. Not copyable: the position
/// functions refer to the object.
struct PolyhedralMesh {
  std::vector<Point3> vertices;
  Meshes::PolyhedronMesh<unsigned> mesh;
  /// Full-vertex positions, looked up once (the position function of the mesh gives the same values).
  std::vector<Point3> fullPositions;
  std::function<Point3(unsigned)> positions;

  PolyhedralMesh(std::vector<Point3> vertices_, const std::vector<std::vector<std::pair<unsigned, bool>>>& polyhedra,
                 const std::vector<std::vector<unsigned>>& faces, bool cachePositions = true)
      : vertices(std::move(vertices_)), mesh(polyhedra, faces) {
    const std::function<Point3(unsigned)> vertexPositions = [this](unsigned i) { return vertices[i]; };
    const std::function<Point3(unsigned)> full = mesh.fullVertexPositionFunction(vertexPositions, true);
    if (!cachePositions) {
      positions = full;
      return;
    }
    const long count = static_cast<long>(mesh.vertices.size() + mesh.faces.size() + mesh.polyhedra.size());
    fullPositions.resize(static_cast<size_t>(count));
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) fullPositions[static_cast<size_t>(i)] = full(static_cast<unsigned>(i));
    positions = [this](unsigned i) { return fullPositions[i]; };
  }
  PolyhedralMesh(const PolyhedralMesh&) = delete;
  PolyhedralMesh& operator=(const PolyhedralMesh&) = delete;

  unsigned vertexCount() const { return static_cast<unsigned>(mesh.vertices.size()); }
  Korrin::CellList<3> cells() const {
    return Korrin::CellList<3>(static_cast<unsigned>(mesh.polyhedra.size()),
                               [this](unsigned p) { return mesh.simplexRefinablePolyhedron(p, positions); });
  }
};

/// The fixed non-orthogonal affine map of the sheared meshes (planar faces stay planar).
inline Point3 Sheared(const Point3& p) {
  return Point3(p[0] + 0.3 * p[1] - 0.2 * p[2] + 1, 0.9 * p[1] + 0.25 * p[2] - 2, 1.1 * p[2] - 0.1 * p[0]);
}

/// An nx x ny x nz grid of hexahedra over [0,nx] x [0,ny] x [0,nz], every face stored once and used by its
/// two cells in opposite orientations (outward normals).
///   planarJitter  moves every grid plane (x = i, y = j, z = k) by up to this amount: faces stay planar
///   warp          moves every vertex by up to this amount: faces become non-planar
///   shear         maps the result through a fixed non-orthogonal affine map (planarity is kept)
inline std::unique_ptr<PolyhedralMesh> HexGrid(unsigned nx, unsigned ny, unsigned nz, double planarJitter = 0,
                                               double warp = 0, bool shear = false, unsigned seed = 1,
                                               bool cachePositions = true) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> xs(nx + 1), ys(ny + 1), zs(nz + 1);
  for (unsigned i = 0; i <= nx; ++i) xs[i] = i + planarJitter * u(rng);
  for (unsigned j = 0; j <= ny; ++j) ys[j] = j + planarJitter * u(rng);
  for (unsigned k = 0; k <= nz; ++k) zs[k] = k + planarJitter * u(rng);
  auto v = [&](unsigned i, unsigned j, unsigned k) { return i + (nx + 1) * (j + (ny + 1) * k); };
  std::vector<Point3> vertices((nx + 1) * (ny + 1) * (nz + 1));
  for (unsigned k = 0; k <= nz; ++k)
    for (unsigned j = 0; j <= ny; ++j)
      for (unsigned i = 0; i <= nx; ++i) {
        Point3 p(xs[i], ys[j], zs[k]);
        if (warp != 0) p += Point3(warp * u(rng), warp * u(rng), warp * u(rng));
        if (shear) p = Sheared(p);
        vertices[v(i, j, k)] = p;
      }
  // Faces with normal +x, +y, +z (right-hand rule over the listed corners).
  std::vector<std::vector<unsigned>> faces;
  std::vector<unsigned> xFace((nx + 1) * ny * nz), yFace(nx * (ny + 1) * nz), zFace(nx * ny * (nz + 1));
  for (unsigned k = 0; k < nz; ++k)
    for (unsigned j = 0; j < ny; ++j)
      for (unsigned i = 0; i <= nx; ++i) {
        xFace[i + (nx + 1) * (j + ny * k)] = static_cast<unsigned>(faces.size());
        faces.push_back({v(i, j, k), v(i, j + 1, k), v(i, j + 1, k + 1), v(i, j, k + 1)});
      }
  for (unsigned k = 0; k < nz; ++k)
    for (unsigned j = 0; j <= ny; ++j)
      for (unsigned i = 0; i < nx; ++i) {
        yFace[i + nx * (j + (ny + 1) * k)] = static_cast<unsigned>(faces.size());
        faces.push_back({v(i, j, k), v(i, j, k + 1), v(i + 1, j, k + 1), v(i + 1, j, k)});
      }
  for (unsigned k = 0; k <= nz; ++k)
    for (unsigned j = 0; j < ny; ++j)
      for (unsigned i = 0; i < nx; ++i) {
        zFace[i + nx * (j + ny * k)] = static_cast<unsigned>(faces.size());
        faces.push_back({v(i, j, k), v(i + 1, j, k), v(i + 1, j + 1, k), v(i, j + 1, k)});
      }
  std::vector<std::vector<std::pair<unsigned, bool>>> polyhedra;
  polyhedra.reserve(nx * ny * nz);
  for (unsigned k = 0; k < nz; ++k)
    for (unsigned j = 0; j < ny; ++j)
      for (unsigned i = 0; i < nx; ++i)
        polyhedra.push_back({{xFace[i + (nx + 1) * (j + ny * k)], false},
                             {xFace[i + 1 + (nx + 1) * (j + ny * k)], true},
                             {yFace[i + nx * (j + (ny + 1) * k)], false},
                             {yFace[i + nx * (j + 1 + (ny + 1) * k)], true},
                             {zFace[i + nx * (j + ny * k)], false},
                             {zFace[i + nx * (j + ny * (k + 1))], true}});
  return std::make_unique<PolyhedralMesh>(std::move(vertices), polyhedra, faces, cachePositions);
}

/// An nx x ny x nz grid of cubes of side h over [0, nx h] x [0, ny h] x [0, nz h]: HexGrid scaled by h.
inline std::unique_ptr<PolyhedralMesh> Box(unsigned nx, unsigned ny, unsigned nz, double h) {
  const auto grid = HexGrid(nx, ny, nz);
  std::vector<Point3> vertices = grid->vertices;
  for (Point3& p : vertices) p *= h;
  std::vector<std::vector<unsigned>> faces;
  for (unsigned f = 0; f < grid->mesh.faces.size(); ++f) faces.push_back(grid->mesh.face(f));
  return std::make_unique<PolyhedralMesh>(std::move(vertices), grid->mesh.polyhedra, faces);
}

/// Two unit cubes side by side sharing the face x = 1. The shared face is stored once; the second cube lists
/// it in the opposite orientation (as a consistently oriented mesh does) unless sameOrientation is set.
/// planarJitter, warp and shear as for HexGrid.
inline std::unique_ptr<PolyhedralMesh> TwoCubes(bool sameOrientation, double planarJitter = 0, double warp = 0,
                                                bool shear = false, unsigned seed = 3) {
  std::unique_ptr<PolyhedralMesh> grid = HexGrid(2, 1, 1, planarJitter, warp, shear, seed);
  if (!sameOrientation) return grid;
  std::vector<std::vector<std::pair<unsigned, bool>>> polyhedra = grid->mesh.polyhedra;
  std::vector<std::vector<unsigned>> faces;
  for (unsigned f = 0; f < grid->mesh.faces.size(); ++f) faces.push_back(grid->mesh.face(f));
  // The second cube's -x face is the shared one: use it as stored.
  polyhedra[1][0].second = true;
  return std::make_unique<PolyhedralMesh>(grid->vertices, polyhedra, faces);
}

/// A unit cube cut along the plane x = y into two triangular prisms (planar faces: two triangles, two
/// quadrilaterals on the cube's sides and the shared diagonal rectangle each), optionally sheared.
inline std::unique_ptr<PolyhedralMesh> PrismPair(bool shear) {
  std::vector<Point3> vertices(8);
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned j = 0; j < 2; ++j)
      for (unsigned i = 0; i < 2; ++i) {
        Point3 p(i, j, k);
        if (shear) p = Sheared(p);
        vertices[i + 2 * j + 4 * k] = p;
      }
  const unsigned v000 = 0, v100 = 1, v010 = 2, v110 = 3, v001 = 4, v101 = 5, v011 = 6, v111 = 7;
  const std::vector<std::vector<unsigned>> faces = {
      {v000, v110, v100},       {v001, v101, v111},       {v000, v010, v110},
      {v001, v111, v011},       {v000, v100, v101, v001}, {v100, v110, v111, v101},
      {v000, v001, v011, v010}, {v010, v011, v111, v110}, {v000, v110, v111, v001}};
  const std::vector<std::vector<std::pair<unsigned, bool>>> polyhedra = {
      {{0, true}, {1, true}, {4, true}, {5, true}, {8, false}},
      {{2, true}, {3, true}, {6, true}, {7, true}, {8, true}}};
  return std::make_unique<PolyhedralMesh>(std::move(vertices), polyhedra, faces);
}

}  // namespace Fixtures
