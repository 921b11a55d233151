/*
 * Runs the heat-method distance solver on generated meshes and compares its node values with known
 * distances, symmetries and a second solver mode. A thin subclass builds the solver from a mesh,
 * sets a source vertex and reads the result back per input vertex. The solver scales its distances
 * so that the largest is 1, so exact distances are divided by their own maximum before the two are
 * compared. Later tests cover the multigrid passes, extreme diffusion times and the sampling mesh.
 * The death tests at the end expect malformed meshes and option values to end the process with
 * status 1 and a specific message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Fixtures/SurfaceMeshes.h"
#include "Vorlesk/HeatGeodesics.h"

namespace {

using Mesh = Fixtures::SurfaceMesh;
using Fixtures::Point3;

// The tests read solver members such as d, u and fullVertexNodes directly, and call its underscore
// methods to drive single steps.
template <unsigned Degree, int Multigrid>
struct Geodesics : Korrin::HeatGeodesics<Degree, Multigrid> {
  using Base = Korrin::HeatGeodesics<Degree, Multigrid>;
  Geodesics(const Mesh& m, double t, int coarseDim = 1, int sub = 0)
      : Base(m.vertices, m.polygons, coarseDim, t, 1e-8, sub) {}
  // Both steps are needed: the member only records the vertex, while _setDelta() brings u and d up
  // to date with it. The tests read both vectors straight after this call, and with multigrid it
  // accounts for one V-cycle.
  void setSource(int v) {
    this->sourceVertex = v;
    this->_setDelta();
  }
  // Distance at the input vertices.
  std::vector<double> vertexDistances() const {
    std::vector<double> out(this->vertexCount);
    // d is indexed by node, not by input vertex, so each vertex has to be looked up through
    // fullVertexNodes.
    for (unsigned i = 0; i < this->vertexCount; ++i) out[i] = this->d[this->fullVertexNodes[i]];
    return out;
  }
};

// RMS over the vertices of (computed - exact / max exact).
double RmsError(const std::vector<double>& computed, const std::vector<double>& exact) {
  // The exact list needs at least one positive entry, since its maximum is the divisor below.
  double maximum = 0;
  for (double e : exact) maximum = std::max(maximum, e);
  double sum = 0;
  // Only the exact value is divided, because the computed one already peaks at 1. On the unit grid
  // with the source in a corner the maximum is sqrt(2), so a vertex at distance 1 is compared with
  // about 0.7071.
  for (size_t i = 0; i < exact.size(); ++i) sum += std::pow(computed[i] - exact[i] / maximum, 2);
  return std::sqrt(sum / double(exact.size()));
}

std::vector<double> PlanarDistance(const Mesh& m, unsigned source) {
  std::vector<double> e;
  for (const Point3& p : m.vertices) e.push_back(Point3::Length(p - m.vertices[source]));
  return e;
}

// The angle between two unit vectors is the arc length on the unit sphere, so the vertices must
// have length 1. Rounding can push a dot product just past 1, for which acos would return NaN; the
// clamp prevents that.
std::vector<double> SphereDistance(const Mesh& m, unsigned source) {
  std::vector<double> e;
  for (const Point3& p : m.vertices)
    e.push_back(std::acos(std::max(-1., std::min(1., Point3::Dot(p, m.vertices[source])))));
  return e;
}

// t = h^2 with h the mean edge length of the mesh scaled to unit area.
double Time(const Mesh& m) {
  // Dividing by the square root of the area makes the result independent of the mesh's scale. An 8
  // x 8 grid of the unit square gives h = 1/8 and t = 1/64.
  const double h = Fixtures::MeanEdgeLength(m) / std::sqrt(Fixtures::Area(m));
  return h * h;
}

template <unsigned Degree, int Multigrid>
double GridError(unsigned n) {
  const Mesh m = Fixtures::QuadGrid(n);
  Geodesics<Degree, Multigrid> g(m, Time(m));
  g.setSource(0);
  return RmsError(g.vertexDistances(), PlanarDistance(m, 0));
}

// With 7 vertices per row, vertex 8 is column 1 of row 1, the first interior vertex. The exact
// comparisons hold because the extremes of u, the largest distance and the distance at the source
// are expected to be exactly 0 or 1, not merely close.
TEST(HeatGeodesics, PassInvariantsHoldAfterASourceIsSet) {
  const Mesh m = Fixtures::QuadGrid(6);
  Geodesics<2, 0> g(m, Time(m));
  EXPECT_EQ(g.sourceVertex, -1);
  EXPECT_EQ(g.d.norm(), 0.);
  g.setSource(8);
  EXPECT_EQ(g.u.minCoeff(), 0.);
  EXPECT_EQ(g.u.maxCoeff(), 1.);
  EXPECT_EQ(g.d[g.fullVertexNodes[8]], 0.);
  EXPECT_EQ(g.d.maxCoeff(), 1.);
  // Only the source node is pinned to 0; other nodes may dip slightly below it.
  EXPECT_GE(g.d.minCoeff(), -1e-3);
  // The samples at the source vertex carry distance 0.
  const Eigen::VectorXd values = g.sampleValues(g.d);
  unsigned atSource = 0;
  // samplePoints stores all positions first and then as many normals, so only the first half can
  // be compared with a vertex.
  const size_t S = g.samplePoints.size() / 2;
  for (size_t i = 0; i < S; ++i)
    if (Point3::Length(g.samplePoints[i] - m.vertices[8]) == 0) {
      EXPECT_NEAR(values[Eigen::Index(i)], 0., 1e-14);
      ++atSource;
    }
  EXPECT_EQ(atSource, 4u);  // an interior vertex of a quad grid is a corner of four polygons
}

TEST(HeatGeodesics, DistanceOnAGridConvergesUnderRefinement) {
  // Each step halves the edge length, and Time() shrinks t with its square: 1/64, 1/256, 1/1024.
  // The test asks for a falling error and a bound on the finest grid, not for a particular rate.
  const double e8 = GridError<1, 0>(8), e16 = GridError<1, 0>(16), e32 = GridError<1, 0>(32);
  EXPECT_LT(e16, e8);
  EXPECT_LT(e32, e16);
  EXPECT_LT(e32, 0.02);
  const double q8 = GridError<2, 0>(8), q16 = GridError<2, 0>(16), q32 = GridError<2, 0>(32);
  EXPECT_LT(q16, q8);
  EXPECT_LT(q32, q16);
  EXPECT_LT(q32, 0.015);
}

TEST(HeatGeodesics, DistanceOnASphereConvergesUnderRefinement) {
  // The start value only asks the coarsest sphere for an error below 1. After the loop it holds
  // the error at n = 16, which the final bound checks.
  double previous = 1;
  for (unsigned n : {4u, 8u, 16u}) {
    const Mesh m = Fixtures::CubeSphere(n);
    Geodesics<1, 0> g(m, Time(m));
    g.setSource(0);
    const double e = RmsError(g.vertexDistances(), SphereDistance(m, 0));
    EXPECT_LT(e, previous) << n;
    previous = e;
  }
  EXPECT_LT(previous, 0.01);
}

TEST(HeatGeodesics, ScaleAndTranslationChangeNothing) {
  Mesh m = Fixtures::QuadGrid(8);
  Geodesics<2, 0> reference(m, Time(m));
  reference.setSource(10);
  for (Point3& p : m.vertices) p = p * 1e3 + Point3(5., -7., 11.);
  // The time comes from a fresh, unscaled grid, so both solvers receive the identical number and
  // any difference stems from the coordinates alone. The reference had to be built before the loop
  // above changed m.
  Geodesics<2, 0> moved(m, Time(Fixtures::QuadGrid(8)));
  moved.setSource(10);
  EXPECT_LT((reference.d - moved.d).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(HeatGeodesics, MirrorSymmetricGridGivesSymmetricDistance) {
  const unsigned n = 8;
  const Mesh m = Fixtures::QuadGrid(n);
  Geodesics<2, 0> g(m, Time(m));
  const unsigned source = 4;  // the middle of the bottom row: the mirror x -> 1 - x fixes it
  g.setSource(int(source));
  const std::vector<double> d = g.vertexDistances();
  // Vertex (i, j) has index j * 9 + i here, and its mirror image is (8 - i, j). Column 4 is
  // compared with itself.
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) EXPECT_NEAR(d[j * (n + 1) + i], d[j * (n + 1) + (n - i)], 1e-9);
}

TEST(HeatGeodesics, MultigridOnOneLevelEqualsTheDirectSolve) {
  const Mesh m = Fixtures::QuadGrid(6);
  // Coarse dimension 0 is passed to both solvers, and with it one V-cycle must already reproduce
  // the direct solution to within 1e-9.
  Geodesics<2, 0> direct(m, Time(m), 0);
  Geodesics<2, 1> multigrid(m, Time(m), 0);
  direct.setSource(9);
  multigrid.setSource(9);
  EXPECT_EQ(multigrid.vCycleCount, 1);
  EXPECT_LT((direct.d - multigrid.d).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT((direct.u - multigrid.u).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(HeatGeodesics, MultigridPassesConvergeTowardsTheDirectSolution) {
  const Mesh m = Fixtures::QuadGrid(12);
  Geodesics<2, 0> direct(m, Time(m));
  Geodesics<2, 1> multigrid(m, Time(m));
  direct.setSource(30);
  multigrid.setSource(30);
  // This is the error after the single pass made by setSource(). The 30 updates below bring the
  // count to 31 and must cut that error at least tenfold.
  const double first = (direct.u - multigrid.u).norm();
  for (int pass = 0; pass < 30; ++pass) multigrid._update();
  EXPECT_EQ(multigrid.vCycleCount, 31);
  EXPECT_LT((direct.u - multigrid.u).norm(), 0.1 * first);
}

TEST(HeatGeodesics, ZeroDiffusionTimeAndDegeneratePassesGiveFiniteValues) {
  const Mesh m = Fixtures::QuadGrid(4);
  // The viewer refuses these times; the numerics below it must stay finite with them all the same.
  Geodesics<1, 0> g(m, Time(m));
  // The constructor would exit on a time of 0, so the solver is built with a valid one and the
  // member is overwritten. _setDiffusionTime() must follow for the new value to take effect.
  g.diffusionTime = 0;
  g._setDiffusionTime();
  g.setSource(0);
  for (Eigen::Index i = 0; i < g.d.size(); ++i) ASSERT_TRUE(std::isfinite(g.d[i]));
  // A huge diffusion time flattens the heat to rounding: still no NaN anywhere.
  g.diffusionTime = 1e300;
  g._setDiffusionTime();
  for (Eigen::Index i = 0; i < g.d.size(); ++i) ASSERT_TRUE(std::isfinite(g.d[i]));
  for (Eigen::Index i = 0; i < g.u.size(); ++i) ASSERT_TRUE(std::isfinite(g.u[i]));
}

TEST(HeatGeodesics, SamplingMeshFollowsTheResolution) {
  const Mesh m = Fixtures::QuadGrid(3);
  Geodesics<3, 0> g(m, Time(m), 1, 2);
  // Each subdivision doubles the resolution, so 2 iterations give 4. A quad then has 4 * (4 * 5 /
  // 2) + 1 = 41 samples and 4 * 4 * 4 = 64 triangles; the factor 2 in the next check counts the
  // normals.
  EXPECT_EQ(g.samplingResolution, 4u);
  EXPECT_EQ(g.samplePoints.size(), 2u * 9 * 41);
  EXPECT_EQ(g.samplingTriangles.size(), 9u * 64);
  EXPECT_EQ(g.evaluationMatrix.rows(), Eigen::Index(9 * 41));
  // Normals of a planar grid: all +z; evaluation rows sum to one.
  for (size_t i = 9 * 41; i < g.samplePoints.size(); ++i) EXPECT_EQ(g.samplePoints[i][2], 1.);
  const Eigen::VectorXd ones = g.sampleValues(Eigen::VectorXd::Ones(Eigen::Index(g.fineNodes())));
  EXPECT_LT((ones - Eigen::VectorXd::Ones(ones.size())).cwiseAbs().maxCoeff(), 1e-13);
  // The argument is the resolution itself, not an iteration count: at 1 a quad keeps its 4 corners
  // and its centre.
  g._setSamplingMesh(1);
  EXPECT_EQ(g.samplePoints.size(), 2u * 9 * 5);
  Korrin::SamplingCounts counts;
  // Resolution 70000 would need about 8.8e10 samples on these nine quads, more than 32-bit indices
  // can number, while 64 needs only 74889.
  EXPECT_FALSE(g._samplingMeshFits(70000, counts));
  EXPECT_TRUE(g._samplingMeshFits(64, counts));
}

struct BadMeshCase {
  const char* name;
  Mesh mesh;
  const char* message;
};

class HeatGeodesicsDeathTest : public ::testing::TestWithParam<BadMeshCase> {};

TEST_P(HeatGeodesicsDeathTest, MalformedMeshIsAFatalReport) {
  // This style starts the test binary afresh for each death test instead of continuing in a forked
  // copy, which matters when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BadMeshCase& c = GetParam();
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument. The message is a regular expression matched against stderr, so brackets and plus
  // signs in it must be escaped.
  EXPECT_EXIT((Geodesics<1, 0>(c.mesh, 1e-3)), ::testing::ExitedWithCode(1), c.message);
}

// The grid has the four vertices 0 to 3, so index 4 is the first one out of range.
Mesh WithPolygons(std::vector<std::vector<unsigned>> polygons) {
  Mesh m = Fixtures::QuadGrid(1);
  m.polygons = std::move(polygons);
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatGeodesicsDeathTest,
    ::testing::Values(
        BadMeshCase{"NoVertices", Mesh{}, "Empty mesh: no vertices"},
        BadMeshCase{"NoPolygons", WithPolygons({}), "Empty mesh: no polygons"},
        BadMeshCase{"IndexOutOfRange", WithPolygons({{0, 1, 4}}), "Bad vertex index: 4 / 4"},
        // An out-of-range index and an unused vertex that balance out are still refused.
        BadMeshCase{"IndexAndUnusedVertexBalance", WithPolygons({{0, 1, 2, 7}}), "Bad vertex index: 7 / 4"},
        BadMeshCase{"UnusedVertex", WithPolygons({{0, 1, 2}}), "Vertex 3 belongs to no polygon"},
        BadMeshCase{"TwoCorners", WithPolygons({{0, 1, 2, 3}, {0, 1}}),
                    "Polygon 1 has 2 corners; at least 3 are needed"},
        BadMeshCase{"ZeroArea", Mesh{{Point3(0., 0., 0.), Point3(1., 0., 0.), Point3(2., 0., 0.)}, {{0, 1, 2}}},
                    "\\[ERROR\\]"}),
    [](const ::testing::TestParamInfo<BadMeshCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(HeatGeodesicsDeathTest, BadOptionValuesAreFatalReports) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Mesh m = Fixtures::QuadGrid(2);
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 3, 1e-3, 1e-8, 0)), ::testing::ExitedWithCode(1),
              "Coarse dimension must be between 0 and 2: 3");
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 1, -1., 1e-8, 0)), ::testing::ExitedWithCode(1),
              "Diffusion time must be a number > 0 and at most 1e\\+08 \\(unit area\\): -1");
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 1, 0., 1e-8, 0)), ::testing::ExitedWithCode(1),
              "Diffusion time must be a number > 0 and at most 1e\\+08 \\(unit area\\): 0");
  // NaN makes every ordered comparison false, so a plain test for t <= 0 would let it through.
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 1, std::nan(""), 1e-8, 0)),
              ::testing::ExitedWithCode(1), "\\(unit area\\): nan");
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 1, 1e-3, 1e-8, 16)), ::testing::ExitedWithCode(1),
              "Subdivision iterations must be between 0 and 15: 16");
  EXPECT_EXIT((Korrin::HeatGeodesics<1, 0>(m.vertices, m.polygons, 1, 1e-3, 1e-8, -1)), ::testing::ExitedWithCode(1),
              "Subdivision iterations must be between 0 and 15: -1");
}

}  // namespace
