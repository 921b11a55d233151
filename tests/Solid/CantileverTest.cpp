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

/// The static residual 2 (μ K_s + λ K_d) x - 2 (Dim λ + μ) g - γ f at the free degrees of freedom, relative
/// to the load.
template <class Solid>
double StaticResidual(const Solid& s) {
  constexpr unsigned Dim = Solid::Traits::Dim;
  const Eigen::VectorXd force = s.gravityScale * s.gravityForce;
  Eigen::VectorXd r =
      2 * (s.mu * (s.strainStiffness * s.positions) + s.lambda * (s.divergenceStiffness * s.positions)) -
      2 * (Dim * s.lambda + s.mu) * s.gradientIntegrals - force;
  for (size_t n = 0; n < s.locked.size(); ++n)
    if (s.locked[n])
      for (unsigned c = 0; c < Dim; ++c) r[Dim * n + c] = 0;
  return r.norm() / force.norm();
}

/// Euler-Bernoulli tip deflection of a cantilever of square (3D) or unit-width (2D) cross-section under
/// its own weight, qL⁴ / (8 E I), with the solid's material: its energy μ|ε|² + λ(tr ε)² is the standard one
/// with Lamé parameters μ and 2λ.
double BeamSag(unsigned dim, double nu) {
  const double mu = Young / (2 * (1 + nu)), lambda = 2 * Young * nu / ((1 + nu) * (1 - 2 * nu));
  const double modulus = dim == 2 ? 4 * mu * (lambda + mu) / (lambda + 2 * mu)  // plane: uniaxial stress in 2D
                                  : mu * (3 * lambda + 2 * mu) / (lambda + mu);
  return 3 * Gravity * std::pow(Length, 4) / (2 * modulus * Height * Height);
}

/// Settles the cantilever (long axis `axis`, the end at 0 locked) with long time steps and returns the
/// mean downward displacement of the vertices at the far end.
template <class Mesh>
double SettledSag(SolidCase<Mesh>& c, unsigned axis, int steps, unsigned vCycles) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  auto& solid = *c.solid;
  solid.youngsModulus = Young;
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

TEST(DeformableSolidCantilever, StripSettlesToTheBeamSag) {
  const double beam = BeamSag(2, 0.25);
  double sags[3];
  for (unsigned r = 1; r <= 4; r *= 2) {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(8 * r, r, 1.0 / r), 1, Point2(0, -Gravity));
    sags[r / 2] = SettledSag(c, 0, 4, 1);  // 0.497, 0.512, 0.516 against 0.512
  }
  SolidCase<HierarchicalSolidSimplexRefinableCellMesh<2, 2>> mg(SquareGrid(16, 2, 0.5), 1, Point2(0, -Gravity));
  const double multigrid = SettledSag(mg, 0, 60, 5);
  EXPECT_NEAR(multigrid, sags[1], 1e-5 * sags[1]);
  EXPECT_LT(std::fabs(sags[2] - sags[1]), std::fabs(sags[1] - sags[0]));
  EXPECT_NEAR(sags[2], beam, 0.1 * beam);
}

TEST(DeformableSolidCantilever, BoxSettlesToTheBeamSag) {
  const double beam = BeamSag(3, 0.25);
  double sags[2];
  for (unsigned r = 1; r <= 2; r *= 2) {
    SolidCase<SolidSimplexRefinableCellMesh<3, 2>> c(Box(r, r, 8 * r, 1.0 / r), 1, Point3(0, -Gravity, 0));
    sags[r - 1] = SettledSag(c, 2, 4, 1);  // 0.555, 0.571 against 0.576
  }
  SolidCase<HierarchicalSolidSimplexRefinableCellMesh<3, 2>> mg(Box(1, 1, 8, 1.0), 1, Point3(0, -Gravity, 0));
  const double multigrid = SettledSag(mg, 2, 60, 5);
  EXPECT_NEAR(multigrid, sags[0], 1e-5 * sags[0]);
  EXPECT_NEAR(sags[1], beam, 0.1 * beam);
}

}  // namespace
