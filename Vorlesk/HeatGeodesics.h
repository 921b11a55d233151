#pragma once
// The numerical side of the geodesic distance viewer: a polygon mesh refined into triangle fans with
// Lagrange elements of degree Degree, the heat method on the coarse nodes of one level, and the sampling
// mesh on which heat and distance are shown. Everything here works without a window; the viewer class
// derives from it and adds drawing, keys and the GL buffers.
//
// One pass of the heat method from the source vertex (`_update`):
//   heat       H x = R delta,  H = M + t S (coarse mass and stiffness, t the diffusion time on a surface of
//              unit area), u = P x rescaled to [0, 1]
//   constraint b = -∫ <∇u/|∇u|, ∇φ_n> with a triangle quadrature rule (`AssembleGeodesicConstraint`)
//   Poisson    (S + sRegularizer M) y = R b, d = P y shifted to 0 at the source and scaled to a maximum of 1
// Multigrid = 1 solves both systems with one V-cycle per pass (the heat solve warm-started from the last
// pass, so repeated passes converge); Multigrid = 0 factorises both once (the heat matrix again for every
// new diffusion time) and solves exactly.

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/MGSolver.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/PoissonProblem.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/Timer.h"
#include "Vorlesk/DiffusionTime.h"
#include "Vorlesk/GeodesicConstraint.h"
#include "Vorlesk/SamplingMesh.h"
#include "Vorlesk/TriangleQuadrature.h"

namespace Korrin {

/// Heat-method geodesic distance on a polygon mesh (Degree 1, 2, 3; Multigrid 1 or 0).
///
/// Vertices and polygons are the input lists: every polygon has at least three corners, every index is
/// below the vertex count and every vertex is a corner of some polygon (checked; fatal reports otherwise),
/// so the full-vertex numbering is the input vertices followed by one centre per polygon.
/// Lifecycle: built once, then driven by `SetSource`, `_setDiffusionTime`, `_update` and `_setSamplingMesh`.
/// Not copyable or movable (the solvers and the position function refer into the object).
/// Threads: call from one thread; the assembly, products and relaxations run OpenMP loops inside.
template <unsigned Degree, int Multigrid>
class HeatGeodesics {
 public:
  static_assert(Degree >= 1 && Degree <= 3, "degrees 1, 2 and 3");
  using Matrix = Eigen::SparseMatrix<double>;
  using Vector = Eigen::VectorXd;
  using MultigridSolver = MGSolver::DefaultSolver;
  using DirectSolver = SparseCholesky;
  using Solver = std::conditional_t<Multigrid != 0, MultigridSolver, DirectSolver>;
  /// The hierarchical cell mesh for both solvers. Its top level is the system's level, whose stored
  /// prolongation is handed over to `P` (it is empty in the mesh afterwards).
  using CellMesh = HierarchicalSimplexRefinableCellMesh<2, Degree>;
  static constexpr unsigned ElementNodes = SimplexMesh<2, Degree>::ElementNodes;

  bool solverVerbose = false;
  int sourceVertex = -1;
  int vCycleCount = 0;
  int gsIterations = 2;
  unsigned vertexCount = 0;
  int quadratureSamples = 12;
  double radius = 0;
  double diffusionTime = 0;
  double sRegularizer = 0;
  unsigned samplingResolution = 1;

  std::vector<Point<double, 3>> samplePoints;  // sample positions, then the sample normals
  std::vector<SimplexIndex<2>> samplingTriangles;
  Matrix evaluationMatrix;  // samples x fine nodes

  Meshes::PolygonMesh<unsigned> polygonMesh;
  CellMesh cellMesh;
  std::vector<std::vector<unsigned>> polygons;
  std::vector<Point<double, 3>> fullVertexPositions;  // input vertices, then polygon centres (input scale)
  std::vector<Point<double, 3>> polygonNormals;
  std::vector<unsigned> fullVertexNodes;
  std::vector<unsigned> simplexPolygons;

