// The boundary sampling of the polyhedral viewer: counts per fan triangle, which faces are sampled, the
// samples' weights and the winding of the sample triangles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Quarrow/BoundarySamples.h"

namespace {

using Mesh = Meshes::PolyhedronMesh<unsigned int>;
using Point3 = Korrin::Point<double, 3>;

/// One tetrahedron over vertices 0..3, its four faces oriented outward.
Mesh tetrahedron() {
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const std::vector<Mesh::Polyhedron> polyhedra = {{{0, true}, {1, true}, {2, true}, {3, true}}};
  return Mesh(polyhedra, faces);
}

/// Two tetrahedra (0,1,2,3) and (1,2,3,4) sharing face 3 = (1,2,3).
Mesh twoTetrahedra() {
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3},
                                                        {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};
  const std::vector<Mesh::Polyhedron> polyhedra = {{{0, true}, {1, true}, {2, true}, {3, true}},
                                                   {{3, false}, {4, true}, {5, true}, {6, true}}};
  return Mesh(polyhedra, faces);
}

struct CountCase {
  unsigned int refine;
  size_t edgeSamples, edges, triangleSamples, triangles;
};

class TetrahedronCounts : public ::testing::TestWithParam<CountCase> {};

// Four triangular faces of three fan triangles each: 12 fan triangles.
TEST_P(TetrahedronCounts, PerFanTriangle) {
  const CountCase c = GetParam();
  const PolyhedralBoundarySamples samples = SamplePolyhedralBoundary(tetrahedron(), c.refine);
  EXPECT_EQ(samples.edgeSamples.size(), c.edgeSamples);
  EXPECT_EQ(samples.edges.size(), c.edges);
  EXPECT_EQ(samples.triangleSamples.size(), c.triangleSamples);
  EXPECT_EQ(samples.triangles.size(), c.triangles);
  for (const auto& edge : samples.edges) {
    EXPECT_LT(edge.second, samples.edgeSamples.size());
    EXPECT_EQ(edge.second, edge.first + 1);
  }
  for (const auto& triangle : samples.triangles)
    for (unsigned int s : triangle) EXPECT_LT(s, samples.triangleSamples.size());
}

INSTANTIATE_TEST_SUITE_P(Refine, TetrahedronCounts,
                         ::testing::Values(CountCase{0, 12, 0, 12, 0}, CountCase{1, 24, 12, 36, 12},
                                           CountCase{8, 4 * 27, 4 * 24, 4 * 135, 4 * 192}),
                         [](const auto& testCase) { return "refine" + std::to_string(testCase.param.refine); });

