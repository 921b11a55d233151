// The edge sampling of the planar viewer: sample and segment counts, shared samples and the record a
// shared sample keeps, the fan-triangle points of the samples and the plane maps.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Brannic/EdgeSamples.h"

namespace {

using Korrin::ApplyPlaneMap;
using Korrin::BoundarySegments;
using Korrin::EdgeEvaluationSamples;
using Korrin::EdgeSample;
using Korrin::EdgeSampleMultiIndices;
using Korrin::ScaleTranslatePlaneMap;
using Polygons = std::vector<std::vector<unsigned int>>;

struct CountCase {
  std::string name;
  Polygons polygons;
  size_t samples, segments;
};

class EdgeSampleCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(EdgeSampleCounts, SamplesListsAndBoundary) {
  const CountCase& c = GetParam();
  std::vector<EdgeSample> samples;
  Polygons lists;
  EdgeSampleMultiIndices(c.polygons, samples, lists);
  EXPECT_EQ(samples.size(), c.samples);
  ASSERT_EQ(lists.size(), c.polygons.size());
  std::set<unsigned int> used;
  for (size_t p = 0; p < lists.size(); ++p) {
    EXPECT_EQ(lists[p].size(), 4 * c.polygons[p].size());
    used.insert(lists[p].begin(), lists[p].end());
  }
  EXPECT_EQ(used.size(), samples.size());  // every sample is used, none twice in the numbering
  const auto segments = BoundarySegments(lists);
  EXPECT_EQ(segments.size(), c.segments);
  for (size_t k = 0; k < segments.size(); ++k) {
    EXPECT_LT(segments[k].first, segments[k].second);
    if (k) {
      EXPECT_LT(segments[k - 1], segments[k]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, EdgeSampleCounts,
                         ::testing::Values(CountCase{"triangle", {{0, 1, 2}}, 12, 12},
                                           CountCase{"twoTriangles", {{0, 1, 2}, {2, 1, 3}}, 19, 16},
                                           CountCase{"quadrilateral", {{0, 1, 2, 3}}, 16, 16},
                                           CountCase{"quadStrip", {{0, 1, 4, 3}, {1, 2, 5, 4}}, 27, 24}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(EdgeSamples, SharedSamplesKeepTheLastPolygonsRecord) {
  // Edge 1-2 is run 1 -> 2 by polygon 0 (corner 1) and 2 -> 1 by polygon 1 (corner 0).
  const Polygons polygons = {{0, 1, 2}, {2, 1, 3}};
  std::vector<EdgeSample> samples;
  Polygons lists;
  EdgeSampleMultiIndices(polygons, samples, lists);
  // Polygon 0 sees the quarter point of its edge from corner 1 at t = 0.25; polygon 1 runs the same edge
  // from its corner 0 (2 -> 1) and sees the point at t = 0.75.
  const unsigned int quarter = lists[0][4 * 1 + 1];
  EXPECT_EQ(lists[1][4 * 0 + 3], quarter);
  EXPECT_EQ(samples[quarter].polygon, 1u);
  EXPECT_EQ(samples[quarter].corner, 0u);
  EXPECT_EQ(samples[quarter].t, 0.75);
  // Vertex samples: one per vertex, the t = 0 sample of an edge starting there.
  EXPECT_EQ(lists[0][4 * 1], lists[1][4 * 1]);  // vertex 1
  EXPECT_EQ(samples[lists[0][0]].t, 0);
  // Keys in increasing order: vertex 0's sample (0,0,0,0) is sample 0.
  EXPECT_EQ(lists[0][0], 0u);
  // The shared edge's four segments are not boundary segments.
  const auto segments = BoundarySegments(lists);
  for (unsigned int j = 4; j < 8; ++j) {
    std::pair<unsigned int, unsigned int> s(lists[0][j], lists[0][(j + 1) % 12]);
    if (s.second < s.first) std::swap(s.first, s.second);
    EXPECT_EQ(std::count(segments.begin(), segments.end(), s), 0);
  }
}

TEST(EdgeSamples, EvaluationPointsLieOnTheFanEdge) {
  const Polygons polygons = {{0, 1, 2}, {2, 1, 3, 4}};
  std::vector<EdgeSample> samples;
  Polygons lists;
  EdgeSampleMultiIndices(polygons, samples, lists);
  const auto points = EdgeEvaluationSamples(polygons, 5, samples);
  ASSERT_EQ(points.size(), samples.size());
  for (size_t k = 0; k < samples.size(); ++k) {
    const unsigned int offset = samples[k].polygon == 0 ? 0 : 3;
    EXPECT_EQ(points[k].simplexIndex, offset + samples[k].corner);
    EXPECT_EQ(points[k].weights[0], 1 - samples[k].t);
    EXPECT_EQ(points[k].weights[1], samples[k].t);
    EXPECT_EQ(points[k].weights[2], 0);
  }
}

TEST(EdgeSamples, PlaneMaps) {
  const Korrin::XForm<double, 3> viewToWorld = ScaleTranslatePlaneMap(2.5, 1, -3);
  const Korrin::Point<double, 2> w = ApplyPlaneMap(viewToWorld, Korrin::Point<double, 2>(0.4, -0.2));
  EXPECT_DOUBLE_EQ(w[0], 2.);
  EXPECT_DOUBLE_EQ(w[1], -3.5);
  const Korrin::XForm<double, 3> worldToView = viewToWorld.inverse();
  const Korrin::Point<double, 2> v = ApplyPlaneMap(worldToView, w);
  EXPECT_DOUBLE_EQ(v[0], 0.4);
  EXPECT_DOUBLE_EQ(v[1], -0.2);
}

}  // namespace
