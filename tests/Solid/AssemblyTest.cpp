/*
 * Checks the matrices, load, gradient integrals and energy of a deformable solid against plain
 * dense sums and against values known from the rest volume. The tests turn small 2D and 3D grids
 * into simplex meshes, then either call the solid's static assembly functions or construct a solid
 * and read its members. Comparisons are exact where the same terms must be added in the same
 * order, and otherwise use tolerances, mostly scaled by volume or stiffness. Checks that depend on
 * the mesh type are templates or generic lambdas, so one body serves several dimensions and
 * degrees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "Fixtures/Threads.h"
#include "Korrin/DeformableSolid.h"
#include "Solid/SolidFixtures.h"

namespace {

using namespace SolidFixtures;
using Korrin::HierarchicalSolidSimplexRefinableCellMesh;
using Korrin::SolidSimplexRefinableCellMesh;

/// The fine matrices as a dense scatter of the element matrices: entry (r, c) of simplex e's matrix
/// added at (d[r], d[c]), in simplex order.
template <class Solid, class Mesh>
void ExpectFineMatricesAreElementSums(const Mesh& mesh) {
  // Each node carries Dim unknowns, so k must equal Dim * n. A tetrahedron of degree 2 has 10
  // nodes and therefore 30 unknowns.
  constexpr unsigned Dim = Korrin::SolidMeshTraits<Mesh>::Dim, n = Solid::ElementNodes, k = Solid::ElementDoFs;
  Eigen::SparseMatrix<double> M, Ks, Kd;
  Solid::_systemMatrices(mesh, M, Ks, Kd);
  const Eigen::Index size = static_cast<Eigen::Index>(Dim * mesh.nodeMap.size());
  // Fatal, because the dense comparisons below need matrices of equal size.
  ASSERT_EQ(M.rows(), size);
  ASSERT_EQ(Ks.cols(), size);
  // Kept in the order M, Ks, Kd, which is also the order in which the element matrices are
  // returned.
  Eigen::MatrixXd dense[3] = {Eigen::MatrixXd::Zero(size, size), Eigen::MatrixXd::Zero(size, size),
                              Eigen::MatrixXd::Zero(size, size)};
  for (unsigned e = 0; e < mesh.simplices.size(); ++e) {
    typename Solid::ElementMatrix element[3];
    Solid::_elementMatrices(mesh.edgeMatrices[e], element[0], element[1], element[2]);
    // Maps the element's local unknowns to global ones, with the components of a node next to each
    // other. In 3D, component 1 of local node 2 is slot 7; if that node has global index 7, the
    // slot holds 3 * 7 + 1 = 22.
    unsigned d[k];
    for (unsigned a = 0; a < n; ++a)
      for (unsigned c = 0; c < Dim; ++c) d[Dim * a + c] = Dim * mesh.nodeIndex(e, a) + c;
    // Adds instead of assigning because neighbouring simplices share nodes. The element entry is
    // read as (c, r) for the target (d[r], d[c]); since the comparison is exact, swapping the
    // indices is harmless only if the element matrices are symmetric to the bit.
    for (unsigned m = 0; m < 3; ++m)
      for (unsigned r = 0; r < k; ++r)
        for (unsigned c = 0; c < k; ++c) dense[m](d[r], d[c]) += element[m](c, r);
  }
  // Shared nodes receive the sum, in the same order: equal to the bit.
  EXPECT_TRUE(Eigen::MatrixXd(M) == dense[0]);
  EXPECT_TRUE(Eigen::MatrixXd(Ks) == dense[1]);
  EXPECT_TRUE(Eigen::MatrixXd(Kd) == dense[2]);
  // Two zero matrices would also compare equal, so this makes sure that there was something to add
  // up.
  EXPECT_GT(dense[1].cwiseAbs().maxCoeff(), 0);
}

// Covers degree 3 in 2D and degree 2 in 3D, each on two neighbouring cells so that nodes are
// shared across a cell boundary as well as inside a cell.
TEST(DeformableSolidAssembly, FineMatricesSumTheElementMatrices) {
  {
    HierarchicalSolidSimplexRefinableCellMesh<2, 3> mesh;
    const auto strip = SquareGrid(2, 1, 1.0, 0.0);
    Build(mesh, strip->cells(), strip->positions, 1);
    ExpectFineMatricesAreElementSums<Korrin::DeformableSolid<2, 3, decltype(mesh)>>(mesh);
  }
  {
    HierarchicalSolidSimplexRefinableCellMesh<3, 2> mesh;
    const auto grid = HexGrid(2, 1, 1, 0.1);
    Build(mesh, grid->cells(), grid->positions, 1);
    ExpectFineMatricesAreElementSums<Korrin::DeformableSolid<3, 2, decltype(mesh)>>(mesh);
  }
}

TEST(DeformableSolidAssembly, EmptyMeshGivesEmptyMatrices) {
  using Solid = Korrin::DeformableSolid<3, 2, HierarchicalSolidSimplexRefinableCellMesh<3, 2>>;
  // A default-constructed mesh has no simplices or nodes; assembly must return results of size
  // zero instead of failing.
  const HierarchicalSolidSimplexRefinableCellMesh<3, 2> empty;
  Eigen::SparseMatrix<double> M, Ks, Kd;
  Solid::_systemMatrices(empty, M, Ks, Kd);
  EXPECT_EQ(M.rows(), 0);
  EXPECT_EQ(Kd.cols(), 0);
  EXPECT_EQ(Solid::_gradientIntegrals(empty).size(), 0);
  EXPECT_EQ(Solid::_gravityForce(empty, {0, 1, 0}).size(), 0);
}

/// Mass, load and gradient integrals of the top level against the rest volume.
template <class Mesh>
void ExpectIntegralsOfTheRestBody(SolidCase<Mesh>& c, double volume, double g) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  SCOPED_TRACE("Dim " + std::to_string(Dim) + ", Degree " + std::to_string(SolidCase<Mesh>::Degree) +
               (Korrin::SolidMeshTraits<Mesh>::Multigrid ? ", multigrid" : ", direct"));
  const auto& solid = *c.solid;
  // These are the nodes of the top level, which can differ from the fine nodes in mesh.nodeMap.
  // The prolongation checked below maps the former (columns) to the latter (rows).
  const size_t N = solid.nodeCount();
  ASSERT_EQ(static_cast<size_t>(solid.positions.size()), Dim * N);
  EXPECT_EQ(static_cast<size_t>(solid.fineProlongation().rows()), Dim * c.mesh.nodeMap.size());
  EXPECT_EQ(static_cast<size_t>(solid.fineProlongation().cols()), Dim * N);
  // The basis functions sum to one, so adding up a matrix or vector over all nodes integrates a
  // constant. This is why the totals below depend only on the volume, and why the tolerance scales
  // with it.
  const double tol = 1e-9 * volume;
  // Total mass: Dim times the rest volume (density 1, every component).
  EXPECT_NEAR(Eigen::MatrixXd(solid.mass).sum(), Dim * volume, tol);
  // The gravity load sums to g times the volume in y, and is zero in the other components.
  for (unsigned comp = 0; comp < Dim; ++comp) {
    // Picks one component out of the interleaved vector. For the unit cube with gravity -2, the y
    // total is -2 and the x and z totals are 0.
    double total = 0;
    for (size_t i = 0; i < N; ++i) total += solid.gravityForce[Dim * i + comp];
    EXPECT_NEAR(total, comp == 1 ? g * volume : 0.0, tol * std::fabs(g));
  }
  // g·x = ∫ div x: Dim times the volume at rest, zero for a translation.
  EXPECT_NEAR(solid.gradientIntegrals.dot(solid.positions), Dim * volume, tol);
  // Summing one component is the dot product with a unit translation along that axis, whose
  // divergence is zero.
  for (unsigned comp = 0; comp < Dim; ++comp) {
    double total = 0;
    for (size_t i = 0; i < N; ++i) total += solid.gradientIntegrals[Dim * i + comp];
    EXPECT_NEAR(total, 0.0, tol);
  }
  // At rest (and translated) the elastic energy vanishes; a rotated copy is strained.
  const double scale = (Dim * solid.lambda + solid.mu) * volume;
  // (The cubic reference integrals carry rounding of about 1e-11.)
  EXPECT_NEAR(solid.energy(), 0.0, (SolidCase<Mesh>::Degree == 3 ? 1e-8 : 1e-10) * scale);
}

/// One rest body: a cell mesh type, the grid it is built on, its coarse dimension and gravity, and its rest
/// volume.
template <class Mesh, class Grid, class Gravity>
void ExpectIntegralsOfTheRestBody(Grid grid, unsigned coarseDim, const Gravity& gravity, double volume) {
  // Builds the mesh and solid for the grid, which is handed over and not used here afterwards.
  SolidCase<Mesh> c(std::move(grid), coarseDim, gravity);
  // Only the y component is passed on, so a body's gravity must point along y; the check expects
  // no load in the other components.
  ExpectIntegralsOfTheRestBody(c, volume, gravity[1]);
}

// The mesh type is a template argument and cannot be a test parameter, so each body wraps its
// fully typed check in a function without arguments.
struct RestBody {
  const char* name;
  std::function<void()> check;
};

class DeformableSolidRestBody : public ::testing::TestWithParam<RestBody> {};

TEST_P(DeformableSolidRestBody, TopLevelIntegralsOfTheRestBody) { GetParam().check(); }

// The bodies mix both mesh types, degrees 1 to 3 and both dimensions. The last argument of each is
// the rest volume, worked out from the grid.
INSTANTIATE_TEST_SUITE_P(Bodies, DeformableSolidRestBody,
                         ::testing::Values(
                             // The unit cube in 24 tetrahedra weighs 3 (Dim times 1).
                             RestBody{"UnitCubeDegree1Multigrid",
                                      [] {
                                        ExpectIntegralsOfTheRestBody<HierarchicalSolidSimplexRefinableCellMesh<3, 1>>(
                                            HexGrid(1, 1, 1), 1, Point3(0, -2, 0), 1.0);
                                      }},
                             // Sheared (determinant 0.9645): one level finer.
                             RestBody{"ShearedCubesDegree2Multigrid",
                                      [] {
                                        // The volume is 8 * 0.9645 = 7.716, so the mass must sum
                                        // to 3 * 7.716 = 23.148 and the load to -15.432.
                                        ExpectIntegralsOfTheRestBody<HierarchicalSolidSimplexRefinableCellMesh<3, 2>>(
                                            HexGrid(2, 2, 2, 0, 0, true), 1, Point3(0, -2, 0), 8.0 * 0.9645);
                                      }},
                             RestBody{"TwoCubesDegree3Direct",
                                      [] {
                                        // Gravity points up here, so the load must sum to +6,
                                        // which also checks the sign.
                                        ExpectIntegralsOfTheRestBody<SolidSimplexRefinableCellMesh<3, 3>>(
                                            HexGrid(1, 1, 2), 1, Point3(0, 3, 0), 2.0);
                                      }},
                             RestBody{"JitteredSquaresDegree1Direct",
                                      [] {
                                        // Six squares of side 0.5 cover 6 * 0.25 = 1.5, so the
                                        // mass sums to 3.
                                        ExpectIntegralsOfTheRestBody<SolidSimplexRefinableCellMesh<2, 1>>(
                                            SquareGrid(3, 2, 0.5, 0.2), 1, Point2(0, -1), 1.5);
                                      }},
                             RestBody{"MixedPolygonsDegree2Multigrid",
                                      [] {
                                        ExpectIntegralsOfTheRestBody<HierarchicalSolidSimplexRefinableCellMesh<2, 2>>(
                                            MixedPolygonGrid(4), 1, Point2(0, -1), 16.0);
                                      }},
                             RestBody{"SquaresDegree3DirectCoarseDim2",
                                      [] {
                                        ExpectIntegralsOfTheRestBody<SolidSimplexRefinableCellMesh<2, 3>>(
                                            SquareGrid(2, 2, 1.0, 0.2), 2, Point2(0, 5), 4.0);
                                      }}),
                         [](const ::testing::TestParamInfo<RestBody>& testInfo) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters and digits.
                           return std::string(testInfo.param.name);
                         });

TEST(DeformableSolidAssembly, TranslationsCarryNoEnergyRotationsDo) {
  SolidCase<SolidSimplexRefinableCellMesh<2, 2>> c(SquareGrid(3, 2, 1.0, 0.2), 1);
  auto& solid = *c.solid;
  const auto& rest = c.geometry->positions;
  solid.setPositions([&](unsigned i) { return rest(i) + Point2(3, -1); });
  // A stiffness times the area of the six unit squares. With the default lambda = mu = 4e9 it is
  // 7.2e10, so the translation may leave an energy of 7.2 while the rotation must exceed 7.2e9.
  const double scale = (2 * solid.lambda + solid.mu) * 6;
  EXPECT_NEAR(solid.energy(), 0.0, 1e-10 * scale);
  // A quarter turn. Its displacement gradient is R - I, whose symmetric part is -I, so a strain
  // linear in the displacement sees a uniform shrinking although no length has changed.
  solid.setPositions([&](unsigned i) { return Point2(-rest(i)[1], rest(i)[0]); });
  EXPECT_GT(solid.energy(), 0.1 * scale);
}

// Floating-point sums depend on the order of their terms. Exact equality therefore demands that
// assembly, steps and energy add in an order that does not follow the number of threads.
TEST(DeformableSolidAssembly, ResultsDoNotDependOnTheThreadCount) {
  using Mesh = HierarchicalSolidSimplexRefinableCellMesh<3, 2>;
  const auto grid = HexGrid(2, 2, 2, 0.1, 0.05);
  Mesh mesh;
  Build(mesh, grid->cells(), grid->positions, 1);
  using Solid = Korrin::DeformableSolid<3, 2, Mesh>;
  auto build = [&] {
    return std::make_unique<Solid>(mesh, grid->vertexCount(), grid->positions, Point3(0, -1, 0), false);
  };
  const auto one = Fixtures::WithThreads(1, build);
  const auto four = Fixtures::WithThreads(4, build);
  // Pairs of pointers, so that the loop does not copy the matrices.
  for (auto [a, b] : {std::pair(&one->mass, &four->mass), std::pair(&one->strainStiffness, &four->strainStiffness),
                      std::pair(&one->divergenceStiffness, &four->divergenceStiffness)}) {
    // Must hold before the arrays are compared, since std::equal reads as many entries of b as a
    // has.
    ASSERT_EQ(a->nonZeros(), b->nonZeros());
    EXPECT_TRUE(std::equal(a->valuePtr(), a->valuePtr() + a->nonZeros(), b->valuePtr()));
    EXPECT_TRUE(std::equal(a->innerIndexPtr(), a->innerIndexPtr() + a->nonZeros(), b->innerIndexPtr()));
  }
  EXPECT_TRUE(one->gradientIntegrals == four->gradientIntegrals);
  EXPECT_TRUE(one->gravityForce == four->gravityForce);
  // Steps, their energies included.
  auto steps = [&](Solid& solid) {
    solid.setLocked(std::vector<bool>(3, true));
    // Stretching the body by a tenth strains it, so that the steps start from a state away from
    // rest.
    solid.setPositions([&](unsigned i) { return grid->positions(i) * 1.1; });
    double times[2];
    // Each step starts from the result of the one before, so a difference in an early step can
    // carry into the final state.
    for (int s = 0; s < 3; ++s) solid.advance(times);
    // The positions are copied, so the result stands apart from the solid.
    return std::pair(Eigen::VectorXd(solid.positions), solid.energy());
  };
  const auto a = Fixtures::WithThreads(1, [&] { return steps(*one); });
  const auto b = Fixtures::WithThreads(4, [&] { return steps(*four); });
  EXPECT_TRUE(a.first == b.first);
  EXPECT_EQ(a.second, b.second);
}

TEST(DeformableSolidAssembly, ConstructionTimerAndDefaults) {
  using Mesh = SolidSimplexRefinableCellMesh<2, 1>;
  const auto strip = SquareGrid(2, 1);
  Mesh mesh;
  Build(mesh, strip->cells(), strip->positions, 1);
  using Solid = Korrin::DeformableSolid<2, 1, Mesh>;
  // The inner scope destroys the quiet solid before the capture is read, so its whole lifetime
  // must print nothing.
  testing::internal::CaptureStdout();
  { Solid quiet(mesh, strip->vertexCount(), strip->positions, {}, false); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  const Solid solid(mesh, strip->vertexCount(), strip->positions, {}, true);
  // Searching backwards from position 0 can match only at the start, which leaves the rest of the
  // message free.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Got deformable solid system matrices: ", 0), 0u);
  EXPECT_FALSE(solid.verbose);
  EXPECT_TRUE(solid.dirty);
  // Construction sets up no solver, and the solid starts out dirty.
  EXPECT_EQ(solid.solver, nullptr);
  EXPECT_EQ(solid.vCycles, 1u);
  EXPECT_EQ(solid.gsIters, 5u);
  // The default material, E = 1e10 and nu = 1/4: mu = E / (2 (1 + nu)) = 4e9, and lambda equals mu for
  // nu = 1/4 (E nu / ((1 + nu)(1 - 2 nu)) = 4e9).
  EXPECT_DOUBLE_EQ(solid.mu, 4e9);
  // In numbers: 1e10 * 0.25 / (1.25 * 0.5) = 2.5e9 / 0.625 = 4e9.
  EXPECT_DOUBLE_EQ(solid.lambda, 4e9);
  // The direct solid keeps no prolongations of its own.
  EXPECT_EQ(solid.prolongation.size(), 0);
  EXPECT_EQ(solid.restriction.size(), 0);
  EXPECT_TRUE(solid.levelProlongations.empty());
  EXPECT_EQ(solid.vertexCount, strip->vertexCount());
  for (unsigned v = 0; v < strip->vertexCount(); ++v) {
    // Nodes need not be numbered like the vertices, so coordinates are looked up through the
    // vertex's node. They must match the input exactly.
    const unsigned node = solid.vertexNode(v);
    EXPECT_EQ(solid.positions[2 * node], strip->vertices[v][0]);
    EXPECT_EQ(solid.positions[2 * node + 1], strip->vertices[v][1]);
  }
}

}  // namespace

namespace {

TEST(DeformableSolidAssembly, SingularRestSimplexWarnsOnceAndAddsNothing) {
  for (int dim : {2, 3}) {
    SCOPED_TRACE(dim);
    // The mesh is taken by non-const reference because the check damages it; each dimension
    // therefore builds its own.
    auto check = [](auto& mesh, const auto& geometry, double volume) {
      using Mesh = std::decay_t<decltype(mesh)>;
      constexpr unsigned Dim = Korrin::SolidMeshTraits<Mesh>::Dim;
      // Simplex 0 collapses at rest: its first two corners coincide.
      const double lost = std::fabs(mesh.edgeMatrices[0].determinant()) / (Dim == 2 ? 2 : 6);
      // Zeroing one row makes the determinant zero. The volume had to be measured before this, and
      // the solid is constructed afterwards so that it sees the damaged matrix.
      for (unsigned r = 0; r < Dim; ++r) mesh.edgeMatrices[0](0, r) = 0;
      testing::internal::CaptureStderr();
      const Korrin::DeformableSolid<Dim, 2, Mesh> solid(mesh, geometry.vertexCount(), geometry.positions, {}, false);
      const std::string warnings = testing::internal::GetCapturedStderr();
      // Inverted once for the matrices, the gradient integrals and the load.
      EXPECT_EQ(warnings, "[WARNING] Failed to invert matrix\n");
      // A failed inverse must not leak infinities or NaN into the sums.
      EXPECT_TRUE(Eigen::MatrixXd(solid.strainStiffness).allFinite());
      // The rest of the body keeps its mass. With the unit cube cut into 24 equal tetrahedra, lost
      // is 1/24 and the sum is 3 * 23/24 = 2.875.
      EXPECT_NEAR(Eigen::MatrixXd(solid.mass).sum(), Dim * (volume - lost), 1e-9 * volume);
    };
    // The two meshes have different types, so the dimension is chosen by a branch and the generic
    // lambda is instantiated for both.
    if (dim == 2) {
      const auto strip = SquareGrid(2, 1);
      SolidSimplexRefinableCellMesh<2, 2> mesh;
      Build(mesh, strip->cells(), strip->positions, 1);
      check(mesh, *strip, 2.0);
    } else {
      const auto grid = HexGrid(1, 1, 1);
      HierarchicalSolidSimplexRefinableCellMesh<3, 2> mesh;
      Build(mesh, grid->cells(), grid->positions, 1);
      check(mesh, *grid, 1.0);
    }
  }
}

}  // namespace
