// Bodies of the sparse Cholesky factorisation; included by SparseCholesky.h.
#pragma once

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Korrin/Exceptions.h"
#include "Korrin/HugePages.h"
#include "Korrin/SupernodalFactorization.h"

namespace Korrin {

namespace _sparseCholesky {

/// Sets the thread count of the BLAS and of CHOLMOD's own OpenMP loops for its lifetime and puts the
/// previous counts back at the end.
///
/// CHOLMOD reaches the BLAS through libblas.so.3, which may be OpenBLAS built with pthreads (its own
/// thread pool, set by openblas_set_num_threads), OpenBLAS built with OpenMP (it runs on as many
/// threads as omp_get_max_threads() gives in the calling thread, and openblas_set_num_threads would set
/// that for the whole program) or a single-threaded BLAS. The functions are looked up at run time, so
/// any of them may serve. CHOLMOD's OpenMP loops are short ones per supernode: with more threads than
/// the BLAS has, their forks and joins cost far more than they gain on a busy machine.
///
/// Those loops name their own team size (a num_threads clause of four), which the thread count set here
/// does not bound: on one thread the scope therefore also allows no active parallel region at all
/// (max-active-levels 0), so that every such loop runs on the calling thread. Without it a 2D system of
/// 1.5 million rows spent most of its factorisation waking and parking three helper threads, at any
/// OMP_NUM_THREADS. Each row of those loops is independent work, so the factor has the same bits.
///
/// With `Regions::Unchanged` the scope sets the thread counts alone and leaves the active levels as they
/// are, for a caller that opens regions of its own (each naming its team size) around the BLAS calls.
class BlasThreadScope {
 public:
  enum class Regions { Serial, Unchanged };
  explicit BlasThreadScope(int threads, Regions regions = Regions::Serial)
      : _threads(threads), _serialRegions(threads == 1 && regions == Regions::Serial) {
    const Api& api = _api();
    if (api.parallel == Parallel::Threads) {
      _previous = api.getThreads();
      if (_previous != threads) api.setThreads(threads);
    }
    _previousOpenMP = omp_get_max_threads();
    if (_previousOpenMP != threads) omp_set_num_threads(threads);
    _previousLevels = omp_get_max_active_levels();
    if (_serialRegions && _previousLevels != 0) omp_set_max_active_levels(0);
  }
  ~BlasThreadScope() {
    const Api& api = _api();
    if (api.parallel == Parallel::Threads && _previous != 0 && _previous != _threads) api.setThreads(_previous);
    if (_previousOpenMP != _threads) omp_set_num_threads(_previousOpenMP);
    if (_serialRegions && _previousLevels != 0) omp_set_max_active_levels(_previousLevels);
  }
  BlasThreadScope(const BlasThreadScope&) = delete;
  BlasThreadScope& operator=(const BlasThreadScope&) = delete;

