#pragma once
// What the two elastic-solid viewers share: their command-line options and start-up, and the part of
// their visualization that drives the solid (display flags, the key table, the info lines, stepping and
// reset). The 3D viewer draws a polyhedral solid with lighting, the 2D viewer a polygon solid in window
// pixels; both derive their visualization from the framework and from `DeformableSolidVisualization`.
//
//   struct MyVisualization : public Korrin::Viewable3D<MyVisualization>,
//                            public Korrin::DeformableSolidVisualization<MyVisualization, 3, Degree, Mesh> {
//     MyVisualization() { this->_appendSolidBindings('b', "toggle initial", toggleInitialCallBack);
//                         this->_appendSolidInfoLines(); }
//   };
//
// Keys ('b' is the viewer's own): '[' / ']' halve / double the gravity scale, ' ' animates, 'r' resets,
// '+' takes one step, 'y' / 'p' / 't' prompt for Young's modulus, Poisson ratio and time step, 'e' / 'f'
// toggle edges and faces.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/DeformableSolid.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/SolidSimplexRefinableMesh.h"
#include "Korrin/Visualization.h"

namespace Korrin {

/// The version shown in the viewers' window titles.
constexpr double SolidViewerVersion = 2.7;

// ---------------------------------------------------------------------------------------------------------
// Options and start-up

/// The options of a solid viewer, with their defaults; XFormValues is 9 (a 3 x 3 matrix) or 4 (2 x 2).
/// Create one object at file scope, before `main` runs.
template <unsigned XFormValues>
struct SolidViewerOptions {
  CmdLineParameter<std::string> in{"in"};
  CmdLineParameter<int> width{"width", 512};
  CmdLineParameter<int> height{"height", 512};
  CmdLineParameter<int> degree{"degree", 2};
  CmdLineParameter<int> refine{"refine", 8};
  CmdLineParameterArray<float, XFormValues> xForm{"xForm"};
  CmdLineParameter<float> gravity{"gravity", -5e8f};
  CmdLineParameter<float> timeStep{"timeStep", 0.f};
  CmdLineParameter<int> coarseDim{"coarseDim", 1};
  CmdLineParameter<int> vCycles{"vCycles", 1};
  CmdLineParameter<int> gsIters{"gsIters", 5};
  CmdLineReadable mg{"mg"};
  CmdLineReadable noLinear{"noLinear"};
  CmdLineReadable lock{"lock"};
  CmdLineReadable noHelp{"noHelp"};

  /// The parser's table (null-terminated), in the order in which an invalid option lists them; the 2D
  /// viewer has no `noLinear`.
  std::vector<CmdLineReadable*> table(bool withNoLinear) {
    std::vector<CmdLineReadable*> t = {&in,       &width,  &height,    &degree,  &xForm,   &lock, &gravity,
                                       &timeStep, &refine, &coarseDim, &vCycles, &gsIters, &mg};
    if (withNoLinear) t.push_back(&noLinear);
    t.push_back(&noHelp);
    t.push_back(nullptr);
    return t;
  }

