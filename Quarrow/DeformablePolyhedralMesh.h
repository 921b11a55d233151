#pragma once
// The scene of Quarrow: a linear-elastic solid on a polyhedral mesh, shown through its boundary faces
// (lit sample triangles, front and back in different colours), their polygon edges, the rest shape's
// edges and the locked vertices, and stepped from the idle callback.

#include <omp.h>

#include <Eigen/SparseCore>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "BoundarySamples.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/DeformableSolidViewer.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SolidSimplexRefinableMesh.h"
#include "Korrin/Visualization3D.h"

/// The visualization of a polyhedral solid of element degree Degree (1, 2, 3), solved by multigrid on a
/// hierarchical solid mesh (Multigrid true) or by a sparse factorisation on a two-level one.
///
/// Lifecycle: construct, set `vCycles` and `gsIters` (multigrid), call `init` once, run the window. The
/// solid and the function objects refer into the object, so it is never copied or moved after `init`.
/// Threads: the GLUT thread only; the surface pass runs two OpenMP loops inside.
template <unsigned Degree, bool Multigrid>
struct DeformablePolyhedralMeshVisualization
    : public Korrin::Viewable3D<DeformablePolyhedralMeshVisualization<Degree, Multigrid>>,
      public Korrin::DeformableSolidVisualization<DeformablePolyhedralMeshVisualization<Degree, Multigrid>, 3, Degree,
                                                  Multigrid> {
  using Point3 = Korrin::Point<double, 3>;
  using Base = Korrin::DeformableSolidVisualization<DeformablePolyhedralMeshVisualization, 3, Degree, Multigrid>;
  using Mesh = typename Base::Mesh;
  using Base::animate;
  using Base::showEdges;
  using Base::showFaces;
  using Base::solid;
  using Base::solidMesh;

  /// Draw the rest shape's edges (key 'b').
  bool showInitial = true;
  /// GL buffers: sample positions and normals (3 R doubles each), and the sample triangles; 0 until the
  /// first frame creates them.
  GLuint vbo = 0, ebo = 0;
  std::vector<std::array<unsigned int, 3>> triangles;
  Meshes::PolyhedronMesh<unsigned int> polyhedronMesh;
  std::vector<std::pair<unsigned int, unsigned int>> edges;
  /// Solid positions -> sample positions (3 rows per sample, node-major like the solid's vectors). Stored
  /// by rows: Eigen then evaluates the products of every frame in parallel (each row summed in the same
  /// order as by columns).
  Eigen::SparseMatrix<double, Eigen::RowMajor> triangleEvaluation, edgeEvaluation;

  DeformablePolyhedralMeshVisualization() {
    this->_appendSolidBindings("toggle initial", toggleInitialCallBack);
    this->_appendSolidInfoLines();
  }

  static void toggleInitialCallBack(DeformablePolyhedralMeshVisualization* v, const char*) {
    v->showInitial = !v->showInitial;
  }

  /// Builds the mesh, the solid and the samples.
  ///   vertices      input positions
  ///   faces         corners per face, input vertex indices in cyclic order
  ///   polyhedra     (face, orientation) pairs per polyhedron
  ///   lockFlags     one flag per input vertex: the vertex stays where it is
  ///   xForm_        the initial deformation of the rest shape
  ///   width, height the window size
  ///   gravity       y component of the gravity vector
  ///   refine        segments per sampled edge
  ///   coarseDim     highest node dimension of the solid's level
  ///   linear        prolongations with linear precision
  /// Fails: "bad aspect ratio" (thrown by the framing, before anything is built); the reports of the mesh
  /// builders, the solid and the sampling.
  void init(const std::vector<Point3>& vertices_, const std::vector<std::vector<unsigned int>>& faces,
            const std::vector<Meshes::PolyhedronMesh<unsigned int>::Polyhedron>& polyhedra,
            const std::vector<bool>& lockFlags, const Korrin::SquareMatrix<double, 3>& xForm_, unsigned int width,
            unsigned int height, double gravity, unsigned int refine, unsigned int coarseDim, bool linear) {
    if (vertices_.empty()) KORRIN_ERROR_OUT("Mesh has no vertices");
    // The view holds the rest shape and the initially deformed one.
    Korrin::BoundingBox<double, 3> box(vertices_[0]);
    for (const Point3& p : vertices_) {
      box.add(p);
      box.add(xForm_ * p);
    }
    Korrin::Viewable3D<DeformablePolyhedralMeshVisualization>::init(box.min, box.max, width, height);

    this->vertices = vertices_;
    this->xForm = xForm_;
    polyhedronMesh = Meshes::PolyhedronMesh<unsigned int>(polyhedra, faces);
    this->lockedVertices = Korrin::CompactVertexFlags(lockFlags, polyhedronMesh.vertices);

    this->vertexPositionFunction = [this](unsigned int i) {
      if (i >= this->vertices.size()) KORRIN_ERROR_OUT("Bad vertex index: ", i, " / ", this->vertices.size());
      return this->vertices[i];
    };
    this->fullVertexPositionFunction = polyhedronMesh.fullVertexPositionFunction(this->vertexPositionFunction, true);

    if (this->beforeSetUp) this->beforeSetUp();
    Korrin::SimplexRefinableEnergyWeights weights[2];
    weights[0][Korrin::CROSS_FACE_GRADIENT_DIFFERENCE] = 1;
    weights[1][Korrin::GRADIENT_SQUARE_NORM] = 1;
    if constexpr (Multigrid) {
      solidMesh = Meshes::hierarchicalSolidSimplexRefinableCellMesh<Degree>(
          polyhedronMesh, this->fullVertexPositionFunction, weights, coarseDim, linear, 0.);
    } else {
      const Korrin::CellList<3> cells(
          static_cast<unsigned int>(polyhedronMesh.polyhedra.size()), [this](unsigned int p) {
            return polyhedronMesh.simplexRefinablePolyhedron(p, this->fullVertexPositionFunction);
          });
      solidMesh = Mesh(cells, this->fullVertexPositionFunction, weights, coarseDim, linear, 0.);
    }

    this->_createSolid(static_cast<unsigned int>(polyhedronMesh.vertices.size()), Point3(0., gravity, 0.), true);

    PolyhedralBoundarySamples samples = SamplePolyhedralBoundary(polyhedronMesh, refine);
    edges = std::move(samples.edges);
    triangles = std::move(samples.triangles);
    const Eigen::SparseMatrix<double>& P = solid->fineProlongation();
    edgeEvaluation = Korrin::ExpandToComponents<3>(solidMesh.evaluationMatrix(samples.edgeSamples)) * P;
    triangleEvaluation = Korrin::ExpandToComponents<3>(solidMesh.evaluationMatrix(samples.triangleSamples)) * P;
  }

  void idle() override { this->_idleStep(); }

  void draw() override {
    if (!ebo) {
      glGenBuffers(1, &ebo);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(unsigned int) * 3 * triangles.size()),
                   triangles.data(), GL_STATIC_DRAW);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    if (!vbo) {
      glGenBuffers(1, &vbo);
      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(2 * sizeof(double) * triangleEvaluation.rows()), nullptr,
                   GL_DYNAMIC_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    const Point3 grey(0.5, 0.5, 0.5), front(1., 0.75, 0.75), back(0.75, 0.75, 1.), black(0., 0., 0.);
    if (showInitial) _drawMesh(true, Korrin::DRAW_EDGES, grey, grey, 2);
    if (showFaces) _drawMesh(false, Korrin::DRAW_FACES, front, back, 0);
    if (showEdges) _drawMesh(false, Korrin::DRAW_EDGES, black, black, 2);

    glDisable(GL_LIGHTING);
    glColor3d(0, 0, 0);
    glPointSize(8);
    glBegin(GL_POINTS);
    for (unsigned int v = 0; v < solid->vertexCount; ++v) {
      const unsigned int n = solid->vertexNode(v);
      if (solid->locked[n])
        glVertex3d(solid->positions[3 * n], solid->positions[3 * n + 1], solid->positions[3 * n + 2]);
    }
    glEnd();
    glEnable(GL_LIGHTING);

    this->_writeInfoLines();
  }

  /// One pass over the samples of `rest` (the rest shape) or of the current positions: DRAW_FACES the lit
  /// sample triangles with front and back colours, DRAW_EDGES the sample edges as unlit lines moved 0.01
  /// toward the viewer, any other mode nothing.
  void _drawMesh(bool rest, int mode, const Point3& colour, const Point3& backColour, double lineWidth) {
    const Eigen::VectorXd& x = rest ? this->restPositions : solid->positions;
    if (mode == Korrin::DRAW_FACES) {
      const Eigen::VectorXd p = triangleEvaluation * x;
      const long R = static_cast<long>(p.size()), T = static_cast<long>(triangles.size());
      if (_staging.empty()) {
        _staging.assign(static_cast<size_t>(2 * R), 0.);
        _triangleNormals.assign(static_cast<size_t>(T), Point3());
      }
      std::fill(_triangleNormals.begin(), _triangleNormals.end(), Point3());
      std::fill(_staging.begin() + R, _staging.end(), 0.);
      double* positions = _staging.data();
      double* normals = _staging.data() + R;
#pragma omp parallel for schedule(static)
      for (long s = 0; s < R / 3; ++s)
        for (long c = 0; c < 3; ++c) positions[3 * s + c] = p[3 * s + c];
      const auto staged = [positions](unsigned int s) {
        return Point3(positions[3 * s], positions[3 * s + 1], positions[3 * s + 2]);
      };
#pragma omp parallel for schedule(static)
      for (long t = 0; t < T; ++t) {
        const std::array<unsigned int, 3>& tri = triangles[static_cast<size_t>(t)];
        const Point3 a = staged(tri[0]);
        _triangleNormals[static_cast<size_t>(t)] = Korrin::CrossProduct(staged(tri[1]) - a, staged(tri[2]) - a);
      }
      for (long t = 0; t < T; ++t)
        for (unsigned int corner : triangles[static_cast<size_t>(t)])
          for (unsigned int c = 0; c < 3; ++c) normals[3 * corner + c] += _triangleNormals[static_cast<size_t>(t)][c];

      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(double) * _staging.size()), _staging.data(),
                   GL_DYNAMIC_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, 0);

      glEnable(GL_NORMALIZE);
      glDisable(GL_COLOR_MATERIAL);
      const GLfloat frontMaterial[] = {static_cast<GLfloat>(colour[0]), static_cast<GLfloat>(colour[1]),
                                       static_cast<GLfloat>(colour[2]), 1.f};
      const GLfloat backMaterial[] = {static_cast<GLfloat>(backColour[0]), static_cast<GLfloat>(backColour[1]),
                                      static_cast<GLfloat>(backColour[2]), 1.f};
      glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, frontMaterial);
      glMaterialfv(GL_BACK, GL_AMBIENT_AND_DIFFUSE, backMaterial);

      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_NORMAL_ARRAY);
      glVertexPointer(3, GL_DOUBLE, 0, nullptr);
      glNormalPointer(GL_DOUBLE, 0, reinterpret_cast<const GLvoid*>(sizeof(double) * static_cast<size_t>(R)));
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * T), GL_UNSIGNED_INT, nullptr);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glDisableClientState(GL_NORMAL_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    } else if (mode == Korrin::DRAW_EDGES) {
      const Eigen::VectorXd p = edgeEvaluation * x;
      const bool lighting = glIsEnabled(GL_LIGHTING);
      if (lighting) glDisable(GL_LIGHTING);
      glEnable(GL_COLOR_MATERIAL);
      glColor3d(colour[0], colour[1], colour[2]);
      glLineWidth(static_cast<GLfloat>(lineWidth));
      const Point3& forward = this->camera().forward;
      const Point3 d = forward * (-0.01 / Korrin::Length(forward));
      glBegin(GL_LINES);
      for (const auto& edge : edges) {
        glVertex3d(p[3 * edge.first] + d[0], p[3 * edge.first + 1] + d[1], p[3 * edge.first + 2] + d[2]);
        glVertex3d(p[3 * edge.second] + d[0], p[3 * edge.second + 1] + d[1], p[3 * edge.second + 2] + d[2]);
      }
      glEnd();
      if (lighting) glEnable(GL_LIGHTING);
    }
  }

 private:
  /// The surface pass's buffers, created on its first run: positions then normals as `vbo` holds them,
  /// and one unnormalised normal per sample triangle.
  std::vector<double> _staging;
  std::vector<Point3> _triangleNormals;
};