  std::unique_ptr<Solver> heatSolver, poissonSolver;
  // The heat method's matrices and vectors keep the one-letter names the viewer's design documents give
  // them. Coarse: one entry per node of level coarseDim; fine: one entry per node of the fan triangles.
  Matrix M, S;  // restricted mass and stiffness matrices, coarse x coarse, on a surface of unit area
  Matrix H;     // heat matrix M + diffusionTime S
  Matrix R, P;  // P: coarse -> fine prolongation; R = P^T
  std::vector<Matrix> prolongations;  // multigrid levels below the system level (empty for the direct solver)
  Vector x, y;                        // coarse heat and Poisson solutions; x warm-starts the next multigrid pass
  Vector delta, u, b, d;              // fine: impulse at the source, heat in [0, 1], constraint, distance (0 to 1)

  /// Timings of the last pass, seconds: heat plus Poisson solve, and the constraint.
  double solveTime = 0, constraintTime = 0;
  /// Seconds spent on the Poisson solver, the heat solver and the sampling mesh at construction.
  double systemTime = 0;

  /// Builds everything up to the first source: the cell mesh (printing its two timers), the coarse matrices,
  /// the Poisson solver, the heat solver for `diffusionTime` and the sampling mesh of resolution 2^subdivision.
  /// Fails (fatal reports): an empty or malformed mesh, coarseDim outside 0 .. 2, a diffusion time outside
  /// `ValidDiffusionTime`, a non-finite regulariser, a subdivision outside 0 .. MaxSubdivision or whose
  /// sampling mesh does not fit (checked before anything is built), failed factorisations.
  /// `beforeSetUp`, when set, runs once the input has passed its checks, before the long construction (the
  /// viewer connects to the display there).
  HeatGeodesics(const std::vector<Point<double, 3>>& vertices, const std::vector<std::vector<unsigned>>& polygons,
                int coarseDim, double diffusionTime, double sRegularizer, int subdivision,
                const std::function<void()>& beforeSetUp = {});
  virtual ~HeatGeodesics() = default;
  HeatGeodesics(const HeatGeodesics&) = delete;
  HeatGeodesics& operator=(const HeatGeodesics&) = delete;

  /// Fine and coarse node counts.
  size_t fineNodes() const { return u.size(); }
  size_t coarseNodes() const { return x.size(); }

  /// Heat matrix and its solver for the current `diffusionTime`, then `_setDelta`.
  void _setDiffusionTime();
  /// With a source: clears the iteration, places the impulse and runs one pass; always `_stateChanged`.
  void _setDelta();
  /// One pass of the heat method (only with a source).
  void _update();
  void _setDiffuseDeltaX();
  template <unsigned Samples>
  void _setGeodesicConstraint();
  void _setGeodesicX();

  /// Rebuilds the sampling mesh at resolution r (prints "Set sampling mesh (r): <seconds>(s)"). The
  /// resolution must fit (`_samplingMeshFits`).
  void _setSamplingMesh(unsigned r);
  /// Whether resolution r gives a sampling mesh within the GL index limits and the machine's memory.
  bool _samplingMeshFits(std::uint64_t r, SamplingCounts& counts) const {
    return _SamplingMeshFits(polygons, r, counts);
  }
  /// The same for the given polygons (before the object holds them).
  static bool _SamplingMeshFits(const std::vector<std::vector<unsigned>>& polygons, std::uint64_t r,
                                SamplingCounts& counts);
  /// evaluationMatrix times a fine vector: one value per sample.
  Vector sampleValues(const Vector& fine) const { return evaluationMatrix * fine; }

 protected:
  /// Called after a heat solve (u changed), after a Poisson solve (d changed) and when the source, the
  /// diffusion time or the pass counters changed. The viewer uploads values and rewrites its info lines.
  virtual void _heatChanged() {}
  virtual void _distanceChanged() {}
  virtual void _stateChanged() {}

