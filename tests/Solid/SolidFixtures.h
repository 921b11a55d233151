#pragma once
// Solids on small meshes built in code (the strips of squares and boxes of cubes of tests/Fixtures), with
// their solid cell meshes for both solvers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/PolygonGrids.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/SolidSimplexRefinableMesh.h"

namespace SolidFixtures {

using Point2 = Korrin::Point<double, 2>;
using Point3 = Korrin::Point<double, 3>;

// The geometries the solid cases take.
using Fixtures::Box;
using Fixtures::HexGrid;
using Fixtures::MixedPolygonGrid;
using Fixtures::SquareGrid;

/// Builds a solid cell mesh of either kind in place, quietly (the builders' timers print on standard
/// output).
template <unsigned Dim, unsigned Degree, class Positions>
void Build(Korrin::HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>& mesh, const Korrin::CellList<Dim>& cells,
           const Positions& positions, unsigned coarseDim) {
  const Fixtures::ProgramWeights weights;
  testing::internal::CaptureStdout();
  mesh._init(cells, positions, weights.w, coarseDim, false, 0.0);
  testing::internal::GetCapturedStdout();
}
template <unsigned Dim, unsigned Degree, class Positions>
void Build(Korrin::SolidSimplexRefinableCellMesh<Dim, Degree>& mesh, const Korrin::CellList<Dim>& cells,
           const Positions& positions, unsigned coarseDim) {
  const Fixtures::ProgramWeights weights;
  testing::internal::CaptureStdout();
  mesh = Korrin::SolidSimplexRefinableCellMesh<Dim, Degree>(cells, positions, weights.w, coarseDim, false, 0.0);
  testing::internal::GetCapturedStdout();
}

template <unsigned Dim>
struct Geometry;
template <>
struct Geometry<2> {
  using Type = Fixtures::PolygonMesh2D;
};
template <>
struct Geometry<3> {
  using Type = Fixtures::PolyhedralMesh;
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

/// The gradient of the elastic energy ∫ μ|ε|² + (λ/2)(tr ε)² minus the load at the free degrees of
/// freedom, relative to the load: (2μ K_s + λ K_d) x - (2μ + Dim λ) g - γ f, zero in equilibrium.
template <class Solid>
double StaticResidual(const Solid& s) {
  constexpr unsigned Dim = Solid::Traits::Dim;
  const Eigen::VectorXd force = s.gravityScale * s.gravityForce;
  Eigen::VectorXd r = 2 * s.mu * (s.strainStiffness * s.positions) + s.lambda * (s.divergenceStiffness * s.positions) -
                      (2 * s.mu + Dim * s.lambda) * s.gradientIntegrals - force;
  for (size_t n = 0; n < s.locked.size(); ++n)
    if (s.locked[n])
      for (unsigned c = 0; c < Dim; ++c) r[Dim * n + c] = 0;
  return r.norm() / force.norm();
}

}  // namespace SolidFixtures
