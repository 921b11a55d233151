// Element nodes of refinable cells: keys, numbering and positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CellFixtures.h"
#include "Korrin/SimplexRefinableBasis.h"  // first: the header compiles alone

namespace {

using namespace CellFixtures;
using Korrin::MultiIndex;
using Korrin::SimplexIndex;
using Korrin::SimplexRefinableElements;

// Checks how the nodes of a cell's elements are keyed, numbered and placed. A node's key holds as
// many full-vertex indices as the degree, largest first, and nodes are numbered in the sorted
// order of their keys. The nodes member translates both ways between number and key, and
// nodePositions averages the positions of the key entries. Tests that use polygonFan look at keys
// and counts, so its positions are arbitrary. An elements object points to its cell, which must
// outlive it.
Meshes::SimplexRefinablePolygon polygonFan(const std::vector<unsigned int>& corners, unsigned int center) {
  const Positions3 positions = [](unsigned int v) { return Point3(double(v % 7), double(v % 5), 0.); };
  return Meshes::SimplexRefinablePolygon(corners, center, positions);
}

template <unsigned Degree>
std::vector<MultiIndex<Degree>> keysOf(const Meshes::SimplexRefinablePolygon& polygon) {
  // The elements object is a temporary, so the key list is returned by value.
  return SimplexRefinableElements<2, Degree>(polygon).nodes.indexToMultiIndex;
}

TEST(ElementNodes, LinearNodesOfATriangleFanAreItsCornersAndCentre) {
  const Meshes::SimplexRefinablePolygon polygon = polygonFan({10, 11, 12}, 40);
  const SimplexRefinableElements<2, 1> elements(polygon);
  ASSERT_EQ(elements.size(), 4u);
  // The centre has the largest index, 40, and so takes the last number.
  const unsigned int expected[4] = {10, 11, 12, 40};
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(elements.nodes.indexToMultiIndex[k], MultiIndex<1>(expected[k]));
    EXPECT_EQ(elements.nodes.fromMultiIndex(MultiIndex<1>(expected[k])), k);
  }
  EXPECT_EQ(elements.cell, &polygon);
}

TEST(ElementNodes, CubicNodesOfASegmentInKeyOrderAndTheirPositions) {
  // The vertices are given in descending order, yet the expected keys still start from vertex 5.
  const Korrin::SimplexRefinableCell<1> segment(SimplexIndex<1>{{7, 5}}, 1.);
  const SimplexRefinableElements<1, 3> elements(segment);
  const std::vector<MultiIndex<3>> expected = {{5, 5, 5}, {7, 5, 5}, {7, 7, 5}, {7, 7, 7}};
  EXPECT_EQ(elements.nodes.indexToMultiIndex, expected);

  int calls = 0;
  const std::function<Point3(unsigned int)> positions = [&](unsigned int v) {
    ++calls;
    return v == 5 ? Point3(0., 0., 3.) : Point3(3., 6., 0.);
  };
  const std::vector<Point3> p = elements.nodePositions(positions);
  ASSERT_EQ(p.size(), 4u);
  // Four nodes with three key entries each; a repeated vertex is looked up again, so {5, 5, 5}
  // costs three calls.
  EXPECT_EQ(calls, 4 * 3);  // once per key entry
  EXPECT_EQ(p[0], Point3(0., 0., 3.));
  EXPECT_NEAR(Korrin::Length(p[1] - Point3(1., 2., 2.)), 0., 1e-15);  // (p(7) + 2 p(5)) / 3
  EXPECT_EQ(p[3], Point3(3., 6., 0.));
}

TEST(ElementNodes, QuadraticKeysAreOrderedLexicographicallyFromTheLargestEntry) {
  const Meshes::SimplexRefinablePolygon polygon = polygonFan({9, 5, 7}, 40);
  std::vector<MultiIndex<2>> keys = keysOf<2>(polygon);
  std::vector<MultiIndex<2>> amongCorners;
  for (const MultiIndex<2>& k : keys)
    if (k[0] != 40) amongCorners.push_back(k);
  // Six keys: three corners and three edge midpoints. The corners were passed as 9, 5, 7, so the
  // order comes from the indices and not from the input.
  const std::vector<MultiIndex<2>> expected = {{5, 5}, {7, 5}, {7, 7}, {9, 5}, {9, 7}, {9, 9}};
  EXPECT_EQ(amongCorners, expected);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // With the centre numbered after every corner, the boundary nodes come first.
  EXPECT_EQ(keys.back(), (MultiIndex<2>{40, 40}));
}

TEST(ElementNodes, PlanarPositionsAreMeansOfTheKeyEntries) {
  const std::function<Point2(unsigned int)> positions = positionsOf<2>({{0., 0.}, {2., 0.}, {0., 2.}, {0.5, 0.5}});
  const Meshes::SimplexRefinablePolygon triangle({0, 1, 2}, 3, positions);
  const SimplexRefinableElements<2, 2> elements(triangle);
  const std::vector<Point2> p = elements.nodePositions(positions);
  // The fan has 4 vertices and 6 edges, and degree 2 puts one node on each.
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[elements.nodes.fromMultiIndex({1, 0})], Point2(1., 0.));
  // The mean of (0.5, 0.5) and (0, 2) is exact in binary, so equality can be demanded.
  EXPECT_EQ(p[elements.nodes.fromMultiIndex({3, 2})], Point2(0.25, 1.25));
}

class FanNodeCounts : public ::testing::TestWithParam<unsigned> {};