 private:
  // Construction steps, in the order the constructor runs them.
  /// Fatal reports for a malformed mesh or option value, before anything is allocated from them.
  void _checkInput(const std::vector<Point<double, 3>>& vertices, const std::vector<std::vector<unsigned>>& polygons,
                   int coarseDim, int subdivision) const;
  /// Bounding-box `radius`, `polygons`, `polygonMesh`, `fullVertexPositions` (with the polygon centres) and
  /// `polygonNormals`, all at the input scale.
  void _setGeometry(const std::vector<Point<double, 3>>& vertices, const std::vector<std::vector<unsigned>>& polygons);
  /// `cellMesh` at unit area (prints its two timers), the node incidence, `fullVertexNodes`, `simplexPolygons`.
  void _setCellMesh(unsigned coarseDim);
  /// The zero vectors, `P`, `R`, `prolongations` and the restricted `M` and `S` on level `level`.
  void _setSystem(unsigned level);
  /// `poissonSolver` for S + sRegularizer M.
  void _setPoissonSolver();
  /// The sampling mesh of resolution 2^subdivision (`_checkInput` made sure that it fits).
  void _setInitialSamplingMesh(int subdivision);

  void _checkFactorization(const DirectSolver& solver, const char* where) const;
  static void _rescale(Vector& v, double offset, double scale);

