/*
 * Colours a mesh by feeding the solver's heat or distance values to a 1D texture as texture
 * coordinates. Construction frames the camera, then builds the solver, then registers the keys and
 * info lines. From there a click or a prompt stores a new setting in the solver's own fields and
 * calls the solver method that applies it. Results come back through the `_heatChanged`,
 * `_distanceChanged` and `_stateChanged` overrides, which refill GL buffers and info text. Buffers
 * and textures are made on demand while drawing, so a null `vbo` or a zero texture name means
 * "build at the next draw".
 */
#pragma once
// The window of the geodesic distance viewer: the heat-method state of `HeatGeodesics` drawn on its
// sampling mesh with a stripe or grey-ramp 1D texture, source picking with Shift + left click, the key
// commands, camera files and the sampling-mesh output.
//
// The object is built before the window and its GL context exist; the GL buffers and textures are created
// by the first drawing. Until then the heat and distance values are computed but not uploaded (each pass
// warns "vbo has not been set").

#include <omp.h>
#include <stdio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/OutputFile.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyFile.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/Visualization.h"
#include "Korrin/Visualization3D.h"
#include "Vorlesk/DiffusionTime.h"
#include "Vorlesk/HeatGeodesics.h"

namespace Korrin {

namespace _vorlesk {
/// Frames the input's bounding box before the heavy construction starts, so that an unusable window
/// (too wide for the field of view) is refused at once.
template <class Viewer3D>
struct Framing {
  // Seeds a box with the first vertex and widens it over the rest, then hands it to the viewer
  // together with the window size. It works entirely in the constructor so that it can run as a
  // base class, between the framework part and the solver part of the viewer.
  Framing(Viewer3D& viewer, const std::vector<Point<double, 3>>& vertices, int width, int height) {
    // Has to come first: the box below starts from `vertices[0]`.
    if (vertices.empty()) KORRIN_ERROR_OUT("Empty mesh: no vertices");
    // Tested while the sizes are still signed; after the conversion to unsigned below, a width of
    // -1 would pass as a huge positive number.
    if (width <= 0 || height <= 0) KORRIN_ERROR_OUT("Window size must be positive: ", width, " x ", height);
    // Starting from a real vertex rather than from the origin keeps the box tight for a mesh that
    // lies far from zero.
    Point<double, 3> lo = vertices[0], hi = vertices[0];
    for (const Point<double, 3>& p : vertices)
      for (unsigned c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], p[c]);
        hi[c] = std::max(hi[c], p[c]);
      }
    viewer.init(lo, hi, unsigned(width), unsigned(height));
  }
};
}  // namespace _vorlesk