 private:
  enum class Parallel { None, Threads, OpenMP };
  struct Api {
    Parallel parallel = Parallel::None;
    void (*setThreads)(int) = nullptr;
    int (*getThreads)() = nullptr;
  };
  static const Api& _api() {
    static const Api api = [] {
      Api a;
      auto parallel = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_parallel"));
      a.setThreads = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
      a.getThreads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
      if (parallel && a.setThreads && a.getThreads) {
        const int p = parallel();
        a.parallel = p == 1 ? Parallel::Threads : p == 2 ? Parallel::OpenMP : Parallel::None;
      }
      return a;
    }();
    return api;
  }
  int _threads;
  bool _serialRegions;
  int _previous = 0;
  int _previousOpenMP = 0;
  int _previousLevels = 0;
};

/// Below this many columns the pivot check runs on the calling thread.
constexpr size_t ParallelPivots = size_t(1) << 15;

/// The factorisation's BLAS thread count on this machine: `SparseCholesky::BlasThreads`, or fewer when
/// the machine has fewer cores.
inline int FactorThreads(int wanted) {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::max(1, std::min(wanted, static_cast<int>(cores)));
}

/// A 64-bit fingerprint of what the analysis reads: the size and the places of the entries of the lower
/// triangle, column by column (each value mixed in as by boost's hash_combine). Cost: one pass over the
/// entries, a few cycles each.
inline std::uint64_t PatternFingerprint(const Eigen::SparseMatrix<double>& A) {
  std::uint64_t h = 0;
  const auto add = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  add(static_cast<std::uint64_t>(A.rows()));
  for (Eigen::Index j = 0; j < A.outerSize(); ++j) {
    add(~static_cast<std::uint64_t>(j));  // column separator
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it)
      if (it.row() >= j) add(static_cast<std::uint64_t>(it.row()));
  }
  return h;
}

/// A copy of what the analysis of a factor found (the ordering, the column counts and, for a supernodal
/// factor, the supernodes and their row patterns), as that analysis left it, whether the factor has been
/// factorised since or not: the numeric values, most of a factorised one's memory, are not copied. Null
/// when out of memory.
inline cholmod_factor* SymbolicCopy(const cholmod_factor& F, cholmod_common& common) {
  if (F.xtype == CHOLMOD_PATTERN || !F.is_super) {
    cholmod_factor* L = cholmod_copy_factor(const_cast<cholmod_factor*>(&F), &common);
    if (L && L->xtype != CHOLMOD_PATTERN && !cholmod_change_factor(CHOLMOD_PATTERN, true, true, true, true, L, &common))
      cholmod_free_factor(&L, &common);
    return L;
  }
  cholmod_factor* L = cholmod_allocate_factor(F.n, &common);
  if (!L) return nullptr;
  const auto copy = [&common](void*& to, const void* from, size_t count) {
    to = cholmod_malloc(count, sizeof(int), &common);
    if (to) std::memcpy(to, from, count * sizeof(int));
    return to != nullptr;
  };
  std::memcpy(L->Perm, F.Perm, F.n * sizeof(int));
  std::memcpy(L->ColCount, F.ColCount, F.n * sizeof(int));
  L->ordering = F.ordering;
  L->is_ll = F.is_ll;
  L->is_super = true;
  L->nsuper = F.nsuper;
  L->ssize = F.ssize;
  L->xsize = F.xsize;
  L->maxcsize = F.maxcsize;
  L->maxesize = F.maxesize;
  if (!copy(L->super, F.super, F.nsuper + 1) || !copy(L->pi, F.pi, F.nsuper + 1) || !copy(L->px, F.px, F.nsuper + 1) ||
      !copy(L->s, F.s, F.ssize))
    cholmod_free_factor(&L, &common);
  return L;
}

/// CHOLMOD's allocations, those from 8 MB up to `AdvisedLimit` advised for huge pages before their first
/// touch: the factor's values are fresh memory that CHOLMOD clears supernode by supernode, and with small
/// pages that clearing costs a page fault every 4 kB. Larger blocks stay on small pages: for the gigabytes
/// of a million-triangle factor the kernel stalled in compaction to find the huge pages, which cost more
/// than the faults. Set once for the process (CHOLMOD reads the functions at every call).
constexpr size_t AdvisedLimit = size_t(256) << 20;
inline void Advise(void* p, size_t bytes) {
  if (bytes <= AdvisedLimit) _memory::AdviseHugePages(p, bytes);
}
inline void* AdvisedMalloc(size_t bytes) {
  void* p = std::malloc(bytes);
  Advise(p, bytes);
  return p;
}
inline void* AdvisedRealloc(void* old, size_t bytes) {
  void* p = std::realloc(old, bytes);
  Advise(p, bytes);
  return p;
}
inline void UseAdvisedAllocations() {
  static std::once_flag once;
  std::call_once(once, [] {
    SuiteSparse_config.malloc_func = AdvisedMalloc;
    SuiteSparse_config.realloc_func = AdvisedRealloc;
  });
}

}  // namespace _sparseCholesky

struct SparseCholesky::_State {
  // What the last analyse or factorisation gave.
  enum class Outcome { None, Success, InvalidInput, NumericalIssue, OutOfMemory };

