/*
 * Compares the simplex hierarchies for vector-valued unknowns with scalar ones, for tetrahedra and
 * for planar triangles. ExpandToComponents is checked first on small hand-made matrices, because
 * the later tests use it to turn scalar prolongations into expected results.
 * ExpectExpandedScalarHierarchy then walks the levels and level pairs of two meshes built from the
 * same cells and weights. The builder tests compare a mesh made through a polygon or polyhedron
 * mesh with one made by calling _init directly. Building prints timers to stdout, so the tests
 * capture that output around construction, and one of them also checks its order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/PolygonGrids.h"
#include "Hierarchy/HierarchyChecks.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/SolidSimplexRefinableMesh.h"

namespace {

using Fixtures::ProgramWeights;
using Korrin::ExpandToComponents;
using Korrin::HierarchicalSimplexRefinableCellMesh;
using Korrin::HierarchicalSolidSimplexRefinableCellMesh;
using Korrin::SolidSimplexMesh;
using Korrin::SolidSimplexRefinableCellMesh;

// setFromTriplets keeps explicit zeros as stored entries and adds up duplicates, so the list
// passed in fixes the sparsity pattern as well as the values.
Eigen::SparseMatrix<double> Sparse(int rows, int cols, const std::vector<Eigen::Triplet<double>>& entries) {
  Eigen::SparseMatrix<double> A(rows, cols);
  A.setFromTriplets(entries.begin(), entries.end());
  return A;
}

// Entry (i, j) of A goes to (3i + c, 3j + c) for the components c = 0, 1, 2, so the 3 x 2 matrix
// becomes 9 x 6.
TEST(ExpandToComponents, PlacesEachEntryOncePerComponentNodeMajor) {
  const Eigen::SparseMatrix<double> A = Sparse(3, 2, {{2, 0, 0.5}, {0, 1, -2.0}, {1, 1, 0.0}});
  const Eigen::SparseMatrix<double> E = ExpandToComponents<3>(A);
  ASSERT_EQ(E.rows(), 9);
  ASSERT_EQ(E.cols(), 6);
  EXPECT_EQ(E.nonZeros(), 9);  // the stored zero is carried
  for (int c = 0; c < 3; ++c) {
    // The entry 0.5 at (2, 0) lands at (6, 0), (7, 1) and (8, 2), and the entry -2 at (0, 1) lands
    // at (0, 3), (1, 4) and (2, 5).
    EXPECT_EQ(E.coeff(6 + c, c), 0.5);
    EXPECT_EQ(E.coeff(c, 3 + c), -2.0);
  }
  // The dense copy turns absent entries into zeros, so a stray value in any row of the column
  // would change the sum.
  EXPECT_EQ(Eigen::MatrixXd(E).col(0).cwiseAbs().sum(), 0.5);  // nothing else in column 0
  // It applies A to every component: component c of E x is A times component c of x.
  Eigen::VectorXd x(6);
  // Node 0 holds (1, 2, 3) and node 1 holds (4, 5, 6). Component 0 of x is therefore (1, 4), and A
  // maps it to (-8, 0, 0.5), which has to appear at y[0], y[3] and y[6].
  x << 1, 2, 3, 4, 5, 6;
  const Eigen::VectorXd y = E * x;
  for (int c = 0; c < 3; ++c) {
    // A stride of 3 starting at c picks x[c] and x[c + 3], the values of one component at both
    // nodes.
    const Eigen::VectorXd xc = Eigen::Map<const Eigen::VectorXd, 0, Eigen::InnerStride<3>>(x.data() + c, 2);
    const Eigen::VectorXd yc = A * xc;
    // Exact comparison works because each row of A stores one entry, so no sum can round
    // differently.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(y[3 * r + c], yc[r]);
  }
}

// The shape has to scale even when there is nothing to copy: 4 x 3 without entries becomes 8 x 6,
// while a default-constructed matrix stays at size 0.
TEST(ExpandToComponents, EmptyMatricesStayEmpty) {
  EXPECT_EQ(ExpandToComponents<2>(Eigen::SparseMatrix<double>()).size(), 0);
  const Eigen::SparseMatrix<double> E = ExpandToComponents<2>(Eigen::SparseMatrix<double>(4, 3));
  EXPECT_EQ(E.rows(), 8);
  EXPECT_EQ(E.cols(), 6);
  EXPECT_EQ(E.nonZeros(), 0);
}

TEST(SolidSimplexMesh, EdgeMatricesHoldTheEdgeVectorsAndMetricsTheirGramMatrix) {
  std::mt19937 rng(21);
  SCOPED_TRACE(21);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Korrin::Point<double, 3>> x(8);
  // With vertex 0 at the origin and the other three on the axes, the edge vectors from vertex 0
  // are the unit vectors, so both the edge matrix and its Gram matrix are exactly the identity.
  x[0] = Korrin::Point<double, 3>(0, 0, 0);
  x[1] = Korrin::Point<double, 3>(1, 0, 0);
  x[2] = Korrin::Point<double, 3>(0, 1, 0);
  x[3] = Korrin::Point<double, 3>(0, 0, 1);
  for (size_t i = 4; i < x.size(); ++i) x[i] = Korrin::Point<double, 3>(u(rng), u(rng), u(rng));
  Korrin::SimplexIndex<3> unit, other;
  for (unsigned k = 0; k < 4; ++k) {
    unit[k] = k;
    // The second simplex uses vertices 4 to 7 and shares none with the first, so the degree-1 mesh
    // has 4 + 4 = 8 nodes.
    other[k] = 4 + k;
  }
  SolidSimplexMesh<3, 1> mesh({unit, other}, [&](unsigned i) { return x[i]; });
  const Korrin::SquareMatrix<double, 3> identity = Korrin::SquareMatrix<double, 3>::Identity();
  EXPECT_EQ(mesh.edgeMatrices[0], identity);
  EXPECT_EQ(mesh.metrics[0], identity);
  // The first index of an edge matrix selects the edge from vertex 0 to vertex k, shifted down by
  // one, and the second selects the coordinate. A single subtraction gives each value, hence the
  // exact comparison.
  for (unsigned k = 1; k <= 3; ++k)
    for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(mesh.edgeMatrices[1](k - 1, r), (x[4 + k] - x[4])[r]);
  const Korrin::SquareMatrix<double, 3> gram = mesh.edgeMatrices[1].transpose() * mesh.edgeMatrices[1];
  // The metric and this product may round in different ways, so they are compared within a
  // tolerance.
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned b = 0; b < 3; ++b) EXPECT_NEAR(mesh.metrics[1](a, b), gram(a, b), 1e-15);
  EXPECT_EQ(mesh.nodeNum(), 8u);

  // The edge matrices have to travel with the simplices, the metrics and the node numbering.
  // Losing one of them would leave arrays of unequal length that are indexed by the same simplex
  // number.
  const SolidSimplexMesh<3, 1> moved(std::move(mesh));
  EXPECT_EQ(moved.edgeMatrices.size(), 2u);
  EXPECT_EQ(moved.simplices.size(), 2u);
  EXPECT_EQ(moved.metrics.size(), 2u);
  EXPECT_EQ(moved.nodeNum(), 8u);
}

// The solid hierarchy is the scalar one with every prolongation expanded to Dim components.
template <unsigned Dim, unsigned Degree, class Mesh>
void ExpectExpandedScalarHierarchy(const HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>& solid,
                                   const HierarchicalSimplexRefinableCellMesh<Dim, Degree>& scalar, const Mesh&) {
  // Nodes are numbered once, not once per component. The factor Dim appears just in the matrix
  // sizes, as the row and column checks below show.
  EXPECT_EQ(solid.nodeMap, scalar.nodeMap);
  // The size checks are assertions because the loops after them index both meshes with the same
  // counter.
  ASSERT_EQ(solid.simplices.size(), scalar.simplices.size());
  for (size_t s = 0; s < solid.simplices.size(); ++s) ASSERT_EQ(solid.simplices[s], scalar.simplices[s]);
  ASSERT_EQ(solid.levels.size(), scalar.levels.size());
  const unsigned L = static_cast<unsigned>(solid.levels.size());
  for (unsigned l = 0; l < L; ++l) {
    EXPECT_EQ(solid.levels[l].nodeMap, scalar.levels[l].nodeMap);
    HierarchyChecks::ExpectIdentical(solid.levels[l].prolongation,
                                     ExpandToComponents<Dim>(scalar.levels[l].prolongation));
  }
  // L levels of prolongation connect L + 1 node spaces, so both indices run up to and including L.
  // Pairs with out below in are covered too.
  for (unsigned out = 0; out <= L; ++out)
    for (unsigned in = 0; in <= L; ++in) {
      const Eigen::SparseMatrix<double> P = solid.P(out, in);
      EXPECT_EQ(static_cast<size_t>(P.rows()), Dim * solid.nodeNum(out));
      EXPECT_EQ(static_cast<size_t>(P.cols()), Dim * solid.nodeNum(in));
      const Eigen::SparseMatrix<double> expected = ExpandToComponents<Dim>(scalar.P(out, in));
      // For distant pairs the expansion may come before or after matrices are multiplied, which
      // can change rounding, so this comparison has a tolerance while the stored levels above must
      // be identical.
      EXPECT_LT(HierarchyChecks::MaxAbs(P - expected), 1e-15);
    }
}

TEST(HierarchicalSolidSimplexRefinableCellMesh, ExpandsThePlainAndTheLinearScalarHierarchies) {
  const auto grid = Fixtures::HexGrid(2, 1, 1, 0, /*warp=*/0.1);
  const ProgramWeights weights;
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear);
    // Capture ends before the scalar mesh is built, so the text examined below comes from the
    // solid mesh alone.
    testing::internal::CaptureStdout();
    HierarchicalSolidSimplexRefinableCellMesh<3, 2> solid;
    solid._init(grid->cells(), grid->positions, weights.w, 1, linear, 0.0);
    const std::string timers = testing::internal::GetCapturedStdout();
    // The two scalar constructors differ in their arguments: the linear hierarchy needs the vertex
    // positions, the plain one works from cells and weights.
    const auto scalar =
        linear ? HierarchicalSimplexRefinableCellMesh<3, 2>(grid->cells(), grid->positions, weights.w, 1, 0.0, false)
               : HierarchicalSimplexRefinableCellMesh<3, 2>(grid->cells(), weights.w, 1, false);
    ExpectExpandedScalarHierarchy(solid, scalar, *grid);
    // The scalar hierarchy's timers print inside the solid mesh's second one.
    const size_t solidMesh = timers.find("Got solid simplex mesh: "),
                 simplicial = timers.find("  Got simplicial mesh: "),
                 levels = timers.find(linear ? "  Got restriction/prolongation: " : "  Got prolongation/restriction: "),
                 cellMesh = timers.find("\nGot simplex refinable cell mesh: "),
                 expanded = timers.find("\nExpanded solid prolongation and node map: ");
    // find returns npos, the largest size_t, for a missing label. A label missing earlier in the
    // chain would break one of the comparisons, so just the last one needs its own test against
    // npos.
    EXPECT_EQ(solidMesh, 0u);
    EXPECT_LT(solidMesh, simplicial);
    EXPECT_LT(simplicial, levels);
    EXPECT_LT(levels, cellMesh);
    EXPECT_LT(cellMesh, expanded);
    EXPECT_NE(expanded, std::string::npos);
  }
}