/// The geodesic distance viewer (Degree 1, 2, 3; Multigrid 1: multigrid solvers, 0: direct).
template <unsigned Degree, int Multigrid>
struct VorleskVisualization : public Viewable3D<VorleskVisualization<Degree, Multigrid>>,
                              private _vorlesk::Framing<Viewable3D<VorleskVisualization<Degree, Multigrid>>>,
                              public HeatGeodesics<Degree, Multigrid> {
  using Self = VorleskVisualization<Degree, Multigrid>;
  using Base3D = Viewable3D<Self>;
  using Geodesics = HeatGeodesics<Degree, Multigrid>;
  using KeyboardCallBack = typename Viewable<Self>::KeyboardCallBack;
  using Point3 = Point<double, 3>;

  // 0 draws no edges, 1 the outlines of the input polygons, 2 the triangles of `cellMesh`.
  int edgeMode = 0;
  bool useLight = true;
  bool useColor = true;
  // Chooses the buffer used as texture coordinate: the distance (3) when true, the heat (2) when
  // false.
  bool showGeodesic = true;
  bool useStripes = true;
  // Base-2 logarithm of the stripe width in texels, kept within 0 to 12. At 5 a stripe is 32
  // texels wide, so the 4096 texels hold 128 stripes, alternately blue and red.
  int stripeExponent = 5;
  // Makes `idle` run one update after another. Only the multigrid variant reads it there; in the
  // direct variant toggling it has no effect on the solution.
  bool iterate = false;
  GLuint rampTexture = 0;
  // Depends on `stripeExponent`, so it is dropped whenever that changes; the ramp texture has no
  // such input and is kept once made.
  GLuint stripeTexture = 0;
  // Positions of the viewer's lines in the framework's `info` list, -1 until the constructor
  // appends them. `vCyclesInfo` stays -1 in the direct variant, so it may be used only under
  // `Multigrid != 0`.
  int diffusionTimeInfo = -1, nodesInfo = -1, sourceVertexInfo = -1, quadratureSamplesInfo = -1, vCyclesInfo = -1,
      systemTimeInfo = -1, constraintTimeInfo = -1, solveTimeInfo = -1;
  // Four buffer names: 0 holds the sample positions followed by the normals, 1 the triangle
  // indices, 2 the heat and 3 the distance, one double per sample in the last two.
  GLuint* vbo = nullptr;
  /// h^2 of the surface at unit area (`UnitAreaMeanSquaredEdge`), by which diffusion times are judged.
  double meanSquaredEdge = 0;

  /// Arguments as the program's options: the mesh, `coarseDim`, `time`, `sRegularizer`, `sub`, `width`,
  /// `height`. Prints the cell-mesh and sampling-mesh timers, and the hint of `DiffusionTimeHint` when the
  /// time is well below the mesh's h^2. Fails as `HeatGeodesics` does, with a fatal report for a
  /// non-positive window size or a time too small for the mesh, and the framework's "bad aspect ratio"
  /// exception.
  VorleskVisualization(const std::vector<Point3>& vertices, const std::vector<std::vector<unsigned>>& polygons_,
                       int coarseDim, double diffusionTime_, double sRegularizer_, int subdivision, int width,
                       int height);
  ~VorleskVisualization();

  void draw() override;
  void idle() override;
  void mouseFunc(int button, int state, int px, int py) override;

  /// Picks the source nearest to the model point p among the input vertices (lowest index on a tie) and
  /// runs a pass; the same as a Shift-click that hit the surface at p.
  void setSourceNearest(const Point3& p);

  // Key callbacks. The prompts read their text with `ParseOptionValue` (one number, nothing else); a text
  // they cannot use draws a warning saying why and changes nothing.
  static void ReadCamera(Self* v, const char* text);
  static void WriteCamera(Self* v, const char* text);
  static void DecreaseStripes(Self* v, const char*);
  static void IncreaseStripes(Self* v, const char*);
  static void SetQuadratureSamples(Self* v, const char* text);
  static void SetRefinementResolution(Self* v, const char* text);
  static void SetDiffusionTime(Self* v, const char* text);
  static void SetSourceVertex(Self* v, const char* text);
  static void AdvanceIteration(Self* v, const char*);
  // Flips the flag only; the updates themselves happen in `idle`.
  static void ToggleIteration(Self* v, const char*) { v->iterate = !v->iterate; }
  static void ToggleStripes(Self* v, const char*) { v->useStripes = !v->useStripes; }
  static void CycleEdges(Self* v, const char*) { v->edgeMode = (v->edgeMode + 1) % 3; }
  static void ToggleGeodesic(Self* v, const char*) { v->showGeodesic = !v->showGeodesic; }
  static void ToggleColor(Self* v, const char*) { v->useColor = !v->useColor; }
  static void ToggleLight(Self* v, const char*) { v->useLight = !v->useLight; }
  static void OutputMesh(Self* v, const char* text) {
    // A null text is dropped silently, while an empty one gets a warning.
    if (!text) return;
    // An empty name would write the hidden file ".ply".
    if (!*text) {
      KORRIN_WARN("Output mesh needs a file name");
      return;
    }
    // The result can be ignored because `_outputMesh` has already warned about a failure.
    v->_outputMesh(std::string(text));
  }

  /// Writes the sampling mesh (positions, normals and, with a source, the distance "u") as binary PLY;
  /// ".ply" is appended unless the name ends in it. Written to a temporary and renamed: a failure warns,
  /// leaves any old file as it was and returns false.
  bool _outputMesh(std::string fileName);
  // Leaves the value buffers filled with a constant, so with a source set the caller must upload
  // heat and distance again afterwards.
  void _setVBO();
  void _drawSamplingMesh();

 protected:
  // The buffer numbers here must match the layout of `vbo`. `__LINE__` is passed along so that a
  // warning points at the caller and not at the shared upload code.
  void _heatChanged() override { _upload(2, this->u, __LINE__); }
  void _distanceChanged() override { _upload(3, this->d, __LINE__); }
  void _stateChanged() override { _writeInfo(); }

 private:
  void _upload(unsigned buffer, const Eigen::VectorXd& fine, int line);
  void _writeInfo();
  // Needs a current GL context if a texture exists. Zeroing the name is what makes
  // `_drawSamplingMesh` build a new one with the current exponent.
  void _dropStripeTexture() {
    if (stripeTexture) glDeleteTextures(1, &stripeTexture);
    stripeTexture = 0;
  }
  static GLuint _makeTexture(const std::vector<float>& texels);
  // Reads the stored time and `meanSquaredEdge`, so both must be assigned before the call. An
  // empty hint prints nothing.
  void _hintAtTime() const {
    const std::string hint = DiffusionTimeHint(this->diffusionTime, meanSquaredEdge);
    if (!hint.empty()) std::cout << hint << std::endl;
  }
  // Valid only for an index that has been appended: -1 would turn into the largest `size_t`.
  char* _line(int index) { return this->info[size_t(index)]; }

  // Size of each line's buffer, the terminating zero included; `snprintf` cuts longer text off at
  // this length.
  static constexpr size_t InfoSize = 512;
  // Owns the text that `info` refers to by raw pointer. Each line has its own heap block, so the
  // pointers stay good when this vector grows.
  std::vector<std::unique_ptr<char[]>> _infoLines;
};