  cholmod_common common;
  cholmod_factor* factor = nullptr;  // symbolic after analyse, numeric (LLᵀ) after a factorisation
  std::unique_ptr<Eigen::SimplicialLDLT<Matrix>> fallback;
  bool analyzed = false;
  bool fallbackAnalyzed = false;
  bool useFallback = false;
  bool positiveDefiniteRequired = false;
  Eigen::Index n = 0;
  std::uint64_t pattern = 0;  // fingerprint of the analysed pattern, once `analyzed`
  Outcome outcome = Outcome::None;
  // Solve workspaces, kept between solves.
  std::mutex solveMutex;
  cholmod_dense* solution = nullptr;
  cholmod_dense* workY = nullptr;
  cholmod_dense* workE = nullptr;

  _State() {
    _sparseCholesky::UseAdvisedAllocations();
    cholmod_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
    common.supernodal = CHOLMOD_SUPERNODAL;
    common.final_ll = true;
  }
  ~_State() {
    _freeWorkspace();
    if (factor) cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
  }
  _State(const _State&) = delete;
  _State& operator=(const _State&) = delete;

  void _freeWorkspace() {
    if (solution) cholmod_free_dense(&solution, &common);
    if (workY) cholmod_free_dense(&workY, &common);
    if (workE) cholmod_free_dense(&workE, &common);
  }

  void reset() {
    _freeWorkspace();
    if (factor) cholmod_free_factor(&factor, &common);
    fallback.reset();
    analyzed = fallbackAnalyzed = useFallback = false;
    n = 0;
    pattern = 0;
    outcome = Outcome::None;
  }

  /// A CHOLMOD view of the lower triangle of A, sharing A's arrays.
  static cholmod_sparse view(const Matrix& A) {
    cholmod_sparse s;
    std::memset(&s, 0, sizeof(s));
    s.nrow = static_cast<size_t>(A.rows());
    s.ncol = static_cast<size_t>(A.cols());
    s.nzmax = static_cast<size_t>(A.data().allocatedSize());
    // A matrix without entries may have no arrays; CHOLMOD wants them all the same.
    static int noIndex[1] = {0};
    static double noValue[1] = {0.0};
    s.p = A.outerIndexPtr() ? const_cast<int*>(A.outerIndexPtr()) : noIndex;
    s.i = A.innerIndexPtr() ? const_cast<int*>(A.innerIndexPtr()) : noIndex;
    s.nz = const_cast<int*>(A.innerNonZeroPtr());
    s.x = A.valuePtr() ? const_cast<double*>(A.valuePtr()) : noValue;
    s.stype = -1;
    s.itype = CHOLMOD_INT;
    s.xtype = CHOLMOD_REAL;
    s.dtype = CHOLMOD_DOUBLE;
    s.sorted = false;
    s.packed = A.isCompressed();
    return s;
  }

  /// The outcome of a failed CHOLMOD call.
  Outcome failure() const {
    switch (common.status) {
      case CHOLMOD_OUT_OF_MEMORY:
      case CHOLMOD_TOO_LARGE:
        return Outcome::OutOfMemory;
      case CHOLMOD_INVALID:
        return Outcome::InvalidInput;
      default:
        return Outcome::NumericalIssue;
    }
  }

  /// True when every pivot Lⱼⱼ² of the supernodal factor is at least `SingularPivot` Aⱼⱼ.
  /// Cost: one pass over A's columns and the factor's diagonal, in parallel over supernodes above
  /// `_sparseCholesky::ParallelPivots` columns (a yes-or-no answer: independent of the thread count).
  bool regularPivots(const Matrix& A) const {
    const int* perm = static_cast<const int*>(factor->Perm);
    const int* super = static_cast<const int*>(factor->super);
    const int* pi = static_cast<const int*>(factor->pi);
    const int* px = static_cast<const int*>(factor->px);
    const double* x = static_cast<const double*>(factor->x);
    const long supernodes = static_cast<long>(factor->nsuper);
    bool regular = true;
#pragma omp parallel for schedule(dynamic, 64) reduction(&& : regular) if (factor->n > _sparseCholesky::ParallelPivots)
    for (long s = 0; s < supernodes; ++s) {
      const int rowsOfSuper = pi[s + 1] - pi[s];
      for (int j = super[s]; regular && j < super[s + 1]; ++j) {
        const int k = j - super[s];
        const double l = x[px[s] + k + static_cast<long>(k) * rowsOfSuper];
        const int column = perm ? perm[j] : j;
        double diagonal = 0.0;
        for (Matrix::InnerIterator it(A, column); it; ++it)
          if (it.row() == column) diagonal += it.value();
        if (!(l * l >= SingularPivot * diagonal)) regular = false;
      }
    }
    return regular;
  }