  /// The usage text on standard output: the first line (with the program name as its "%s"), one line
  /// per option with its current value, the `xForm` line always showing the identity.
  void showUsage(const char* firstLine, const char* program, bool withNoLinear) const {
    printf(firstLine, program);
    printf("\t --%s <input mesh>\n", in.name.c_str());
    printf("\t[--%s <screen width>=%d]\n", width.name.c_str(), width.value);
    printf("\t[--%s <screen height>=%d]\n", height.name.c_str(), height.value);
    printf("\t[--%s <fem degree>=%d]\n", degree.name.c_str(), degree.value);
    printf("\t[--%s <refinement resolution>=%d]\n", refine.name.c_str(), refine.value);
    if constexpr (XFormValues == 9)
      printf(
          "\t[--%s < xForm(0,0) , xForm(1,0) , xForm(2,0) , xForm(0,1) , xForm(1,1) , xform(2,1) , xForm(0,2) , "
          "xForm(1,2) , xForm(2,2) >=%f %f %f %f %f %f %f %f %f]\n",
          xForm.name.c_str(), 1., 0., 0., 0., 1., 0., 0., 0., 1.);
    else
      printf("\t[--%s <xForm(0,0) , xForm(1,0) , xForm(0,1) , xForm(1,1) >=%f %f %f %f]\n", xForm.name.c_str(), 1., 0.,
             0., 1.);
    printf("\t[--%s <acceleration=%f>]\n", gravity.name.c_str(), gravity.value);
    printf("\t[--%s <time-step>]\n", timeStep.name.c_str());
    printf("\t[--%s <coarse node dimensions>=%d]\n", coarseDim.name.c_str(), coarseDim.value);
    printf("\t[--%s <v-cycles>=%d]\n", vCycles.name.c_str(), vCycles.value);
    printf("\t[--%s <Gauss-Seidel iterations>=%d]\n", gsIters.name.c_str(), gsIters.value);
    printf("\t[--%s]\n", mg.name.c_str());
    if (withNoLinear) printf("\t[--%s]\n", noLinear.name.c_str());
    printf("\t[--%s]\n", lock.name.c_str());
    printf("\t[--%s]\n", noHelp.name.c_str());
    fflush(stdout);
  }

  /// Refuses the option values the viewer cannot use, with a fatal report before any file is read:
  /// negative counts (they would wrap to huge unsigned numbers), a window outside the viewers' one rule
  /// (`RequireWindowSize`; `fovDegrees` 0 for the flat 2D view), a time step that is negative or not
  /// finite, and a gravity or xForm value that is not finite.
  void validate(double fovDegrees) const {
    RequireWindowSize(width, height, fovDegrees);
    KORRIN_REQUIRE_OPTION_NON_NEGATIVE(refine.value, "Refinement resolution must not be negative: ");
    KORRIN_REQUIRE_OPTION_NON_NEGATIVE(coarseDim.value, "Coarse node dimension must not be negative: ");
    KORRIN_REQUIRE_OPTION_NON_NEGATIVE(vCycles.value, "Number of v-cycles must not be negative: ");
    KORRIN_REQUIRE_OPTION_NON_NEGATIVE(gsIters.value, "Number of Gauss-Seidel iterations must not be negative: ");
    RequireNonNegative(timeStep);
    RequireFinite(gravity);
    for (unsigned i = 0; i < XFormValues; ++i)
      if (!std::isfinite(xForm.values[i]))
        KORRIN_ERROR_OUT("Bad value for option --", xForm.name, ": ", xForm.values[i], " (must be finite)");
  }

  /// The initial deformation: the identity unless all values were given; value N r + c goes to row r,
  /// column c (the first N values form the first row), widened to double.
  template <unsigned N>
  SquareMatrix<double, N> xFormMatrix() const {
    static_assert(N * N == XFormValues, "one value per matrix entry");
    SquareMatrix<double, N> m = SquareMatrix<double, N>::Identity();
    if (xForm.set)
      for (unsigned r = 0; r < N; ++r)
        for (unsigned c = 0; c < N; ++c) m(c, r) = static_cast<double>(xForm.values[N * r + c]);
    return m;
  }