// ---------------------------------------------------------------------------------------------------------

template <unsigned Degree, int Multigrid>
VorleskVisualization<Degree, Multigrid>::VorleskVisualization(const std::vector<Point3>& vertices,
                                                              const std::vector<std::vector<unsigned>>& polygons_,
                                                              int coarseDim, double diffusionTime_,
                                                              double sRegularizer_, int subdivision, int width,
                                                              int height)
    : Base3D(),
      // The framework part is complete here; the rest of the object is not, so it is framed through it.
      _vorlesk::Framing<Base3D>(static_cast<Base3D&>(*this), vertices, width, height),
      Geodesics(vertices, polygons_, coarseDim, diffusionTime_, sRegularizer_, subdivision) {
  // The entries with an extra string after the description carry a prompt, and their callbacks use
  // the text typed there; the others ignore their text argument.
  auto& keys = this->callBacks;
  keys.push_back(KeyboardCallBack(this, '2', "read camera", "Camera", ReadCamera));
  keys.push_back(KeyboardCallBack(this, '1', "write camera", "Camera", WriteCamera));
  keys.push_back(KeyboardCallBack(this, '[', "decrease stripes", DecreaseStripes));
  keys.push_back(KeyboardCallBack(this, ']', "increase stripes", IncreaseStripes));
  keys.push_back(KeyboardCallBack(this, 'n', "set quadrature samples", "Quadrature samples", SetQuadratureSamples));
  keys.push_back(
      KeyboardCallBack(this, 'r', "set refinement resolution", "Refinement resolution", SetRefinementResolution));
  keys.push_back(KeyboardCallBack(this, 't', "set diffusion time", "Diffusion time", SetDiffusionTime));
  keys.push_back(KeyboardCallBack(this, 'v', "set source vertex", "Source vertex", SetSourceVertex));
  keys.push_back(KeyboardCallBack(this, '+', "advance iteration", AdvanceIteration));
  keys.push_back(KeyboardCallBack(this, ' ', "toggle iteration", ToggleIteration));
  keys.push_back(KeyboardCallBack(this, 'T', "toggle stripes", ToggleStripes));
  keys.push_back(KeyboardCallBack(this, 'e', "cycle edges", CycleEdges));
  keys.push_back(KeyboardCallBack(this, 'g', "toggle Geodesic", ToggleGeodesic));
  keys.push_back(KeyboardCallBack(this, 'c', "toggle color", ToggleColor));
  keys.push_back(KeyboardCallBack(this, 'l', "toggle light", ToggleLight));
  keys.push_back(KeyboardCallBack(this, 'o', "output mesh", "File name", OutputMesh));

  // Adds one empty line and records where it landed. The position is taken from `info` just before
  // the push, so it stays right even if the list already had entries. `new char[]` leaves the
  // block uninitialised, hence the explicit terminator.
  const auto append = [this](int& index) {
    _infoLines.emplace_back(new char[InfoSize]);
    _infoLines.back()[0] = '\0';
    index = int(this->info.size());
    this->info.push_back(_infoLines.back().get());
  };
  // The sequence of these calls fixes the order of the lines in `info`.
  if constexpr (Multigrid != 0) append(vCyclesInfo);
  append(quadratureSamplesInfo);
  append(sourceVertexInfo);
  append(diffusionTimeInfo);
  append(solveTimeInfo);
  append(constraintTimeInfo);
  append(systemTimeInfo);
  append(nodesInfo);
  // Bare labels stand in until a pass has produced numbers; `_writeInfo` then overwrites them. The
  // system time and the node count are written here and not touched by `_writeInfo`.
  if constexpr (Multigrid != 0) std::snprintf(_line(vCyclesInfo), InfoSize, "V-Cycles:");
  std::snprintf(_line(solveTimeInfo), InfoSize, "Solve time:");
  std::snprintf(_line(constraintTimeInfo), InfoSize, "Constraint time:");
  std::snprintf(_line(systemTimeInfo), InfoSize, "System time: %.2f(s)", this->systemTime);
  std::snprintf(_line(nodesInfo), InfoSize, "Nodes: %d", int(this->coarseNodes()));
  // Needs every index above to be set, since it writes through `_line`.
  _writeInfo();
  // Kept for the lifetime of the object, because the 't' prompt judges each new time against it
  // too.
  meanSquaredEdge = UnitAreaMeanSquaredEdge(vertices, polygons_);
  const std::string problem = DiffusionTimeProblem(this->diffusionTime, meanSquaredEdge);
  if (!problem.empty()) KORRIN_ERROR_OUT(problem);
  _hintAtTime();
}