  /// The symbolic factorisation with method `suite` of CHOLMOD's default suite of orderings alone (1: AMD,
  /// 2: METIS).
  cholmod_factor* analyzeWith(cholmod_sparse& s, int suite) {
    const int methods = common.nmethods;
    const auto firstMethod = common.method[0];
    common.nmethods = 1;
    common.method[0] = common.method[suite];
    cholmod_factor* L = cholmod_analyze(&s, &common);
    common.nmethods = methods;
    common.method[0] = firstMethod;
    return L;
  }

  /// The symbolic factorisation with CHOLMOD's default choice of ordering, except that METIS is not tried
  /// where it cannot pay: AMD first (CHOLMOD's default method for it); where CHOLMOD's default strategy
  /// would then also try METIS (AMD's fill is high: fl/lnz >= 500 and lnz/anz >= 5), METIS is tried only
  /// when AMD's factorisation needs at least `MetisFlopsPerEntry` flops per entry of A's triangle, and the
  /// better one is taken as that strategy takes it (fewer entries in L; AMD on a tie), without ordering
  /// with AMD a second time. Where METIS fails (it does when it runs out of memory), AMD's ordering
  /// serves. The choice depends on the matrix alone.
  cholmod_factor* analyzeOrdered(cholmod_sparse& s) {
    cholmod_factor* amd = analyzeWith(s, 1);
    if (!amd || common.status < CHOLMOD_OK) return amd;
    const double fl = common.fl, lnz = common.lnz, anz = common.anz;
    const bool highFill = !(fl < 500 * lnz || lnz < 5 * anz);
    if (!highFill || fl < MetisFlopsPerEntry * anz) return amd;
    cholmod_factor* metis = analyzeWith(s, 2);
    if (metis && common.status >= CHOLMOD_OK && common.lnz < lnz) {
      cholmod_free_factor(&amd, &common);
      return metis;
    }
    if (metis) cholmod_free_factor(&metis, &common);
    common.status = CHOLMOD_OK;
    return amd;
  }

  bool analyzeCholmod(const Matrix& A) {
    cholmod_sparse s = view(A);
    factor = analyzeOrdered(s);
    if (factor && common.status >= CHOLMOD_OK) return true;
    if (factor) cholmod_free_factor(&factor, &common);
    outcome = failure();
    return false;
  }

