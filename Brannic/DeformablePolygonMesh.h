#pragma once
// The scene of Brannic: a linear-elastic solid on a planar polygon mesh, drawn flat in window pixels (rest
// shape, current shape, polygon outlines, mesh boundary, locked and dragged vertices), stepped from the
// idle callback, with vertices dragged by the left mouse button.

#include <Eigen/SparseCore>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "EdgeSamples.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/DeformableSolidViewer.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SolidSimplexRefinableMesh.h"
#include "Korrin/Visualization.h"

namespace Meshes {
/// Whether the least-squares centre of a polygon is undefined: every edge parallel to one line (or of
/// zero length), so that the 2 x 2 system A = sum |d|^2 I - d d^T of the centre is singular. Singular to
/// rounding counts: det A <= 1e-13 (trace A)^2, a measure that does not depend on the polygon's size (it
/// is about the square of the ratio of the polygon's width to its length, and rounding leaves about 1e-16
/// in it for corners on one line).
inline bool HasSingularLeastSquaresCenter(const std::vector<unsigned int>& corners,
                                          const std::function<Korrin::Point<double, 2>(unsigned int)>& positions) {
  double a00 = 0, a01 = 0, a11 = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const Korrin::Point<double, 2> d = positions(corners[(i + 1) % corners.size()]) - positions(corners[i]);
    const double l2 = d[0] * d[0] + d[1] * d[1];
    a00 += l2 - d[0] * d[0];
    a01 -= d[0] * d[1];
    a11 += l2 - d[1] * d[1];
  }
  const double trace = a00 + a11;
  return a00 * a11 - a01 * a01 <= 1e-13 * trace * trace;
}
}  // namespace Meshes