template <unsigned Degree, int Multigrid>
VorleskVisualization<Degree, Multigrid>::~VorleskVisualization() {
  // Deleting null does nothing, which covers a viewer that ends before its first drawing.
  delete[] vbo;
  // The info list points into `_infoLines`; the framework only drops the list.
  this->info.clear();
}

// Refreshes the text from the solver's fields. Sample count, source and time are rewritten on
// every call, with the source shown as -1 when there is none; the timings follow only once they
// mean something.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::_writeInfo() {
  if (_infoLines.empty()) return;  // still inside the construction of the numerical part
  std::snprintf(_line(quadratureSamplesInfo), InfoSize, "Quadrature samples: %d\n", this->quadratureSamples);
  std::snprintf(_line(sourceVertexInfo), InfoSize, "Source vertex: %d\n", this->sourceVertex);
  std::snprintf(_line(diffusionTimeInfo), InfoSize, "Diffusion time: %.2e", this->diffusionTime);
  // A direct solve has timings as soon as a source is set, while multigrid needs at least one
  // V-cycle. When the test fails, the previous text of these lines stays as it is.
  if (this->sourceVertex != -1 && (Multigrid == 0 ? true : this->vCycleCount > 0)) {
    if constexpr (Multigrid != 0) std::snprintf(_line(vCyclesInfo), InfoSize, "V-Cycles: %d", this->vCycleCount);
    std::snprintf(_line(solveTimeInfo), InfoSize, "Solve time: %.2f(s)", this->solveTime);
    std::snprintf(_line(constraintTimeInfo), InfoSize, "Constraint time: %.2f(s)", this->constraintTime);
  }
}

// Converts a solver vector into one value per sample and overwrites the given value buffer with
// it. `line` is the caller's line, used only in the warning.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::_upload(unsigned buffer, const Eigen::VectorXd& fine, int line) {
  if (!vbo) {
    Warn(__FILE__, line, KORRIN_FUNCTION_NAME, "vbo has not been set");
    return;
  }
  const Eigen::VectorXd values = this->sampleValues(fine);
  glBindBuffer(GL_ARRAY_BUFFER, vbo[buffer]);
  // Writes into storage that `_setVBO` has already sized and cannot enlarge it. After the sampling
  // mesh changes, `_setVBO` must therefore run before any upload.
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(values.size()) * GLsizeiptr(sizeof(double)), values.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Creates a 1D RGB texture and leaves it bound. `texels` must hold 3 * 4096 floats, as the upload
// reads that many whatever the vector's size.
template <unsigned Degree, int Multigrid>
GLuint VorleskVisualization<Degree, Multigrid>::_makeTexture(const std::vector<float>& texels) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_1D, name);
  // Modulation multiplies the texel by the lit surface colour, so the shading stays visible under
  // the stripes.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // The default minifying filter expects mipmaps; none are supplied, and without this line the
  // texture would be incomplete and have no effect.
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // A value below 0 or above 1 takes the colour of the nearest end instead of wrapping round to
  // the other one.
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB, 4096, 0, GL_RGB, GL_FLOAT, texels.data());
  return name;
}

