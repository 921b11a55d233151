// Cantilevers under their own weight against beam theory: the solid's material is the one that its
// Young's modulus and Poisson ratio name.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Korrin/DeformableSolid.h"
#include "Solid/SolidFixtures.h"

namespace {

using namespace SolidFixtures;
using Korrin::HierarchicalSolidSimplexRefinableCellMesh;
using Korrin::SolidSimplexRefinableCellMesh;

constexpr double Length = 8, Height = 1, Young = 1e4, Gravity = 1;

/// Tip deflection of a cantilever of length L and square (3D) or unit-width (2D, plane strain)
/// cross-section h under its own weight (density 1, so the load per length is q = g A) for the material
/// (E, ν): Euler-Bernoulli's q L⁴ / (8 E' I) with Timoshenko's shear term q L² / (2 κ G A), κ = 5/6,
/// G = E / (2 (1 + ν)), and E' = E in 3D, E / (1 - ν²) in plane strain.
double BeamSag(unsigned dim, double nu) {
  const double area = dim == 3 ? Height * Height : Height, inertia = area * Height * Height / 12;
  const double modulus = dim == 3 ? Young : Young / (1 - nu * nu), shearModulus = Young / (2 * (1 + nu));
  const double q = Gravity * area;
  return q * std::pow(Length, 4) / (8 * modulus * inertia) +
         q * Length * Length / (2 * (5.0 / 6) * shearModulus * area);
}

/// Settles the cantilever (long axis `axis`, the end at 0 locked) with long time steps and returns the
/// mean downward displacement of the vertices at the far end.
template <class Mesh>
double SettledSag(SolidCase<Mesh>& c, unsigned axis, double nu, int steps, unsigned vCycles) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  auto& solid = *c.solid;
  solid.youngsModulus = Young;
  solid.poissonRatio = nu;
  solid.timeStep = 1e3;
  solid.vCycles = vCycles;
  std::vector<bool> flags(c.geometry->vertexCount());
  for (unsigned v = 0; v < flags.size(); ++v) flags[v] = c.geometry->positions(v)[axis] < 1e-9;
  solid.setLocked(flags);
  double times[2];
  for (int step = 0; step < steps; ++step) solid.advance(times);
  EXPECT_LT(StaticResidual(solid), Korrin::SolidMeshTraits<Mesh>::Multigrid ? 1e-6 : 1e-8);
  double sag = 0;
  int count = 0;
  for (unsigned v = 0; v < c.geometry->vertexCount(); ++v)
    if (std::fabs(c.geometry->positions(v)[axis] - Length) < 1e-9) {
      sag -= solid.positions[Dim * solid.vertexNode(v) + 1] - c.geometry->positions(v)[1];
      ++count;
    }
  return sag / count;
}

struct Beam {
  std::string name;
  unsigned dim;
  double nu;
  unsigned cellsAcross;  // cells across the height (the length has 8 times as many)
};

class DeformableSolidCantilever : public ::testing::TestWithParam<Beam> {};

TEST_P(DeformableSolidCantilever, SettlesToTheBeamSagOfItsNominalMaterial) {
  const Beam& b = GetParam();
  const unsigned r = b.cellsAcross;
  double sag;
  if (b.dim == 2) {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(8 * r, r, Height / r), 1, Point2(0, -Gravity));
    sag = SettledSag(c, 0, b.nu, 4, 1);
  } else {
    SolidCase<SolidSimplexRefinableCellMesh<3, 2>> c(Box(r, r, 8 * r, Height / r), 1, Point3(0, -Gravity, 0));
    sag = SettledSag(c, 2, b.nu, 4, 1);
  }
  // Measured: -0.01% and -0.8% (strips), -0.04% and -1.6% (boxes); the material with the doubled λ of
  // an energy ∫ μ|ε|² + λ(tr ε)² is 12% (strip) and 5.5% (box) too stiff at ν = 0.3.
  const double beam = BeamSag(b.dim, b.nu);
  EXPECT_NEAR(sag, beam, 0.02 * beam);
}

INSTANTIATE_TEST_SUITE_P(Beams, DeformableSolidCantilever,
                         ::testing::Values(Beam{"StripWithoutContraction", 2, 0.0, 4}, Beam{"Strip", 2, 0.3, 4},
                                           Beam{"BoxWithoutContraction", 3, 0.0, 3}, Beam{"Box", 3, 0.3, 3}),
                         [](const ::testing::TestParamInfo<Beam>& beam) { return beam.param.name; });

TEST(DeformableSolidCantileverMultigrid, SettlesWhereTheDirectSolverDoes) {
  {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> direct(SquareGrid(16, 2, 0.5), 1, Point2(0, -Gravity));
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<2, 2>> mg(SquareGrid(16, 2, 0.5), 1, Point2(0, -Gravity));
    const double expected = SettledSag(direct, 0, 0.3, 4, 1);
    EXPECT_NEAR(SettledSag(mg, 0, 0.3, 60, 5), expected, 1e-5 * expected);
  }
  {
    SolidCase<SolidSimplexRefinableCellMesh<3, 2>> direct(Box(1, 1, 8, 1.0), 1, Point3(0, -Gravity, 0));
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<3, 2>> mg(Box(1, 1, 8, 1.0), 1, Point3(0, -Gravity, 0));
    const double expected = SettledSag(direct, 2, 0.3, 4, 1);
    EXPECT_NEAR(SettledSag(mg, 2, 0.3, 60, 5), expected, 1e-5 * expected);
  }
}

}  // namespace
