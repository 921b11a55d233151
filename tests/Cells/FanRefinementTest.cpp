// Fan refinement of segments, polygons and polyhedra, and the flatness test.

#include <gtest/gtest.h>

#include <vector>

#include "CellFixtures.h"
#include "Korrin/SimplexRefinableCell.h"  // first: the header compiles alone

namespace {

using namespace CellFixtures;
using Korrin::SimplexIndex;
using Korrin::SquareMatrix;

// Gram matrix of the edges from the first corner, computed here from scratch.
template <unsigned Dim, unsigned P>
SquareMatrix<double, Dim> gram(const Korrin::Point<double, P> (&q)[Dim + 1]) {
  // Both loops below assign each entry, so the result does not depend on what a new matrix holds.
  SquareMatrix<double, Dim> g;
  for (unsigned a = 0; a < Dim; ++a)
    for (unsigned b = 0; b < Dim; ++b) {
      double d = 0;
      // Entry (a, b) is the dot product of edges a and b, both starting at q[0]. The tests compare
      // this matrix with EXPECT_EQ, without a tolerance, so the form of the arithmetic matters
      // down to the last bit.
      for (unsigned c = 0; c < P; ++c) d += (q[a + 1][c] - q[0][c]) * (q[b + 1][c] - q[0][c]);
      g(a, b) = d;
    }
  return g;
}

// The parameter is the number of corners n.
class PolygonFan : public ::testing::TestWithParam<unsigned> {};

TEST_P(PolygonFan, HasOneTrianglePerCornerInCornerOrder) {
  const unsigned n = GetParam();
  std::vector<Point3> points = convexPolygon(n, n);
  points.emplace_back(0.05, -0.02, 0.);  // the centre
  std::vector<unsigned int> corners;
  // Corner numbers are spread out (10, 13, 16, ...), so a mix-up of a corner's place in the list
  // with its vertex number shows. They stay below the centre's 99: with n = 6 the last is 25.
  for (unsigned i = 0; i < n; ++i) corners.push_back(10 + 3 * i);
  const unsigned int center = 99;
  // Undoes the numbering above: vertex 16 gives points[(16 - 10) / 3] = points[2]. The centre was
  // appended last and sits at points[n].
  const Positions3 positions = [&](unsigned int v) { return v == center ? points[n] : points[(v - 10) / 3]; };

  const Meshes::SimplexRefinablePolygon polygon(corners, center, positions);
  ASSERT_EQ(polygon.size(), n);
  ASSERT_EQ(polygon.faceCount(), n);
  EXPECT_EQ(polygon.centerIndex(), center);
  for (unsigned i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const SimplexIndex<2> s = polygon[i];
    EXPECT_EQ(s[0], corners[i]);
    // The last triangle wraps round to the first corner: for n = 3 and i = 2 it is (16, 10, 99).
    EXPECT_EQ(s[1], corners[(i + 1) % n]);
    EXPECT_EQ(s[2], center);
    const SimplexIndex<1> e = polygon.face(i)[0];
    EXPECT_EQ(e[0], corners[i]);
    EXPECT_EQ(e[1], corners[(i + 1) % n]);
    // The order must be that of the simplex, because gram() takes its edges from q[0], here corner
    // i.
    const Point3 q[3] = {positions(s[0]), positions(s[1]), positions(s[2])};
    EXPECT_EQ(polygon.metric(i), gram<2>(q));
    const Point3 d = positions(s[0]) - positions(s[1]);
    // An edge has a 1x1 metric whose only entry is the squared length, so the direction of d does
    // not matter.
    EXPECT_DOUBLE_EQ(polygon.face(i).metric(0)(0, 0), Korrin::SquareNorm(d));
  }
}

INSTANTIATE_TEST_SUITE_P(Corners3To6, PolygonFan, ::testing::Values(3u, 4u, 5u, 6u));

TEST(PolygonFan, DegenerateCornerCounts) {
  // All vertices lie on one line, so every triangle of these polygons has zero area.
  const Positions3 positions = [](unsigned int v) { return Point3(double(v), 2. * v, 0.); };
  const Meshes::SimplexRefinablePolygon none({}, 7, positions);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.faceCount(), 0u);