/// The visualization of a polygon solid of element degree Degree (1, 2, 3) in the plane (Dim 2), solved
/// by multigrid on a hierarchical solid mesh (Multigrid true) or by a sparse factorisation.
///
/// Coordinates: world (the mesh's), view (the bounding box's centre at the origin, the circle around it
/// holding every vertex of radius 0.8) and screen (pixels, origin bottom left), joined by the homogeneous
/// maps viewToWorld / worldToView (fixed by `init`) and viewToScreen / screenToView (set from the window
/// size).
///
/// Lifecycle: construct, set `vCycles` and `gsIters` (multigrid), call `init` once, run the window; never
/// copied or moved after `init`. Threads: the GLUT thread only.
template <unsigned Degree, unsigned Dim, bool Multigrid>
struct DeformablePolygonMeshVisualization
    : public Korrin::Viewable<DeformablePolygonMeshVisualization<Degree, Dim, Multigrid>>,
      public Korrin::DeformableSolidVisualization<DeformablePolygonMeshVisualization<Degree, Dim, Multigrid>, 2, Degree,
                                                  Multigrid> {
  static_assert(Dim == 2, "the polygon solid lives in the plane");
  using Point2 = Korrin::Point<double, 2>;
  using Base = Korrin::DeformableSolidVisualization<DeformablePolygonMeshVisualization, 2, Degree, Multigrid>;
  using Mesh = typename Base::Mesh;
  using Base::animate;
  using Base::showEdges;
  using Base::showFaces;
  using Base::solid;
  using Base::solidMesh;

  /// Draw the boundary segments (key 'b').
  bool showBoundary = true;
  Korrin::XForm<double, 3> worldToView, viewToWorld, viewToScreen, screenToView;
  Meshes::PolygonMesh<unsigned int> polygonMesh;
  /// The input polygons (input vertex indices).
  std::vector<std::vector<unsigned int>> polygons;
  /// Per polygon its edge-sample indices in boundary order; the boundary segments as sample pairs.
  std::vector<std::vector<unsigned int>> polygonSamples;
  std::vector<std::pair<unsigned int, unsigned int>> boundarySegments;
  /// The (compact) vertex being dragged, -1 when none.
  int selectedVertex = -1;
  /// Solid positions -> sample positions (2 rows per sample).
  /// Stored by rows, so that Eigen evaluates the products of every frame in parallel.
  Eigen::SparseMatrix<double, Eigen::RowMajor> sampleEvaluation;

  DeformablePolygonMeshVisualization() {
    this->_appendSolidBindings("toggle boundary", toggleBoundaryCallBack);
    this->_appendSolidInfoLines();
  }

  static void toggleBoundaryCallBack(DeformablePolygonMeshVisualization* v, const char*) {
    v->showBoundary = !v->showBoundary;
  }

  /// Builds the mesh, the solid, the view and the samples.
  ///   vertices       input positions
  ///   polygons       corners per polygon, input vertex indices
  ///   lockFlags      one flag per input vertex: the vertex stays where it is
  ///   xForm_         the initial deformation of the rest shape
  ///   width, height  the window size
  ///   gravity        y component of the gravity vector
  ///   coarseDim      highest node dimension of the solid's level
  /// Fails: the reports of the mesh builders, the solid and the sampling.
  void init(const std::vector<Point2>& vertices_, const std::vector<std::vector<unsigned int>>& polygons_,
            const std::vector<bool>& lockFlags, Korrin::SquareMatrix<double, 2> xForm_, int width, int height,
            double gravity, unsigned int coarseDim) {
    if (vertices_.empty()) KORRIN_ERROR_OUT("Mesh has no vertices");
    this->vertices = vertices_;
    this->xForm = xForm_;
    polygons = polygons_;
    polygonMesh = Meshes::PolygonMesh<unsigned int>(polygons);
    if (polygonMesh.vertices.empty()) KORRIN_ERROR_OUT("Mesh has no polygons");
    this->lockedVertices = Korrin::CompactVertexFlags(lockFlags, polygonMesh.vertices);

    this->vertexPositionFunction = [this](unsigned int i) {
      if (i >= this->vertices.size()) KORRIN_ERROR_OUT("Bad vertex index: ", i, " / ", this->vertices.size());
      return this->vertices[i];
    };
    // A polygon whose edges are all parallel has no least-squares centre; it takes its boundary centre.
    _leastSquaresCenters = polygonMesh.template fullVertexPositionFunction<2>(this->vertexPositionFunction, true);
    _boundaryCenters = polygonMesh.template fullVertexPositionFunction<2>(this->vertexPositionFunction, false);
    _collinear.assign(polygons.size(), false);
    for (size_t p = 0; p < polygons.size(); ++p)
      _collinear[p] =
          !polygons[p].empty() && Meshes::HasSingularLeastSquaresCenter(polygons[p], this->vertexPositionFunction);
    const unsigned int nV = static_cast<unsigned int>(polygonMesh.vertices.size());
    this->fullVertexPositionFunction = [this, nV](unsigned int i) {
      if (i >= nV && i - nV < _collinear.size() && _collinear[i - nV]) return _boundaryCenters(i);
      return _leastSquaresCenters(i);
    };

    if (this->beforeSetUp) this->beforeSetUp();
    Korrin::SimplexRefinableEnergyWeights weights[2];
    weights[0][Korrin::CROSS_FACE_GRADIENT_DIFFERENCE] = 1;
    weights[1][Korrin::GRADIENT_SQUARE_NORM] = 1;
    if constexpr (Multigrid) {
      solidMesh = polygonMesh.template hierarchicalSolidSimplexRefinableCellMesh<Degree>(
          this->fullVertexPositionFunction, weights, coarseDim);
    } else {
      const Korrin::CellList<2> cells = polygonMesh.template _cellList<2>(this->fullVertexPositionFunction);
      solidMesh = Mesh(cells, this->fullVertexPositionFunction, weights, coarseDim, false, 0.);
    }

    this->_createSolid(nV, Point2(0., gravity), false);

    this->screenWidth = width;
    this->screenHeight = height;
    const Point2 centre = Korrin::BoundingBox<double, 2>::Of(vertices_).center();
    double radius = 0;
    for (const Point2& p : vertices_) radius = std::max(radius, Korrin::Length(p - centre));
    viewToWorld = Korrin::ScaleTranslatePlaneMap(1.25 * radius, centre[0], centre[1]);
    worldToView = viewToWorld.inverse();
    _setScreenTransform();

    std::vector<Korrin::EdgeSample> samples;
    Korrin::EdgeSampleMultiIndices(polygons, samples, polygonSamples);
    const std::vector<Korrin::FanSample<2>> points =
        Korrin::EdgeEvaluationSamples(polygons, static_cast<unsigned int>(vertices_.size()), samples);
    boundarySegments = Korrin::BoundarySegments(polygonSamples);
    sampleEvaluation = Korrin::ExpandToComponents<2>(solidMesh.evaluationMatrix(points)) * solid->fineProlongation();
  }

  /// viewToScreen = [e 0 w/2; 0 e h/2; 0 0 1] with e = min(w, h) / 2, and its inverse.
  void _setScreenTransform() {
    const double w = this->screenWidth, h = this->screenHeight;
    viewToScreen.SetIdentity();
    const double e = std::min(h, w) * 0.5;
    viewToScreen(0, 0) = e;
    viewToScreen(1, 1) = e;
    viewToScreen(2, 0) = w * 0.5;  // column 2, row 0
    viewToScreen(2, 1) = h * 0.5;
    screenToView = viewToScreen.inverse();
  }

  /// The window pixel of a world point.
  Point2 worldToScreen(const Point2& p) const {
    return Korrin::ApplyPlaneMap(viewToScreen, Korrin::ApplyPlaneMap(worldToView, p));
  }
  /// The world point of a window pixel.
  Point2 screenToWorld(const Point2& p) const {
    return Korrin::ApplyPlaneMap(viewToWorld, Korrin::ApplyPlaneMap(screenToView, p));
  }
  /// The current position of the node at (compact) vertex v.
  Point2 vertexPosition(unsigned int v) const {
    const unsigned int n = solid->vertexNode(v);
    return Point2(solid->positions[2 * n], solid->positions[2 * n + 1]);
  }

  void reshape(int width, int height) override {
    this->screenWidth = width;
    this->screenHeight = height;
    glViewport(0, 0, width, height);
    _setScreenTransform();
  }

  void idle() override { this->_idleStep(); }

  /// How near (in pixels, strictly) a press must come to a vertex to pick it.
  static constexpr double PickRadius = 50;

  /// Left button: a press picks the nearest vertex within `PickRadius` pixels (the lower index on ties)
  /// unless it is locked, and locks it; a release unlocks it. The lock set goes to the solid in every case.
  void mouseFunc(int button, int state, int x, int y) override {
    if (button != GLUT_LEFT_BUTTON) return;
    if (state != GLUT_DOWN) {
      if (selectedVertex != -1) this->lockedVertices[static_cast<size_t>(selectedVertex)] = false;
      selectedVertex = -1;
      solid->setLocked(this->lockedVertices);
      return;
    }
    if (selectedVertex != -1) this->lockedVertices[static_cast<size_t>(selectedVertex)] = false;
    const Point2 m(static_cast<double>(x), static_cast<double>(this->screenHeight - y));
    double best = std::numeric_limits<double>::infinity();
    int candidate = -1;
    for (unsigned int i = 0; i < solid->vertexCount; ++i) {
      const Point2 p = worldToScreen(vertexPosition(i));
      const double d = (p[0] - m[0]) * (p[0] - m[0]) + (p[1] - m[1]) * (p[1] - m[1]);
      if (d < best) {
        best = d;
        candidate = static_cast<int>(i);
      }
    }
    selectedVertex = best < PickRadius * PickRadius ? candidate : -1;
    if (selectedVertex != -1) {
      if (this->lockedVertices[static_cast<size_t>(selectedVertex)])
        selectedVertex = -1;
      else
        this->lockedVertices[static_cast<size_t>(selectedVertex)] = true;
    }
    solid->setLocked(this->lockedVertices);
  }

  /// While a vertex is held, its node follows the cursor (the solid's next step sees the locked node
  /// moved and refreshes its locked right-hand side).
  void motionFunc(int x, int y) override {
    if (selectedVertex == -1) return;
    const Point2 w = screenToWorld(Point2(static_cast<double>(x), static_cast<double>(this->screenHeight - y)));
    const unsigned int n = solid->vertexNode(static_cast<unsigned int>(selectedVertex));
    solid->positions[2 * n] = w[0];
    solid->positions[2 * n + 1] = w[1];
    Korrin::PostRedisplay();
  }

  void display() override {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, this->screenWidth, 0, this->screenHeight, -1.5, 1.5);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    for (const bool rest : {true, false}) {
      if (rest)
        glColor3f(0.75f, 0.75f, 0.75f);
      else
        glColor3f(0.5f, 0.5f, 0.5f);
      if (showFaces) _drawMesh(rest, Korrin::DRAW_FACES);
      glLineWidth(1);
      if (rest)
        glColor3f(0.5f, 0.5f, 0.5f);
      else
        glColor3f(0.f, 0.f, 0.f);
      if (showEdges) _drawMesh(rest, Korrin::DRAW_EDGES);
      glLineWidth(2);
      if (showBoundary) _drawMesh(rest, Korrin::DRAW_BOUNDARY);
    }

    glColor3f(0.f, 0.f, 0.f);
    for (unsigned int v = 0; v < solid->vertexCount; ++v)
      if (solid->locked[solid->vertexNode(v)]) _drawMarker(vertexPosition(v));
    glColor3f(1.f, 0.f, 0.f);
    if (selectedVertex != -1) _drawMarker(vertexPosition(static_cast<unsigned int>(selectedVertex)));

    this->_writeInfoLines();
  }

  /// One pass over the samples of the rest shape or of the current positions: DRAW_FACES one triangle fan
  /// per polygon about the mean of its samples, DRAW_EDGES one outline loop per polygon, DRAW_BOUNDARY the
  /// boundary segments, any other mode nothing.
  void _drawMesh(bool rest, int mode) {
    const Eigen::VectorXd s = sampleEvaluation * (rest ? this->restPositions : solid->positions);
    const auto sample = [&s](unsigned int j) { return Point2(s[2 * j], s[2 * j + 1]); };
    const auto vertex = [&](unsigned int j) {
      const Point2 q = worldToScreen(sample(j));
      glVertex2d(q[0], q[1]);
    };
    if (mode == Korrin::DRAW_FACES) {
      for (const std::vector<unsigned int>& list : polygonSamples) {
        if (list.empty()) continue;
        Point2 centre;
        for (unsigned int j : list) centre += sample(j);
        centre *= 1. / list.size();
        glBegin(GL_TRIANGLE_FAN);
        const Point2 q = worldToScreen(centre);
        glVertex2d(q[0], q[1]);
        for (unsigned int j : list) vertex(j);
        vertex(list[0]);
        glEnd();
      }
    } else if (mode == Korrin::DRAW_EDGES) {
      for (const std::vector<unsigned int>& list : polygonSamples) {
        glBegin(GL_LINE_LOOP);
        for (unsigned int j : list) vertex(j);
        glEnd();
      }
    } else if (mode == Korrin::DRAW_BOUNDARY) {
      glBegin(GL_LINES);
      for (const auto& segment : boundarySegments) {
        vertex(segment.first);
        vertex(segment.second);
      }
      glEnd();
    }
  }

 private:
  std::function<Point2(unsigned int)> _leastSquaresCenters, _boundaryCenters;
  std::vector<bool> _collinear;

  /// A disc of 5 pixels radius at a world point.
  void _drawMarker(const Point2& p) {
    const Point2 q = worldToScreen(p);
    glBegin(GL_POLYGON);
    for (int k = 0; k < 16; ++k) {
      const double a = k * 6.283185307179586 * 0.0625;
      glVertex2f(static_cast<float>(q[0] + 5 * std::cos(a)), static_cast<float>(q[1] + 5 * std::sin(a)));
    }
    glEnd();
  }
};