  /// The window title: the prefix, the degree, the solver and the version ("..., multigrid (V2.7)]").
  std::string title(const char* prefix, unsigned int degreeValue) const {
    std::stringstream stream;
    stream << prefix << degreeValue << (mg.set ? ", multigrid (V" : ", direct (V") << SolidViewerVersion << ")]";
    return stream.str();
  }
};

/// The program name that the usage shows: argv[0], or a fallback when the argument vector is empty (the
/// kernel then passes one empty argument).
inline const char* ProgramName(int argc, char* argv[], const char* fallback) {
  return argc >= 1 && argv && argv[0] && argv[0][0] ? argv[0] : fallback;
}

/// Builds the visualization of a solid viewer and runs its window: the multigrid instances get `vCycles`
/// and `gsIters` from the options; `init` fills the visualization; a given `timeStep` replaces the
/// solid's and marks it dirty; then the framework's window loop, which ends the process.
/// Fails: a `timeStep` that the solid cannot step with (`materialProblem`) is a fatal report before the
/// window opens.
/// The visualization lives on the heap: its function objects and its solid refer into it, so it never
/// moves.
template <class Visualization, unsigned XFormValues, class Init>
void RunSolidViewer(int& argc, char* argv[], const SolidViewerOptions<XFormValues>& options, const std::string& title,
                    Init&& init) {
  std::unique_ptr<Visualization> visualization(new Visualization());
  if (Visualization::Multigrid) {
    visualization->vCycles = static_cast<unsigned int>(options.vCycles.value);
    visualization->gsIters = static_cast<unsigned int>(options.gsIters.value);
  }
  init(*visualization);
  if (options.timeStep.set) {
    const double timeStep = static_cast<double>(options.timeStep.value);
    const std::string problem = visualization->materialProblem(visualization->solid->youngsModulus,
                                                               visualization->solid->poissonRatio, timeStep);
    if (!problem.empty()) KORRIN_ERROR_OUT("Bad value for option --", options.timeStep.name, ": ", problem);
    visualization->solid->timeStep = timeStep;
    visualization->solid->dirty = true;
  }
  Viewable<Visualization>::Viewer::Run(visualization.get(), argc, argv, title.c_str());
}

// ---------------------------------------------------------------------------------------------------------
// The visualization

/// The solid mesh of a viewer: hierarchical for the multigrid solid, two-level for the direct one.
template <unsigned Dim, unsigned Degree, bool Multigrid>
using SolidViewerMesh = std::conditional_t<Multigrid, HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>,
                                           SolidSimplexRefinableCellMesh<Dim, Degree>>;

/// The state and behaviour the solid viewers share. Visualization is the viewer's class, which derives
/// from the framework (`Viewable` or `Viewable3D` of itself) and from this class.
///   lines  eight info lines, 512 characters each, in this order: Young's modulus, Poisson ratio, time
///          step, gravity, energy, time, update / solve time, node count
template <class Visualization, unsigned Dim, unsigned Degree, bool Multigrid_>
struct DeformableSolidVisualization {
  static constexpr bool Multigrid = Multigrid_;
  using Mesh = SolidViewerMesh<Dim, Degree, Multigrid_>;
  using Solid = DeformableSolid<Dim, Degree, Mesh, 0>;
  using PointD = Point<double, Dim>;
  static constexpr size_t InfoLineSize = 512;

  bool showEdges = true;
  bool showFaces = true;
  bool animate = false;
  /// V-cycles and Gauss-Seidel sweeps of the multigrid solid; the program sets them before `init`, which
  /// copies them into the solid (the direct solid never reads them).
  unsigned int vCycles = 1;
  unsigned int gsIters = 5;
  /// The initial deformation; reset places the solid at xForm applied to the rest shape.
  SquareMatrix<double, Dim> xForm;
  /// The input vertex positions (the rest shape) and the functions over them.
  std::vector<PointD> vertices;
  std::function<PointD(unsigned int)> vertexPositionFunction;
  std::function<PointD(unsigned int)> fullVertexPositionFunction;
  /// Seconds of the last system rebuild and of the last solve.
  double updateSolveTimes[2] = {0, 0};
  int youngsModulusLine = 0, poissonRatioLine = 0, timeStepLine = 0, gravityLine = 0, energyLine = 0, timeLine = 0,
      updateSolveLine = 0, nodesLine = 0;
  /// Simulated time.
  double time = 0;
  Mesh solidMesh;
  std::unique_ptr<Solid> solid;
  /// One lock bit per (compact) mesh vertex.
  std::vector<bool> lockedVertices;
  /// The solid's node positions right after its construction: the rest shape.
  Eigen::VectorXd restPositions;