TEST(BoundarySamples, RefineOneGivesTheCornersAndOneTriangle) {
  const PolyhedralBoundarySamples samples = SamplePolyhedralBoundary(tetrahedron(), 1);
  // First fan triangle: corners (v0, v1, c_f) = weights on corners 0, 1, 2 of tetrahedron 0.
  ASSERT_GE(samples.triangleSamples.size(), 3u);
  const double expected[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (unsigned int s = 0; s < 3; ++s) {
    EXPECT_EQ(samples.triangleSamples[s].simplexIndex, 0u);
    for (unsigned int k = 0; k < 4; ++k) EXPECT_EQ(samples.triangleSamples[s].weights[k], expected[s][k]);
  }
  // S(1,0) = 2, S(0,1) = 1, S(0,0) = 0.
  EXPECT_EQ(samples.triangles[0], (std::array<unsigned int, 3>{2, 1, 0}));
  EXPECT_EQ(samples.edgeSamples[0].weights[0], 1);
  EXPECT_EQ(samples.edgeSamples[1].weights[1], 1);
}

TEST(BoundarySamples, SharedAndRepeatedFacesAreNotSampled) {
  // Six of the seven faces are boundary faces; the shared one is skipped, tetrahedron numbering continues.
  const PolyhedralBoundarySamples two = SamplePolyhedralBoundary(twoTetrahedra(), 2);
  EXPECT_EQ(two.triangles.size(), 6u * 3 * 4);
  std::set<unsigned int> simplices;
  for (const auto& sample : two.triangleSamples) simplices.insert(sample.simplexIndex);
  // Tetrahedra 9..11 (face 3 of the first cell) and 12..14 (its reverse in the second) carry no sample.
  const std::set<unsigned int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  EXPECT_EQ(simplices, expected);

  // A polyhedron listing one face twice: that face occurs twice and is not sampled.
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const std::vector<Mesh::Polyhedron> polyhedra = {{{0, true}, {1, true}, {2, true}, {3, true}, {3, false}}};
  EXPECT_EQ(SamplePolyhedralBoundary(Mesh(polyhedra, faces), 1).triangles.size(), 9u);
}

// Sample positions from the weights on the rest corners: they fill the fan triangle, every sample
// triangle faces away from the fan triangle's own normal, and the edge samples run along its edge.
TEST(BoundarySamples, WeightsAndWinding) {
  const Mesh mesh = tetrahedron();
  const std::vector<Point3> corners = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  const auto vertexPositions = [&](unsigned int i) { return corners.at(i); };
  const auto full = mesh.fullVertexPositionFunction(vertexPositions, true);
  const unsigned int R = 5;
  const PolyhedralBoundarySamples samples = SamplePolyhedralBoundary(mesh, R);

  std::vector<Korrin::SimplexIndex<3>> tetrahedra;
  for (unsigned int p = 0; p < mesh.polyhedra.size(); ++p) {
    const auto cell = mesh.simplexRefinablePolyhedron(p, full);
    for (const auto& face : cell.faces)
      for (unsigned int t = 0; t < face.size(); ++t) {
        const Korrin::SimplexIndex<2> s = face[t];
        Korrin::SimplexIndex<3> tet;
        for (unsigned int k = 0; k < 3; ++k) tet[k] = s[k];
        tet[3] = cell.center;
        tetrahedra.push_back(tet);
      }
  }
  const auto position = [&](const Korrin::FanSample<3>& sample) {
    Point3 p;
    double sum = 0;
    for (unsigned int k = 0; k < 4; ++k) {
      p += full(tetrahedra[sample.simplexIndex][k]) * sample.weights[k];
      sum += sample.weights[k];
    }
    EXPECT_NEAR(sum, 1, 1e-15);
    EXPECT_EQ(sample.weights[3], 0);  // never on the cell centre
    return p;
  };
  for (const auto& triangle : samples.triangles) {
    const Point3 a = position(samples.triangleSamples[triangle[0]]);
    const Point3 b = position(samples.triangleSamples[triangle[1]]);
    const Point3 c = position(samples.triangleSamples[triangle[2]]);
    const auto& tet = tetrahedra[samples.triangleSamples[triangle[0]].simplexIndex];
    const Point3 fanNormal = Korrin::CrossProduct(full(tet[1]) - full(tet[0]), full(tet[2]) - full(tet[0]));
    const Point3 normal = Korrin::CrossProduct(b - a, c - a);
    EXPECT_LT(Korrin::Dot(normal, fanNormal), 0);
    EXPECT_NEAR(Korrin::Length(normal) * R * R, Korrin::Length(fanNormal), 1e-12);
  }
  for (size_t s = 0; s < samples.edgeSamples.size(); s += R + 1) {
    const auto& tet = tetrahedra[samples.edgeSamples[s].simplexIndex];
    for (unsigned int j = 0; j <= R; ++j) {
      const Point3 expected = full(tet[0]) * (1. - double(j) / R) + full(tet[1]) * (double(j) / R);
      EXPECT_LT(Korrin::Length(position(samples.edgeSamples[s + j]) - expected), 1e-15);
    }
  }
}

// Two tetrahedra sharing a face: 6 boundary faces of 3 corners, 18 fan triangles; the shared face counts not.
TEST(BoundarySamplesFit, CountsOnlyBoundaryFansAndStopsAtTheIndexAndMemoryLimits) {
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3},
                                                        {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};
  const std::vector<std::vector<std::pair<unsigned int, bool>>> polyhedra = {
      {{0, true}, {1, true}, {2, true}, {3, true}}, {{3, false}, {4, true}, {5, true}, {6, true}}};
  struct Case {
    std::uint64_t refine;
    double memory;
    bool fits;
  };
  // 3 x 18 R^2 indices pass 2^31 - 1 from R = 6307 on; 18 (R + 1)(R + 2) / 2 samples of 1 KiB pass 1 GiB
  // from R = 340 on.
  const double unlimited = 1e300, gigabyte = 1024. * 1024 * 1024;
  for (const Case& c : {Case{1, unlimited, true}, Case{6306, unlimited, true}, Case{6307, unlimited, false},
                        Case{100000, unlimited, false}, Case{339, gigabyte, true}, Case{340, gigabyte, false},
                        Case{std::uint64_t(1) << 40, unlimited, false}})
    EXPECT_EQ(BoundarySamplesFit(faces, polyhedra, c.refine, 1024., c.memory), c.fits) << c.refine;
}

}  // namespace
