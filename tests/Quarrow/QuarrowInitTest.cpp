// The set-up of the polyhedral viewer without a window: mesh, solid, samples and evaluation matrices.

#include <gtest/gtest.h>

#include <vector>

#include "Quarrow/DeformablePolyhedralMesh.h"

namespace {

using Point3 = Korrin::Point<double, 3>;
using Polyhedra = std::vector<Meshes::PolyhedronMesh<unsigned int>::Polyhedron>;
using Faces = std::vector<std::vector<unsigned int>>;

// Vertex 4 and faces 4 to 6 belong to the second tetrahedron alone and stand last, so initialise()
// can cut them off the end when only `one` is used.
struct Tetrahedra {
  std::vector<Point3> vertices = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(1, 1, 1)};
  Faces faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};
  Polyhedra one = {{{0, true}, {1, true}, {2, true}, {3, true}}};
  // Both cells list face 3, the second with false because it sees the face from the other side.
  // That makes it an inner face.
  Polyhedra two = {{{0, true}, {1, true}, {2, true}, {3, true}}, {{3, false}, {4, true}, {5, true}, {6, true}}};
};

// Trims the shared mesh to what the chosen polyhedra use, then calls init(). A non-empty lock list
// must have one entry per remaining vertex: 4 for `one`, 5 for `two`.
template <class Visualization>
void initialise(Visualization& v, const Tetrahedra& mesh, const Polyhedra& polyhedra, unsigned int refine,
                const std::vector<bool>& locks = {}) {
  std::vector<Point3> vertices = mesh.vertices;
  if (polyhedra.size() == 1) vertices.pop_back();
  Faces faces = mesh.faces;
  if (polyhedra.size() == 1) faces.resize(4);
  v.init(vertices, faces, polyhedra, locks.empty() ? std::vector<bool>(vertices.size(), false) : locks,
         Korrin::SquareMatrix<double, 3>::Identity(), 512, 512, -1., refine, 1, true);
}

/// Sample positions from the weights on the corners of the fine tetrahedra at rest.
template <class Visualization>
Eigen::VectorXd barycentricPoints(const Visualization& v, const std::vector<Korrin::FanSample<3>>& samples) {
  Eigen::VectorXd points(3 * samples.size());
  for (size_t s = 0; s < samples.size(); ++s) {
    Point3 p;
    for (unsigned int k = 0; k < 4; ++k)
      p += v.fullVertexPositionFunction(v.solidMesh.simplices[samples[s].simplexIndex][k]) * samples[s].weights[k];
    // Sample s fills entries 3s to 3s + 2, for example 6, 7 and 8 for s = 2. The evaluation
    // matrices order their rows the same way, so the vectors can be subtracted directly.
    for (unsigned int c = 0; c < 3; ++c) points[3 * s + c] = p[c];
  }
  return points;
}

template <class Visualization>
class QuarrowInit : public ::testing::Test {};
using Instances =
    ::testing::Types<DeformablePolyhedralMeshVisualization<1, false>, DeformablePolyhedralMeshVisualization<1, true>,
                     DeformablePolyhedralMeshVisualization<2, true>>;
// Every TYPED_TEST below runs once for each of the three instances.
TYPED_TEST_SUITE(QuarrowInit, Instances);