  DeformableSolidVisualization() = default;
  DeformableSolidVisualization(const DeformableSolidVisualization&) = delete;
  DeformableSolidVisualization& operator=(const DeformableSolidVisualization&) = delete;

  /// The reset functor: xForm times the rest position of full vertex i.
  PointD resetPosition(unsigned int i) const { return xForm * fullVertexPositionFunction(i); }

  /// Back to the start state: every node at the mean of the reset functor over its key, velocities zero,
  /// time 0, animation off. Materials, time step, gravity scale and locks stay.
  void reset() {
    solid->setPositions([this](unsigned int i) { return resetPosition(i); });
    time = 0;
    animate = false;
  }

  /// One step of the solid, its update / solve line, the time, a redisplay request.
  void advance() {
    solid->advance(updateSolveTimes);
    std::snprintf(_line(updateSolveLine), InfoLineSize, "Update / Solve time: %.2f / %.2f", updateSolveTimes[0],
                  updateSolveTimes[1]);
    time += solid->timeStep;
    _postRedisplay();
  }

  /// Steps while animating and no prompt is open.
  void _idleStep() {
    if (!_self().promptCallBack && animate) advance();
  }

  /// Number of nodes of the solid's level.
  size_t nodeCount() const { return solid->nodeCount(); }

  /// Why the solid cannot be stepped with Young's modulus E, Poisson ratio nu and time step dt (the text
  /// of a report), or an empty text when it can. Each value has its range: E finite and > 0 (E = 0 lets
  /// the solid vanish), -1 < nu < 0.5 (the Lame parameters are infinite or negative-definite beyond),
  /// dt finite and >= 0 (a negative step runs time backwards). Together they must keep the elastic
  /// forces finite and the elastic term of a step, dt^2 (|lambda| + 2 mu) K against the mass M, within
  /// 1 / DBL_EPSILON of the inertia: beyond, the mass is lost to rounding and a step solves a singular
  /// system (the solid explodes). The solid must exist (`_createSolid`).
  std::string materialProblem(double E, double nu, double dt) const;

  /// Creates the solid on `solidMesh` and sets it up as the viewers start it: the owner's V-cycles and
  /// sweeps, quiet solver, time step 1e-6, dirty; keeps its rest positions, resets it and locks the
  /// flagged vertices.
  void _createSolid(unsigned int vertexCount, const PointD& gravity, bool verbose) {
    solid.reset(new Solid(solidMesh, vertexCount, fullVertexPositionFunction, gravity, verbose));
    solid->vCycles = vCycles;
    solid->gsIters = gsIters;
    solid->verbose = false;
    solid->timeStep = 1e-6;
    solid->dirty = true;
    restPositions = solid->positions;
    reset();
    solid->setLocked(lockedVertices);
    _measureScales();
  }

  /// Rewrites the seven info lines that every frame shows (the update / solve line changes per step).
  void _writeInfoLines() {
    std::snprintf(_line(youngsModulusLine), InfoLineSize, "Young's modulus: %g", solid->youngsModulus);
    std::snprintf(_line(poissonRatioLine), InfoLineSize, "Poisson ratio: %g", solid->poissonRatio);
    std::snprintf(_line(timeStepLine), InfoLineSize, "Time-step: %g", solid->timeStep);
    std::snprintf(_line(timeLine), InfoLineSize, "Time: %g", time);
    std::snprintf(_line(nodesLine), InfoLineSize, "Nodes: %d", static_cast<int>(nodeCount()));
    std::snprintf(_line(energyLine), InfoLineSize, "Energy: %g", solid->energy());
    std::snprintf(_line(gravityLine), InfoLineSize, "Gravity: %g", solid->gravityScale);
  }