// Creates all four buffers from the current sampling mesh, deleting the previous ones if there are
// any. The array of names is allocated once and reused.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::_setVBO() {
  if (!vbo)
    vbo = new GLuint[4];
  else
    glDeleteBuffers(4, vbo);
  glGenBuffers(4, vbo);
  // `samplePoints` stores all positions and then all normals, so half its length is the number of
  // samples.
  const size_t samples = this->samplePoints.size() / 2;
  glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
  // Positions and normals go up as one block. With 100 samples that is 200 points of 24 bytes,
  // 4800 bytes in total, and the normals start at byte 2400.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(this->samplePoints.size() * 3 * sizeof(double)), this->samplePoints.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(this->samplingTriangles.size() * 3 * sizeof(unsigned)),
               this->samplingTriangles.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // A defined filling for the value buffers, which are allocated here at full size and receive
  // real values through `_upload`.
  const std::vector<double> grey(samples, 0.75);
  for (unsigned k = 2; k < 4; ++k) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo[k]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(samples * sizeof(double)), grey.data(), GL_DYNAMIC_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Creates whatever GL objects are still absent, then draws the triangles with the chosen values as
// texture coordinates. Doing this lazily lets the key callbacks invalidate the stripe texture
// without rebuilding it themselves.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::_drawSamplingMesh() {
  if (!vbo) {
    _setVBO();
    // Values computed before the buffers existed are uploaded now.
    if (this->sourceVertex != -1) {
      _upload(2, this->u, __LINE__);
      _upload(3, this->d, __LINE__);
    }
  }
  if (!rampTexture) {
    std::vector<float> texels(3 * 4096);
    // A linear grey ramp: texel 0 is black, and dividing by 4095 makes the last one exactly white.
    for (int i = 0; i < 4096; ++i) texels[3 * i] = texels[3 * i + 1] = texels[3 * i + 2] = float(i) / 4095.f;
    rampTexture = _makeTexture(texels);
  }
  if (!stripeTexture) {
    std::vector<float> texels(3 * 4096, 0.f);
    for (int i = 0; i < 4096; ++i) {
      // One bit of the texel number selects the colour. With exponent 5, texels 0 to 31 give 0 and
      // are blue, 32 to 63 give 1 and are red, and 64 gives 2, whose low bit is 0, so blue again.
      const bool red = (i >> stripeExponent) & 1;
      texels[3 * i] = red ? 1.f : 0.f;
      texels[3 * i + 2] = red ? 0.f : 1.f;
    }
    stripeTexture = _makeTexture(texels);
  }
  // Without a source there are no values to show, so the surface keeps its plain grey colour.
  if (this->sourceVertex == -1) {
    glDisable(GL_TEXTURE_1D);
  } else {
    glEnable(GL_TEXTURE_1D);
    glBindTexture(GL_TEXTURE_1D, useStripes ? stripeTexture : rampTexture);
  }
  const size_t samples = this->samplePoints.size() / 2;
  glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_DOUBLE, 0, nullptr);
  // While an array buffer is bound, this pointer argument is a byte offset into it: the normals
  // begin after `samples` positions of three doubles.
  glNormalPointer(GL_DOUBLE, 0, reinterpret_cast<const void*>(samples * 3 * sizeof(double)));
  // `glTexCoordPointer` captures the buffer bound at the time of its call, so this binding has to
  // come before it. The vertex and normal pointers keep referring to buffer 0.
  glBindBuffer(GL_ARRAY_BUFFER, vbo[showGeodesic ? 3 : 2]);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(1, GL_DOUBLE, 0, nullptr);
  glColor3f(0.75f, 0.75f, 0.75f);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo[1]);
  glDrawElements(GL_TRIANGLES, GLsizei(this->samplingTriangles.size() * 3), GL_UNSIGNED_INT, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Switched off again so that the edge lines drawn afterwards keep their own colour.
  glDisable(GL_TEXTURE_1D);
}

