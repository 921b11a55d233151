#pragma once
// Sparse Cholesky factorisation of symmetric matrices: CHOLMOD's supernodal LLᵀ (fill-reducing ordering,
// dense BLAS kernels) for positive definite matrices, Eigen's SimplicialLDLT for the others.
//
//   Korrin::SparseCholesky cholesky(A);                 // or analyzePattern(A) + factorize(A)
//   if (cholesky.info() != Eigen::Success) ... cholesky.failureText() ...
//   Eigen::VectorXd x = cholesky.solve(b);              // b: n entries, or an n x k block
//
// The interface is that of Eigen's sparse solvers, so code written for Eigen::SimplicialLDLT switches by
// a type change.

#include <cholmod.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Korrin/Exceptions.h"

namespace Korrin {

/// Factorisation of a sparse symmetric matrix A, reused for any number of right-hand sides.
///   A  n x n sparse, column-major; only its lower triangle (diagonal included) is read, as with Eigen's
///      SimplicialLDLT defaults; stored zeros count as entries of the pattern.
/// Method: CHOLMOD's supernodal LLᵀ with a fill-reducing ordering chosen as CHOLMOD's default does (AMD,
/// or the better of AMD and METIS where AMD's fill is high), except that METIS is tried only where AMD's
/// factorisation needs at least `MetisFlopsPerEntry` flops per entry of A's triangle. When A
/// is not positive definite to working precision (the LLᵀ breaks down, or a pivot Lⱼⱼ² falls below
/// `SingularPivot` times its diagonal entry Aⱼⱼ, as a semidefinite matrix such as a pure-Neumann
/// Laplacian gives), it falls back to Eigen's SimplicialLDLT with Eigen's defaults (lower triangle,
/// AMD ordering), whose result it then is, bit for bit. An indefinite matrix that LDLᵀ can factor
/// without pivoting is solved that way; `supernodal()` tells which method serves. With
/// `requirePositiveDefinite()` there is no fallback: like Eigen's SimplicialLLT, the factorisation then
/// fails (Eigen::NumericalIssue) exactly when the LLᵀ meets a pivot that is not positive.
/// Accuracy: solutions agree with the simplicial factorisation's to about 1e-14 relative on positive
/// definite matrices (the residual is at the round-off of the product A x).
/// Threads: the numeric factorisation is CHOLMOD's supernodal method done by the library
/// (`_sparseCholesky::FactorizeSupernodal`: the same kernel calls, so the same factor), with independent
/// subtrees and the largest supernodes' updates on the caller's OpenMP threads; each dense kernel runs on
/// `BlasThreads` threads and the solves on one, whatever OMP_NUM_THREADS or OPENBLAS_NUM_THREADS say, so
/// results are bit-identical for any thread setting of the process. Build and use from one thread at a
/// time; concurrent `solve` calls are serialised.
/// Fails: `info()` is Eigen::Success or tells why not: Eigen::InvalidInput (not square, or `factorize`
/// before `analyzePattern` or with another size), Eigen::NumericalIssue (no factorisation exists: a zero
/// pivot of the LDLᵀ, or out of memory: see `outOfMemory()`). Out of memory never reports success and
/// never crashes; the matrix is not checked for symmetry. `solve` after a failed or missing
/// factorisation is a fatal report, so a failure never passes for a zero solution.
class SparseCholesky {
 public:
  using Matrix = Eigen::SparseMatrix<double>;

  /// Threads of the BLAS during a factorisation; the solves use one. One: OpenBLAS's threaded kernels give
  /// a factor with other bits for every thread count (measured at 4 and 8 threads: bench/cholesky.sh
  /// with --orderings), so any other fixed count would make the results depend on the machine's cores;
  /// besides, on a busy machine the BLAS's waiting threads cost far more than they gain (a 60k-row
  /// factorisation took 7 s on one thread, 17 s on two and 80 s on four), and on a quiet one eight threads
  /// gained 1.8x at most.
  static constexpr int BlasThreads = 1;
  /// METIS orders a matrix in about 1 µs per entry of its triangle, and a factorisation runs at about
  /// 7 Gflop/s on one thread; METIS's smaller factor saves at most about half of AMD's flops, so below
  /// 10⁴ flops per entry it costs more than it saves (a 2-million-row two-dimensional system: 24 s to
  /// order with METIS against 3 s with AMD, for a factorisation of 11 s against 12 s), while the
  /// three-dimensional systems (7·10⁴ and more) keep METIS.
  static constexpr double MetisFlopsPerEntry = 1e4;
  /// A pivot below this fraction of its diagonal entry marks the matrix as singular to working precision.
  static constexpr double SingularPivot = 1e-10;

  SparseCholesky();
  /// compute(A), with the LDLᵀ fallback
  explicit SparseCholesky(const Matrix& A);
  ~SparseCholesky();
  SparseCholesky(SparseCholesky&&) noexcept;
  SparseCholesky& operator=(SparseCholesky&&) noexcept;
  SparseCholesky(const SparseCholesky&) = delete;
  SparseCholesky& operator=(const SparseCholesky&) = delete;