  const Meshes::SimplexRefinablePolygon one({3}, 7, positions);
  ASSERT_EQ(one.size(), 1u);
  // A single corner is its own successor, (0 + 1) % 1 = 0. The triangle (3, 3, 7) has a first edge
  // of length zero, which makes the first row of its metric and its determinant zero.
  EXPECT_EQ(one[0], (SimplexIndex<2>{{3, 3, 7}}));
  EXPECT_EQ(one.face(0).metric(0)(0, 0), 0.);
  EXPECT_EQ(one.metric(0).determinant(), 0.);

  const Meshes::SimplexRefinablePolygon two({3, 5}, 7, positions);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (SimplexIndex<2>{{3, 5, 7}}));
  // Two corners give the same edge twice, once in each direction.
  EXPECT_EQ(two[1], (SimplexIndex<2>{{5, 3, 7}}));
}

TEST(PolygonFan, IndexPastTheEndGivesZerosAndTheCentre) {
  const Positions3 positions = [](unsigned int v) { return Point3(double(v), 0., 1.); };
  const Meshes::SimplexRefinablePolygon polygon({4, 5, 6}, 9, positions);
  // The corners are 4, 5 and 6, so the two zeros cannot be mistaken for real ones; the centre is
  // filled in whatever the index.
  EXPECT_EQ(polygon[3], (SimplexIndex<2>{{0, 0, 9}}));
}

TEST(PolygonFan, PlanarPositionsUseThePlaneDotProduct) {
  const std::function<Point2(unsigned int)> positions = positionsOf<2>({{0., 0.}, {2., 0.}, {2., 1.}, {1., 0.5}});
  const Meshes::SimplexRefinablePolygon polygon({0, 1, 2}, 3, positions);
  // Triangle (0, 1, centre): edges (2, 0) and (1, 0.5).
  EXPECT_EQ(polygon.metric(0)(0, 0), 4.);
  EXPECT_EQ(polygon.metric(0)(0, 1), 2.);
  // 1 * 1 + 0.5 * 0.5 = 1.25. The entries are exact in binary, so exact comparison works.
  EXPECT_EQ(polygon.metric(0)(1, 1), 1.25);
}

TEST(PolygonFan, MetricsDoNotFollowLaterPositionChanges) {
  std::vector<Point3> points = {{0., 0., 0.}, {1., 0., 0.}, {0., 1., 0.}, {0.3, 0.3, 0.}};
  // Captures by reference: a lookup after the change to points[1] would return the new position.
  const Positions3 positions = [&](unsigned int v) { return points[v]; };
  const Meshes::SimplexRefinablePolygon polygon({0, 1, 2}, 3, positions);
  // Triangle 1 is (1, 2, 3) and starts at the vertex moved below, so a metric computed on demand
  // would come out different.
  const SquareMatrix<double, 2> before = polygon.metric(1);
  points[1] = Point3(5., 5., 5.);
  EXPECT_EQ(polygon.metric(1), before);
}

TEST(SegmentCell, ReturnsItsEndpointsAndLengthForEveryIndex) {
  const Korrin::SimplexRefinableCell<1> segment(SimplexIndex<1>{{7, 5}}, 2.5);
  EXPECT_EQ(segment.size(), 1u);
  // 1 and 17 lie past the single simplex; a segment ignores the index instead of checking it.
  for (unsigned i : {0u, 1u, 17u}) {
    EXPECT_EQ(segment[i], (SimplexIndex<1>{{7, 5}}));
    EXPECT_EQ(segment.metric(i)(0, 0), 2.5);
  }
}

