#pragma once
// Geometric multigrid for sparse symmetric positive definite systems: Galerkin levels built from the
// caller's prolongations, a sparse Cholesky factorisation of the coarsest level and colouring Gauss-Seidel
// on the others.
//
// Values are either dense Eigen vectors of doubles or std::vectors of Point<double,3> (three channels
// that share one scalar matrix, relaxed, restricted and prolongated component by component).

#include <omp.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <cstddef>
#include <future>
#include <iostream>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/HugePages.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/SpinBarrier.h"
#include "Korrin/Timer.h"

namespace Korrin {
namespace MGSolver {

/// Gauss-Seidel smoother whose rows are split into colour classes that can be relaxed in parallel.
///
/// At construction it inverts the diagonal of A and colours the rows greedily, in ascending row order:
/// each class is a maximal run of rows none of which has a stored entry in the column of another row of
/// the class, so relaxing the rows of one class concurrently gives exactly the sequential Gauss-Seidel
/// result in some row order, for any thread count. Classes of fewer than `ParallelThreshold` rows are
/// merged into one list of serial rows.
///   A  n x n sparse, column-major, square, structurally symmetric, with a non-zero diagonal. The relaxer
///      keeps a copy of A's columns in sweep order (class after class, then the serial rows), so that a
///      sweep reads its matrix front to back; pass the same matrix to every sweep (its entries are read
///      from the copy).
/// Sweep order (the row order of the equivalent sequential Gauss-Seidel):
///   forward:  each parallel class in `colors()` order (rows ascending), then `serialRows()` in order;
///   backward: `serialRows()` from last to first, then the classes from last to first.
/// Row update of row i: s = b_i - Σ_j A(j,i) x_j over the stored entries of column i (diagonal
/// included), then x_i += s / A(i,i); for symmetric A this is the classical step.
/// Cost:    colouring one pass over the remaining rows per class plus the entries of the chosen rows;
///          a sweep one pass over the stored entries, one fork/join, a spinning barrier between the
///          classes (`SpinBarrier`). Memory: a second copy of A.
/// Threads: a sweep is one OpenMP region; each class with enough work is split into equal shares of its
///          rows, one per thread, the others are relaxed by one thread. The result does not depend on
///          the thread count, bit for bit.
/// Fails:   nothing is checked; a zero diagonal entry gives infinities (outside the domain).
template <unsigned ParallelThreshold>
struct ParallelGaussSeidelRelaxer {
  using Matrix = Eigen::SparseMatrix<double>;

  /// An empty relaxer (no rows), to be assigned a built one.
  ParallelGaussSeidelRelaxer() = default;

  /// Inverts the diagonal and colours the rows of A. With `verbose`, prints on standard output
  /// "Got " <number of parallel classes> " colors in: " <seconds> "(s)".
  explicit ParallelGaussSeidelRelaxer(const Matrix& A, bool verbose = false);

  /// One forward / backward sweep over all rows, updating x in place.
  ///   Vector  Eigen::VectorXd or std::vector<Point<double,3>> (one point per row), b and x of n entries
  template <class Vector>
  void forwardSweep(const Matrix& A, const Vector& b, Vector& x) const;
  template <class Vector>
  void backwardSweep(const Matrix& A, const Vector& b, Vector& x) const;

  /// The parallel classes, each with at least `ParallelThreshold` rows in ascending order.
  const std::vector<std::vector<unsigned>>& colors() const { return _colors; }
  /// The rows of the small classes, in the order the forward sweep relaxes them.
  const std::vector<unsigned>& serialRows() const { return _serialRows; }
  /// 1 / A(i,i) for every row.
  const std::vector<double>& inverseDiagonal() const { return _inverseDiagonal; }

 private:
  void _color(const Matrix& A, bool verbose);
  void _storeInSweepOrder(const Matrix& A);
  // The Gauss-Seidel update of the row at sweep position p.
  template <class Value>
  void _relaxPosition(const Value* b, Value* x, size_t p) const;
  // _relaxPosition of RowGroup positions of one class side by side (their sums are independent).
  static constexpr unsigned RowGroup = 4;
  template <class Value>
  void _relaxPositions(const Value* b, Value* x, size_t p) const;
  // True when class c has enough entries to be split among the threads.
  bool _sharedClass(size_t c) const;
  // Part `part` of `parts` of class c, whose positions are _classStart[c] .. _classStart[c + 1].
  template <class Value>
  void _relaxClassPart(const Value* b, Value* x, size_t c, unsigned part, unsigned parts) const;
  // All classes, first to last (forward) or last to first, in one parallel region.
  template <class Value>
  void _relaxClasses(const Value* b, Value* x, bool forward) const;