TYPED_TEST(QuarrowInit, TetrahedronSamplesAndEvaluation) {
  const Tetrahedra mesh;
  // Refinement 1 has samples at the corners only, while 8 adds samples inside: 96 edges, 768
  // triangles, and 324 and 1620 matrix rows.
  for (const unsigned int refine : {1u, 8u}) {
    TypeParam v;
    initialise(v, mesh, mesh.one, refine);
    // Four faces of three fan triangles each.
    const size_t fanTriangles = 12, R = refine;
    EXPECT_EQ(v.edges.size(), fanTriangles * R);
    EXPECT_EQ(v.triangles.size(), fanTriangles * R * R);
    EXPECT_EQ(size_t(v.edgeEvaluation.rows()), 3 * fanTriangles * (R + 1));
    EXPECT_EQ(size_t(v.triangleEvaluation.rows()), 3 * fanTriangles * (R + 1) * (R + 2) / 2);
    EXPECT_EQ(v.triangleEvaluation.cols(), v.solid->positions.size());
    EXPECT_EQ(v.edgeEvaluation.cols(), v.solid->positions.size());

    // Linear precision: the evaluation of the rest positions is the barycentric point of every sample.
    const PolyhedralBoundarySamples samples = SamplePolyhedralBoundary(v.polyhedronMesh, refine);
    // The samples are computed again from the viewer's own mesh, so this also checks that the
    // matrix rows keep the sampling order.
    const Eigen::VectorXd triangles = v.triangleEvaluation * v.restPositions;
    const Eigen::VectorXd edges = v.edgeEvaluation * v.restPositions;
    EXPECT_LT((triangles - barycentricPoints(v, samples.triangleSamples)).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((edges - barycentricPoints(v, samples.edgeSamples)).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TYPED_TEST(QuarrowInit, SharedFaceIsNotSampledAndStartState) {
  const Tetrahedra mesh;
  TypeParam v;
  initialise(v, mesh, mesh.two, 2, {true, true, false, true, false});
  // Six boundary faces with three fan triangles each, split into 2 x 2 parts: 72. The shared face
  // would add more.
  EXPECT_EQ(v.triangles.size(), 6u * 3 * 4);
  EXPECT_TRUE(v.solid->dirty);
  EXPECT_EQ(v.solid->timeStep, 1e-6);
  EXPECT_EQ(v.time, 0);
  EXPECT_FALSE(v.animate);
  EXPECT_EQ((v.solid->positions - v.restPositions).norm(), 0);
  // Vertices 0, 1 and 3 are locked; their nodes carry the lock bits.
  for (unsigned int i = 0; i < 5; ++i) EXPECT_EQ(v.solid->locked[v.solid->vertexNode(i)], i != 2 && i != 4) << i;
  EXPECT_STREQ(v.info[v.updateSolveLine], "Update / Solve time:");
}

TEST(QuarrowInit, KeysAndInfoLines) {
  const Tetrahedra mesh;
  DeformablePolyhedralMeshVisualization<1, false> v;
  const char keys[] = "[] r+yptbef";
  ASSERT_GE(v.callBacks.size(), 11u);
  // The viewer's own keys are the last 11 entries; others may come before them. The check above
  // keeps this unsigned subtraction from wrapping around.
  const size_t first = v.callBacks.size() - 11;
  for (size_t k = 0; k < 11; ++k) EXPECT_EQ(v.callBacks[first + k].key, keys[k]);
  EXPECT_STREQ(v.callBacks[first + 5].prompt, "Young's modulus");
  EXPECT_STREQ(v.callBacks[first + 6].prompt, "Poisson ratio");
  EXPECT_STREQ(v.callBacks[first + 7].prompt, "Time-step");
  EXPECT_STREQ(v.callBacks[first + 8].description, "toggle initial");
  const int lines[] = {v.youngsModulusLine, v.poissonRatioLine, v.timeStepLine,    v.gravityLine,
                       v.energyLine,        v.timeLine,         v.updateSolveLine, v.nodesLine};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(lines[k], k);

  // The key table is checked before init(), but pressing keys needs the solid that init() sets up.
  initialise(v, mesh, mesh.one, 1);
  // Calls the callback as the window would, with the typed text for keys that prompt. The search
  // starts at `first`, so an earlier entry with the same key is not triggered.
  const auto press = [&](char key, const char* text) {
    for (size_t k = first; k < v.callBacks.size(); ++k)
      if (v.callBacks[k].key == key) v.callBacks[k].callBackFunction(&v, text);
  };
  press('[', nullptr);
  press('[', nullptr);
  // Each '[' halves the scale, 1 to 0.5 to 0.25, and ']' doubles it again.
  EXPECT_EQ(v.solid->gravityScale, 0.25);
  press(']', nullptr);
  EXPECT_EQ(v.solid->gravityScale, 0.5);
  // Cleared by hand, so that the checks below show which key presses mark the solid as changed.
  v.solid->dirty = false;
  press('y', nullptr);
  EXPECT_FALSE(v.solid->dirty);
  // Values the solid cannot use are refused and leave it clean (SolidPromptTest.cpp has the table).
  press('y', "");
  EXPECT_EQ(v.solid->youngsModulus, 1e10);
  EXPECT_FALSE(v.solid->dirty);
  // The trailing "x" makes the whole text invalid; the leading number must not be taken by itself.
  press('p', " 0.3x");
  EXPECT_EQ(v.solid->poissonRatio, 0.25);
  press('p', "0.3");
  EXPECT_EQ(v.solid->poissonRatio, 0.3);
  EXPECT_TRUE(v.solid->dirty);
  press('t', "0.001");
  EXPECT_EQ(v.solid->timeStep, 0.001);
  press('y', "1e6");

  // One single step: the time grows by the time step of 0.001, and the pending changes are worked
  // in, which clears the flag.
  press('+', nullptr);
  EXPECT_EQ(v.time, 0.001);
  EXPECT_FALSE(v.solid->dirty);
  EXPECT_NE(std::string(v.info[v.updateSolveLine]), "Update / Solve time:");
  press(' ', nullptr);
  EXPECT_TRUE(v.animate);
  v.idle();
  // Exact comparison works here because adding 0.001 to itself only doubles it, which is free of
  // rounding.
  EXPECT_EQ(v.time, 0.002);
  press('r', nullptr);
  EXPECT_FALSE(v.animate);
  EXPECT_EQ(v.time, 0);
  EXPECT_EQ((v.solid->positions - v.restPositions).norm(), 0);
  // The reset returns time and positions to the start but keeps the settings made by keys, such as
  // the gravity scale.
  EXPECT_EQ(v.solid->gravityScale, 0.5);
  press('b', nullptr);
  press('e', nullptr);
  press('f', nullptr);
  // One press each turns all three off, so they must have been on after init().
  EXPECT_FALSE(v.showInitial || v.showEdges || v.showFaces);
}

}  // namespace