// Draws the surface, then optionally the edges as blended lines on top of it. The lighting state
// is set anew in each call, since the edge part turns it off.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::draw() {
  if (useLight)
    glEnable(GL_LIGHTING);
  else
    glDisable(GL_LIGHTING);
  glColor3f(0.75f, 0.75f, 0.75f);
  _drawSamplingMesh();
  if (edgeMode != 1 && edgeMode != 2) return;

  Point3 f = this->cameraType ? this->perspectiveCamera.forward : this->orthographicCamera.forward;
  f /= Point3::Length(f);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // Moves the lines a thousandth of the scene radius against the viewing direction, so that they
  // do not flicker against the surface they lie on. A radius of 2 gives a shift of 0.002.
  const Point3 shift = -f * (this->radius / 1000);
  glTranslated(shift[0], shift[1], shift[2]);
  glDisable(GL_LIGHTING);
  if (edgeMode == 1) {
    glColor3f(0.f, 0.f, 0.f);
    glLineWidth(1.5f);
  } else {
    glColor3f(0.25f, 0.25f, 0.25f);
    glLineWidth(0.75f);
  }
  // The lines are still tested against the depth buffer but leave it unchanged, so the depth that
  // a Shift-click reads remains that of the surface.
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_LINE_SMOOTH);
  // Serves both edge modes: polygon corners and `cellMesh` corners are both looked up in
  // `fullVertexPositions`.
  const auto vertex = [this](unsigned i) {
    const Point3& p = this->fullVertexPositions[i];
    glVertex3d(p[0], p[1], p[2]);
  };
  if (edgeMode == 1) {
    for (const std::vector<unsigned>& polygon : this->polygons) {
      glBegin(GL_LINE_LOOP);
      for (unsigned v : polygon) vertex(v);
      glEnd();
    }
  } else {
    for (const SimplexIndex<2>& t : this->cellMesh.simplices) {
      glBegin(GL_LINE_LOOP);
      for (unsigned k = 0; k < 3; ++k) vertex(t[k]);
      glEnd();
    }
  }
  // Has to be restored before the next frame, because clearing the depth buffer obeys this mask as
  // well.
  glDepthMask(GL_TRUE);
  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_BLEND);
  // Undoes the shift, so that later readers of the model-view matrix, such as the picking in
  // `mouseFunc`, do not see it.
  glPopMatrix();
}

// Runs one update per call while iteration is on and a source is set, and pauses while a prompt is
// open. For the direct variant the body is empty.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::idle() {
  if constexpr (Multigrid != 0) {
    if (!this->promptCallBack && iterate && this->sourceVertex != -1) {
      this->_update();
      PostRedisplay();
    }
  }
}

// Linear search over the first `vertexCount` positions. Squared distances order the vertices just
// as distances do, so no root is taken. If no distance compares below infinity, as for a NaN
// point, the source becomes -1.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::setSourceNearest(const Point3& p) {
  double best = std::numeric_limits<double>::infinity();
  int source = -1;
  for (unsigned i = 0; i < this->vertexCount; ++i) {
    const double distance = Point3::SquareNorm(this->fullVertexPositions[i] - p);
    if (distance < best) {
      best = distance;
      source = int(i);
    }
  }
  this->sourceVertex = source;
  this->_setDelta();
}

// Handles only the Shift + left press and passes every other event to the framework. The pixel's
// depth is read back and unprojected to a model point, whose nearest vertex becomes the source.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::mouseFunc(int button, int state, int px, int py) {
  if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN && (KeyModifiers() & GLUT_ACTIVE_SHIFT)) {
    // Cleared up front, so a click on the background removes the current source.
    this->sourceVertex = -1;
    const int height = this->screenHeight;
    float depth = 1;
    // Mouse rows count from the top and GL rows from the bottom: in a window 512 high, `py` = 0
    // reads row 511.
    glReadPixels(px, height - py - 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // A depth of 1 is the far plane, which here means that nothing was drawn at this pixel.
    if (depth < 1) {
      GLdouble modelView[16], projection[16];
      GLint viewport[4];
      glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
      glGetDoublev(GL_PROJECTION_MATRIX, projection);
      glGetIntegerv(GL_VIEWPORT, viewport);
      GLdouble ux, uy, uz;
      gluUnProject(double(px), double(height - py - 1), double(depth), modelView, projection, viewport, &ux, &uy, &uz);
      setSourceNearest(Point3(ux, uy, uz));
    } else {
      // A miss runs the pass as well, so that the solver takes note that the source is gone.
      this->_setDelta();
    }
    PostRedisplay();
    return;
  }
  Base3D::mouseFunc(button, state, px, py);
}

template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::ReadCamera(Self* v, const char* text) {
  if (!text) return;
  std::FILE* file = std::fopen(text, "r");
  if (!file) {
    KORRIN_WARN("Failed to open file for reading: ", text, " (", std::strerror(errno), ")");
    return;
  }
  // The file is read into the camera currently in use; the other one is left alone.
  Camera& camera = v->cameraType == 1 ? v->perspectiveCamera : v->orthographicCamera;
  const bool read = camera.read(file);
  std::fclose(file);
  if (!read) KORRIN_WARN("Failed to read camera from: ", text);
  PostRedisplay();
}

template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::WriteCamera(Self* v, const char* text) {
  if (!text) return;
  OutputFile out(text);
  if (!out.isOpen()) {
    KORRIN_WARN("Failed to open file for writing: ", text, " (", std::strerror(out.errorNumber()), ")");
    return;
  }
  const Camera& camera = v->cameraType == 1 ? v->perspectiveCamera : v->orthographicCamera;
  // `commit` is reached only after a successful write, so an incomplete camera file is never
  // committed.
  if (!camera.write(out.file()) || !out.commit()) KORRIN_WARN("Failed to write camera file: ", out.error());
}