  /// Appends the eight info lines to the framework's list and records their indices.
  void _appendSolidInfoLines() {
    int* fields[] = {&youngsModulusLine, &poissonRatioLine, &timeStepLine,    &gravityLine,
                     &energyLine,        &timeLine,         &updateSolveLine, &nodesLine};
    for (int* field : fields) {
      *field = static_cast<int>(_self().info.size());
      _infoBuffers.emplace_back(new char[InfoLineSize]());
      _self().info.push_back(_infoBuffers.back().get());
    }
    std::snprintf(_line(updateSolveLine), InfoLineSize, "Update / Solve time:");
  }

  // Key callbacks, (visualization, text): the text is null for keys without a prompt.
  static void decreaseGravityCallBack(Visualization* v, const char*) { v->solid->gravityScale *= 0.5; }
  static void increaseGravityCallBack(Visualization* v, const char*) { v->solid->gravityScale *= 2; }
  static void toggleAnimateCallBack(Visualization* v, const char*) { v->animate = !v->animate; }
  static void resetCallBack(Visualization* v, const char*) {
    v->reset();
    _postRedisplay();
  }
  static void advanceCallBack(Visualization* v, const char*) { v->advance(); }
  /// The prompts: the text must be one number (`ParseOptionValue`) that `materialProblem` accepts with
  /// the other two values as they are; otherwise a warning says why and the solid keeps its value.
  static void setYoungsModulusCallBack(Visualization* v, const char* text) { v->_prompted(YoungsModulus, text); }
  static void setPoissonRatioCallBack(Visualization* v, const char* text) { v->_prompted(PoissonRatio, text); }
  static void setTimeStepCallBack(Visualization* v, const char* text) { v->_prompted(TimeStep, text); }
  static void toggleEdgesCallBack(Visualization* v, const char*) { v->showEdges = !v->showEdges; }
  static void toggleFacesCallBack(Visualization* v, const char*) { v->showFaces = !v->showFaces; }

  /// Appends the eleven bindings after the framework's own: the shared ten with the viewer's 'b' in the
  /// ninth place.
  void _appendSolidBindings(const char* bDescription, void (*bCallBack)(Visualization*, const char*)) {
    _bind('[', "decrease gravity", "", decreaseGravityCallBack);
    _bind(']', "increase gravity", "", increaseGravityCallBack);
    _bind(' ', "animate", "", toggleAnimateCallBack);
    _bind('r', "reset", "", resetCallBack);
    _bind('+', "advance", "", advanceCallBack);
    _bind('y', "set young's modulus", "Young's modulus", setYoungsModulusCallBack);
    _bind('p', "set poisson ratio", "Poisson ratio", setPoissonRatioCallBack);
    _bind('t', "set time step", "Time-step", setTimeStepCallBack);
    _bind('b', bDescription, "", bCallBack);
    _bind('e', "toggle edges", "", toggleEdgesCallBack);
    _bind('f', "toggle faces", "", toggleFacesCallBack);
  }

 protected:
  ~DeformableSolidVisualization() = default;

  char* _line(int index) { return _self().info[static_cast<size_t>(index)]; }

 private:
  enum SolidParameter { YoungsModulus, PoissonRatio, TimeStep };

  std::vector<std::unique_ptr<char[]>> _infoBuffers;
  /// Scales of the solid's matrices for `materialProblem`: the largest stiffness diagonal entry (strain
  /// plus divergence), the smallest positive mass diagonal entry, and the number of degrees of freedom
  /// times the largest squared rest coordinate (at least 1), which bounds the elastic forces and energy.
  double _stiffnessScale = 0, _massScale = 0, _positionScale = 1;

  void _measureScales();
  void _prompted(SolidParameter which, const char* text);

  Visualization& _self() { return static_cast<Visualization&>(*this); }
  const Visualization& _self() const { return static_cast<const Visualization&>(*this); }