  std::vector<double> _inverseDiagonal;
  std::vector<std::vector<unsigned>> _colors;
  std::vector<unsigned> _serialRows;
  // A in sweep order: position p holds row _sweepRows[p], with its column's entries (in A's order) at
  // _sweepEntries[p] .. _sweepEntries[p + 1] of _sweepInner / _sweepValues and 1 / A(i,i). Class c holds
  // the positions _classStart[c] .. _classStart[c + 1]; the serial rows follow the last class.
  std::vector<unsigned> _sweepRows;
  std::vector<size_t> _sweepEntries;
  _memory::LargeVector<int> _sweepInner;
  _memory::LargeVector<double> _sweepValues;
  std::vector<double> _sweepInverseDiagonal;
  std::vector<size_t> _classStart = {0};
};

/// The fill-reducing ordering and symbolic factorisation of a solver's coarsest level, worked out ahead of
/// the solver: `solver` has analysed `pattern` (`SparseCholesky::analyzePattern`); the values of `pattern`
/// mean nothing.
struct CoarsestAnalysis {
  Eigen::SparseMatrix<double> pattern;
  SparseCholesky solver;
};

/// Starts the analysis of the coarsest matrix A_0 that a `Solver` built from A and these prolongations
/// will form, on a thread of its own, so that the ordering (a serial step: METIS on the three-dimensional
/// systems) runs while the caller computes something else, typically the finest matrix's values. Give the
/// result to the solver's constructor; it factorises A_0 with this analysis when A_0 has the analysed
/// pattern (it always has when the finest matrix has A's pattern) and analyses A_0 itself otherwise, so
/// the factor, and every result, is the one the solver computes without it.
///   A              a matrix with the pattern of the finest matrix to come (its values are not read for
///                  anything but the pattern); the prolongations as the solver will be given them
/// Cost: on the calling thread the Galerkin products of A's pattern down to level 0 (OpenMP loops) and a
/// copy of it; on the new thread the analysis of A_0.
/// Threads: with fewer than two OpenMP threads nothing is started ahead (an empty future: the solver then
/// analyses as usual), so a one-thread run keeps to one core. The analysis thread runs its OpenMP loops,
/// if any, on itself.
/// Fails: a failed analysis is not reported here; the solver analyses again and reports it as usual.
std::future<CoarsestAnalysis> AnalyzeCoarsestAhead(const Eigen::SparseMatrix<double>& A,
                                                   const std::vector<Eigen::SparseMatrix<double>>& prolongations);

/// Multigrid V-cycles for A x = b over a hierarchy given by its prolongation matrices.
///   A              n x n sparse SPD, column-major (the finest level, level L)
///   prolongations  P_0 .. P_(L-1), coarsest first: P_l maps level l to level l+1
///                  (rows = size of level l+1, columns = size of level l); may be empty (L = 0)
/// Construction forms A_l = R_l A_(l+1) P_l with R_l = P_lᵀ from the finest level down, factors A_0 by
/// `SparseCholesky` (once: every cycle reuses the factor) and builds one `Relaxer` per level (level 0
/// included). The solver keeps its own A and prolongations: the const form copies A and builds its
/// restrictions and prolongations from the given ones, the rvalue form takes A over without a copy and
/// frees each given prolongation once it is taken in (`Solver(std::move(A), std::move(prolongations))`;
/// the moved-from matrices are left empty).
/// A cycle: for l = L .. 1, `preSmooth` forward sweeps, then b_(l-1) = R_(l-1)(b_l - A_l x_l) and
/// x_(l-1) = 0; x_0 = A_0⁻¹ b_0; for l = 1 .. L, x_l = x_l + P_(l-1) x_(l-1) and `postSmooth` backward
/// sweeps. With no prolongations every cycle is the direct solve. Each vector operation gives, bit for
/// bit, what Eigen's column-major expression of it gives (each entry is summed by one thread).
/// Verbose output (standard output): at construction each relaxer's colour line (coarsest first), then
/// for every level "Level: " l and "\tDoFs / Non-zero matrix entries / Entries per row: " rows " / "
/// nnz " / " nnz/rows (integer division; 0 for a level without rows); per cycle and level one residual
/// line, 2(l+1) spaces, ‖b_l‖² " -> " ‖b_l - A_l x_l‖².
/// Cost:    construction the Galerkin products, one sparse factorisation, the colourings; a cycle the
///          sweeps, one residual, restriction and prolongation per level and one triangular solve pair.
/// Threads: build and use from one thread; the construction's products, transposes and row maps and the
///          residuals, restrictions and prolongations run as OpenMP loops (static schedule), each sweep as
///          one OpenMP region (see the relaxer); with more than one OpenMP thread and L > 0 the
///          factorisation of A_0 runs on a thread of its own while the relaxers are built. No result depends
///          on the thread count.
/// Fails:   fatal report if A_0 cannot be factorised, or if the matrix sizes do not chain; a right-hand
///          side or start vector of the wrong size is a fatal report of `solve`.
template <class Relaxer>
class Solver {
 public:
  using Matrix = Eigen::SparseMatrix<double>;
  using Point3 = Point<double, 3>;

  /// Settings a caller may keep here and pass back into `solve`.
  unsigned vCycles = 1;
  unsigned preSmooth = 0;
  unsigned postSmooth = 0;
  bool verbose = false;

