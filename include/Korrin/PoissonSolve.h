#pragma once
// Poisson solve with Dirichlet boundary and the root-mean-square error report of the convergence tests.
//
// Given a cell mesh, an exact solution F (an expression of Expressions.h) and two functions on node keys,
// the solve assembles -Δu = f with f = -ΔF on the coarse nodes of one level of the hierarchy (mass and
// stiffness matrices assembled on the fine simplices and restricted as R A P with R = Pᵀ), sets u = F at
// the boundary nodes, solves by multigrid (`ExecuteMultigrid`) or by a sparse Cholesky factorisation
// (`ExecuteDirect`) and prints
//   RMS: <sqrt(Σ_i (x_i - F(p_i))² / n)>      (scientific notation, three digits after the point)
// over all n nodes of the level, boundary nodes included.

#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Expressions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/MGSolver.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/PoissonProblem.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableCellMesh.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/Timer.h"

namespace Korrin {

/// Output switches of the solve (the programs' `verbose` and `fullVerbose` options) and the label of the
/// first timer of the direct path (the two programs label it differently).
struct PoissonOutput {
  bool verbose = false;      // timers, the size line and the residual line
  bool fullVerbose = false;  // the multigrid solver's own per-level reports (implies verbose)
  std::string directSystemTimerLabel = "Got system matrices";
};

/// Saves a stream's precision and sets scientific notation with precision 3; on leaving its scope it
/// applies `std::defaultfloat` and the saved precision (the notation is reset to the default, not restored).
struct StreamFormatGuard {
  explicit StreamFormatGuard(std::ostream& stream) : _precision(int(stream.precision())), _stream(stream) {
    _stream.precision(3);
    _stream << std::scientific;
  }
  ~StreamFormatGuard() {
    _stream << std::defaultfloat;
    _stream.precision(_precision);
  }
  StreamFormatGuard(const StreamFormatGuard&) = delete;
  StreamFormatGuard& operator=(const StreamFormatGuard&) = delete;