TEST(HierarchicalSolidSimplexRefinableCellMesh, PolyhedralMeshBuilderTakesTheMeshsPolyhedra) {
  const auto grid = Fixtures::HexGrid(2, 1, 1, 0.2);
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  // The builder extracts the polyhedra from grid->mesh itself. Equality with the direct call shows
  // that it yields the same cells in the same order as grid->cells(), since reordered cells would
  // change the simplices and edge matrices.
  const auto built =
      Meshes::hierarchicalSolidSimplexRefinableCellMesh<1>(grid->mesh, grid->positions, weights.w, 1, true, 0.0);
  HierarchicalSolidSimplexRefinableCellMesh<3, 1> direct;
  direct._init(grid->cells(), grid->positions, weights.w, 1, true, 0.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(built.nodeMap, direct.nodeMap);
  // The argument 1 gives two levels. In the same way 2 gives three and 0 gives one in the tests
  // further down.
  ASSERT_EQ(built.levels.size(), 2u);
  for (size_t l = 0; l < 2; ++l)
    HierarchyChecks::ExpectIdentical(built.levels[l].prolongation, direct.levels[l].prolongation);
  ASSERT_EQ(built.edgeMatrices.size(), direct.edgeMatrices.size());
  for (size_t s = 0; s < built.edgeMatrices.size(); ++s) EXPECT_EQ(built.edgeMatrices[s], direct.edgeMatrices[s]);
}

TEST(HierarchicalSolidSimplexRefinableCellMesh, PolygonMeshBuilderTakesTheMeshsPolygons) {
  const auto grid = Fixtures::MixedPolygonGrid(3);
  const Meshes::PolygonMesh<unsigned> mesh(grid->polygons);
  ASSERT_EQ(mesh.vertices.size(), grid->vertexCount());  // every vertex used: the numberings agree
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  // This builder is called without a linear flag, so the direct construction below passes false
  // and 0.0 in its place.
  const auto built = mesh.hierarchicalSolidSimplexRefinableCellMesh<2>(grid->positions, weights.w, 1);
  HierarchicalSolidSimplexRefinableCellMesh<2, 2> direct;
  direct._init(grid->cells(), grid->positions, weights.w, 1, false, 0.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(built.simplices.size(), direct.simplices.size());
  EXPECT_EQ(built.nodeMap, direct.nodeMap);
  ASSERT_EQ(built.levels.size(), 2u);
  for (size_t l = 0; l < 2; ++l) {
    EXPECT_EQ(built.levels[l].nodeMap, direct.levels[l].nodeMap);
    HierarchyChecks::ExpectIdentical(built.levels[l].prolongation, direct.levels[l].prolongation);
  }
  ASSERT_EQ(built.edgeMatrices.size(), direct.edgeMatrices.size());
  for (size_t s = 0; s < built.edgeMatrices.size(); ++s) EXPECT_EQ(built.edgeMatrices[s], direct.edgeMatrices[s]);
}

TEST(HierarchicalSolidSimplexRefinableCellMesh, PlanarMeshesUseThePlainScalarHierarchy) {
  const auto polygons = Fixtures::MixedPolygonGrid(3);
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  HierarchicalSolidSimplexRefinableCellMesh<2, 2> solid;
  // linear is true here, yet the expected scalar mesh comes from the constructor without
  // positions: for planar cells the flag must not change the result.
  solid._init(polygons->cells(), polygons->positions, weights.w, 2, /*linear=*/true, 0.0);
  testing::internal::GetCapturedStdout();
  const HierarchicalSimplexRefinableCellMesh<2, 2> scalar(polygons->cells(), weights.w, 2, false);
  ExpectExpandedScalarHierarchy(solid, scalar, *polygons);
  // coarseDim = Dim: the last level is the identity on every component of every fine node.
  HierarchyChecks::ExpectIdentical(solid.levels[2].prolongation, solid.P(3, 3));
  EXPECT_EQ(static_cast<size_t>(solid.levels[2].prolongation.rows()), 2 * solid.nodeNum());
  // Rest-mesh metrics are the Gram matrices of the edge matrices.
  for (size_t s = 0; s < solid.simplices.size(); ++s) {
    // The transpose comes first, so entry (a, b) is the dot product of edges a and b.
    const Korrin::SquareMatrix<double, 2> gram = solid.edgeMatrices[s].transpose() * solid.edgeMatrices[s];
    for (unsigned a = 0; a < 2; ++a)
      for (unsigned b = 0; b < 2; ++b) ASSERT_NEAR(solid.metrics[s](a, b), gram(a, b), 1e-13);
  }
}

TEST(SolidSimplexRefinableCellMesh, HoldsTheTopProlongationAndItsTranspose) {
  const auto grid = Fixtures::HexGrid(1, 1, 1);
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  const SolidSimplexRefinableCellMesh<3, 1> solid(grid->cells(), grid->positions, weights.w, 1, false, 0.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(solid.level, 1u);
  // Level 1 is the coarser space and index 2 the finest one, so the single prolongation held by
  // this mesh is the last step, P(2, 1).
  HierarchyChecks::ExpectIdentical(solid.prolongation, solid.P(2, 1));
  // Storing the transpose in a column-major matrix gives both sides the same storage order before
  // their entries are compared.
  const Eigen::SparseMatrix<double> transposed = solid.prolongation.transpose();
  HierarchyChecks::ExpectIdentical(solid.restriction, transposed);
  // The cube has 8 corners, 6 face centres and 1 cell centre, which makes 15 fine nodes. The
  // coarse space keeps the 8 corners, so the matrix is 45 x 24.
  EXPECT_EQ(solid.prolongation.rows(), 3 * 15);  // fine nodes of a linear cube fan
  EXPECT_EQ(solid.prolongation.cols(), 3 * 8);
  const SolidSimplexRefinableCellMesh<3, 1> empty;
  EXPECT_EQ(empty.prolongation.size(), 0);
  EXPECT_EQ(empty.restriction.size(), 0);
}

TEST(HierarchicalSolidSimplexRefinableCellMeshDeathTest, LevelsAndKeysAreChecked) {
  // The threadsafe style runs the test again in a fresh process up to the statement that must
  // exit, so the mesh is built again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto grid = Fixtures::HexGrid(1, 1, 1);
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  HierarchicalSolidSimplexRefinableCellMesh<3, 1> solid;
  solid._init(grid->cells(), grid->positions, weights.w, 0, false, 0.0);
  testing::internal::GetCapturedStdout();
  // The argument 0 gives one level, so 0 and 1 are the valid indices for P, and the message prints
  // the level count 1 as its bound.
  EXPECT_EXIT(solid.P(2, 0), ::testing::ExitedWithCode(1), "Output prolongation level exceeded: 2 >= 1");
  EXPECT_EXIT(solid.P(1, 2), ::testing::ExitedWithCode(1), "Input prolongation level exceeded: 2 >= 1");
  // The finest space numbers its 15 nodes from 0 to 14, while level 0 has just the 8 corners. Key
  // 14 is therefore missing at level 0 and found at level 1.
  EXPECT_EXIT(solid.nodeIndex(0, Korrin::MultiIndex<1>(14u)), ::testing::ExitedWithCode(1),
              "Could not find node index: \\{ 14 \\}");
  EXPECT_EQ(solid.nodeIndex(1, Korrin::MultiIndex<1>(14u)), 14u);
}

}  // namespace