  /// Orders A and computes the symbolic factorisation (the pattern only); drops any earlier factorisation.
  void analyzePattern(const Matrix& A);
  /// analyzePattern(A) without ordering A again: where `analysed` holds the symbolic factorisation of A's
  /// pattern (analysed or factorised on a matrix whose lower triangle stores entries where A's does: a
  /// fingerprint of the patterns tells), takes a copy of it, which is what A's own analysis gives, since
  /// the analysis reads the pattern alone. Otherwise (another pattern, a failed analysis, a fallback to the
  /// LDLᵀ, which keeps no analysis) A is analysed.
  /// Cost: a pass over A's entries and a copy of the symbolic part of `analysed`'s factor (its values,
  /// where it has been factorised, are not copied), against an ordering.
  void analyzePattern(const Matrix& A, const SparseCholesky& analysed);
  /// Numeric factorisation of A, which has the pattern given to `analyzePattern`.
  void factorize(const Matrix& A);
  /// analyzePattern(A) and factorize(A).
  SparseCholesky& compute(const Matrix& A);

  /// With `required`, later factorisations of matrices that are not positive definite fail instead of
  /// falling back to the LDLᵀ. Returns *this.
  SparseCholesky& requirePositiveDefinite(bool required = true);

  /// The outcome of the last analyse or factorisation (Eigen::InvalidInput before any).
  Eigen::ComputationInfo info() const;
  /// True when the last failure was a lack of memory (reported by `info()` as Eigen::NumericalIssue).
  bool outOfMemory() const;
  /// The ending of a failure report: "numerical issue", "invalid input" (also a matrix not square, of
  /// another size than the analysed one, or nothing analysed yet) or "out of memory"; empty after success.
  const char* failureText() const;
  /// True when the supernodal LLᵀ serves the solves, false after the fallback (or before a factorisation).
  bool supernodal() const;

  Eigen::Index rows() const;
  Eigen::Index cols() const;

  /// x = A⁻¹ b for a vector or an n x k block; each column of a block's solution is, bit for bit, the
  /// solve of that column alone.
  template <class Rhs>
  Eigen::Matrix<double, Eigen::Dynamic, Rhs::ColsAtCompileTime> solve(const Eigen::MatrixBase<Rhs>& b) const {
    Eigen::Matrix<double, Eigen::Dynamic, Rhs::ColsAtCompileTime> x = b;
    _solveInPlace(x.data(), x.rows(), x.cols());
    return x;
  }

 private:
  struct _State;
  void _solveInPlace(double* x, Eigen::Index rows, Eigen::Index cols) const;
  std::unique_ptr<_State> _state;
};

/// `analyzePattern(A)` on a thread of its own, so that the ordering (a serial step: AMD, and METIS where it
/// is tried) runs while the caller goes on; `get()` gives the analysed solver, whose `info()` tells how the
/// analysis went. Factorise with it only matrices of A's pattern (`SamePattern`).
///   A  read by the analysis thread until the future is ready: it must stay alive and unchanged until then
///      (`wait()` on the future before changing or freeing it)
/// Threads: with fewer than two OpenMP threads, or without a thread to be had, the analysis runs at `get()`
/// on the calling thread, so a one-thread run keeps to one core.
std::future<SparseCholesky> AnalyzePatternAhead(const Eigen::SparseMatrix<double>& A);

/// Whether A and B are compressed and store entries at the same places (their values aside).
bool SamePattern(const Eigen::SparseMatrix<double>& A, const Eigen::SparseMatrix<double>& B);

/// Ends the process with the fatal report of a failed factorisation, unless `cholesky` succeeded (the
/// place is the caller's: use the macro). The report's message reads
///   "Korrin::SparseCholesky failed to factorize matrix -- numerical issue"
/// with the ending of `failureText()`; a `matrix` name says which matrix it was
///   "Korrin::SparseCholesky failed to factorize the heat matrix -- numerical issue"
///   KORRIN_CHECK_FACTORIZATION(cholesky);   KORRIN_CHECK_FACTORIZATION(cholesky, "heat");
inline void CheckFactorization(std::string_view file, int line, std::string_view function,
                               const SparseCholesky& cholesky, std::string_view matrix = {}) {
  if (cholesky.info() == Eigen::Success) return;
  const std::string which = matrix.empty() ? std::string("matrix") : "the " + std::string(matrix) + " matrix";
  ErrorOut(file, line, function, "Korrin::SparseCholesky failed to factorize ", which, " -- ", cholesky.failureText());
}

}  // namespace Korrin

/// Fatal report from the calling place when a SparseCholesky factorisation failed (see CheckFactorization).
#define KORRIN_CHECK_FACTORIZATION(...) ::Korrin::CheckFactorization(__FILE__, __LINE__, KORRIN_FUNCTION, __VA_ARGS__)

#include "Korrin/SparseCholesky.inl"
