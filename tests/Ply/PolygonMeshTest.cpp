/*
 * Tests the path from input polygons to the matrices assembled on their triangles. A polygon mesh
 * renumbers the vertices in use, appends one centre per polygon, and splits each polygon into a
 * fan of triangles round that centre. The cell mesh built on the fan has a matrix P from coarse
 * nodes to fine ones and its transpose R. The later tests build simplex meshes directly from
 * triangles and metrics, and check area scaling, matrix assembly and independence from the thread
 * count. The positions at the top are shared constants; the OpenMP thread count is shared state
 * that a test must restore.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Korrin/PolygonMesh.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableCellMesh.h"

namespace {

using Korrin::Point;
using Point2 = Point<double, 2>;
using Mesh = Meshes::PolygonMesh<unsigned>;

// Input indices 0, 5, 9, 12 become 0, 1, 2, 3 by rank. An empty polygon keeps its place, so
// polygon numbers stay the same as in the input.
TEST(PolygonMesh, NumbersTheUsedVerticesCompactlyInInputOrder) {
  const Mesh mesh({{0, 5, 9}, {}, {5, 9, 12}});
  EXPECT_EQ(mesh.vertices, (std::vector<unsigned>{0, 5, 9, 12}));
  EXPECT_EQ(mesh.polygons, (std::vector<std::vector<unsigned>>{{0, 1, 2}, {}, {1, 2, 3}}));
  // polygon() goes back the other way, from the compact {1, 2, 3} to the input indices.
  EXPECT_EQ(mesh.polygon(2), (std::vector<unsigned>{5, 9, 12}));
  // A few huge indices take the sorted path and give the same numbering.
  const Mesh sparse({{7, 4000000000u, 3}, {3, 7}});
  // The order is by index value and not by first appearance: 7 comes first in the input but gets
  // number 1, after 3.
  EXPECT_EQ(sparse.vertices, (std::vector<unsigned>{3, 7, 4000000000u}));
  EXPECT_EQ(sparse.polygons, (std::vector<std::vector<unsigned>>{{1, 2, 0}, {0, 1}}));
  EXPECT_TRUE(Mesh(std::vector<std::vector<unsigned>>{{}, {}}).vertices.empty());
}

// Input vertices of a unit square 0 1 2 3 and an unused vertex 4 far away; a triangle 1 5 2 beside it.
const std::vector<Point2> Positions = {{0., 0.}, {1., 0.}, {1., 1.}, {0., 1.}, {1e6, 1e6}, {2., 0.5}};
// Takes input indices, not compact ones; the mesh has to translate before calling it.
const std::function<Point2(unsigned)> VertexPositions = [](unsigned i) { return Positions[i]; };

// Five vertices are in use, so full indices 0 to 4 are vertices, 5 is the square's centre and 6
// the triangle's. Vertex 4 is far away so that using it by mistake would spoil the results.
TEST(PolygonMesh, FullVertexPositionsAreVerticesThenPolygonCentres) {
  const Mesh mesh({{0, 1, 2, 3}, {1, 5, 2}});
  ASSERT_EQ(mesh.vertices, (std::vector<unsigned>{0, 1, 2, 3, 5}));
  for (bool leastSquares : {false, true}) {
    const auto full = mesh.fullVertexPositionFunction<2>(VertexPositions, leastSquares);
    EXPECT_EQ(full(4)[0], 2.0);           // compact vertex 4 is input vertex 5
    EXPECT_NEAR(full(5)[0], 0.5, 1e-15);  // the square's centre, by either construction
    EXPECT_NEAR(full(5)[1], 0.5, 1e-15);
    EXPECT_GT(full(6)[0], 1.0);  // inside the triangle
    EXPECT_LT(full(6)[0], 2.0);
  }
}

// Four used vertices and two centres make 0 to 5 valid. The message counts from the end of the
// centres: 6 - 4 - 2 = 0.
TEST(PolygonMeshDeathTest, IndexPastTheCentresIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Mesh mesh({{0, 5, 9}, {5, 9, 12}});
  // Points on a parabola: no three different ones lie on a line, so both triangles have an area.
  const std::function<Point2(unsigned)> positions = [](unsigned i) { return Point2(double(i), double(i * i)); };
  const auto full = mesh.fullVertexPositionFunction<2>(positions, true);
  // The last valid index is called in the test process first, to show that the limit is not one
  // too low.
  full(5);
  EXPECT_EXIT(full(6), ::testing::ExitedWithCode(1), "Bad index: 0");
}

// Energy weights with a single term set to 1, so that each energy in the tests is one pure term.
Korrin::SimplexRefinableEnergyWeights Weights(unsigned term) {
  Korrin::SimplexRefinableEnergyWeights w;
  w[term] = 1;
  return w;
}

template <class T>
class PolygonCellMesh : public ::testing::Test {};
// Typed tests run over types, so the degree is wrapped in one.
template <unsigned D>
struct DegreeTag {
  static constexpr unsigned Degree = D;
};
using Degrees = ::testing::Types<DegreeTag<1>, DegreeTag<2>, DegreeTag<3>>;
TYPED_TEST_SUITE(PolygonCellMesh, Degrees);

// For each degree, builds the cell mesh at coarse dimensions 0, 1 and 2 and checks the matrices
// between its coarse level and the fine nodes. P has a row per fine node and a column per coarse
// node, and nodeNum() counts the coarse ones.
TYPED_TEST(PolygonCellMesh, TwoLevelMeshProlongsFromItsLevelToTheFineNodes) {
  constexpr unsigned Degree = TypeParam::Degree;
  const Mesh mesh({{0, 1, 2, 3}, {1, 5, 2}});
  const auto full = mesh.fullVertexPositionFunction<2>(VertexPositions, true);
  const auto primary = Weights(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE),
             secondary = Weights(Korrin::GRADIENT_SQUARE_NORM);
  for (unsigned coarseDim = 0; coarseDim <= 2; ++coarseDim) {
    SCOPED_TRACE(coarseDim);
    const Korrin::SimplexRefinableCellMesh<2, Degree> cellMesh = mesh.template simplexRefinableCellMesh<Degree>(
        full, Korrin::CellMeshSettings({primary, secondary}, coarseDim, false));
    ASSERT_EQ(cellMesh.levels.size(), coarseDim + 1);
    EXPECT_EQ(cellMesh.level, coarseDim);
    EXPECT_EQ(cellMesh.simplices.size(), 7u);  // 4 + 3 fan triangles
    EXPECT_EQ(cellMesh.simplices[4][2], 6u);   // the triangle's centre is full vertex nV + 1
    const size_t fine = cellMesh.nodeMap.size();
    ASSERT_EQ(size_t(cellMesh.P.rows()), fine);
    ASSERT_EQ(cellMesh.nodeNum(), std::uint64_t(cellMesh.P.cols()));
    ASSERT_EQ(cellMesh.nodeNum(), std::uint64_t(cellMesh.R.rows()));
    EXPECT_EQ(Eigen::MatrixXd(cellMesh.R), Eigen::MatrixXd(cellMesh.P.transpose()));
    // Rows that sum to 1 mean that a constant on the coarse nodes stays the same constant on the
    // fine ones.
    const Eigen::VectorXd rowSums = cellMesh.P * Eigen::VectorXd::Ones(cellMesh.P.cols());
    EXPECT_LT((rowSums - Eigen::VectorXd::Ones(rowSums.size())).norm(), 1e-12);
    // At dimension 0 the coarse nodes sit at the polygon vertices only, so the count does not
    // depend on the degree.
    if (coarseDim == 0) {
      EXPECT_EQ(cellMesh.nodeNum(), 5u);  // the used vertices
    }
    // Dimension 2 is that of the triangles themselves: no node is removed, and P must be exactly
    // the identity.
    if (coarseDim == 2) {
      EXPECT_EQ((Eigen::MatrixXd(cellMesh.P) - Eigen::MatrixXd::Identity(fine, fine)).norm(), 0.0);
    }

    // The hierarchy keeps all levels; its step from the coarsest-dimension limit coarseDim to the
    // level above it, coarseDim + 1, must equal the P of the two-level mesh.
    const Korrin::HierarchicalSimplexRefinableCellMesh<2, Degree> hierarchy =
        mesh.template hierarchicalSimplexRefinableCellMesh<Degree>(
            full, Korrin::CellMeshSettings({primary, secondary}, coarseDim, false));
    ASSERT_EQ(hierarchy.levels.size(), coarseDim + 1);
    EXPECT_EQ(Eigen::MatrixXd(hierarchy.P(coarseDim + 1, coarseDim)), Eigen::MatrixXd(cellMesh.P));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Assembly members of the fine simplex mesh.

template <unsigned Degree>
Korrin::SimplexMesh<2, Degree> Triangles(const std::vector<Point2>& p, const std::vector<Korrin::SimplexIndex<2>>& t) {
  // The mesh gets its geometry through the callback, as one metric per triangle computed from the
  // three corner positions.
  Korrin::SimplexMesh<2, Degree> mesh;
  mesh._init(t, [&](unsigned i) {
    const Point2 q[3] = {p[t[i][0]], p[t[i][1]], p[t[i][2]]};
    return Korrin::SimplexMetric(q);
  });
  return mesh;
}

// The order of the arguments sets the local corner numbers, which the mass matrix test relies on.
Korrin::SimplexIndex<2> Tri(unsigned a, unsigned b, unsigned c) {
  Korrin::SimplexIndex<2> s;
  s[0] = a, s[1] = b, s[2] = c;
  return s;
}

// Half the root of the metric's determinant: columns (4, 4) and (4, 8) give 16, root 4, area 2.
// The absolute value keeps a determinant rounded just below zero from giving NaN.
double Area(const Korrin::SquareMatrix<double, 2>& g) {
  return std::sqrt(std::fabs(g.coords[0][0] * g.coords[1][1] - g.coords[0][1] * g.coords[1][0])) / 2;
}

// The square has area 4. A metric holds squared lengths, so in two dimensions dividing it by 4
// divides the area by 4 as well.
TEST(SimplexMesh2D, UnitAreaScalesEveryMetricByTheInverseArea) {
  const std::vector<Point2> square = {{0., 0.}, {2., 0.}, {2., 2.}, {0., 2.}};
  auto mesh = Triangles<1>(square, {Tri(0, 1, 2), Tri(0, 2, 3)});
  const auto before = mesh.metrics;
  mesh.makeUnitArea();
  double total = 0;
  for (size_t i = 0; i < 2; ++i) {
    total += Area(mesh.metrics[i]);
    // Exact comparison works because dividing by 4, a power of two, does not round.
    for (unsigned c = 0; c < 2; ++c)
      for (unsigned r = 0; r < 2; ++r) EXPECT_EQ(mesh.metrics[i].coords[c][r], before[i].coords[c][r] / 4);
  }
  EXPECT_EQ(total, 1.0);
  // Scaling a mesh that already has area 1 must leave the metrics unchanged to the last bit.
  const auto unit = mesh.metrics;
  mesh.makeUnitArea();
  for (size_t i = 0; i < 2; ++i)
    for (unsigned c = 0; c < 2; ++c)
      for (unsigned r = 0; r < 2; ++r) EXPECT_EQ(mesh.metrics[i].coords[c][r], unit[i].coords[c][r]);
  // A mesh without triangles also has area 0 but is accepted, unlike the flat triangle in the next
  // test.
  Korrin::SimplexMesh<2, 1> empty;
  empty.makeUnitArea();
  EXPECT_EQ(empty.systemMatrix(&Korrin::SimplexElements<2, 1>::MassMatrix).rows(), 0);
}

// The three corners lie on one line, so no factor could bring the area to 1.
TEST(SimplexMesh2DDeathTest, ZeroAreaCannotBeMadeUnit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto mesh = Triangles<1>({{0., 0.}, {1., 0.}, {2., 0.}}, {Tri(0, 1, 2)});
  EXPECT_EXIT(mesh.makeUnitArea(), ::testing::ExitedWithCode(1), "Cannot scale a mesh of total area 0 to unit area");
}

// The triangles share the diagonal from 0 to 2. At degree 1 the matrix indices are read as vertex
// numbers, and the element matrices computed straight from the metrics serve as reference.
TEST(SimplexMesh2D, SharedNodesSumTheContributionsOfTheirTriangles) {
  const std::vector<Point2> p = {{0., 0.}, {1., 0.}, {1.2, 0.9}, {-0.1, 1.1}};
  auto mesh = Triangles<1>(p, {Tri(0, 1, 2), Tri(0, 2, 3)});
  const Eigen::SparseMatrix<double> M = mesh.systemMatrix(&Korrin::SimplexElements<2, 1>::MassMatrix);
  ASSERT_EQ(M.rows(), 4);
  const auto M0 = Korrin::SimplexElements<2, 1>::MassMatrix(mesh.metrics[0]);
  const auto M1 = Korrin::SimplexElements<2, 1>::MassMatrix(mesh.metrics[1]);
  EXPECT_EQ(M.coeff(0, 0), M0.coords[0][0] + M1.coords[0][0]);  // vertex 0: corner 0 of both
  EXPECT_EQ(M.coeff(2, 2), M0.coords[2][2] + M1.coords[1][1]);  // vertex 2: corner 2, then corner 1
  EXPECT_EQ(M.coeff(1, 1), M0.coords[1][1]);
  // Vertices 1 and 3 have no triangle in common, so nothing is added for this pair.
  EXPECT_EQ(M.coeff(1, 3), 0.0);
  // The total mass is the area.
  EXPECT_NEAR(M.sum(), Area(mesh.metrics[0]) + Area(mesh.metrics[1]), 1e-14);
}

template <class T>
class SimplexMeshAssembly : public ::testing::Test {};
TYPED_TEST_SUITE(SimplexMeshAssembly, Degrees);

// Assembles the same stiffness matrix before the node table is set explicitly, then with one
// thread and with four, and requires identical entries.
TYPED_TEST(SimplexMeshAssembly, ElementNodeTableMatchesTheKeysAndThreadsDoNotChangeABit) {
  constexpr unsigned Degree = TypeParam::Degree;
  constexpr unsigned K = Korrin::SimplexMesh<2, Degree>::ElementNodes;
  // A fan of six triangles round vertex 6 with jittered corners.
  std::vector<Point2> p;
  // Uneven angles make the triangles differ in shape, so their contributions to shared nodes are
  // not all alike.
  for (int i = 0; i < 6; ++i) p.push_back(Point2(std::cos(i + 0.1 * i * i), std::sin(i + 0.05 * i)));
  p.push_back(Point2(0.01, -0.02));
  std::vector<Korrin::SimplexIndex<2>> t;
  // The remainder closes the fan: the last triangle is (5, 0, 6).
  for (unsigned i = 0; i < 6; ++i) t.push_back(Tri(i, (i + 1) % 6, 6));
  auto mesh = Triangles<Degree>(p, t);
  const auto stiffness = &Korrin::SimplexElements<2, Degree>::GradientSquareNormMatrix;
  const Eigen::SparseMatrix<double> byKey = mesh.systemMatrix(stiffness);
  EXPECT_EQ(size_t(byKey.rows()), mesh.nodeNum());
  // The table has K entries per triangle, and each must name the node that a lookup by key finds.
  mesh._setElementNodes();
  ASSERT_EQ(mesh._elementNodes.size(), t.size() * K);
  for (unsigned s = 0; s < t.size(); ++s)
    for (unsigned n = 0; n < K; ++n) ASSERT_EQ(mesh.nodeIndex(s, n), mesh.nodeIndex(mesh._nodeKey(s, n)));
  // The setting outlives this test, so the old value is kept and put back after the two runs.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Eigen::SparseMatrix<double> one = mesh.systemMatrix(stiffness);
  // All six triangles add to the entry of vertex 6, and floating-point sums depend on order; a
  // zero difference therefore needs an order of addition that does not vary with the threads.
  omp_set_num_threads(4);
  const Eigen::SparseMatrix<double> four = mesh.systemMatrix(stiffness);
  omp_set_num_threads(threads);
  EXPECT_EQ((Eigen::MatrixXd(one) - Eigen::MatrixXd(four)).norm(), 0.0);
  EXPECT_EQ((Eigen::MatrixXd(one) - Eigen::MatrixXd(byKey)).norm(), 0.0);
  // Constants are in the kernel of the stiffness matrix.
  EXPECT_LT((one * Eigen::VectorXd::Ones(one.cols())).norm(), 1e-12 * Eigen::MatrixXd(one).norm());
  // One triangle: K x K triplets make a K x K matrix.
  const auto single = Triangles<Degree>(p, {Tri(0, 1, 6)});
  // Positions 2 to 5 belong to no triangle here and must not add rows.
  EXPECT_EQ(single.systemMatrix(stiffness).rows(), int(K));
}

}  // namespace
