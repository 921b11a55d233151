#pragma once
// Screened gradient-domain filtering of a per-vertex signal (positions, normals or colours) on a polygon
// mesh, with Lagrange elements on the fan refinement of the polygons.
//
// On the coarse nodes of level `coarseDim` (0: the vertices; 1: also the nodes on polygon edges) the
// filter finds the field x minimising
//   |x - x0|²_M + gWeight |x - gScale x0|²_S,
// that is, it solves the screened Poisson system
//   (M + gWeight S) x = M x0 + gWeight gScale S x0,
// where M is the mass and S the stiffness matrix (integral of the squared gradient), both assembled on the
// fine triangles after scaling the mesh to a total area of 1 and restricted to the coarse nodes (R A P with
// R = Pᵀ). gScale 1 (or gWeight 0) returns the signal unchanged; gScale below 1 damps the signal's
// gradients (smoothing), above 1 amplifies them (sharpening); gWeight sets how far the effect reaches,
// relative to a mesh of unit area. The three channels are filtered independently with the same matrix.
// Because the prolongations reproduce constants, S annihilates constants: a constant signal comes back
// unchanged and the mass-weighted sum 1ᵀ M x is conserved.

#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/MGSolver.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/Timer.h"

namespace Korrin {

/// Settings of the gradient-domain filter (the filter program's options of the same names).
struct GradientDomainFilterSettings {
  unsigned coarseDim = 1;  ///< coarse level: 0 (vertex nodes) or 1 (also edge nodes)
  double gWeight = 1e-5;   ///< weight of the gradient term, relative to a mesh of unit area
  double gScale = 1.0;     ///< factor applied to the input's gradients
  unsigned vCycles = 3;    ///< V-cycles of the multigrid solve
  unsigned gsIters = 5;    ///< Gauss-Seidel sweeps before and after each level's correction
  bool verbose = false;    ///< the timers "Got system" and "Solved system" and the hierarchy's timers
};

/// Filters `signal` in place.
///   Degree     element degree 1, 2 or 3
///   Multigrid  true: the multigrid solver over the hierarchy's levels (with coarseDim 0, whose hierarchy
///              has one level, the direct solve); false: a sparse Cholesky factorisation (`SparseCholesky`)
///              of the system on level coarseDim, made once for the three channels. Both build the same
///              hierarchical cell mesh; the direct solve reads only its top level's prolongation, so no
///              two-level mesh (and no copy of that prolongation or its transpose) is formed
///   polygons   polygons as input vertex indices; every index must be below signal.size()
///   position   input vertex index -> position (only called for indices that polygons use)
///   signal     one value per input vertex; read, and overwritten at the vertices that polygons use
///              (vertices of no polygon keep their values)
///   normals    the signal holds unit normals: a coarse node starts from the normalised sum of the values
///              at its key's vertices instead of their mean (a zero sum stays zero); making the filtered
///              normals unit length again is the caller's work
/// Cost:    the hierarchy construction, two parallel fine assemblies and Galerkin products, then either
///          the multigrid V-cycles (linear) or one sparse factorisation.
/// Threads: parallel inside the hierarchy, the assembly, the Gauss-Seidel sweeps and Eigen's products;
///          call from one thread.
/// Fails:   fatal report for settings out of range, a mesh of zero (or non-finite) total area, a failed
///          factorisation (multigrid: of the coarsest level; direct: of the system), a filtered value
///          that is not finite (naming the vertex), and the failures of the cell-mesh construction.
template <unsigned Degree, bool Multigrid>
void GradientDomainFilter(const std::vector<std::vector<unsigned>>& polygons,
                          const std::function<Point<double, 3>(unsigned)>& position,
                          std::vector<Point<double, 3>>& signal, bool normals,
                          const GradientDomainFilterSettings& settings);

// ---------------------------------------------------------------------------------------------------------

namespace _gradientDomain {

using SparseMatrix = Eigen::SparseMatrix<double>;
using Point3 = Point<double, 3>;

/// Initial coarse values: node j with key (k_1, ..., k_Degree) in compact vertex indices starts from the
/// sum of the input values at those vertices, normalised for normals, otherwise scaled to the mean.
template <unsigned Degree>
Eigen::MatrixXd InitialValues(const std::map<MultiIndex<Degree>, unsigned>& nodeMap,
                              const std::vector<unsigned>& inputVertex, const std::vector<Point3>& signal,
                              bool normals) {
  static const double MeanFactor[] = {1., 1., 0.5, 0.3333333333333333};
  Eigen::MatrixXd x0(nodeMap.size(), 3);
  for (const auto& [key, j] : nodeMap) {
    Point3 sum;
    for (unsigned d = 0; d < Degree; ++d) {
      if (key[d] >= inputVertex.size())
        KORRIN_ERROR_OUT("Coarse node without an input value (a polygon centre): ", key);
      sum += signal[inputVertex[key[d]]];
    }
    if (normals) {
      const double length = Length(sum);
      if (length > 0) sum /= length;
    } else if (Degree > 1) {
      sum *= MeanFactor[Degree];
    }
    for (unsigned c = 0; c < 3; ++c) x0(j, c) = sum[c];
  }
  return x0;
}

/// b = M x0 + gScale (gWeight (S x0)), each channel evaluated in that order.
inline Eigen::MatrixXd RightHandSide(const SparseMatrix& M, const SparseMatrix& S, const Eigen::MatrixXd& x0,
                                     double gWeight, double gScale) {
  Eigen::MatrixXd Sx = S * x0;
  Sx *= gWeight;
  Sx *= gScale;
  Eigen::MatrixXd b = M * x0;
  b += Sx;
  return b;
}

inline std::vector<Point3> ToPoints(const Eigen::MatrixXd& x) {
  std::vector<Point3> p(size_t(x.rows()));
  for (Eigen::Index i = 0; i < x.rows(); ++i) p[size_t(i)] = Point3(x(i, 0), x(i, 1), x(i, 2));
  return p;
}

inline Eigen::MatrixXd FromPoints(const std::vector<Point3>& p) {
  Eigen::MatrixXd x(Eigen::Index(p.size()), 3);
  for (size_t i = 0; i < p.size(); ++i)
    for (unsigned c = 0; c < 3; ++c) x(Eigen::Index(i), c) = p[i][c];
  return x;
}

/// x = A⁻¹ b by a sparse Cholesky factorisation made once for the three channels; `analysed`, when it
/// holds a successful analysis (`AnalyzePatternAhead`), is of A's pattern and spares the ordering.
inline Eigen::MatrixXd DirectSolve(const SparseMatrix& A, const Eigen::MatrixXd& b,
                                   SparseCholesky analysed = SparseCholesky()) {
  SparseCholesky solver = std::move(analysed);
  if (solver.info() == Eigen::Success)
    solver.factorize(A);
  else
    solver.compute(A);
  KORRIN_CHECK_FACTORIZATION(solver);
  Eigen::MatrixXd x = solver.solve(b);
  return x;
}

}  // namespace _gradientDomain

template <unsigned Degree, bool Multigrid>
void GradientDomainFilter(const std::vector<std::vector<unsigned>>& polygons,
                          const std::function<Point<double, 3>(unsigned)>& position,
                          std::vector<Point<double, 3>>& signal, bool normals,
                          const GradientDomainFilterSettings& settings) {
  static_assert(Degree >= 1 && Degree <= 3, "the filter has elements of degree 1, 2 and 3");
  using Matrix = Eigen::SparseMatrix<double>;
  using Point3 = Point<double, 3>;
  using Elements = SimplexElements<2, Degree>;
  using ElementMatrix = typename Elements::ElementMatrix;
  const unsigned coarseDim = settings.coarseDim;
  if (coarseDim > 1)
    KORRIN_ERROR_OUT("Coarse dimension must be 0 or 1 (higher levels hold polygon centres without a value): ",
                     coarseDim);
  if (const auto bad = FindBadPolygonIndex(polygons, signal.size()))
    KORRIN_ERROR_OUT("Bad vertex index: ", bad->index, " >= ", signal.size());

  // The polygon mesh numbers the used vertices compactly; mesh.vertices maps them back to input indices.
  const Meshes::PolygonMesh<unsigned> mesh(polygons);
  const std::function<Point3(unsigned)> vertexPositionFunction = position;
  const std::function<Point3(unsigned)> fullVertexPositionFunction =
      mesh.template fullVertexPositionFunction<3>(vertexPositionFunction, true);
  // The prolongation minimises the cross-face gradient difference, then the gradient square norm (the
  // default weights).
  CellMeshSettings cellSettings;
  cellSettings.coarseDim = coarseDim;
  cellSettings.verbose = settings.verbose;
  HierarchicalSimplexRefinableCellMesh<2, Degree> cellMesh =
      mesh.template hierarchicalSimplexRefinableCellMesh<Degree>(fullVertexPositionFunction, cellSettings);

  // An empty mesh has nothing to filter over; makeUnitArea reports a zero or non-finite total area.
  if (cellMesh.simplices.empty()) KORRIN_ERROR_OUT("Mesh has no area to filter over: no polygon has corners");
  cellMesh.makeUnitArea();

  const bool direct = !(Multigrid && coarseDim > 0);
  Matrix M, S;
  std::vector<Matrix> prolongations;
  Eigen::MatrixXd x0;
  // The direct solve's ordering, a serial step, runs on a thread of its own from when S is made: the
  // system M + gWeight S has S's pattern. It reads S until the analysis is done.
  std::future<SparseCholesky> analysis;
  {
    ScopedTimer timer("Got system", settings.verbose);
    {
      // Element nodes are looked up once for both assemblies.
      cellMesh._setElementNodes();
      // Level coarseDim is the hierarchy's top level: the restriction reads its prolongation in place.
      const LevelRestriction<2, Degree> restriction(cellMesh, coarseDim);
      if constexpr (Multigrid)
        for (unsigned l = 0; l < coarseDim; ++l) prolongations.push_back(cellMesh.P(l + 1, l));
      const SystemAssembly<2, Degree> assembly(cellMesh);
      S = restriction(assembly, [](const SquareMatrix<double, 2>& g) -> ElementMatrix {
        return Elements::GradientSquareNormMatrix(g);
      });
      if (direct) analysis = AnalyzePatternAhead(S);
      M = restriction(assembly,
                      [](const SquareMatrix<double, 2>& g) -> ElementMatrix { return Elements::MassMatrix(g); });
    }
    x0 = _gradientDomain::InitialValues<Degree>(cellMesh.levels[coarseDim].nodeMap, mesh.vertices, signal, normals);
  }

  Eigen::MatrixXd x;
  {
    ScopedTimer timer("Solved system", settings.verbose);
    Eigen::MatrixXd b = _gradientDomain::RightHandSide(M, S, x0, settings.gWeight, settings.gScale);
    Matrix A = M + settings.gWeight * S;
    SparseCholesky analysed;
    if (direct) {
      analysis.wait();
      if (SamePattern(A, S)) analysed = analysis.get();
    }
    M = Matrix();
    S = Matrix();
    if (!direct) {
      const MGSolver::DefaultSolver solver(std::move(A), std::move(prolongations));
      x = _gradientDomain::FromPoints(solver.solve(_gradientDomain::ToPoints(b), _gradientDomain::ToPoints(x0),
                                                   settings.vCycles, settings.gsIters, settings.gsIters));
    } else {
      x = _gradientDomain::DirectSolve(A, b, std::move(analysed));
    }

    // Back to the input vertices: compact vertex i is input vertex mesh.vertices[i], its node the key
    // (i, ..., i). A value that is not a finite number (a gWeight so large that the system overflows) is
    // never handed back as a result. The look-ups run in parallel (distinct vertices, read-only map); the
    // first vertex without a node or a finite value is then reported as one thread would.
    const auto& nodeMap = cellMesh.levels[coarseDim].nodeMap;
    const long vertexCount = static_cast<long>(mesh.vertices.size());
    const auto vertexKey = [](long i) {
      unsigned key[Degree];
      for (unsigned d = 0; d < Degree; ++d) key[d] = static_cast<unsigned>(i);
      return MultiIndex<Degree>(key);
    };
    const auto finite = [&x](Eigen::Index j) {
      return std::isfinite(x(j, 0)) && std::isfinite(x(j, 1)) && std::isfinite(x(j, 2));
    };
    long firstBad = vertexCount;
#pragma omp parallel for schedule(static) reduction(min : firstBad) if (vertexCount > (1 << 15))
    for (long i = 0; i < vertexCount; ++i) {
      const auto it = nodeMap.find(vertexKey(i));
      if (it == nodeMap.end() || !finite(it->second)) {
        firstBad = std::min(firstBad, i);
        continue;
      }
      const Eigen::Index j = it->second;
      signal[mesh.vertices[static_cast<size_t>(i)]] = Point3(x(j, 0), x(j, 1), x(j, 2));
    }
    if (firstBad < vertexCount) {
      cellMesh.nodeIndex(coarseDim, vertexKey(firstBad));  // reports a missing node
      KORRIN_ERROR_OUT("The filtered value of vertex ", mesh.vertices[static_cast<size_t>(firstBad)],
                       " is not finite (gWeight ", settings.gWeight, ", gScale ", settings.gScale, ")");
    }
  }
}

}  // namespace Korrin
