#pragma once
// Solids on small meshes built in code: strips of squares in the plane and boxes of hexahedra in space,
// with their solid cell meshes for both solvers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Hierarchy/HierarchyFixtures.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/SolidSimplexRefinableMesh.h"

namespace SolidFixtures {

using Point2 = Korrin::Point<double, 2>;
using Point3 = Korrin::Point<double, 3>;

/// An nx x ny grid of squares of side h over [0, nx h] x [0, ny h] (counter-clockwise corners), with
/// optional jitter of the interior vertices.
inline std::unique_ptr<HierarchyFixtures::PolygonMesh2D> Strip(unsigned nx, unsigned ny, double h = 1,
                                                               double jitter = 0, unsigned seed = 7) {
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
  return std::make_unique<HierarchyFixtures::PolygonMesh2D>(std::move(vertices), std::move(polygons));
}

/// An nx x ny x nz grid of cubes of side h over [0, nx h] x [0, ny h] x [0, nz h].
inline std::unique_ptr<HierarchyFixtures::PolyhedralMesh> Box(unsigned nx, unsigned ny, unsigned nz, double h) {
  const auto grid = HierarchyFixtures::HexGrid(nx, ny, nz);
  std::vector<Point3> vertices = grid->vertices;
  for (Point3& p : vertices) p *= h;
  std::vector<std::vector<unsigned>> faces;
  for (unsigned f = 0; f < grid->mesh.faces.size(); ++f) faces.push_back(grid->mesh.face(f));
  return std::make_unique<HierarchyFixtures::PolyhedralMesh>(std::move(vertices), grid->mesh.polyhedra, faces);
}

/// Builds a solid cell mesh of either kind in place, quietly (the builders' timers print on standard
/// output).
template <unsigned Dim, unsigned Degree, class Positions>
void Build(Korrin::HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>& mesh, const Korrin::CellList<Dim>& cells,
           const Positions& positions, unsigned coarseDim) {
  const HierarchyFixtures::ProgramWeights weights;
  testing::internal::CaptureStdout();
  mesh._init(cells, positions, weights.w, coarseDim, false, 0.0);
  testing::internal::GetCapturedStdout();
}
template <unsigned Dim, unsigned Degree, class Positions>
void Build(Korrin::SolidSimplexRefinableCellMesh<Dim, Degree>& mesh, const Korrin::CellList<Dim>& cells,
           const Positions& positions, unsigned coarseDim) {
  const HierarchyFixtures::ProgramWeights weights;
  testing::internal::CaptureStdout();
  mesh = Korrin::SolidSimplexRefinableCellMesh<Dim, Degree>(cells, positions, weights.w, coarseDim, false, 0.0);
  testing::internal::GetCapturedStdout();
}

template <unsigned Dim>
struct Geometry;
template <>
struct Geometry<2> {
  using Type = HierarchyFixtures::PolygonMesh2D;
};
template <>
struct Geometry<3> {
  using Type = HierarchyFixtures::PolyhedralMesh;
};

/// A geometry (strip or box), a solid cell mesh on it and the solid. Not copyable: the solid refers to the
/// mesh and the mesh's cells to the geometry.
template <class Mesh>
struct SolidCase {
  static constexpr unsigned Dim = Korrin::SolidMeshTraits<Mesh>::Dim;
  static constexpr unsigned Degree = Korrin::SolidMeshTraits<Mesh>::Degree;
  using Solid = Korrin::DeformableSolid<Dim, Degree, Mesh>;
  std::unique_ptr<typename Geometry<Dim>::Type> geometry;
  Mesh mesh;
  std::unique_ptr<Solid> solid;

  SolidCase(std::unique_ptr<typename Geometry<Dim>::Type> geometry_, unsigned coarseDim,
            Korrin::Point<double, Dim> gravity = {})
      : geometry(std::move(geometry_)) {
    Build(mesh, geometry->cells(), geometry->positions, coarseDim);
    solid = std::make_unique<Solid>(mesh, geometry->vertexCount(), geometry->positions, gravity, false);
  }
  SolidCase(const SolidCase&) = delete;
  SolidCase& operator=(const SolidCase&) = delete;
};

}  // namespace SolidFixtures