TEST(PolyhedronFan, CubeGivesFourTetrahedraPerFace) {
  const std::vector<Point3> vertices = cubeVertices();
  const Faces faces = cubeFaces();
  std::vector<unsigned int> faceCenters;
  for (unsigned f = 0; f < 6; ++f) faceCenters.push_back(8 + f);
  const unsigned int center = 14;
  // The order of appending fixes the numbering: cube corners 0 to 7, face centres 8 to 13, cell
  // centre 14.
  std::vector<Point3> all = vertices;
  for (const std::vector<unsigned int>& f : faces) {
    Point3 c;
    // Averages the four corners, which needs a Point3 that starts at zero.
    for (unsigned int v : f) c += vertices[v] * 0.25;
    all.push_back(c);
  }
  all.emplace_back(0.5, 0.5, 0.5);
  const Positions3 positions = positionsOf<3>(all);

  const Meshes::SimplexRefinablePolyhedron cell(faces, center, faceCenters, positions);
  ASSERT_EQ(cell.size(), 24u);
  ASSERT_EQ(cell.faceCount(), 6u);
  EXPECT_EQ(cell.centerIndex(), center);
  EXPECT_EQ(cell[0], (SimplexIndex<3>{{0, 2, 8, 14}}));
  double volume = 0;
  // t is not reset for each face, so t = 4 * f + i: face 2, corner 1 is tetrahedron 9.
  for (unsigned f = 0, t = 0; f < 6; ++f)
    for (unsigned i = 0; i < 4; ++i, ++t) {
      SCOPED_TRACE(t);
      const SimplexIndex<3> s = cell[t];
      EXPECT_EQ(s, (SimplexIndex<3>{{faces[f][i], faces[f][(i + 1) % 4], 8 + f, center}}));
      EXPECT_EQ(cell.face(f)[i], (SimplexIndex<2>{{faces[f][i], faces[f][(i + 1) % 4], 8 + f}}));
      const Point3 q[4] = {all[s[0]], all[s[1]], all[s[2]], all[s[3]]};
      EXPECT_EQ(cell.metric(t), gram<3>(q));
      // The root of a Gram determinant is the volume of the parallelepiped, and the tetrahedron is
      // a sixth of it. Each one here has 1/24, and 24 of them fill the unit cube. The root carries
      // no sign, so this sum says nothing about orientation.
      volume += std::sqrt(cell.metric(t).determinant()) / 6;
    }
  EXPECT_NEAR(volume, 1., 1e-14);
}

TEST(PolyhedronFan, LooksEachPositionUpOncePerConstruction) {
  const Solid solid = cube();
  const Mesh mesh = meshOf(solid);
  const Positions3 vertices = positionsOf<3>(solid.vertices);
  const Positions3 full = mesh.fullVertexPositionFunction(vertices, true);
  std::vector<int> calls(8 + 6 + 1, 0);
  const Positions3 counted = [&](unsigned int i) {
    // at() throws on an index beyond the 15 known positions. Lookups that full makes for its own
    // centres go to vertices directly and are not counted.
    ++calls.at(i);
    return full(i);
  };
  const Meshes::SimplexRefinablePolyhedron cell = mesh.simplexRefinablePolyhedron(0, counted);
  EXPECT_EQ(cell.size(), 24u);
  EXPECT_EQ(calls[14], 1);  // the cell centre, the costliest position
  for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(calls[8 + f], 1);
}

// ----- Flatness -----

TEST(CharacteristicPolynomial, OfTheIdentity) {
  const Polynomial::Polynomial<1, 3, double> p = Korrin::CharacteristicPolynomial(SquareMatrix<double, 3>::Identity());
  // det(I - x I) = (1 - x)^3 = 1 - 3x + 3x^2 - x^3, lowest power first. With det(x I - M) all four
  // signs would be reversed.
  const double expected[4] = {1, -3, 3, -1};
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned e[1] = {k};
    EXPECT_EQ(p._coefficient(e, 3), expected[k]) << k;
  }
}

TEST(CharacteristicPolynomial, MatchesDeterminantAtSamples) {
  SquareMatrix<double, 3> m;
  const double entries[3][3] = {{2, -1, 0.5}, {0.25, 3, 1}, {-2, 0.5, 1.5}};
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned r = 0; r < 3; ++r) m(c, r) = entries[c][r];
  const Polynomial::Polynomial<1, 3, double> p = Korrin::CharacteristicPolynomial(m);
  for (double x : {-1.5, 0., 0.7, 2.}) {
    SquareMatrix<double, 3> shifted = m;
    // Builds M - x I; at x = 0 this checks the constant term against det M itself.
    for (unsigned i = 0; i < 3; ++i) shifted(i, i) -= x;
    EXPECT_NEAR(p(Korrin::Point<double, 1>(x)), shifted.determinant(), 1e-12);
  }
}

struct FlatCase {
  const char* name;
  Point3 thirdCorner, center;
  // Bound on the scatter determinant; zero or a negative value switches the test off, and the
  // answer is then false.
  double epsilon;
  bool flat;
};

class SquareFlatness : public ::testing::TestWithParam<FlatCase> {};

