// Polygon and polyhedron centres and the full-vertex position function of a polyhedral mesh.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CellFixtures.h"
#include "Korrin/PolyhedronMesh.h"  // first: the header compiles alone

namespace {

using namespace CellFixtures;

// Checks where the boundary and least-squares centres of polygons and polyhedra lie, and that they
// stay put when corners are listed differently. The free functions take corner indices plus a
// position function, and the polyhedron versions also take a function giving one apex per face. A
// mesh wraps these into a single full-vertex position function, which the later tests compare with
// the free functions. CenterKind runs the same test bodies for both kinds of centre. The death
// tests expect exit status 1 and a message about the input that has no centre.
double distance(const Point3& a, const Point3& b) { return Korrin::Length(a - b); }

// Corner list 0 .. n-1, so corner i is the i-th point handed to positionsOf; n = 4 gives {0, 1, 2,
// 3}.
std::vector<unsigned int> iota(unsigned n) {
  std::vector<unsigned int> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(PolygonCenters, Square) {
  const Positions3 p = positionsOf<3>({{0., 0., 0.}, {2., 0., 0.}, {2., 2., 0.}, {0., 2., 0.}});
  // By symmetry both kinds of centre fall on the middle of the square, so one expected point
  // serves for both.
  EXPECT_LT(distance(Meshes::BoundaryPolygonCenter(iota(4), p), Point3(1., 1., 0.)), 1e-15);
  EXPECT_LT(distance(Meshes::LeastSquaresPolygonCenter(iota(4), p), Point3(1., 1., 0.)), 1e-15);
}

TEST(PolygonCenters, BoundaryCenterWeighsEdgeMidpointsByLength) {
  // Edge lengths 4, 5, 3: (4 (2,0,0) + 5 (2,1.5,0) + 3 (0,1.5,0)) / 12.
  const Positions3 p = positionsOf<3>({{0., 0., 0.}, {4., 0., 0.}, {0., 3., 0.}});
  // The weighted sum is (8 + 10 + 0, 0 + 7.5 + 4.5) / 12 = (1.5, 1). The mean of the corners would
  // be (4/3, 1), so x tells the two apart.
  EXPECT_LT(distance(Meshes::BoundaryPolygonCenter(iota(3), p), Point3(1.5, 1., 0.)), 1e-15);
}

TEST(PolygonCenters, LeastSquaresCenterIsClosestToTheEdgeLines) {
  // For a triangle the weighted distances to the three edge lines vanish nowhere at once; the minimiser
  // satisfies the normal equations sum |d|^2 (I - u u^T)(x - p) = 0, checked here directly.
  const std::vector<Point3> q = {{0., 0., 0.}, {4., 0., 0.}, {1., 3., 0.}};
  const Point3 x = Meshes::LeastSquaresPolygonCenter(iota(3), positionsOf<3>(q));
  Point3 residual;
  for (unsigned i = 0; i < 3; ++i) {
    const Point3 d = q[(i + 1) % 3] - q[i], r = x - q[i];
    // With u = d / |d|, the term |d|^2 (I - u u^T) r becomes |d|^2 r - d (d . r), which needs no
    // division by the edge length.
    residual += r * Korrin::Dot(d, d) - d * Korrin::Dot(d, r);
  }
  EXPECT_LT(Korrin::Length(residual), 1e-13);
  EXPECT_EQ(x[2], 0.);
}

TEST(PolygonCenters, PlanarPolygonsInTwoDimensions) {
  const std::function<Point2(unsigned int)> p = positionsOf<2>({{0., 0.}, {4., 0.}, {0., 3.}});
  const Point2 b = Meshes::BoundaryPolygonCenter(iota(3), p);
  EXPECT_NEAR(b[0], 1.5, 1e-15);
  EXPECT_NEAR(b[1], 1., 1e-15);
  const Point2 l = Meshes::LeastSquaresPolygonCenter(iota(3), p);
  // The same triangle with z = 0 supplies the expected values for the two-dimensional
  // instantiation.
  const Point3 l3 =
      Meshes::LeastSquaresPolygonCenter(iota(3), positionsOf<3>({{0., 0., 0.}, {4., 0., 0.}, {0., 3., 0.}}));
  EXPECT_NEAR(l[0], l3[0], 1e-14);
  EXPECT_NEAR(l[1], l3[1], 1e-14);
}

// Test parameter: the flag picks the function under test and the name becomes the test's suffix,
// so names must be unique and valid in a googletest name.
struct CenterKind {
  const char* name;
  bool leastSquares;
};

class PolygonCenterInvariance : public ::testing::TestWithParam<CenterKind> {};

TEST_P(PolygonCenterInvariance, DoesNotDependOnStartingCornerOrOrientation) {
  for (unsigned n = 3; n <= 7; ++n) {
    SCOPED_TRACE(n);
    std::vector<Point3> corners = convexPolygon(n, 100 + n);
    // The new coordinates are affine in the old x and y, so the corners stay coplanar; (1, 1) goes
    // to (1, 0.5, 0.5).
    for (Point3& c : corners) c = Point3(c[0], 0.3 * c[0] + 0.2 * c[1], c[1] - 0.5);  // a tilted plane
    const Positions3 p = positionsOf<3>(corners);
    auto center = [&](const std::vector<unsigned int>& v) {
      return GetParam().leastSquares ? Meshes::LeastSquaresPolygonCenter(v, p) : Meshes::BoundaryPolygonCenter(v, p);
    };
    const Point3 reference = center(iota(n));
    for (unsigned start = 0; start < n; ++start) {
      std::vector<unsigned int> v = iota(n);
      // For n = 4 and start = 1 this gives {1, 2, 3, 0}, and the reversal below {0, 3, 2, 1}. The
      // pass with start = 0 covers the pure reversal.
      std::rotate(v.begin(), v.begin() + start, v.end());
      EXPECT_LT(distance(center(v), reference), 1e-14);
      std::reverse(v.begin(), v.end());
      EXPECT_LT(distance(center(v), reference), 1e-14);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PolygonCenterInvariance,
                         ::testing::Values(CenterKind{"Boundary", false}, CenterKind{"LeastSquares", true}),
                         [](const ::testing::TestParamInfo<CenterKind>& testInfo) { return testInfo.param.name; });

class PolyhedronCenters : public ::testing::TestWithParam<CenterKind> {};

TEST_P(PolyhedronCenters, OfTheUnitCubeIsItsCentre) {
  const Solid solid = cube();
  const Positions3 p = positionsOf<3>(solid.vertices);
  // The argument is a face number, not a vertex index. The lambda refers to solid and p, so both
  // must outlive it.
  const std::function<Point3(unsigned int)> faceCenter = [&](unsigned int j) {
    return Meshes::BoundaryPolygonCenter(solid.faces[j], p);
  };
  const Point3 c = GetParam().leastSquares ? Meshes::LeastSquaresPolyhedronCenter(solid.faces, p, faceCenter)
                                           : Meshes::BoundaryPolyhedronCenter(solid.faces, p, faceCenter);
  EXPECT_LT(distance(c, Point3(0.5, 0.5, 0.5)), 1e-15);
}

TEST_P(PolyhedronCenters, DoNotDependOnFaceOrientationOrStartingCorner) {
  const Solid solid = affineImage(prism(), 3);
  const Positions3 p = positionsOf<3>(solid.vertices);
  auto center = [&](const Faces& faces) {
    // Built anew for the face list passed in, so that apex j belongs to face j of that same list.
    const std::function<Point3(unsigned int)> faceCenter = [&](unsigned int j) {
      return Meshes::BoundaryPolygonCenter(faces[j], p);
    };
    return GetParam().leastSquares ? Meshes::LeastSquaresPolyhedronCenter(faces, p, faceCenter)
                                   : Meshes::BoundaryPolyhedronCenter(faces, p, faceCenter);
  };
  const Point3 reference = center(solid.faces);
  Faces changed = solid.faces;
  for (unsigned f = 0; f < changed.size(); ++f) {
    // The faces keep their places and only their corners move; the modulo keeps the shift inside
    // the face, so face 5 with 4 corners shifts by 1.
    std::rotate(changed[f].begin(), changed[f].begin() + f % changed[f].size(), changed[f].end());
    // Reversing just the odd faces leaves the solid with mixed orientations, which a centre
    // relying on outward normals would not survive.
    if (f % 2) std::reverse(changed[f].begin(), changed[f].end());
  }
  EXPECT_LT(distance(center(changed), reference), 1e-14);
}

TEST_P(PolyhedronCenters, OfAnAffineImageOfTheCubeLieInside) {
  const Solid solid = affineImage(cube(), 11);
  const Mesh mesh = meshOf(solid);
  const Positions3 vertices = positionsOf<3>(solid.vertices);
  const Positions3 full = mesh.fullVertexPositionFunction(vertices, GetParam().leastSquares);
  // An affine map keeps the centre of a parallelepiped at the image of the cube's centre.
  Point3 mean;
  // Equal weights 1/8 over the eight corners give the image of the cube's centre. It is compared
  // with index 14, the first one after 8 vertices and 6 faces.
  for (const Point3& v : solid.vertices) mean += v * 0.125;
  EXPECT_LT(distance(full(8 + 6), mean), 1e-14);
  for (unsigned f = 0; f < 6; ++f) {
    Point3 faceMean;
    for (unsigned int v : solid.faces[f]) faceMean += solid.vertices[v] * 0.25;
    EXPECT_LT(distance(full(8 + f), faceMean), 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PolyhedronCenters,
                         ::testing::Values(CenterKind{"Boundary", false}, CenterKind{"LeastSquares", true}),
                         [](const ::testing::TestParamInfo<CenterKind>& testInfo) { return testInfo.param.name; });

TEST(PolygonCenters, LeastSquaresCenterOfCollinearCornersIsTheOriginWithAWarning) {
  // All three edges lie on the x axis, so moving along x changes no distance to the edge lines.
  // The normal equations are therefore singular and have no unique solution.
  const Positions3 p = positionsOf<3>({{0., 0., 0.}, {1., 0., 0.}, {3., 0., 0.}});
  ::testing::internal::CaptureStderr();
  const Point3 c = Meshes::LeastSquaresPolygonCenter(iota(3), p);
  // Fetching the text also ends the capture, so this has to follow the call being observed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
  EXPECT_EQ(c, Point3());
}

TEST(FullVertexPositions, NumberVerticesThenFaceCentresThenCellCentres) {
  const Solid solid = affineImage(pyramid(), 5);
  const Mesh mesh = meshOf(solid);
  const Positions3 vertices = positionsOf<3>(solid.vertices);
  for (bool leastSquares : {false, true}) {
    SCOPED_TRACE(leastSquares);
    const Positions3 full = mesh.fullVertexPositionFunction(vertices, leastSquares);
    // The pyramid has 5 vertices and 5 faces: indices 0-4 are vertices, 5-9 face centres and 10
    // the cell centre.
    for (unsigned v = 0; v < 5; ++v) EXPECT_EQ(full(v), solid.vertices[v]);
    for (unsigned f = 0; f < 5; ++f) {
      const Point3 expected = leastSquares ? Meshes::LeastSquaresPolygonCenter(solid.faces[f], vertices)
                                           : Meshes::BoundaryPolygonCenter(solid.faces[f], vertices);
      // Exact equality: the mesh must reproduce the free function's result to the last bit.
      EXPECT_EQ(full(5 + f), expected);
    }
    // The cell centre's fan apexes are the boundary centres of the faces, whatever the flag.
    const std::function<Point3(unsigned int)> apex = [&](unsigned int j) {
      return Meshes::BoundaryPolygonCenter(solid.faces[j], vertices);
    };
    const Point3 expected = leastSquares ? Meshes::LeastSquaresPolyhedronCenter(solid.faces, vertices, apex)
                                         : Meshes::BoundaryPolyhedronCenter(solid.faces, vertices, apex);
    EXPECT_EQ(full(10), expected);
  }
}

TEST(FullVertexPositions, CopiesATemporaryVertexFunction) {
  const Solid solid = cube();
  const Mesh mesh = meshOf(solid);
  // The temporary dies at the end of this statement, so the result must own a copy of it. The
  // lambda inside refers to solid, which lives until the test ends.
  const Positions3 full = mesh.fullVertexPositionFunction([&solid](unsigned int v) { return solid.vertices[v]; },
                                                          true);  // the std::function is a temporary
  EXPECT_EQ(full(7), Point3(1., 1., 1.));
}

// ----- Fatal paths -----

TEST(CentersDeathTest, IndexPastTheLastCellCentre) {
  // This style runs the test program again for each death statement, so the child does not start
  // from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Solid solid = cube();
  const Mesh mesh = meshOf(solid);
  const Positions3 vertices = positionsOf<3>(solid.vertices);
  const Positions3 full = mesh.fullVertexPositionFunction(vertices, true);
  // Index 14 is the one cell centre, so 15 is reported as 1, counted from the first cell centre.
  // The message is on the third line, after eight spaces.
  EXPECT_EXIT(full(8 + 6 + 1), ::testing::ExitedWithCode(1), "\\[ERROR\\].*\n.*\n {8}Bad index: 1\n");
  EXPECT_EXIT(full(8 + 6 + 4), ::testing::ExitedWithCode(1), "\\[ERROR\\].*\n.*\n {8}Bad index: 4\n");
}

struct DegenerateCell {
  const char* name;
  std::vector<Point3> vertices;
  Faces faces;
  unsigned index;  // full-vertex index asked for (nV counts only the vertices that faces use)
  bool leastSquares;
  // Pasted into a regular expression, so characters special to one would need escaping.
  const char* message;
};

class CentersOfDegenerateCellsDeathTest : public ::testing::TestWithParam<DegenerateCell> {};

TEST_P(CentersOfDegenerateCellsDeathTest, NameTheCell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DegenerateCell& c = GetParam();
  const Mesh mesh = meshOf({c.name, c.vertices, c.faces});
  const Positions3 vertices = positionsOf<3>(c.vertices);
  // Making the function must succeed even for a degenerate cell; the exit is expected from the
  // call inside EXPECT_EXIT.
  const Positions3 full = mesh.fullVertexPositionFunction(vertices, c.leastSquares);
  EXPECT_EXIT(full(c.index), ::testing::ExitedWithCode(1), std::string("\\[ERROR\\].*\n.*\n {8}") + c.message + "\n");
}

const std::vector<Point3> kTetrahedron = tetrahedron().vertices;
const std::vector<Point3> kCollapsed = {{1., 2., 3.}, {1., 2., 3.}, {1., 2., 3.}, {1., 2., 3.}};

// Faces {0, 2, 1} and {} use three vertices, so 3 + 1 is the empty face and 3 + 2 the cell. The
// collinear points of the last case have edges of nonzero length, so they get past the perimeter
// check and reach the one on the area.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentersOfDegenerateCellsDeathTest,
    ::testing::Values(
        DegenerateCell{"EmptyFaceBoundary", kTetrahedron, {{0, 2, 1}, {}}, 3 + 1, false, "Face 1 has no corners"},
        DegenerateCell{"EmptyFaceLeastSquares", kTetrahedron, {{0, 2, 1}, {}}, 3 + 1, true, "Face 1 has no corners"},
        DegenerateCell{
            "CellWithEmptyFace", kTetrahedron, {{0, 2, 1}, {}}, 3 + 2, true, "Polyhedron 0 has a face without corners"},
        DegenerateCell{
            "ZeroPerimeterFace", kCollapsed, {{0, 1, 2}, {0, 2, 3}}, 4 + 0, false, "Face 0 has zero perimeter"},
        DegenerateCell{"CellOverZeroPerimeterFace",
                       kCollapsed,
                       {{0, 1, 2}, {0, 2, 3}},
                       4 + 2 + 0,
                       true,
                       "Face 0 of polyhedron 0 has zero perimeter"},
        DegenerateCell{"ZeroAreaCell",
                       {{0., 0., 0.}, {1., 0., 0.}, {2., 0., 0.}, {3., 0., 0.}},
                       {{0, 1, 2}, {1, 2, 3}},
                       4 + 2 + 0,
                       false,
                       "Polyhedron 0 has zero area"}),
    [](const ::testing::TestParamInfo<DegenerateCell>& testInfo) { return testInfo.param.name; });

TEST(CentersDeathTest, FreeFunctionsRejectEmptyAndCollapsedPolygons) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Positions3 p = positionsOf<3>({{1., 1., 1.}, {1., 1., 1.}});
  EXPECT_EXIT(Meshes::BoundaryPolygonCenter({}, p), ::testing::ExitedWithCode(1), "Polygon without corners\n");
  EXPECT_EXIT(Meshes::LeastSquaresPolygonCenter({}, p), ::testing::ExitedWithCode(1), "Polygon without corners\n");
  // Both edges, 0 to 1 and back, join coincident points, so the perimeter is zero although corners
  // exist.
  EXPECT_EXIT(Meshes::BoundaryPolygonCenter({0, 1}, p), ::testing::ExitedWithCode(1), "Polygon of zero perimeter\n");
  const std::function<Point3(unsigned int)> apex = [&](unsigned int) { return Point3(); };
  // The first face has zero area as well, yet the empty face is what must be reported.
  EXPECT_EXIT(Meshes::BoundaryPolyhedronCenter({{0, 1}, {}}, p, apex), ::testing::ExitedWithCode(1),
              "Polyhedron with a face without corners\n");
  EXPECT_EXIT(Meshes::BoundaryPolyhedronCenter({}, p, apex), ::testing::ExitedWithCode(1), "Polyhedron of zero area\n");
}

}  // namespace