  void factorize(const Matrix& A) {
    _freeWorkspace();
    useFallback = false;
    if (!factor && !analyzeCholmod(A)) return;
    bool positiveDefinite = false;
    if (factor->is_super && factor->n > 0 && _sparseCholesky::DenseKernels::get().available()) {
      // CHOLMOD's supernodal method with the same kernels (the same factor), its subtrees on the
      // caller's OpenMP threads, each kernel call on one BLAS thread.
      const int threads = omp_get_max_threads();
      using Scope = _sparseCholesky::BlasThreadScope;
      Scope blas(_sparseCholesky::FactorThreads(BlasThreads), Scope::Regions::Unchanged);
      _sparseCholesky::FactorizeSupernodal(A, *factor, common, threads);
    } else {
      _sparseCholesky::BlasThreadScope threads(_sparseCholesky::FactorThreads(BlasThreads));
      cholmod_sparse s = view(A);
      cholmod_factorize(&s, factor, &common);
    }
    if (common.status < CHOLMOD_OK) {
      outcome = failure();
      // Keep the symbolic factorisation for a later attempt; drop the numeric part.
      if (!cholmod_change_factor(CHOLMOD_PATTERN, true, true, true, true, factor, &common))
        cholmod_free_factor(&factor, &common);
      return;
    }
    positiveDefinite = common.status != CHOLMOD_NOT_POSDEF && factor->minor == factor->n &&
                       (positiveDefiniteRequired || regularPivots(A));
    if (positiveDefinite) {
      outcome = Outcome::Success;
      return;
    }
    if (positiveDefiniteRequired) {
      cholmod_free_factor(&factor, &common);
      outcome = Outcome::NumericalIssue;
      return;
    }
    // Not positive definite: free the factor (analysed again if a later matrix needs it) and let the
    // simplicial LDLᵀ do what it can.
    cholmod_free_factor(&factor, &common);
    useFallback = true;
    try {
      if (!fallback) fallback = std::make_unique<Eigen::SimplicialLDLT<Matrix>>();
      if (!fallbackAnalyzed) {
        fallback->analyzePattern(A);
        fallbackAnalyzed = true;
      }
      fallback->factorize(A);
      switch (fallback->info()) {
        case Eigen::Success:
          outcome = Outcome::Success;
          break;
        case Eigen::InvalidInput:
          outcome = Outcome::InvalidInput;
          break;
        default:
          outcome = Outcome::NumericalIssue;
      }
    } catch (const std::bad_alloc&) {
      fallback.reset();
      fallbackAnalyzed = false;
      outcome = Outcome::OutOfMemory;
    }
  }
};

inline SparseCholesky::SparseCholesky() : _state(std::make_unique<_State>()) {}
inline SparseCholesky::SparseCholesky(const Matrix& A) : SparseCholesky() { compute(A); }
inline SparseCholesky::~SparseCholesky() = default;
inline SparseCholesky::SparseCholesky(SparseCholesky&&) noexcept = default;
inline SparseCholesky& SparseCholesky::operator=(SparseCholesky&&) noexcept = default;

inline void SparseCholesky::analyzePattern(const Matrix& A) {
  _State& s = *_state;
  s.reset();
  if (A.rows() != A.cols()) {
    s.outcome = _State::Outcome::InvalidInput;
    return;
  }
  s.n = A.rows();
  if (!s.analyzeCholmod(A)) return;
  s.analyzed = true;
  s.pattern = _sparseCholesky::PatternFingerprint(A);
  s.outcome = _State::Outcome::Success;
}

inline void SparseCholesky::analyzePattern(const Matrix& A, const SparseCholesky& analysed) {
  const _State& other = *analysed._state;
  const bool held = other.factor && other.n == A.rows() && A.rows() == A.cols();
  const std::uint64_t pattern = held ? _sparseCholesky::PatternFingerprint(A) : 0;
  if (!held || pattern != other.pattern) {
    analyzePattern(A);
    return;
  }
  if (&analysed == this) return;
  _State& s = *_state;
  s.reset();
  s.n = A.rows();
  s.pattern = pattern;
  s.factor = _sparseCholesky::SymbolicCopy(*other.factor, s.common);
  if (!s.factor) {
    s.outcome = s.failure();
    return;
  }
  s.analyzed = true;
  s.outcome = _State::Outcome::Success;
}

inline void SparseCholesky::factorize(const Matrix& A) {
  _State& s = *_state;
  if (!s.analyzed || A.rows() != s.n || A.cols() != s.n) {
    s.outcome = _State::Outcome::InvalidInput;
    s.useFallback = false;
    return;
  }
  s.factorize(A);
}

inline SparseCholesky& SparseCholesky::compute(const Matrix& A) {
  analyzePattern(A);
  if (_state->analyzed) factorize(A);
  return *this;
}

inline SparseCholesky& SparseCholesky::requirePositiveDefinite(bool required) {
  _state->positiveDefiniteRequired = required;
  return *this;
}

inline Eigen::ComputationInfo SparseCholesky::info() const {
  switch (_state->outcome) {
    case _State::Outcome::Success:
      return Eigen::Success;
    case _State::Outcome::NumericalIssue:
    case _State::Outcome::OutOfMemory:
      return Eigen::NumericalIssue;
    default:
      return Eigen::InvalidInput;
  }
}