TEST_P(SquareFlatness, DecidesOnTheScatterDeterminant) {
  const FlatCase& c = GetParam();
  const std::vector<Point3> points = {{0., 0., 0.}, {1., 0., 0.}, c.thirdCorner, {0., 1., 0.}, c.center};
  const Meshes::SimplexRefinablePolygon square({0, 1, 2, 3}, 4, positionsOf<3>(points));
  EXPECT_EQ(square.isFlat(positionsOf<3>(points), c.epsilon), c.flat);
}

// The determinant 0.02 lies between the tolerances 0.019 and 0.021, so that pair pins down the
// bound. Comparisons with NaN are false, so the last case fixes which way the decision falls when
// no comparison holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquareFlatness,
    ::testing::Values(FlatCase{"Planar", {1., 1., 0.}, {0.5, 0.5, 0.}, 1e-12, true},
                      // S = [[2, 0, 0.1], [0, 2, 0.1], [0.1, 0.1, 0.015]]: det S = 0.02.
                      FlatCase{"Lifted", {1., 1., 0.1}, {0.5, 0.5, 0.025}, 1e-12, false},
                      FlatCase{"LiftedWithinTolerance", {1., 1., 0.1}, {0.5, 0.5, 0.025}, 0.021, true},
                      FlatCase{"LiftedJustAboveTolerance", {1., 1., 0.1}, {0.5, 0.5, 0.025}, 0.019, false},
                      FlatCase{"ZeroEpsilonSwitchesOff", {1., 1., 0.}, {0.5, 0.5, 0.}, 0., false},
                      FlatCase{"NegativeEpsilonSwitchesOff", {1., 1., 0.}, {0.5, 0.5, 0.}, -1., false},
                      FlatCase{"NotANumberCountsAsFlat", {1., 1., NAN}, {0.5, 0.5, 0.}, 1e-12, true}),
    [](const ::testing::TestParamInfo<FlatCase>& testInfo) { return testInfo.param.name; });

TEST(Flatness, SwitchedOffTestReadsNoPosition) {
  int calls = 0;
  const Positions3 positions = [&](unsigned int v) {
    ++calls;
    return Point3(double(v), double(v * v), 0.);
  };
  const Meshes::SimplexRefinablePolygon polygon({0, 1, 2}, 3, positions);
  // Construction reads positions for the metrics; only the reads of isFlat are to be counted.
  calls = 0;
  EXPECT_FALSE(polygon.isFlat(positions, 0.));
  EXPECT_FALSE(polygon.face(0).isFlat(positions, -1.));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(polygon.isFlat(positions, 1e-9));
  // Three triangles with three corners each, the centre included, are read twice: 18 lookups.
  EXPECT_EQ(calls, 2 * 3 * 3);  // twice per corner occurrence
}

TEST(Flatness, EdgesAreFlatAndEmptyCellsToo) {
  const Positions3 positions = positionsOf<3>({{0.1, 0.2, 0.3}, {1.7, -0.4, 2.2}});
  const Korrin::SimplexRefinableCell<1> edge(SimplexIndex<1>{{0, 1}}, 1.);
  EXPECT_TRUE(edge.isFlat(positions, 1e-12));
  // A default-constructed polygon has no simplices and so nothing that could leave a plane.
  const Meshes::SimplexRefinablePolygon empty;
  EXPECT_TRUE(empty.isFlat(positions, 1e-12));
}

TEST(Flatness, ACurvedPolygonIsNotFlatButEachEdgeIs) {
  const std::vector<Point3> points = {{0., 0., 0.}, {1., 0., 0.3}, {1., 1., 0.}, {0., 1., 0.3}, {0.5, 0.5, 0.15}};
  // Opposite corners share a height, 0 or 0.3. With each corner counted twice about the mean, the
  // scatter matrix is diagonal with 2, 2 and 0.18, so its determinant is 0.72.
  const Meshes::SimplexRefinablePolygon saddle({0, 1, 2, 3}, 4, positionsOf<3>(points));
  EXPECT_FALSE(saddle.isFlat(positionsOf<3>(points), 1e-12));
  for (unsigned f = 0; f < saddle.faceCount(); ++f) EXPECT_TRUE(saddle.face(f).isFlat(positionsOf<3>(points), 1e-12));
}

}  // namespace
