// A body at rest stays at rest. On a box of hexahedra with jittered vertices and warped faces (the mesh
// Quarrow builds from a perturbed grid, with linear precision on), the prolongation of the rest positions
// is the rest shape of every fine simplex, so the rest state carries no elastic force and no energy, and
// without gravity the solid does not move, at every degree and with either solver.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/SolidSimplexRefinableMesh.h"

namespace {

using Korrin::HierarchicalSolidSimplexRefinableCellMesh;
using Korrin::SolidSimplexRefinableCellMesh;
using Point3 = Korrin::Point<double, 3>;

/// A 4 x 4 x 4 grid of the unit box centred at the origin, grid planes jittered by a fifth of a cell and
/// every vertex moved by up to a twentieth of a cell: no face is planar.
std::unique_ptr<Fixtures::PolyhedralMesh> PerturbedBox() {
  const unsigned n = 4;
  auto grid = Fixtures::HexGrid(n, n, n, 0.2, 0.05, false, 7, false);
  for (Point3& p : grid->vertices) p = p / static_cast<double>(n) - Point3(0.5, 0.5, 0.5);
  return grid;
}

template <class Mesh>
void BuildLinear(Mesh& mesh, const Fixtures::PolyhedralMesh& box, unsigned coarseDim) {
  const Fixtures::ProgramWeights weights;
  testing::internal::CaptureStdout();  // the builders' timers
  if constexpr (Korrin::SolidMeshTraits<Mesh>::Multigrid)
    mesh._init(box.cells(), box.positions, weights.w, coarseDim, true, 0.0);
  else
    mesh = Mesh(box.cells(), box.positions, weights.w, coarseDim, true, 0.0);
  testing::internal::GetCapturedStdout();
}

struct RestCase {
  unsigned degree;
  bool multigrid;
  unsigned coarseDim;
};
std::ostream& operator<<(std::ostream& os, const RestCase& c) {
  return os << "degree " << c.degree << (c.multigrid ? " multigrid" : " direct") << " coarseDim " << c.coarseDim;
}

template <class Mesh>
void ExpectAtRest(unsigned coarseDim) {
  constexpr unsigned Degree = Korrin::SolidMeshTraits<Mesh>::Degree;
  const auto box = PerturbedBox();
  Mesh mesh;
  BuildLinear(mesh, *box, coarseDim);
  Korrin::DeformableSolid<3, Degree, Mesh> solid(mesh, box->vertexCount(), box->positions, Point3(0, 0, 0), false);
  solid.vCycles = 3;
  const Eigen::VectorXd rest = solid.positions;

  // Forces of the two energy terms at the rest positions: the gradients of ∫|sym ∇x - I|² and of
  // ∫(div x - 3)², each zero exactly when the prolongated positions are the identity map. Relative to the
  // stiffness times the positions, so the material's constants do not enter.
  const Eigen::VectorXd strain = solid.strainStiffness * rest, divergence = solid.divergenceStiffness * rest;
  EXPECT_LE((strain - solid.gradientIntegrals).norm(), 1e-12 * strain.norm());
  EXPECT_LE((divergence - 3 * solid.gradientIntegrals).norm(), 1e-12 * divergence.norm());

  // No energy at rest, to rounding of the energy's scale (Young's modulus times the volume).
  double times[2];
  solid.advance(times);
  const double volume = solid.mass.sum() / 3;
  EXPECT_NEAR(volume, 1.0, 0.05);
  solid.positions = rest;
  EXPECT_LE(std::abs(solid.energy()), 1e-12 * solid.youngsModulus * volume);

  // Without gravity the body stays where it is.
  for (int step = 0; step < 10; ++step) solid.advance(times);
  EXPECT_LE((solid.positions - rest).cwiseAbs().maxCoeff(), 1e-12);
}

template <unsigned Degree>
void ExpectAtRest(const RestCase& c) {
  if (c.multigrid)
    ExpectAtRest<HierarchicalSolidSimplexRefinableCellMesh<3, Degree>>(c.coarseDim);
  else
    ExpectAtRest<SolidSimplexRefinableCellMesh<3, Degree>>(c.coarseDim);
}

class RestState : public testing::TestWithParam<RestCase> {};

TEST_P(RestState, PerturbedBoxFeelsNoForceAndDoesNotMove) {
  switch (GetParam().degree) {
    case 1:
      return ExpectAtRest<1>(GetParam());
    case 2:
      return ExpectAtRest<2>(GetParam());
    default:
      return ExpectAtRest<3>(GetParam());
  }
}

std::vector<RestCase> restCases() {
  std::vector<RestCase> cases;
  for (unsigned degree = 1; degree <= 3; ++degree)
    for (bool multigrid : {true, false}) cases.push_back({degree, multigrid, 1});  // the viewer's default
  // Faces coarse: only the cells' interiors are solved.
  cases.push_back({2, false, 2});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Solids, RestState, testing::ValuesIn(restCases()),
                         [](const testing::TestParamInfo<RestCase>& testInfo) {
                           return "Degree" + std::to_string(testInfo.param.degree) +
                                  (testInfo.param.multigrid ? "Multigrid" : "Direct") + "CoarseDim" +
                                  std::to_string(testInfo.param.coarseDim);
                         });

}  // namespace
