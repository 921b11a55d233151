#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Vorlesk/SamplingMesh.h"

namespace {

struct CountCase {
  unsigned r, n;
  size_t samples, triangles;
};

class SamplingCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(SamplingCountTest, OnePolygonHasTheExpectedSamplesAndTriangles) {
  const CountCase c = GetParam();
  std::vector<Korrin::SimplexIndex<2>> triangles;
  std::vector<Korrin::FanSample<2>> samples;
  Korrin::SubdivideFans(
      c.r, 1, [&](unsigned) { return c.n; }, triangles, samples);
  EXPECT_EQ(samples.size(), c.samples);
  EXPECT_EQ(triangles.size(), c.triangles);
  const Korrin::SamplingCounts counts = Korrin::PolygonSamplingCounts(c.r, c.n);
  EXPECT_EQ(counts.samples, c.samples);
  EXPECT_EQ(counts.triangles, c.triangles);

  // Positions of a regular polygon (corners on the unit circle, centre at the origin), to check that every
  // sample is distinct and every triangle keeps the fan's orientation.
  const auto corner = [&](unsigned k) {
    const double a = 2 * M_PI * k / c.n;
    return std::make_pair(std::cos(a), std::sin(a));
  };
  std::vector<std::pair<double, double>> positions;
  for (const Korrin::FanSample<2>& s : samples) {
    const unsigned g = s.simplexIndex;
    ASSERT_LT(g, c.n);
    EXPECT_NEAR(s.weights[0] + s.weights[1] + s.weights[2], 1., 1e-15);
    const auto p0 = corner(g), p1 = corner((g + 1) % c.n);
    positions.emplace_back(s.weights[0] * p0.first + s.weights[1] * p1.first,
                           s.weights[0] * p0.second + s.weights[1] * p1.second);
  }
  std::set<std::pair<long, long>> distinct;
  for (const auto& p : positions) distinct.insert({std::lround(p.first * 1e9), std::lround(p.second * 1e9)});
  EXPECT_EQ(distinct.size(), samples.size());
  double area = 0;
  for (const Korrin::SimplexIndex<2>& t : triangles) {
    for (unsigned k = 0; k < 3; ++k) ASSERT_LT(t[k], samples.size());
    const auto &a = positions[t[0]], &b = positions[t[1]], &q = positions[t[2]];
    const double cross = (b.first - a.first) * (q.second - a.second) - (b.second - a.second) * (q.first - a.first);
    EXPECT_GT(cross, 0.);
    area += cross / 2;
  }
  EXPECT_NEAR(area, c.n * std::sin(2 * M_PI / c.n) / 2, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplingCountTest,
                         ::testing::Values(CountCase{1, 3, 4, 3}, CountCase{1, 5, 6, 5}, CountCase{2, 3, 10, 12},
                                           CountCase{4, 4, 41, 64}, CountCase{3, 6, 6 * 6 + 1, 54},
                                           CountCase{7, 4, 4 * 28 + 1, 196}));

TEST(SubdivideFan, SharedSamplesAreExpressedInTheFirstFanTriangle) {
  std::vector<Korrin::SimplexIndex<2>> triangles;
  std::vector<Korrin::FanSample<2>> samples;
  const unsigned n = 5, r = 3;
  Korrin::SubdivideFans(
      r, 1, [&](unsigned) { return n; }, triangles, samples);
  bool centre = false;
  std::vector<bool> corners(n, false);
  for (const Korrin::FanSample<2>& s : samples) {
    if (s.weights[2] == 1) {
      centre = true;
      EXPECT_EQ(s.simplexIndex, 0u);
    }
    if (s.weights[0] == 1) {
      EXPECT_EQ(s.simplexIndex, 0u);  // only corner 0 sits at vertex 0 of its first fan triangle
      corners[0] = true;
    }
    if (s.weights[1] == 1) corners[s.simplexIndex + 1] = true;  // corner c > 0 in fan triangle c - 1
    // A spoke sample (corner weight on one corner only) between corner c and the centre lies in fan
    // triangle c - 1 for c > 0, in fan triangle 0 for c = 0.
    if (s.weights[1] > 0 && s.weights[0] == 0 && s.weights[2] > 0) {
      EXPECT_LT(s.simplexIndex, n - 1);
    }
  }
  EXPECT_TRUE(centre);
  for (unsigned c = 0; c < n; ++c) EXPECT_TRUE(corners[c]) << c;
}

TEST(SubdivideFan, SamplesAreNumberedInKeyOrder) {
  // The numbering drawn from its definition: grid point (g, j, k) has the key of its three (id, count)
  // pairs sorted, samples are the distinct keys in ascending order, each expressed in the first fan
  // triangle holding it; corner ids beyond 16 bits too.
  struct Case {
    unsigned r, n;
  };
  for (const Case c :
       {Case{1, 3}, Case{1, 4}, Case{2, 5}, Case{3, 3}, Case{5, 7}, Case{8, 4}, Case{1, 70000}, Case{40, 3}}) {
    SCOPED_TRACE("r " + std::to_string(c.r) + ", n " + std::to_string(c.n));
    using Key = std::array<std::pair<long, long>, 3>;
    std::map<Key, std::array<unsigned, 3>> first;  // key -> (g, j, k) of its first grid point
    const auto keyOf = [&](unsigned g, unsigned j, unsigned k) {
      const unsigned centre = c.r - j - k;
      Key key = {std::make_pair(centre ? long(c.n) : -1L, long(centre)), std::make_pair(j ? long(g) : -1L, long(j)),
                 std::make_pair(k ? long((g + 1) % c.n) : -1L, long(k))};
      std::sort(key.begin(), key.end());
      return key;
    };
    for (unsigned g = 0; g < c.n; ++g)
      for (unsigned k = 0; k <= c.r; ++k)
        for (unsigned j = 0; j + k <= c.r; ++j) first.emplace(keyOf(g, j, k), std::array<unsigned, 3>{g, j, k});
    const Korrin::SamplingCounts counts = Korrin::PolygonSamplingCounts(c.r, c.n);
    std::vector<Korrin::SimplexIndex<2>> triangles(counts.triangles);
    std::vector<Korrin::FanSample<2>> samples(counts.samples);
    Korrin::SubdivideFan(c.r, c.n, 100, 1000, triangles.data(), samples.data());
    ASSERT_EQ(first.size(), samples.size());
    std::map<Key, unsigned> number;
    unsigned h = 0;
    for (const auto& [key, point] : first) {
      number[key] = 1000 + h;
      const Korrin::FanSample<2>& sample = samples[h++];
      ASSERT_EQ(sample.simplexIndex, 100 + point[0]) << h - 1;
      const double r = c.r;
      ASSERT_EQ(sample.weights[0], point[1] / r);
      ASSERT_EQ(sample.weights[1], point[2] / r);
      ASSERT_EQ(sample.weights[2], (c.r - point[1] - point[2]) / r);
    }
    // The first triangle of each fan triangle is (j, l), (j + 1, l), (j, l + 1) at j = l = 0.
    for (unsigned g = 0; g < c.n; ++g) {
      const Korrin::SimplexIndex<2>& t = triangles[size_t(g) * c.r * c.r];
      EXPECT_EQ(t[0], number[keyOf(g, 0, 0)]);
      EXPECT_EQ(t[1], number[keyOf(g, 1, 0)]);
      EXPECT_EQ(t[2], number[keyOf(g, 0, 1)]);
    }
  }
}

TEST(SubdivideFans, PolygonsFillDisjointRangesWithTheirOwnFanTriangles) {
  const std::vector<unsigned> sizes = {3, 4, 6, 3};
  std::vector<Korrin::SimplexIndex<2>> triangles;
  std::vector<Korrin::FanSample<2>> samples;
  Korrin::SubdivideFans(
      2, 4, [&](unsigned p) { return sizes[p]; }, triangles, samples);
  size_t expectedSamples = 0, expectedTriangles = 0;
  for (unsigned n : sizes) {
    expectedSamples += Korrin::PolygonSamplingCounts(2, n).samples;
    expectedTriangles += Korrin::PolygonSamplingCounts(2, n).triangles;
  }
  ASSERT_EQ(samples.size(), expectedSamples);
  ASSERT_EQ(triangles.size(), expectedTriangles);
  // Polygon p's samples lie in its fan triangles 3+4+.. and its triangles use only its samples.
  size_t sample = 0, triangle = 0, fan = 0;
  for (unsigned n : sizes) {
    const size_t ns = Korrin::PolygonSamplingCounts(2, n).samples, nt = Korrin::PolygonSamplingCounts(2, n).triangles;
    for (size_t i = sample; i < sample + ns; ++i) {
      EXPECT_GE(samples[i].simplexIndex, fan);
      EXPECT_LT(samples[i].simplexIndex, fan + n);
    }
    for (size_t t = triangle; t < triangle + nt; ++t)
      for (unsigned k = 0; k < 3; ++k) {
        EXPECT_GE(triangles[t][k], sample);
        EXPECT_LT(triangles[t][k], sample + ns);
      }
    sample += ns;
    triangle += nt;
    fan += n;
  }
}

TEST(SamplingMeshFits, RefusesResolutionsBeyondTheIndexAndMemoryLimits) {
  Korrin::SamplingCounts counts;
  const auto quads = [](unsigned) { return 4u; };
  EXPECT_TRUE(Korrin::SamplingMeshFits(4, quads, 100, 200, 1ull << 40, counts));
  EXPECT_EQ(counts.samples, 100u * 41);
  EXPECT_EQ(counts.triangles, 100u * 64);
  EXPECT_FALSE(Korrin::SamplingMeshFits(0, quads, 100, 200, 1ull << 40, counts));
  // About 65,000 is where 32-bit counts wrap: refused, also far below it on many polygons.
  EXPECT_FALSE(Korrin::SamplingMeshFits(65536, quads, 1, 200, 1ull << 62, counts));
  EXPECT_FALSE(Korrin::SamplingMeshFits(4294967295ull, quads, 1, 200, 1ull << 62, counts));
  EXPECT_FALSE(Korrin::SamplingMeshFits(20000, quads, 10, 200, 1ull << 62, counts));
  EXPECT_LT(counts.samples, Korrin::MaxSamplingIndex + 4 * 20000ull * 20000);
  // Within the index limits but not within memory.
  EXPECT_FALSE(Korrin::SamplingMeshFits(100, quads, 1000, 200, 1ull << 20, counts));
}

}  // namespace