TEST_P(FanNodeCounts, AreNPlusOneThreeNPlusOneAndSixNPlusOne) {
  const unsigned n = GetParam();
  std::vector<unsigned int> corners;
  // Odd indices leave gaps, so a vertex index cannot pass for a node number; the largest, 11 for n
  // = 6, stays below the centre's 100.
  for (unsigned i = 0; i < n; ++i) corners.push_back(2 * i + 1);
  const Meshes::SimplexRefinablePolygon polygon = polygonFan(corners, 100);
  // A fan has n + 1 vertices, 2n edges and n triangles. Degree 2 gives n + 1 + 2n nodes and degree
  // 3 gives n + 1 + 4n + n; for n = 4 the three counts are 5, 13 and 25.
  EXPECT_EQ(keysOf<1>(polygon).size(), n + 1);
  EXPECT_EQ(keysOf<2>(polygon).size(), 3 * n + 1);
  EXPECT_EQ(keysOf<3>(polygon).size(), 6 * n + 1);
}

TEST_P(FanNodeCounts, KeysDoNotDependOnTheStartingCornerOrOrientation) {
  const unsigned n = GetParam();
  std::vector<unsigned int> corners;
  for (unsigned i = 0; i < n; ++i) corners.push_back(3 * i + 2);
  const std::vector<MultiIndex<1>> k1 = keysOf<1>(polygonFan(corners, 50));
  const std::vector<MultiIndex<2>> k2 = keysOf<2>(polygonFan(corners, 50));
  const std::vector<MultiIndex<3>> k3 = keysOf<3>(polygonFan(corners, 50));
  // Starts at 1 because the unrotated list produced the reference keys.
  for (unsigned start = 1; start < n; ++start) {
    SCOPED_TRACE(start);
    std::vector<unsigned int> rotated = corners;
    std::rotate(rotated.begin(), rotated.begin() + start, rotated.end());
    EXPECT_EQ(keysOf<1>(polygonFan(rotated, 50)), k1);
    EXPECT_EQ(keysOf<2>(polygonFan(rotated, 50)), k2);
    EXPECT_EQ(keysOf<3>(polygonFan(rotated, 50)), k3);
    // The reversed fan is compared at degree 3, where the keys cover corners, edges and triangle
    // interiors.
    std::reverse(rotated.begin(), rotated.end());
    EXPECT_EQ(keysOf<3>(polygonFan(rotated, 50)), k3);
  }
}

INSTANTIATE_TEST_SUITE_P(Corners3To6, FanNodeCounts, ::testing::Values(3u, 4u, 5u, 6u));

TEST(ElementNodes, CubeFanNodeCounts) {
  // The fan's complex: 15 vertices (8 corners, 6 face centres, the cell centre); 50 edges (12 cube
  // edges, 24 face spokes, 14 spokes to the cell centre); 60 triangles (24 on the faces, 12 over the cube
  // edges and 24 over the face spokes). Degree 2 has a node per vertex and edge, degree 3 two per edge
  // and one per triangle.
  const Solid solid = cube();
  // Must stay alive while the position function made from it is in use.
  const Mesh mesh = meshOf(solid);
  const Meshes::SimplexRefinablePolyhedron cell =
      mesh.simplexRefinablePolyhedron(0, mesh.fullVertexPositionFunction(positionsOf<3>(solid.vertices), false));
  EXPECT_EQ((SimplexRefinableElements<3, 1>(cell).size()), 15u);
  EXPECT_EQ((SimplexRefinableElements<3, 2>(cell).size()), 65u);
  EXPECT_EQ((SimplexRefinableElements<3, 3>(cell).size()), 15u + 2 * 50 + 60);
  // A prefix of the simplices numbers only their nodes.
  EXPECT_EQ((SimplexRefinableElements<3, 1>(cell, 4).size()), 4u + 1 + 1);
}

TEST(ElementNodesDeathTest, KeyOfAnotherCellEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Meshes::SimplexRefinablePolygon polygon = polygonFan({10, 11, 12}, 40);
  const SimplexRefinableElements<2, 2> elements(polygon);
  // This key sorts after the last one, { 40 , 40 }, so the search has to cope with running off the
  // end.
  EXPECT_EXIT(elements.nodes.fromMultiIndex({99, 10}), ::testing::ExitedWithCode(1),
              "\\[ERROR\\].*\n.*fromMultiIndex.*\n {8}node multi-index not in map: \\{ 99 , 10 \\}\n");
  // Keys missing below the first node, between two nodes and next to the last one (the keys run from
  // { 10 , 10 } to { 40 , 40 }).
  EXPECT_EXIT(elements.nodes.fromMultiIndex({5, 5}), ::testing::ExitedWithCode(1), "not in map: \\{ 5 , 5 \\}");
  // Sorts after { 12 , 12 } and before { 40 , 10 }; finding the nearest key is not enough, it must
  // match.
  EXPECT_EXIT(elements.nodes.fromMultiIndex({39, 10}), ::testing::ExitedWithCode(1), "not in map: \\{ 39 , 10 \\}");
  EXPECT_EXIT(elements.nodes.fromMultiIndex({40, 39}), ::testing::ExitedWithCode(1), "not in map: \\{ 40 , 39 \\}");
  // Every node's own key gives its number.
  for (unsigned k = 0; k < elements.size(); ++k)
    EXPECT_EQ(elements.nodes.fromMultiIndex(elements.nodes.indexToMultiIndex[k]), k);
}

}  // namespace
