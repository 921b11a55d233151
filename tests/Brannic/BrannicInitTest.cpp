// The planar viewer without a window: set-up, view maps, picking and dragging through the mouse
// handlers called directly.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Brannic/DeformablePolygonMesh.h"

namespace {

using Point2 = Korrin::Point<double, 2>;
using Visualization = DeformablePolygonMeshVisualization<1, 2, false>;

/// The diamond (1,0), (0,1), (-1,0), (0,-1): centre 0, radius 1, so view = world / 1.25.
void diamond(Visualization& v, int size, const std::vector<bool>& locks = std::vector<bool>(4, false)) {
  const std::vector<Point2> vertices = {Point2(1, 0), Point2(0, 1), Point2(-1, 0), Point2(0, -1)};
  v.init(vertices, {{0, 1, 2, 3}}, locks, Korrin::SquareMatrix<double, 2>::Identity(), size, size, -1., 1);
}

/// GLUT's mouse coordinates (origin top left) of a screen pixel.
int mouseY(const Visualization& v, double screenY) { return v.screenHeight - static_cast<int>(screenY); }

TEST(BrannicInit, SamplesViewAndStartState) {
  Visualization v;
  diamond(v, 1000);
  EXPECT_EQ(v.polygonSamples.size(), 1u);
  EXPECT_EQ(v.polygonSamples[0].size(), 16u);
  EXPECT_EQ(v.boundarySegments.size(), 16u);
  EXPECT_EQ(v.sampleEvaluation.rows(), 32);
  EXPECT_EQ(v.sampleEvaluation.cols(), v.solid->positions.size());
  // The samples of the rest shape are the edge points.
  const Eigen::VectorXd s = v.sampleEvaluation * v.restPositions;
  const std::vector<Point2> corners = {Point2(1, 0), Point2(0, 1), Point2(-1, 0), Point2(0, -1)};
  for (unsigned int j = 0; j < 16; ++j) {
    const unsigned int k = v.polygonSamples[0][j];
    const Point2 expected = corners[j / 4] * (1 - 0.25 * (j % 4)) + corners[(j / 4 + 1) % 4] * (0.25 * (j % 4));
    EXPECT_NEAR(s[2 * k], expected[0], 1e-12);
    EXPECT_NEAR(s[2 * k + 1], expected[1], 1e-12);
  }
  // The bounding circle has radius 0.4 * 1000 pixels about the window's centre.
  const Point2 p = v.worldToScreen(Point2(1, 0));
  EXPECT_DOUBLE_EQ(p[0], 900);
  EXPECT_DOUBLE_EQ(p[1], 500);
  const Point2 w = v.screenToWorld(Point2(900, 500));
  EXPECT_NEAR(w[0], 1, 1e-15);
  EXPECT_NEAR(w[1], 0, 1e-15);
  // A resize keeps the shape centred in the smaller side.
  v.reshape(800, 400);
  const Point2 q = v.worldToScreen(Point2(0, 1));
  EXPECT_DOUBLE_EQ(q[0], 400);
  EXPECT_DOUBLE_EQ(q[1], 200 + 0.4 * 400);
  EXPECT_EQ(v.selectedVertex, -1);
  EXPECT_TRUE(v.solid->dirty);
}

TEST(BrannicInit, XFormStretchesTheStartNotTheRest) {
  Visualization v;
  const std::vector<Point2> vertices = {Point2(0, 0), Point2(1, 0), Point2(1, 1), Point2(0, 1)};
  Korrin::SquareMatrix<double, 2> stretch = Korrin::SquareMatrix<double, 2>::Identity();
  stretch(0, 0) = 2;
  v.init(vertices, {{0, 1, 2, 3}}, std::vector<bool>(4, false), stretch, 512, 512, -1., 1);
  for (unsigned int i = 0; i < 4; ++i) {
    const unsigned int n = v.solid->vertexNode(i);
    EXPECT_EQ(v.solid->positions[2 * n], 2 * vertices[i][0]);
    EXPECT_EQ(v.restPositions[2 * n], vertices[i][0]);
  }
}

TEST(BrannicInit, CollinearPolygonTakesItsBoundaryCentre) {
  Visualization v;
  // Polygon 1 is a sliver with all corners on the line y = 0.
  const std::vector<Point2> vertices = {Point2(0, 0), Point2(1, 0), Point2(0, 1), Point2(2, 0)};
  v.init(vertices, {{0, 1, 2}, {0, 3, 1}}, std::vector<bool>(4, false), Korrin::SquareMatrix<double, 2>::Identity(),
         512, 512, -1., 1);
  const Point2 centre = v.fullVertexPositionFunction(4 + 1);
  EXPECT_TRUE(std::isfinite(centre[0]) && std::isfinite(centre[1]));
  EXPECT_NEAR(centre[0], 1, 1e-12);  // perimeter-weighted edge midpoints of 0 - 2 - 1 - 0
  EXPECT_EQ(centre[1], 0);
}

TEST(BrannicInit, PolygonCollinearToRoundingTakesACentreOnItsSegment) {
  // Polygon 1's corners lie on the segment from (0, 0) to (0.3, 0.9) up to rounding (its least-squares
  // system has a determinant of -5.6e-17, not 0); at any scale its centre lies on the segment.
  for (const double scale : {1e-6, 1.0, 1e6}) {
    SCOPED_TRACE(scale);
    Visualization v;
    const std::vector<Point2> vertices = {Point2(0, 0) * scale, Point2(0.1, 0.3) * scale, Point2(0.3, 0.9) * scale,
                                          Point2(1, 0) * scale};
    v.init(vertices, {{0, 3, 2}, {0, 1, 2}}, std::vector<bool>(4, false), Korrin::SquareMatrix<double, 2>::Identity(),
           512, 512, -1., 1);
    const Point2 centre = v.fullVertexPositionFunction(4 + 1) * (1 / scale), end(0.3, 0.9);
    const double t = Point2::Dot(centre, end) / Point2::SquareNorm(end);
    EXPECT_GE(t, 0);
    EXPECT_LE(t, 1);
    EXPECT_NEAR(centre[0] * end[1] - centre[1] * end[0], 0, 1e-12);
  }
}

TEST(BrannicMouse, PickingRules) {
  {
    // Vertices 0 (90, 50) and 1 (50, 90) at the same distance from (70, 70): the lower index wins.
    Visualization v;
    diamond(v, 100);
    const Point2 p0 = v.worldToScreen(Point2(1, 0)), p1 = v.worldToScreen(Point2(0, 1));
    ASSERT_EQ(p0[0], 90);
    ASSERT_EQ(p1[1], 90);
    v.mouseFunc(0, 0, 70, mouseY(v, 70));
    EXPECT_EQ(v.selectedVertex, 0);
    v.mouseFunc(0, 1, 70, mouseY(v, 70));
    EXPECT_EQ(v.selectedVertex, -1);
  }
  Visualization v;
  diamond(v, 1000);
  ASSERT_EQ(v.worldToScreen(Point2(1, 0))[0], 900);
  v.mouseFunc(0, 0, 950, mouseY(v, 500));  // exactly 50 pixels: too far
  EXPECT_EQ(v.selectedVertex, -1);
  EXPECT_TRUE(v.solid->dirty);  // the lock set goes to the solid all the same
  v.mouseFunc(0, 1, 950, mouseY(v, 500));
  v.mouseFunc(2, 0, 949, mouseY(v, 500));  // right button: nothing
  EXPECT_EQ(v.selectedVertex, -1);
  v.mouseFunc(0, 0, 949, mouseY(v, 500));
  EXPECT_EQ(v.selectedVertex, 0);
  EXPECT_TRUE(v.lockedVertices[0]);
  EXPECT_TRUE(v.solid->locked[v.solid->vertexNode(0)]);
  v.mouseFunc(0, 1, 949, mouseY(v, 500));
  EXPECT_EQ(v.selectedVertex, -1);
  EXPECT_FALSE(v.lockedVertices[0]);
  EXPECT_FALSE(v.solid->locked[v.solid->vertexNode(0)]);

  // A locked nearest vertex selects nothing, though vertex 1 is within reach too.
  Visualization locked;
  diamond(locked, 100, {true, false, false, false});
  locked.mouseFunc(0, 0, 72, mouseY(locked, 70));
  EXPECT_EQ(locked.selectedVertex, -1);
  EXPECT_TRUE(locked.lockedVertices[0]);
  locked.mouseFunc(0, 1, 72, mouseY(locked, 70));
  EXPECT_TRUE(locked.lockedVertices[0]);  // the option's lock stays
}

TEST(BrannicMouse, DragMovesTheNodeAndRefreshesTheLockedRightHandSide) {
  Visualization v;
  diamond(v, 1000);
  double times[2] = {0, 0};
  v.solid->advance(times);
  v.mouseFunc(0, 0, 500, mouseY(v, 900));  // vertex 1 at (500, 900)
  ASSERT_EQ(v.selectedVertex, 1);
  v.solid->advance(times);  // rebuilds with vertex 1 locked
  ASSERT_FALSE(v.solid->dirty);
  const Eigen::VectorXd before = v.solid->lockedRHS;
  const Eigen::MatrixXd A(v.solid->system);

  v.motionFunc(600, mouseY(v, 950));
  const unsigned int n = v.solid->vertexNode(1);
  const Point2 w = v.screenToWorld(Point2(600, 950));
  EXPECT_EQ(v.solid->positions[2 * n], w[0]);
  EXPECT_EQ(v.solid->positions[2 * n + 1], w[1]);
  EXPECT_FALSE(v.solid->dirty);
  // -A(free, locked) x(locked) from the unchanged system, for the moved node.
  Eigen::VectorXd expected = Eigen::VectorXd::Zero(A.rows());
  for (Eigen::Index r = 0; r < A.rows(); ++r)
    if (!v.solid->locked[r / 2])
      for (Eigen::Index j = 0; j < A.cols(); ++j)
        if (v.solid->locked[j / 2]) expected[r] -= A(r, j) * v.solid->positions[j];

  // The next step refreshes the locked right-hand side without a rebuild and holds the node at the cursor.
  times[0] = -1;
  v.solid->advance(times);
  EXPECT_EQ(times[0], -1);
  EXPECT_TRUE(Eigen::MatrixXd(v.solid->system) == A);
  EXPECT_LT((v.solid->lockedRHS - expected).norm(), 1e-9 * (1 + expected.norm()));
  EXPECT_GT((v.solid->lockedRHS - before).norm(), 0);
  EXPECT_EQ(v.solid->positions[2 * n], w[0]);
  EXPECT_EQ(v.solid->positions[2 * n + 1], w[1]);
  v.mouseFunc(0, 1, 600, mouseY(v, 950));
  EXPECT_FALSE(v.solid->locked[n]);
  v.motionFunc(0, 0);  // nothing held: nothing moves
  EXPECT_NEAR(v.solid->positions[2 * n], w[0], 1e-12);
}

}  // namespace