  void _bind(char key, const char* description, const char* prompt, void (*callBack)(Visualization*, const char*)) {
    using KeyboardCallBack = typename Viewable<Visualization>::KeyboardCallBack;
    _self().callBacks.push_back(KeyboardCallBack(&_self(), key, description, prompt, callBack));
  }

  static void _postRedisplay() { PostRedisplay(); }
};

// ---------------------------------------------------------------------------------------------------------

template <class Visualization, unsigned Dim, unsigned Degree, bool Multigrid_>
void DeformableSolidVisualization<Visualization, Dim, Degree, Multigrid_>::_measureScales() {
  _stiffnessScale = 0;
  _massScale = std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < solid->mass.rows(); ++i) {
    _stiffnessScale = std::max(_stiffnessScale, std::abs(solid->strainStiffness.coeff(i, i)) +
                                                    std::abs(solid->divergenceStiffness.coeff(i, i)));
    const double m = solid->mass.coeff(i, i);
    if (m > 0) _massScale = std::min(_massScale, m);
  }
  double extent = 1;
  for (Eigen::Index i = 0; i < restPositions.size(); ++i) extent = std::max(extent, std::abs(restPositions[i]));
  _positionScale = double(restPositions.size()) * extent * extent;
}

template <class Visualization, unsigned Dim, unsigned Degree, bool Multigrid_>
std::string DeformableSolidVisualization<Visualization, Dim, Degree, Multigrid_>::materialProblem(double E, double nu,
                                                                                                  double dt) const {
  std::ostringstream why;
  if (!(std::isfinite(E) && E > 0)) {
    why << "Young's modulus must be a finite number > 0: " << E;
    return why.str();
  }
  if (!(nu > -1 && nu < 0.5)) {
    why << "Poisson ratio must be a number above -1 and below 0.5: " << nu;
    return why.str();
  }
  if (!(std::isfinite(dt) && dt >= 0)) {
    why << "Time step must be a finite number >= 0: " << dt;
    return why.str();
  }
  const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const double stiffness = (std::abs(lambda) + 2 * mu) * _stiffnessScale;
  if (!std::isfinite(stiffness * _positionScale)) {
    why << "Young's modulus " << E << " with Poisson ratio " << nu << " makes the elastic forces overflow";
    return why.str();
  }
  const double ratio = dt * dt * stiffness / _massScale;
  const double limit = 1 / std::numeric_limits<double>::epsilon();
  if (!(ratio <= limit)) {
    why << "Time step " << dt << " with Young's modulus " << E << " and Poisson ratio " << nu
        << " makes the elastic term " << ratio << " times the inertia (at most " << limit
        << ": beyond, the mass is lost to rounding)";
    return why.str();
  }
  return std::string();
}

template <class Visualization, unsigned Dim, unsigned Degree, bool Multigrid_>
void DeformableSolidVisualization<Visualization, Dim, Degree, Multigrid_>::_prompted(SolidParameter which,
                                                                                     const char* text) {
  if (!text) return;
  static const char* const names[] = {"Young's modulus", "Poisson ratio", "Time step"};
  static const char* const rules[] = {"a finite number > 0", "a number above -1 and below 0.5", "a finite number >= 0"};
  double* const fields[] = {&solid->youngsModulus, &solid->poissonRatio, &solid->timeStep};
  double value = 0;
  if (!ParseOptionValue(text, value)) {
    KORRIN_WARN(names[which], " must be ", rules[which], ": ", *text ? text : "\"\"", "; keeping ", names[which], " ",
                *fields[which]);
    return;
  }
  double candidate[] = {solid->youngsModulus, solid->poissonRatio, solid->timeStep};
  candidate[which] = value;
  const std::string problem = materialProblem(candidate[0], candidate[1], candidate[2]);
  if (!problem.empty()) {
    KORRIN_WARN(problem, "; keeping ", names[which], " ", *fields[which]);
    return;
  }
  *fields[which] = value;
  solid->dirty = true;
}

}  // namespace Korrin
