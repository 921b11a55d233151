/*
 * Checks the time step of DeformableSolid with the direct and the multigrid solver: locked nodes,
 * rebuilding of the system matrix, gravity, energy decay, momentum and the report of a failed
 * factorisation. A test builds a SolidCase, sets the solid's public fields, locks and positions,
 * calls advance() and then reads the matrices and state vectors it left behind. The times passed
 * to advance() also serve as a probe: times[0], preset to -1, keeps that value when a step
 * rebuilds nothing. Where a test sets velocities, it does so after setPositions and before
 * advance(). Conditions shared by both solvers are templates over the mesh type.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "Korrin/DeformableSolid.h"
#include "Korrin/PolygonMesh.h"
#include "Solid/SolidFixtures.h"

namespace {

using namespace SolidFixtures;
using Korrin::HierarchicalSolidSimplexRefinableCellMesh;
using Korrin::SolidSimplexRefinableCellMesh;

/// Flags for the vertices with coordinate `axis` at zero.
template <class Geometry>
std::vector<bool> FlagsAtZero(const Geometry& geometry, unsigned axis) {
  std::vector<bool> flags(geometry.vertexCount());
  // The tolerance is absolute, so it suits grids with spacing around one. The flags follow the
  // geometry's own coordinates, not a deformed state of the solid.
  for (unsigned v = 0; v < flags.size(); ++v) flags[v] = std::fabs(geometry.positions(v)[axis]) < 1e-12;
  return flags;
}

// Steps a deformed solid with the nodes at coordinate `axis` = 0 locked, then rebuilds by hand
// what locking should have made of the unconstrained system: identity rows and columns in the
// matrix, and the known positions moved to the right-hand side.
template <class Mesh>
void ExpectLockedSystem(SolidCase<Mesh>& c, unsigned axis) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  SCOPED_TRACE(Korrin::SolidMeshTraits<Mesh>::Multigrid ? "multigrid" : "direct");
  auto& solid = *c.solid;
  solid.youngsModulus = 1e4;
  solid.timeStep = 1e-2;
  solid.setLocked(FlagsAtZero(*c.geometry, axis));
  // A deformed start, so that the locked nodes carry a right-hand side.
  solid.setPositions([&](unsigned i) {
    // The shear uses the x that is already stretched: (2, 1) becomes (2.2, 1.11). Nodes at x = 0
    // keep their place.
    Korrin::Point<double, Dim> p = c.geometry->positions(i);
    p[0] *= 1.1;
    p[1] += 0.05 * p[0];
    return p;
  });
  // Copied before the step, because advance() overwrites the positions and the expected right-hand
  // side needs the old ones.
  const Eigen::VectorXd start = solid.positions;
  double times[2] = {-1, -1};
  solid.advance(times);
  // A time of zero or more in place of the -1 shows that this first step built the system.
  EXPECT_GE(times[0], 0);
  EXPECT_FALSE(solid.dirty);
  const Eigen::MatrixXd A = solid.constrainedSystem, S = solid.system;
  // nonZeros() counts stored entries, explicit zeros included, so equal counts mean that locking
  // overwrites couplings with zeros and keeps the sparsity pattern.
  EXPECT_EQ(solid.constrainedSystem.nonZeros(), solid.system.nonZeros());
  EXPECT_LT((A - A.transpose()).cwiseAbs().maxCoeff(), 1e-12 * A.cwiseAbs().maxCoeff());
  // Eigen's LLT reads only the lower triangle, so it proves positive definiteness only together
  // with the symmetry check above.
  EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(A).info(), Eigen::Success);
  const Eigen::Index size = A.rows();
  std::vector<bool> lockedDoF(static_cast<size_t>(size));
  size_t lockedCount = 0;
  // Degrees of freedom are interleaved by node: in 3D, 6, 7 and 8 belong to node 2. The inner
  // assignment stores the flag, and its value, 0 or 1, is added to the count.
  for (Eigen::Index i = 0; i < size; ++i)
    lockedCount += lockedDoF[static_cast<size_t>(i)] = solid.locked[static_cast<size_t>(i) / Dim];
  // Without both locked and free degrees of freedom, the comparisons below would pass without
  // testing the elimination.
  ASSERT_GT(lockedCount, 0u);
  ASSERT_LT(lockedCount, static_cast<size_t>(size));
  Eigen::VectorXd expected = Eigen::VectorXd::Zero(size);
  for (Eigen::Index r = 0; r < size; ++r)
    for (Eigen::Index j = 0; j < size; ++j) {
      const bool lr = lockedDoF[static_cast<size_t>(r)], lj = lockedDoF[static_cast<size_t>(j)];
      if (lr || lj) {
        // Exact equality, as these entries should be set to one or zero rather than computed.
        ASSERT_EQ(A(r, j), lr && r == j ? 1.0 : 0.0) << r << " " << j;
      } else {
        ASSERT_EQ(A(r, j), S(r, j));
      }
      // Only free rows collect a term: S(r, j) = 3 with a locked start[j] = 2 contributes -6.
      // Locked rows stay zero, so lockedRHS has to vanish there too.
      if (!lr && lj) expected[r] -= S(r, j) * start[j];
    }
  // The bound is relative and strict, so a start that gives no locked contribution at all would
  // fail here instead of passing unnoticed.
  EXPECT_LT((solid.lockedRHS - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());
  // Locked nodes stay where they are.
  for (int step = 0; step < 3; ++step) solid.advance(times);
  for (Eigen::Index i = 0; i < size; ++i)
    if (lockedDoF[static_cast<size_t>(i)]) {
      // No tolerance: a locked node may not drift even by a rounding error over the four steps.
      EXPECT_EQ(solid.positions[i], start[i]);
      EXPECT_EQ(solid.velocities[i], 0.0);
    }
}

// Runs the check once for each solver. The 3D case locks the plane z = 0, whose nodes the stretch
// and shear do move, so they are held at deformed positions rather than at those of the mesh.
TEST(DeformableSolidLocks, LockedSystemIsSymmetricPositiveDefiniteWithIdentityRows) {
  {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(4, 2, 1.0, 0.2), 1, Point2(0, -1));
    ExpectLockedSystem(c, 0);
  }
  {
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<3, 1>> c(HexGrid(2, 1, 2), 1, Point3(0, -1, 0));
    ExpectLockedSystem(c, 2);
  }
}

// Locks are given per vertex, but nodes also sit on edges and inside cells; such a node is locked
// only if all the vertices in its key are.
TEST(DeformableSolidLocks, HigherDegreeNodesLockWhenAllTheirVerticesDo) {
  // SquareGrid(2, 1): vertices 0 1 2 on y = 0, 3 4 5 on y = 1; the left side is vertices 0 and 3.
  std::vector<bool> left(6, false);
  left[0] = left[3] = true;
  // Collects the keys of locked nodes in the order of the node map, on which the comparisons with
  // `Keys` depend. A key holds as many vertex indices as the degree, largest first: {3, 3} is
  // vertex 3 and {3, 0} the node on the edge between 3 and 0.
  auto lockedKeys = [](const auto& solid) {
    std::vector<std::vector<unsigned>> keys;
    for (const auto& [key, node] : solid.nodeMap())
      if (solid.locked[node]) {
        std::vector<unsigned> k;
        for (unsigned d = 0; d < std::decay_t<decltype(solid)>::Traits::Degree; ++d) k.push_back(key[d]);
        keys.push_back(k);
      }
    return keys;
  };
  using Keys = std::vector<std::vector<unsigned>>;
  {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(2, 1), 1);
    // Cleared by hand, so that the next check shows setLocked itself setting the flag.
    c.solid->dirty = false;
    c.solid->setLocked(left);
    EXPECT_TRUE(c.solid->dirty);
    EXPECT_EQ(lockedKeys(*c.solid), (Keys{{0, 0}, {3, 0}, {3, 3}}));  // the edge between them too
    // A new call replaces the earlier locks instead of adding to them, so vertex 3 and the edge
    // node come free again.
    c.solid->setLocked({true});  // shorter than the vertex count: the others are free
    EXPECT_EQ(lockedKeys(*c.solid), (Keys{{0, 0}}));
    std::vector<bool> all(100, true);  // centres (indices 6 and 7) never lock
    c.solid->setLocked(all);
    // The first index of a key is its largest, so a value below 6 rules out a centre anywhere in
    // the key.
    for (const auto& key : lockedKeys(*c.solid)) EXPECT_LT(key[0], 6u);
  }
  {
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<2, 3>> c(SquareGrid(2, 1), 2);
    c.solid->setLocked(left);
    // At degree 3 the edge carries two nodes, {3, 0, 0} and {3, 3, 0}, and both lock with its end
    // vertices.
    EXPECT_EQ(lockedKeys(*c.solid), (Keys{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {3, 3, 3}}));
  }
}

TEST(DeformableSolidLocks, UnusedInputVerticesDoNotShiftTheLocks) {
  // Input vertex 2 is used by no polygon: compact vertex j is input vertex vertices[j].
  const std::vector<Point2> input = {{0, 0}, {1, 0}, {9, 9}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  const Meshes::PolygonMesh<unsigned> polygons({{0, 1, 5, 4}, {1, 3, 6, 5}});
  ASSERT_EQ(polygons.vertices, (std::vector<unsigned>{0, 1, 3, 4, 5, 6}));
  // Reads `input` by reference, so `input` has to outlive the calls made through this function.
  const std::function<Point2(unsigned)> vertexPositions = [&](unsigned i) { return input[i]; };
  const std::function<Point2(unsigned)> full = polygons.fullVertexPositionFunction<2>(vertexPositions, false);
  HierarchicalSolidSimplexRefinableCellMesh<2, 2> mesh;
  Build(mesh, polygons._cellList<2>(full), full, 1);
  Korrin::DeformableSolid<2, 2, decltype(mesh)> solid(mesh, static_cast<unsigned>(polygons.vertices.size()), full, {},
                                                      false);
  std::vector<bool> inputFlags(input.size(), false);
  inputFlags[3] = inputFlags[6] = true;  // the right side, x = 2
  // Input vertices 3 and 6 become compact vertices 2 and 5. Passing the raw flags instead would
  // lock compact vertex 3, which is input vertex 4 at (0, 1), on the wrong side.
  const std::vector<bool> flags = Korrin::CompactVertexFlags(inputFlags, polygons.vertices);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true, false, false, true}));
  solid.setLocked(flags);
  size_t count = 0;
  for (size_t n = 0; n < solid.locked.size(); ++n)
    if (solid.locked[n]) {
      ++count;
      // Entry 2n is the x coordinate of node n, so this ties each lock to the right side by
      // position and not by index.
      EXPECT_EQ(solid.positions[2 * n], 2.0);
    }
  EXPECT_EQ(count, 3u);  // two vertices and the edge between them
}

// With a zero time step the system reduces to the mass matrix and nothing may move, although the
// solid is stretched, under gravity and has non-zero velocities.
TEST(DeformableSolidStepping, ZeroTimeStepFreezesAndCleanStepsDoNotRebuild) {
  SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(3, 2, 1.0, 0.2), 1, Point2(0, -1));
  auto& solid = *c.solid;
  solid.timeStep = 0;
  solid.setPositions([&](unsigned i) { return c.geometry->positions(i) * 1.2; });
  for (Eigen::Index i = 0; i < solid.velocities.size(); ++i) solid.velocities[i] = 0.01 * static_cast<double>(i);
  const Eigen::VectorXd x = solid.positions, v = solid.velocities;
  double times[2] = {-1, -1};
  solid.advance(times);
  EXPECT_GE(times[0], 0);
  // The bound amounts to demanding equality: any stiffness term left in the system would exceed it
  // by far.
  EXPECT_LT((solid.system - solid.mass).norm(), 0.0 + 1e-300);
  EXPECT_LT((solid.positions - x).cwiseAbs().maxCoeff(), 1e-12);
  // Velocities must survive exactly. Recovering them by dividing a position change by the zero
  // time step would give NaN or infinity.
  EXPECT_TRUE(solid.velocities == v);
  times[0] = -1;
  solid.advance(times);
  // Nothing changed since the last step, so the rebuild time keeps its -1 while the solve time is
  // still written.
  EXPECT_EQ(times[0], -1);
  EXPECT_GE(times[1], 0);
}

// Gravity scaling must not cause a rebuild, and the new positions must depend on it linearly.
TEST(DeformableSolidStepping, GravityScaleEntersOnlyTheRightHandSide) {
  SolidCase<SolidSimplexRefinableCellMesh<3, 1>> c(HexGrid(2, 1, 1), 1, Point3(0, -3, 0));
  auto& solid = *c.solid;
  solid.youngsModulus = 100;
  solid.timeStep = 0.1;
  double times[2] = {-1, -1};
  Eigen::VectorXd result[3];
  for (int gamma = 0; gamma < 3; ++gamma) {
    // Each run has to start from the same state; a velocity left over from the previous run would
    // spoil the equality of the two differences below.
    solid.setPositions(c.geometry->positions);
    solid.gravityScale = gamma;
    times[0] = -1;
    solid.advance(times);
    if (gamma > 0) {
      EXPECT_EQ(times[0], -1);
    }
    result[gamma] = solid.positions;
  }
  // With a fixed matrix the result has the form x0 + gamma * d, so going from 0 to 1 and from 1 to
  // 2 must shift the positions by the same d.
  const Eigen::VectorXd d1 = result[1] - result[0], d2 = result[2] - result[1];
  EXPECT_GT(d1.norm(), 1e-3);
  EXPECT_LT((d2 - d1).norm(), 1e-10 * d1.norm());
}

/// From a stretched, moving start without gravity and locks: the discrete energy ½ vᵀ M v + c E(x) never
/// increases, and the momentum M v of every component is kept (multigrid: with `vCycles` V-cycles).
template <class Mesh>
void ExpectDissipationAndMomentum(SolidCase<Mesh>& c, unsigned vCycles = 1) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  SCOPED_TRACE("Dim " + std::to_string(Dim) + (Korrin::SolidMeshTraits<Mesh>::Multigrid ? ", multigrid" : ""));
  // The caller has to pass a solid without gravity or locks, since neither is reset here and both
  // would change the momentum.
  auto& solid = *c.solid;
  solid.vCycles = vCycles;
  solid.youngsModulus = 1e3;
  solid.poissonRatio = 0.3;
  solid.timeStep = 0.02;
  solid.setPositions([&](unsigned i) {
    Korrin::Point<double, Dim> p = c.geometry->positions(i);
    p[0] *= 1.3;
    return p;
  });
  // The fixed seed makes the random velocities repeatable from run to run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (Eigen::Index i = 0; i < solid.velocities.size(); ++i) solid.velocities[i] = u(rng);
  double times[2];
  solid.advance(times);  // the first step sets μ and λ for the energy
  auto discrete = [&] { return 0.5 * solid.velocities.dot(solid.mass * solid.velocities) + solid.energy(); };
  auto momentum = [&] {
    const Eigen::VectorXd Mv = solid.mass * solid.velocities;
    Eigen::VectorXd p = Eigen::VectorXd::Zero(Dim);
    // Entry i belongs to component i % Dim, so p sums M v over the nodes for each direction.
    // Elastic forces are internal and cancel in this sum.
    for (Eigen::Index i = 0; i < Mv.size(); ++i) p[i % Dim] += Mv[i];
    return p;
  };
  const double first = discrete();
  const Eigen::VectorXd p0 = momentum();
  // The drift is measured relative to p0, so a start almost at rest would make that bound
  // meaningless.
  ASSERT_GT(p0.norm(), 0.1);
  double previous = first;
  for (int step = 0; step < 20; ++step) {
    solid.advance(times);
    const double now = discrete();
    // The factor leaves room for rounding only. Each step is compared with the one before, so a
    // rise cannot hide behind an earlier drop.
    EXPECT_LE(now, previous * (1 + 1e-12)) << step;
    previous = now;
    EXPECT_LT((momentum() - p0).norm(), 1e-9 * p0.norm()) << step;
  }
  // Constant energy would satisfy the loop, so this also requires a real loss: at least a tenth
  // over the 20 steps.
  EXPECT_LT(previous, 0.9 * first);
}

// Covers the direct solver, for which the default of one V-cycle is left in place.
TEST(DeformableSolidStepping, EnergyNeverIncreasesAndMomentumIsKept) {
  {
    SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(4, 2, 1.0, 0.2), 1);
    ExpectDissipationAndMomentum(c);
  }
  {
    SolidCase<SolidSimplexRefinableCellMesh<3, 1>> c(HexGrid(2, 2, 1, 0.1), 1);
    ExpectDissipationAndMomentum(c);
  }
}

TEST(DeformableSolidStepping, MultigridEnergyNeverIncreasesWithEnoughVCycles) {
  // One V-cycle (the viewers' default) is an inexact solve that can let the energy rise a little; with
  // enough of them the step is the implicit one to rounding.
  {
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(4, 2, 1.0, 0.2), 1);
    ExpectDissipationAndMomentum(c, 30);
  }
  {
    SolidCase<HierarchicalSolidSimplexRefinableCellMesh<3, 2>> c(HexGrid(2, 2, 1, 0.1), 1);
    ExpectDissipationAndMomentum(c, 30);
  }
}

/// Multigrid settings of a locked-node run.
struct SolverSetting {
  // Becomes the suffix of the test name, so it must be unique and use only characters GoogleTest
  // accepts there.
  std::string name;
  unsigned vCycles, gsIters;
};

class DeformableSolidLockedMultigrid : public ::testing::TestWithParam<SolverSetting> {};

// Locked nodes must hold exactly however little the multigrid solver converges, even with no
// cycles or no sweeps. The strong load makes the free nodes move enough to tell them from locked
// ones.
TEST_P(DeformableSolidLockedMultigrid, LockedPositionsStayBitEqual) {
  SolidCase<HierarchicalSolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(6, 2, 1.0, 0.2), 1, Point2(0, -1e3));
  auto& solid = *c.solid;
  solid.vCycles = GetParam().vCycles;
  solid.gsIters = GetParam().gsIters;
  solid.youngsModulus = 1e4;
  solid.timeStep = 1e-2;
  solid.setLocked(FlagsAtZero(*c.geometry, 0));
  solid.setPositions([&](unsigned i) {
    Point2 p = c.geometry->positions(i);
    // The bend grows with x squared: it lifts a point at x = 2 by 0.4 and leaves the locked side x
    // = 0 untouched.
    p[1] += 0.1 * p[0] * p[0];
    return p;
  });
  const Eigen::VectorXd start = solid.positions;
  double times[2];
  for (int step = 0; step < 10; ++step) solid.advance(times);
  size_t lockedCount = 0;
  double freeMotion = 0;
  for (size_t n = 0; n < solid.locked.size(); ++n)
    for (unsigned k = 0; k < 2; ++k) {
      const Eigen::Index i = static_cast<Eigen::Index>(2 * n + k);
      if (solid.locked[n]) {
        ++lockedCount;
        ASSERT_EQ(solid.positions[i], start[i]) << "node " << n;
        ASSERT_EQ(solid.velocities[i], 0.0) << "node " << n;
      } else {
        freeMotion = std::max(freeMotion, std::fabs(solid.positions[i] - start[i]));
      }
    }
  EXPECT_GT(lockedCount, 0u);
  // Without V-cycles no solve is asked for, so only the locked nodes are judged in those settings.
  if (GetParam().vCycles > 0) {
    EXPECT_GT(freeMotion, 1e-4);  // the rest of the body moves
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DeformableSolidLockedMultigrid,
                         ::testing::Values(SolverSetting{"NoCycles", 0, 0}, SolverSetting{"NoCyclesFiveSweeps", 0, 5},
                                           SolverSetting{"OneCycleNoSweeps", 1, 0},
                                           SolverSetting{"ThreeCyclesNoSweeps", 3, 0},
                                           SolverSetting{"OneCycleOneSweep", 1, 1}, SolverSetting{"Defaults", 1, 5},
                                           SolverSetting{"TwoCyclesTwoSweeps", 2, 2}),
                         [](const ::testing::TestParamInfo<SolverSetting>& s) { return s.param.name; });

/// A field of the solid changed after a step, without `dirty`.
struct StaleChange {
  std::string name;
  // Applied to two solids in the same state, so it must depend on nothing but the solid it is
  // given.
  std::function<void(Korrin::DeformableSolid<2, 2, SolidSimplexRefinableCellMesh<2, 2>>&)> change;
};

class DeformableSolidStaleState : public ::testing::TestWithParam<StaleChange> {};

TEST_P(DeformableSolidStaleState, ChangedFieldsStepLikeAFreshSolid) {
  // The solid steps once, then the field changes without `dirty`; its next step equals, bit for bit, the
  // step of a fresh solid given the same fields and state.
  auto make = [] {
    // Both solids come from this one recipe, so they agree bit for bit until the change is
    // applied.
    auto c =
        std::make_unique<SolidCase<SolidSimplexRefinableCellMesh<2, 2>>>(SquareGrid(4, 2, 1.0, 0.2), 1, Point2(0, -50));
    c->solid->youngsModulus = 1e4;
    c->solid->timeStep = 1e-2;
    c->solid->setLocked(FlagsAtZero(*c->geometry, 0));
    return c;
  };
  const auto used = make();
  auto& solid = *used->solid;
  double times[2];
  solid.advance(times);
  GetParam().change(solid);
  // Confirms that the change went unannounced, so the next advance() has to notice the stale state
  // by itself.
  EXPECT_FALSE(solid.dirty);
  times[0] = -1;
  solid.advance(times);

  const auto fresh = make();
  auto& reference = *fresh->solid;
  // The reference takes the same first step, so that it has the same positions and velocities when
  // the change arrives.
  reference.advance(times);
  GetParam().change(reference);
  // Forces the full rebuild that the other solid is measured against.
  reference.dirty = true;
  reference.advance(times);
  EXPECT_TRUE(solid.positions == reference.positions);
  EXPECT_TRUE(solid.velocities == reference.velocities);
  // The energy depends on the material constants as well, so it would reveal stale ones even if
  // the positions agreed.
  EXPECT_EQ(solid.energy(), reference.energy());
}

INSTANTIATE_TEST_SUITE_P(Fields, DeformableSolidStaleState,
                         ::testing::Values(StaleChange{"YoungsModulus", [](auto& s) { s.youngsModulus = 3e4; }},
                                           StaleChange{"PoissonRatio", [](auto& s) { s.poissonRatio = 0.4; }},
                                           StaleChange{"TimeStep", [](auto& s) { s.timeStep = 3e-2; }},
                                           StaleChange{"Locks",
                                                       [](auto& s) { s.locked.assign(s.locked.size(), false); }},
                                           StaleChange{"LockedNodeMoved",
                                                       [](auto& s) {
                                                         // Changes no parameter, only the y coordinates of
                                                         // locked nodes. The right-hand side derived from
                                                         // those positions is out of date all the same.
                                                         for (size_t n = 0; n < s.locked.size(); ++n)
                                                           if (s.locked[n]) s.positions[2 * n + 1] += 0.05;
                                                       }},
                                           StaleChange{"ForceScale", [](auto& s) { s.forceScale = 2; }}),
                         [](const ::testing::TestParamInfo<StaleChange>& s) { return s.param.name; });

TEST(DeformableSolidDeathTest, FailedFactorisationNamesTheSparseCholesky) {
  // In this style the child process runs the test again from its start, including the mesh setup
  // and the edit of the mass matrix.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SolidCase<SolidSimplexRefinableCellMesh<2, 1>> c(SquareGrid(2, 1), 1);
  auto& solid = *c.solid;
  // With dt = 0 the system is the mass matrix; without its diagonal it is indefinite (trace 0) and has
  // zero pivots, which no factorisation without pivoting passes.
  for (Eigen::Index j = 0; j < solid.mass.outerSize(); ++j)
    for (Eigen::SparseMatrix<double>::InnerIterator it(solid.mass, j); it; ++it)
      if (it.row() == it.col()) it.valueRef() = 0;
  solid.timeStep = 0;
  double times[2];
  // The step runs in a child process that must exit with code 1. The pattern is anchored at both
  // ends, so the report has to be all that is written to standard error; an extra line there fails
  // the test.
  EXPECT_EXIT(
      solid.advance(times), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] .*DeformableSolid\\.inl \\(Line [0-9]+\\)\n {8}Korrin::DeformableSolid<.*>::_updateSystem\n {8}"
      "Korrin::SparseCholesky failed to factorize matrix -- numerical issue\n$");
}

}  // namespace