// Doubles the stripe width. The last step goes from 11 (2048 texels) to 12, where one stripe fills
// the whole texture and everything is blue.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::DecreaseStripes(Self* v, const char*) {
  if ((1 << v->stripeExponent) < 4096) {
    v->stripeExponent++;
    v->_dropStripeTexture();
  }
}

// Halves the stripe width, down to exponent 0, where neighbouring texels alternate in colour.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::IncreaseStripes(Self* v, const char*) {
  if (v->stripeExponent != 0) {
    v->stripeExponent--;
    v->_dropStripeTexture();
  }
}

namespace _vorlesk {
// The prompt text as a report shows it ("" for an empty one).
inline const char* shown(const char* text) { return *text ? text : "\"\""; }
}  // namespace _vorlesk

template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::SetQuadratureSamples(Self* v, const char* text) {
  if (!text) return;
  int n = 0;
  if (!ParseOptionValue(text, n) || !IsTriangleQuadratureSize(n)) {
    KORRIN_WARN("Unsupported number of integration samples: ", _vorlesk::shown(text),
                " (valid options are 1, 3, 4, 6, 7, 12, 13, 24, 27, or 32)");
    return;
  }
  // The new count must be stored before the pass runs, so that the pass can use it.
  v->quadratureSamples = n;
  v->_setDelta();
  PostRedisplay();
}

// Rebuilds only the sampling mesh. The solution is kept and merely resampled, so no new solve is
// needed.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::SetRefinementResolution(Self* v, const char* text) {
  if (!text) return;
  long r = 0;
  if (!ParseOptionValue(text, r) || r <= 0) {
    KORRIN_WARN("Resolution must be positive: ", _vorlesk::shown(text));
    return;
  }
  SamplingCounts counts;
  // Tested on the 64-bit value, before the resolution is narrowed to `unsigned` and before
  // anything is built, so a refusal leaves the present mesh in place.
  if (!v->_samplingMeshFits(std::uint64_t(r), counts)) {
    KORRIN_WARN("Resolution too large: ", r, " (the sampling mesh would pass ", MaxSamplingIndex,
                " samples or indices, or the memory)");
    return;
  }
  v->_setSamplingMesh(unsigned(r));
  // Before the first drawing there are no buffers to replace; `_drawSamplingMesh` will then create
  // them from the new mesh.
  if (v->vbo) {
    v->_setVBO();
    if (v->sourceVertex != -1) {
      v->_upload(2, v->u, __LINE__);
      v->_upload(3, v->d, __LINE__);
    }
  }
  PostRedisplay();
}

template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::SetDiffusionTime(Self* v, const char* text) {
  if (!text) return;
  double t = 0;
  if (!ParseOptionValue(text, t)) {
    KORRIN_WARN("Diffusion time must be a number > 0 and at most ", MaxDiffusionTime,
                " (unit area): ", _vorlesk::shown(text), "; keeping ", v->diffusionTime);
    return;
  }
  // Text that is not a number was turned away above; this judges the number itself, including
  // against the mesh's h^2. An empty string means it is acceptable.
  const std::string problem = DiffusionTimeProblem(t, v->meanSquaredEdge);
  if (!problem.empty()) {
    KORRIN_WARN(problem, "; keeping ", v->diffusionTime);
    return;
  }
  v->diffusionTime = t;
  v->_setDiffusionTime();
  // Comes after the assignment, as the hint is computed from the stored time.
  v->_hintAtTime();
  PostRedisplay();
}

template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::SetSourceVertex(Self* v, const char* text) {
  if (!text) return;
  long value = 0;
  if (!ParseOptionValue(text, value)) {
    KORRIN_WARN("Source vertex is not a number: ", _vorlesk::shown(text));
    return;
  }
  // Handled apart from the upper bound, because the cast below would turn -1 into a huge number
  // and the report would then speak of an index past the end.
  if (value < 0) {
    KORRIN_WARN("Source vertex is not a vertex: ", value, " (vertices are numbered from 0)");
    return;
  }
  // With 100 vertices, 99 is the last index accepted.
  if (static_cast<unsigned long>(value) >= v->vertexCount) {
    KORRIN_WARN("Source index excceeds number of vertices: ", value, " >= ", v->vertexCount);
    return;
  }
  v->sourceVertex = int(value);
  v->_setDelta();
  PostRedisplay();
}