  Solver(const Matrix& A, const std::vector<Matrix>& prolongations, bool verbose_ = false)
      : Solver(_Build(), Matrix(A), prolongations, verbose_) {}
  Solver(Matrix&& A, std::vector<Matrix>&& prolongations, bool verbose_ = false)
      : Solver(_Build(), std::move(A), prolongations, verbose_) {}
  /// The same with the coarsest level analysed ahead (`AnalyzeCoarsestAhead`; an empty future analyses
  /// here): same factor, same results.
  Solver(Matrix&& A, std::vector<Matrix>&& prolongations, bool verbose_, std::future<CoarsestAnalysis> coarsest)
      : Solver(_Build(), std::move(A), prolongations, verbose_, std::move(coarsest)) {}

  /// Runs `vCycles` V-cycles from x0 and returns the finest-level solution (x0 is not changed).
  Eigen::VectorXd solve(const Eigen::VectorXd& b, const Eigen::VectorXd& x0, unsigned vCycles, unsigned preSmooth,
                        unsigned postSmooth, bool verbose) const;
  /// The same, starting from the zero vector.
  Eigen::VectorXd solve(const Eigen::VectorXd& b, unsigned vCycles, unsigned preSmooth, unsigned postSmooth,
                        bool verbose) const;
  /// Three channels at once (b, x0 and the result hold one point per row); each channel of the result is,
  /// bit for bit, what the scalar solve gives for that channel's right-hand side and start vector. Prints
  /// nothing.
  std::vector<Point3> solve(const std::vector<Point3>& b, const std::vector<Point3>& x0, unsigned vCycles,
                            unsigned preSmooth, unsigned postSmooth) const;

  /// Number of levels (L+1) and the matrix of level l (0 = coarsest).
  size_t levels() const { return _matrices.size(); }
  const Matrix& matrix(size_t l) const { return _matrices[l]; }
  const Relaxer& relaxer(size_t l) const { return _relaxers[l]; }

 private:
  struct _Build {};
  // The body of both constructors. The restrictions and prolongations are built straight from the given
  // list; a non-const list is emptied as it is taken over, which keeps the peak memory down.
  template <class Prolongations>
  Solver(_Build, Matrix&& A, Prolongations& prolongations, bool verbose,
         std::future<CoarsestAnalysis> coarsest = std::future<CoarsestAnalysis>());
  /// Factorises A_0: with the analysis made ahead when it is of A_0's pattern, else analysing here.
  void _factorCoarsest(std::future<CoarsestAnalysis>& coarsest);

  template <class Vector>
  void _vCycle(std::vector<Vector>& b, std::vector<Vector>& x, unsigned vCycles, unsigned preSmooth,
               unsigned postSmooth, bool verbose) const;
  template <class Vector>
  void _residual(size_t l, const Vector& b, const Vector& x, Vector& r) const;
  template <class Vector>
  void _restrict(size_t l, const Vector& fine, Vector& coarse) const;
  template <class Vector>
  void _prolongateAdd(size_t l, const Vector& coarse, Vector& fine) const;
  void _coarseSolve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const;
  void _coarseSolve(const std::vector<Point3>& b, std::vector<Point3>& x) const;
  void _printResidual(size_t l, const Eigen::VectorXd& b, const Eigen::VectorXd& x) const;
  void _printResidual(size_t, const std::vector<Point3>&, const std::vector<Point3>&) const {}
  template <class Vector>
  void _checkSize(const Vector& v, const char* what) const;

  // How `_residual` reads the rows of a level's matrix, so that each entry of b - A x is computed by one
  // thread exactly as the column-major product would compute it.
  enum class _RowAccess : char {
    Columns,  // A_l is exactly symmetric: row i is column i
    Mapped,   // symmetric pattern, values not exactly: row i read through `_rowEntries`
    Serial    // unsymmetric pattern (outside the solver's domain): the serial column-major product
  };
  static _RowAccess _rowAccess(const Matrix& A, std::vector<int>& rowEntries);

  std::vector<Matrix> _matrices;  // A_0 .. A_L
  std::vector<_RowAccess> _rowAccesses;
  // For a Mapped level: entry p of column i, row j, gives the position of entry (i, j) in column j.
  std::vector<std::vector<int>> _rowEntries;
  std::vector<Matrix> _prolongations;  // P_0 .. P_(L-1)
  std::vector<Matrix> _restrictions;   // R_l = P_lᵀ
  SparseCholesky _coarseSolver;
  std::vector<Relaxer> _relaxers;  // one per level, level 0 included
};

/// The multigrid solver of the system's programs: colouring Gauss-Seidel on every level, colour classes of
/// at least 20 rows relaxed in parallel (smaller ones serially).
using DefaultSolver = Solver<ParallelGaussSeidelRelaxer<20>>;

}  // namespace MGSolver
}  // namespace Korrin

#include "Korrin/MGSolver.inl"