inline bool SparseCholesky::outOfMemory() const { return _state->outcome == _State::Outcome::OutOfMemory; }

inline const char* SparseCholesky::failureText() const {
  switch (_state->outcome) {
    case _State::Outcome::Success:
      return "";
    case _State::Outcome::NumericalIssue:
      return "numerical issue";
    case _State::Outcome::OutOfMemory:
      return "out of memory";
    default:
      return "invalid input";
  }
}

inline bool SparseCholesky::supernodal() const {
  return _state->outcome == _State::Outcome::Success && !_state->useFallback && _state->factor;
}

inline Eigen::Index SparseCholesky::rows() const { return _state->n; }
inline Eigen::Index SparseCholesky::cols() const { return _state->n; }

inline void SparseCholesky::_solveInPlace(double* x, Eigen::Index rows_, Eigen::Index cols_) const {
  _State& s = *_state;
  if (s.outcome != _State::Outcome::Success || !(s.useFallback ? s.fallback != nullptr : s.factor != nullptr))
    KORRIN_ERROR_OUT("Sparse Cholesky solve without a successful factorization");
  if (rows_ != s.n) KORRIN_ERROR_OUT("Right-hand side size does not match the factorization: ", rows_, " != ", s.n);
  if (rows_ == 0 || cols_ == 0) return;
  const Eigen::Map<Eigen::MatrixXd> block(x, rows_, cols_);
  if (s.useFallback) {
    Eigen::Map<Eigen::MatrixXd>(x, rows_, cols_) = s.fallback->solve(block).eval();
    return;
  }
  // Column by column: a column of a block solve is then, bit for bit, the solve of that column alone
  // (the blocked kernels of a many-column solve round differently).
  std::lock_guard<std::mutex> lock(s.solveMutex);
  // The triangular solves are memory bound: one BLAS thread, and no pool woken up per solve to spin
  // beside the caller's OpenMP loops.
  _sparseCholesky::BlasThreadScope threads(1);
  for (Eigen::Index k = 0; k < cols_; ++k) {
    double* column = x + k * rows_;
    cholmod_dense b;
    std::memset(&b, 0, sizeof(b));
    b.nrow = b.nzmax = b.d = static_cast<size_t>(rows_);
    b.ncol = 1;
    b.x = column;
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    if (!cholmod_solve2(CHOLMOD_A, s.factor, &b, nullptr, &s.solution, nullptr, &s.workY, &s.workE, &s.common) ||
        !s.solution) {
      if (s.common.status == CHOLMOD_OUT_OF_MEMORY) KORRIN_ERROR_OUT("Sparse Cholesky solve failed -- out of memory");
      KORRIN_ERROR_OUT("Sparse Cholesky solve failed -- CHOLMOD status ", s.common.status);
    }
    std::memcpy(column, s.solution->x, sizeof(double) * b.nrow);
  }
}

inline std::future<SparseCholesky> AnalyzePatternAhead(const Eigen::SparseMatrix<double>& A) {
  const auto analyse = [&A](bool ownThread) {
    // The analysis thread's own OpenMP loops, if any, stay on it.
    if (ownThread) omp_set_num_threads(1);
    SparseCholesky cholesky;
    cholesky.analyzePattern(A);
    return cholesky;
  };
  if (omp_get_max_threads() > 1) {
    try {
      return std::async(std::launch::async, analyse, true);
    } catch (const std::system_error&) {
      // No thread to be had: analysed at get(), as below.
    }
  }
  return std::async(std::launch::deferred, analyse, false);
}

inline bool SamePattern(const Eigen::SparseMatrix<double>& A, const Eigen::SparseMatrix<double>& B) {
  if (A.rows() != B.rows() || A.cols() != B.cols() || A.nonZeros() != B.nonZeros() || !A.isCompressed() ||
      !B.isCompressed())
    return false;
  return std::equal(A.outerIndexPtr(), A.outerIndexPtr() + A.outerSize() + 1, B.outerIndexPtr()) &&
         std::equal(A.innerIndexPtr(), A.innerIndexPtr() + A.nonZeros(), B.innerIndexPtr());
}

}  // namespace Korrin