 private:
  int _precision;
  std::ostream& _stream;
};

/// Multigrid Poisson solve on the top level of a hierarchical cell mesh (its coarseDim), prints the result
/// line and returns the printed RMS error.
///   mesh                  the hierarchy (levels 0 .. coarseDim), read only
///   nodePositionFunction  node key -> position (the mean of the key's full-vertex positions)
///   F                     the exact solution, a scalar expression of Dim variables
///   isBoundaryNode        node key -> true for a Dirichlet node (it gets u = F)
///   vCycles, gsIters      V-cycles, and Gauss-Seidel sweeps before and after each coarse correction
/// Output, with `verbose`: the timer "Got system matrices", then "Constructed multigrid system", the size
/// line "DoFs / Non-zero matrix entries / Entries per row: " (not with `fullVerbose`, where the solver
/// prints its levels), the residual line "Error: |b| -> |b - Sx|", the timer "Solved multigrid system";
/// always the result line.
/// Cost: two fine assemblies and their restrictions, one solver construction and vCycles V-cycles.
/// Threads: call from the main thread; assembly and relaxation run OpenMP loops inside.
/// Fails: fatal reports of the solver's coarsest factorisation; an empty mesh is a fatal report, and so is
/// a residual or RMS error that is not a finite number (nothing is printed as a result then).
template <unsigned Dim, unsigned Degree, class Function>
double ExecuteMultigrid(const HierarchicalSimplexRefinableCellMesh<Dim, Degree>& mesh,
                        const std::function<Point<double, Dim>(MultiIndex<Degree>)>& nodePositionFunction,
                        const Function& F, const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode,
                        unsigned vCycles, unsigned gsIters, const PoissonOutput& output);

/// Direct Poisson solve on the two-level mesh's level (`SimplexRefinableCellMesh::level`) by a sparse
/// Cholesky factorisation (`SparseCholesky`, supernodal LLᵀ, no LDLᵀ fallback: a matrix that is not
/// positive definite is a failure); prints the result line and returns the printed error.
/// Output, with `verbose`: the timer `output.directSystemTimerLabel`, the size line, the timer "Performed
/// Cholesky (LLt) factorization", the residual line, the timer "Solved direct system"; always the result
/// line.
/// Fails: fatal report "SparseLLT failed to factorize matrix -- numerical issue" (or "-- invalid input",
/// "-- out of memory") when the factorisation fails; an empty mesh is a fatal report, and so is a
/// residual or RMS error that is not a finite number.
template <unsigned Dim, unsigned Degree, class Function>
double ExecuteDirect(const SimplexRefinableCellMesh<Dim, Degree>& mesh,
                     const std::function<Point<double, Dim>(MultiIndex<Degree>)>& nodePositionFunction,
                     const Function& F, const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode,
                     const PoissonOutput& output);

// ---------------------------------------------------------------------------------------------------------

namespace _poisson {

using Matrix = Eigen::SparseMatrix<double>;

/// Fatal report for a level without nodes (nothing to solve, and no size line to divide by).
inline void requireNodes(size_t n) {
  if (n == 0) KORRIN_ERROR_OUT("Empty mesh: the system has no degrees of freedom");
}

inline void printSizeLine(const Matrix& S) {
  const std::int64_t rows = S.rows(), entries = S.nonZeros();
  std::cout << "DoFs / Non-zero matrix entries / Entries per row: " << rows << " / " << entries << " / "
            << entries / rows << std::endl;
}

// A solve whose residual or error is not a finite number has no result to print: the system was singular
// or overflowed (degenerate cells, non-planar polygons in the plane).
[[noreturn]] inline void nonFiniteResult(const char* what) {
  KORRIN_ERROR_OUT("The solve gave a non-finite ", what,
                   ": the system is singular or overflows (degenerate or overlapping cells?)");
}

inline void printResidualLine(const Matrix& S, const Eigen::VectorXd& b, const Eigen::VectorXd& x) {
  const Eigen::VectorXd r = b - S * x;
  const double bNorm = b.norm(), rNorm = r.norm();
  if (!std::isfinite(bNorm) || !std::isfinite(rNorm)) nonFiniteResult("residual");
  std::cout << "Error: " << bNorm << " -> " << rNorm << std::endl;
}

template <unsigned Dim, unsigned Degree>
double printResult(const PoissonProblem<Dim, Degree>& sys, const Eigen::VectorXd& x) {
  double e = 0;
  for (size_t i = 0; i < sys.exact.size(); ++i) {
    const double d = x[static_cast<Eigen::Index>(i)] - sys.exact[i];
    e += d * d;
  }
  const double rms = std::sqrt(e / static_cast<double>(sys.exact.size()));
  if (!std::isfinite(rms)) nonFiniteResult("error (RMS)");
  {
    StreamFormatGuard guard(std::cout);
    std::cout << "RMS: " << rms << std::endl;
  }
  return rms;
}

}  // namespace _poisson

template <unsigned Dim, unsigned Degree, class Function>
double ExecuteMultigrid(const HierarchicalSimplexRefinableCellMesh<Dim, Degree>& mesh,
                        const std::function<Point<double, Dim>(MultiIndex<Degree>)>& nodePositionFunction,
                        const Function& F, const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode,
                        unsigned vCycles, unsigned gsIters, const PoissonOutput& output) {
  using Matrix = _poisson::Matrix;
  const bool verbose = output.verbose || output.fullVerbose;
  // The solve runs on the top level of the hierarchy; a hierarchy without levels has nothing to solve.
  if (mesh.levels.empty()) _poisson::requireNodes(0);
  const unsigned coarseDim = static_cast<unsigned>(mesh.levels.size() - 1);
  std::vector<Matrix> prolongations(coarseDim);
  Matrix M, S;
  std::future<MGSolver::CoarsestAnalysis> coarsest;
  {
    ScopedTimer timer("Got system matrices", verbose);
    for (unsigned i = 0; i < coarseDim; ++i) prolongations[i] = mesh.P(i + 1, i);
    const LevelRestriction<Dim, Degree> restriction(mesh, coarseDim);
    // As RestrictedMassAndStiffness, M first: S has M's pattern, so the ordering of the solver's coarsest
    // level, a serial step, runs beside the stiffness product.
    const SystemAssembly<Dim, Degree> assembly(mesh);
    M = restriction(assembly, FineElementMatrix<Dim, Degree>(true));
    coarsest = MGSolver::AnalyzeCoarsestAhead(M, prolongations);
    S = restriction(assembly, FineElementMatrix<Dim, Degree>(false));
  }
  std::vector<MultiIndex<Degree>> keys = NodeKeys(mesh.levels[coarseDim].nodeMap);
  _poisson::requireNodes(keys.size());
  PoissonProblem<Dim, Degree> sys =
      ImposePoissonProblem<Dim, Degree>(std::move(keys), M, S, nodePositionFunction, F, isBoundaryNode);
  M = Matrix();

  std::unique_ptr<MGSolver::DefaultSolver> solver;
  {
    ScopedTimer timer("Constructed multigrid system", verbose);
    // The solver keeps S as its finest matrix; moving it in avoids a copy of the system.
    solver.reset(
        new MGSolver::DefaultSolver(std::move(S), std::move(prolongations), output.fullVerbose, std::move(coarsest)));
  }
  const Matrix& system = solver->matrix(solver->levels() - 1);
  if (verbose && !output.fullVerbose) _poisson::printSizeLine(system);
  Eigen::VectorXd x;
  {
    ScopedTimer timer("Solved multigrid system", verbose);
    x = solver->solve(sys.b, vCycles, gsIters, gsIters, output.fullVerbose);
    if (verbose) _poisson::printResidualLine(system, sys.b, x);
  }
  return _poisson::printResult(sys, x);
}

template <unsigned Dim, unsigned Degree, class Function>
double ExecuteDirect(const SimplexRefinableCellMesh<Dim, Degree>& mesh,
                     const std::function<Point<double, Dim>(MultiIndex<Degree>)>& nodePositionFunction,
                     const Function& F, const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode,
                     const PoissonOutput& output) {
  using Matrix = _poisson::Matrix;
  const bool verbose = output.verbose || output.fullVerbose;
  Matrix M, S;
  {
    ScopedTimer timer(output.directSystemTimerLabel, verbose);
    RestrictedMassAndStiffness<Dim, Degree>(mesh, mesh.R, mesh.P, M, S);
  }
  const unsigned L = mesh.level;
  std::vector<MultiIndex<Degree>> keys =
      L < mesh.levels.size() ? NodeKeys(mesh.levels[L].nodeMap) : NodeKeys(mesh.nodeMap);
  _poisson::requireNodes(keys.size());
  PoissonProblem<Dim, Degree> sys =
      ImposePoissonProblem<Dim, Degree>(std::move(keys), M, S, nodePositionFunction, F, isBoundaryNode);
  M = Matrix();

  SparseCholesky cholesky;
  cholesky.requirePositiveDefinite();
  {
    ScopedTimer timer("Performed Cholesky (LLt) factorization", verbose);
    cholesky.compute(S);
    if (cholesky.info() != Eigen::Success)
      KORRIN_ERROR_OUT("SparseLLT failed to factorize matrix -- ", cholesky.failureText());
    if (verbose) _poisson::printSizeLine(S);
  }
  Eigen::VectorXd x;
  {
    ScopedTimer timer("Solved direct system", verbose);
    x = cholesky.solve(sys.b);
    if (verbose) _poisson::printResidualLine(S, sys.b, x);
  }
  return _poisson::printResult(sys, x);
}

}  // namespace Korrin