  NodeIncidence _incidence;
  std::vector<double> _contributions;
};

// ---------------------------------------------------------------------------------------------------------

template <unsigned Degree, int Multigrid>
HeatGeodesics<Degree, Multigrid>::HeatGeodesics(const std::vector<Point<double, 3>>& vertices,
                                                const std::vector<std::vector<unsigned>>& polygons_, int coarseDim,
                                                double diffusionTime_, double sRegularizer_, int subdivision,
                                                const std::function<void()>& beforeSetUp)
    : diffusionTime(diffusionTime_), sRegularizer(sRegularizer_) {
  _checkInput(vertices, polygons_, coarseDim, subdivision);
  if (beforeSetUp) beforeSetUp();
  _setGeometry(vertices, polygons_);
  _setCellMesh(unsigned(coarseDim));
  _setSystem(unsigned(coarseDim));
  const double systemStart = Time();
  _setPoissonSolver();
  _setDiffusionTime();
  _setInitialSamplingMesh(subdivision);
  systemTime = Time() - systemStart;
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_checkInput(const std::vector<Point<double, 3>>& vertices,
                                                   const std::vector<std::vector<unsigned>>& polygons_, int coarseDim,
                                                   int subdivision) const {
  if (vertices.empty()) KORRIN_ERROR_OUT("Empty mesh: no vertices");
  if (polygons_.empty()) KORRIN_ERROR_OUT("Empty mesh: no polygons");
  if (coarseDim < 0 || coarseDim > 2) KORRIN_ERROR_OUT("Coarse dimension must be between 0 and 2: ", coarseDim);
  if (!ValidDiffusionTime(diffusionTime))
    KORRIN_ERROR_OUT(DiffusionTimeProblem(diffusionTime, std::numeric_limits<double>::quiet_NaN()));
  if (!std::isfinite(sRegularizer)) KORRIN_ERROR_OUT("Stiffness regularizer must be finite: ", sRegularizer);
  if (subdivision < 0 || subdivision > MaxSubdivision)
    KORRIN_ERROR_OUT("Subdivision iterations must be between 0 and ", MaxSubdivision, ": ", subdivision);
  std::vector<char> used(vertices.size(), 0);
  for (size_t p = 0; p < polygons_.size(); ++p) {
    if (polygons_[p].size() < 3)
      KORRIN_ERROR_OUT("Polygon ", p, " has ", polygons_[p].size(), " corners; at least 3 are needed");
    for (unsigned v : polygons_[p]) {
      if (v >= vertices.size()) KORRIN_ERROR_OUT("Bad vertex index: ", v, " / ", vertices.size());
      used[v] = 1;
    }
  }
  for (size_t v = 0; v < vertices.size(); ++v) {
    if (!used[v]) KORRIN_ERROR_OUT("Vertex ", v, " belongs to no polygon");
    for (unsigned c = 0; c < 3; ++c)
      if (!std::isfinite(vertices[v][c])) KORRIN_ERROR_OUT("Vertex ", v, " has a non-finite coordinate");
  }
  // The sampling mesh's limit is the subdivision's other bound: checked here, before the build.
  SamplingCounts counts;
  if (!_SamplingMeshFits(polygons_, std::uint64_t(1) << subdivision, counts))
    KORRIN_ERROR_OUT("Subdivision iterations too large: ", subdivision, " (the sampling mesh of resolution ",
                     std::uint64_t(1) << subdivision, " would pass ", MaxSamplingIndex,
                     " samples or indices, or the memory)");
  // A surface without any area has no distance to show (its unit-area scaling would fail after the whole
  // cell mesh is built): refused here, before the long construction.
  if (AllCellsDegenerate<3>(polygons_.size(), 2, [&](size_t p, std::vector<Point<double, 3>>& corners) {
        for (unsigned v : polygons_[p]) corners.push_back(vertices[v]);
      }))
    KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polygon has an area");
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setGeometry(const std::vector<Point<double, 3>>& vertices,
                                                    const std::vector<std::vector<unsigned>>& polygons_) {
  radius = BoundingBox<double, 3>::Of(vertices).diagonal();

  vertexCount = static_cast<unsigned>(vertices.size());
  polygons = polygons_;
  const size_t nV = vertices.size(), nP = polygons.size();
  SimplexElements<2, Degree>::_Initialize();

  polygonMesh = Meshes::PolygonMesh<unsigned>(polygons);
  const std::function<Point<double, 3>(unsigned)> vertexPositionFunction = [&vertices](unsigned i) {
    return vertices[i];
  };
  const std::function<Point<double, 3>(unsigned)> full =
      polygonMesh.template fullVertexPositionFunction<3>(vertexPositionFunction, true);
  fullVertexPositions.resize(nV + nP);
  for (size_t i = 0; i < nV + nP; ++i) fullVertexPositions[i] = full(static_cast<unsigned>(i));
  for (size_t i = nV; i < nV + nP; ++i)
    for (unsigned c = 0; c < 3; ++c)
      if (!std::isfinite(fullVertexPositions[i][c]))
        KORRIN_ERROR_OUT("Polygon ", i - nV, " has no finite centre (degenerate polygon)");

  polygonNormals.resize(nP);
  for (size_t p = 0; p < nP; ++p) {
    Point<double, 3> sum;
    const std::vector<unsigned>& corners = polygons[p];
    for (size_t j = 0; j < corners.size(); ++j)
      sum += CrossProduct(fullVertexPositions[corners[j]], fullVertexPositions[corners[(j + 1) % corners.size()]]);
    const double length = Point<double, 3>::Length(sum);
    // A polygon whose cross products cancel has no direction: it keeps a zero normal.
    polygonNormals[p] = length > 0 && std::isfinite(length) ? sum / length : Point<double, 3>();
  }
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setCellMesh(unsigned coarseDim) {
  SimplexRefinableEnergyWeights primary, secondary;
  primary[CROSS_FACE_GRADIENT_DIFFERENCE] = 1;
  secondary[GRADIENT_SQUARE_NORM] = 1;
  // The cells read the tabulated positions (the same values the position function gives).
  const std::function<Point<double, 3>(unsigned)> positions = [this](unsigned i) { return fullVertexPositions[i]; };
  cellMesh = polygonMesh.template hierarchicalSimplexRefinableCellMesh<Degree>(
      positions, CellMeshSettings({primary, secondary}, coarseDim, true));
  cellMesh._setElementNodes();
  cellMesh.makeUnitArea();
  _incidence.build<Degree>(cellMesh);

  const size_t fullVertexCount = fullVertexPositions.size();
  fullVertexNodes.resize(fullVertexCount);
  for (size_t i = 0; i < fullVertexCount; ++i) {
    unsigned key[Degree];
    for (unsigned k = 0; k < Degree; ++k) key[k] = static_cast<unsigned>(i);
    fullVertexNodes[i] = cellMesh.SimplexMesh<2, Degree>::nodeIndex(MultiIndex<Degree>(key));
  }
  simplexPolygons.reserve(cellMesh.simplices.size());
  for (size_t p = 0; p < polygons.size(); ++p)
    simplexPolygons.insert(simplexPolygons.end(), polygons[p].size(), unsigned(p));
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setSystem(unsigned level) {
  const size_t Nf = cellMesh.nodeMap.size();
  const size_t Nc = level < cellMesh.levels.size() ? cellMesh.levels[level].nodeMap.size() : Nf;
  x = Vector::Zero(Eigen::Index(Nc));
  y = Vector::Zero(Eigen::Index(Nc));
  delta = Vector::Zero(Eigen::Index(Nf));
  u = Vector::Zero(Eigen::Index(Nf));
  b = Vector::Zero(Eigen::Index(Nf));
  d = Vector::Zero(Eigen::Index(Nf));

  if constexpr (Multigrid != 0) {
    prolongations.resize(level);
    for (unsigned l = 0; l < level; ++l) prolongations[l] = cellMesh.P(l + 1, l);
  }
  // The system's level is the hierarchy's top one (levels 0 .. coarseDim): its prolongation to the fine
  // nodes is taken over, not copied.
  P.swap(cellMesh.levels[level].prolongation);
  R = SparseTranspose(P);
  RestrictedMassAndStiffness<2, Degree>(cellMesh, R, P, M, S);
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setPoissonSolver() {
  const Matrix poisson = S + sRegularizer * M;
  if constexpr (Multigrid != 0) {
    poissonSolver.reset(new MultigridSolver(poisson, prolongations));
    poissonSolver->vCycles = 1;
    poissonSolver->preSmooth = 0;
    poissonSolver->postSmooth = unsigned(gsIterations);
    poissonSolver->verbose = solverVerbose;
  } else {
    poissonSolver.reset(new DirectSolver());
    poissonSolver->compute(poisson);
    _checkFactorization(*poissonSolver, "Poisson");
  }
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setInitialSamplingMesh(int subdivision) {
  _setSamplingMesh(1u << subdivision);
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_checkFactorization(const DirectSolver& solver, const char* where) const {
  KORRIN_CHECK_FACTORIZATION(solver, where);
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setDiffusionTime() {
  H = M + diffusionTime * S;
  if constexpr (Multigrid != 0) {
    heatSolver.reset(new MultigridSolver(H, prolongations));
    heatSolver->vCycles = 1;
    heatSolver->preSmooth = 0;
    heatSolver->postSmooth = unsigned(gsIterations);
    heatSolver->verbose = solverVerbose;
  } else {
    // The pattern of M + t S does not depend on t, and it is that of the Poisson matrix S + r M: the
    // Poisson solver's analysis serves.
    if (!heatSolver) {
      heatSolver.reset(new DirectSolver());
      heatSolver->analyzePattern(H, *poissonSolver);
    }
    heatSolver->factorize(H);
    _checkFactorization(*heatSolver, "heat");
  }
  _setDelta();
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setDelta() {
  if (sourceVertex != -1) {
    vCycleCount = 0;
    x.setZero();
    delta.setZero();
    delta[fullVertexNodes[size_t(sourceVertex)]] = 1;
    _update();
  }
  _stateChanged();
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_update() {
  if (sourceVertex == -1) return;
  const double t1 = Time();
  _setDiffuseDeltaX();
  const double t2 = Time();
  switch (quadratureSamples) {
    case 1:
      _setGeodesicConstraint<1>();
      break;
    case 3:
      _setGeodesicConstraint<3>();
      break;
    case 4:
      _setGeodesicConstraint<4>();
      break;
    case 6:
      _setGeodesicConstraint<6>();
      break;
    case 7:
      _setGeodesicConstraint<7>();
      break;
    case 12:
      _setGeodesicConstraint<12>();
      break;
    case 13:
      _setGeodesicConstraint<13>();
      break;
    case 24:
      _setGeodesicConstraint<24>();
      break;
    case 27:
      _setGeodesicConstraint<27>();
      break;
    case 32:
      _setGeodesicConstraint<32>();
      break;
    default:
      KORRIN_WARN("Number of quadrature samples not supported: ", static_cast<unsigned>(quadratureSamples));
  }
  const double t3 = Time();
  _setGeodesicX();
  const double t4 = Time();
  if constexpr (Multigrid != 0) vCycleCount++;
  solveTime = (t4 - t3) + (t2 - t1);
  constraintTime = t3 - t2;
  _stateChanged();
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_rescale(Vector& v, double offset, double scale) {
  // A range that is zero or not finite has no meaningful normalisation: the values become zero instead
  // of infinities or NaNs.
  if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(offset)) {
    v.setZero();
    return;
  }
  for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = (v[i] - offset) / scale;
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setDiffuseDeltaX() {
  const Vector r = R * delta;
  if constexpr (Multigrid != 0)
    x = heatSolver->solve(r, x, heatSolver->vCycles, heatSolver->preSmooth, heatSolver->postSmooth,
                          heatSolver->verbose);
  else
    x = heatSolver->solve(r);
  u = P * x;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < u.size(); ++i) {
    if (u[i] < lo) lo = u[i];
    if (u[i] > hi) hi = u[i];
  }
  _rescale(u, lo, hi - lo);
  _heatChanged();
}

template <unsigned Degree, int Multigrid>
template <unsigned Samples>
void HeatGeodesics<Degree, Multigrid>::_setGeodesicConstraint() {
  y.setZero();
  AssembleGeodesicConstraint<Degree, Samples>(cellMesh, _incidence, u, _contributions, b);
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setGeodesicX() {
  const Vector r = R * b;
  if constexpr (Multigrid != 0)
    y = poissonSolver->solve(r, y, poissonSolver->vCycles, poissonSolver->preSmooth, poissonSolver->postSmooth,
                             poissonSolver->verbose);
  else
    y = poissonSolver->solve(r);
  d = P * y;
  const double s = d[fullVertexNodes[size_t(sourceVertex)]];
  double hi = -std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < d.size(); ++i)
    if (d[i] - s > hi) hi = d[i] - s;
  _rescale(d, s, hi);
  _distanceChanged();
}

template <unsigned Degree, int Multigrid>
bool HeatGeodesics<Degree, Multigrid>::_SamplingMeshFits(const std::vector<std::vector<unsigned>>& polygons_,
                                                         std::uint64_t r, SamplingCounts& counts) {
  // Per sample: its record and position and normal (80 bytes), its evaluation row with the triplets that
  // build it (28 bytes per element node), the GL copies of position, normal and two values (64 bytes).
  const std::uint64_t bytesPerSample = 144 + 28 * ElementNodes;
  return SamplingMeshFits(
      r, [&polygons_](unsigned p) { return static_cast<unsigned>(polygons_[p].size()); },
      static_cast<unsigned>(polygons_.size()), bytesPerSample, PhysicalMemory(), counts);
}

template <unsigned Degree, int Multigrid>
void HeatGeodesics<Degree, Multigrid>::_setSamplingMesh(unsigned r) {
  std::ostringstream label;
  label << "Set sampling mesh (" << r << ")";
  ScopedTimer timer(label.str(), true);
  samplingResolution = r;
  const std::function<unsigned(unsigned)> polygonSizeFunction = [this](unsigned p) {
    return static_cast<unsigned>(polygons[p].size());
  };
  std::vector<FanSample<2>> samples;
  SubdivideFans(r, static_cast<unsigned>(polygons.size()), polygonSizeFunction, samplingTriangles, samples);
  const long count = static_cast<long>(samples.size());
  samplePoints.assign(2 * samples.size(), Point<double, 3>());
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    const FanSample<2>& sample = samples[size_t(i)];
    const SimplexIndex<2>& simplex = cellMesh.simplices[sample.simplexIndex];
    Point<double, 3> p;
    for (unsigned l = 0; l < 3; ++l) p += fullVertexPositions[simplex[l]] * sample.weights[l];
    samplePoints[size_t(i)] = p;
    samplePoints[size_t(count + i)] = polygonNormals[simplexPolygons[sample.simplexIndex]];
  }
  evaluationMatrix = cellMesh.evaluationMatrix(samples);
}

}  // namespace Korrin