// Performs a single update by hand. Automatic iteration is stopped first, since `idle` would
// otherwise carry on straight after it.
template <unsigned Degree, int Multigrid>
void VorleskVisualization<Degree, Multigrid>::AdvanceIteration(Self* v, const char*) {
  v->iterate = false;
  if constexpr (Multigrid != 0) {
    if (v->sourceVertex != -1) {
      v->_update();
      PostRedisplay();
    }
  }
}

template <unsigned Degree, int Multigrid>
bool VorleskVisualization<Degree, Multigrid>::_outputMesh(std::string fileName) {
  // The length test guards the subtraction: for "ply", 3 - 4 would wrap round and `compare` would
  // throw. "mesh.ply" is kept, "mesh" becomes "mesh.ply".
  if (fileName.size() < 4 || fileName.compare(fileName.size() - 4, 4, ".ply") != 0) fileName += ".ply";
  const size_t samples = this->samplePoints.size() / 2;
  const bool withValues = this->sourceVertex != -1;
  const Eigen::VectorXd values = withValues ? this->sampleValues(this->d) : Eigen::VectorXd();

  // The PLY file is formatted in memory, then written through a temporary beside the target.
  char* bytes = nullptr;
  // `bytes` and `size` are set by the stream and may be relied on only after it has been flushed
  // or closed, so neither is used before `write` returns.
  size_t size = 0;
  std::FILE* memory = open_memstream(&bytes, &size);
  if (!memory) {
    KORRIN_WARN("Failed to write mesh: ", fileName, " (out of memory)");
    return false;
  }
  // One body serves both vertex layouts. `hasValue` carries its answer in its type, so the access
  // to the third component is not even compiled for the layout that lacks it.
  const auto write = [&](const auto& factory, auto vertex, auto hasValue) {
    std::unique_ptr<PlyFile> ply(PlyFile::_Write(memory, {"vertex", "face"}, PLY_BINARY_LE));
    const bool isStatic = factory.isStaticallyAllocated();
    ply->element_count("vertex", samples);
    for (unsigned i = 0; i < factory.plyWriteNum(); ++i)
      ply->describe_property("vertex", isStatic ? factory.plyStaticWriteProperty(i) : factory.plyWriteProperty(i));
    ply->element_count("face", this->samplingTriangles.size());
    ply->describe_property("face", PLY::PlyFace<int>::Property());
    ply->header_complete();
    ply->put_element_setup("vertex");
    std::vector<char> buffer(factory.bufferSize());
    for (size_t i = 0; i < samples; ++i) {
      vertex.template get<0>() = this->samplePoints[i];
      vertex.template get<1>() = this->samplePoints[samples + i];
      if constexpr (decltype(hasValue)::value) vertex.template get<2>() = Point<double, 1>(values[Eigen::Index(i)]);
      // A statically allocated vertex can be handed over as it lies in memory; otherwise it is
      // first serialised into `buffer`, whose size comes from the factory.
      if (isStatic) {
        ply->put_element(&vertex);
      } else {
        factory.toBuffer(vertex, buffer.data());
        ply->put_element(buffer.data());
      }
    }
    ply->put_element_setup("face");
    PLY::PlyFace<int> face;
    int corners[3];
    face.nr_vertices = 3;
    // `face` only points at `corners`, so refilling that array is enough to write the next
    // triangle.
    face.vertices = corners;
    for (const SimplexIndex<2>& t : this->samplingTriangles) {
      for (unsigned k = 0; k < 3; ++k) corners[k] = int(t[k]);
      ply->put_element(&face);
    }
  };
  using PositionNormal = VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>,
                                                VertexFactory::NormalFactory<double, 3>>;
  using PositionNormalValue =
      VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>,
                             VertexFactory::TextureFactory<double, 1>>;
  if (withValues) {
    const PositionNormalValue factory;
    write(factory, factory(), std::true_type());
  } else {
    const PositionNormal factory;
    write(factory, factory(), std::false_type());
  }
  // The PLY object has closed the memory stream: `bytes` holds the whole file.
  std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
  OutputFile out(fileName);
  if (!out.isOpen()) {
    KORRIN_WARN("Failed to open file for writing: ", fileName, " (", std::strerror(out.errorNumber()), ")");
    return false;
  }
  // A short write skips `commit`, and the previous file under that name stays.
  if (std::fwrite(owned.get(), 1, size, out.file()) != size || !out.commit()) {
    KORRIN_WARN("Failed to write mesh: ", out.error());
    return false;
  }
  return true;
}

}  // namespace Korrin
