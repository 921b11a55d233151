// Bodies of the multigrid solver and of its Gauss-Seidel relaxer; included by MGSolver.h.
#pragma once

namespace Korrin {
namespace MGSolver {

namespace _values {
// The loops below are written once for doubles and for points. Points are updated channel by channel
// with exactly the operations of the scalar code, so a point-valued solve equals three scalar solves
// bit for bit.
inline double zero(const double*) { return 0.0; }
template <unsigned Dim>
Point<double, Dim> zero(const Point<double, Dim>*) {
  return Point<double, Dim>();
}

/// s -= a * x
inline void subtractScaled(double& s, double a, double x) { s -= a * x; }
template <unsigned Dim>
void subtractScaled(Point<double, Dim>& s, double a, const Point<double, Dim>& x) {
  for (unsigned c = 0; c < Dim; ++c) s[c] -= a * x[c];
}

/// s += a * x
inline void addScaled(double& s, double a, double x) { s += a * x; }
template <unsigned Dim>
void addScaled(Point<double, Dim>& s, double a, const Point<double, Dim>& x) {
  for (unsigned c = 0; c < Dim; ++c) s[c] += a * x[c];
}

/// x += s * a
inline void addTimes(double& x, double s, double a) { x += s * a; }
template <unsigned Dim>
void addTimes(Point<double, Dim>& x, const Point<double, Dim>& s, double a) {
  for (unsigned c = 0; c < Dim; ++c) x[c] += s[c] * a;
}

template <class Vector>
using ValueOf = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<Vector&>().data())>>;

// Below this many stored entries a vector loop stays on the calling thread: forking would cost more than
// the loop (the result is the same either way).
constexpr Eigen::Index ParallelWork = 20000;
}  // namespace _values

// ---------------------------------------------------------------------------------------------------------
// ParallelGaussSeidelRelaxer

template <unsigned ParallelThreshold>
ParallelGaussSeidelRelaxer<ParallelThreshold>::ParallelGaussSeidelRelaxer(const Matrix& A, bool verbose) {
  const Eigen::Index n = A.outerSize();
  _inverseDiagonal.resize(static_cast<size_t>(n));
#pragma omp parallel for schedule(static) if (A.nonZeros() > _values::ParallelWork)
  for (Eigen::Index i = 0; i < n; ++i) {
    double d = 0.0;
    for (Matrix::InnerIterator it(A, i); it; ++it)
      if (it.row() == i) d += it.value();
    _inverseDiagonal[static_cast<size_t>(i)] = 1.0 / d;
  }
  _color(A, verbose);
  _storeInSweepOrder(A);
}

template <unsigned ParallelThreshold>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::_color(const Matrix& A, bool verbose) {
  const double start = verbose ? Time() : 0.0;
  const unsigned n = static_cast<unsigned>(A.outerSize());
  const int* outer = A.outerIndexPtr();
  const int* inner = A.innerIndexPtr();
  const int* innerNonZeros = A.innerNonZeroPtr();

  std::vector<unsigned> remaining(n);
  for (unsigned i = 0; i < n; ++i) remaining[i] = i;
  // mark[j] == pass means row j was marked during that pass; a new pass number clears every mark at once.
  std::vector<unsigned> mark(n, 0);
  _colors.clear();
  _serialRows.clear();
  for (unsigned pass = 1; !remaining.empty(); ++pass) {
    std::vector<unsigned> color;
    size_t kept = 0;
    for (size_t p = 0; p < remaining.size(); ++p) {
      const unsigned i = remaining[p];
      if (mark[i] == pass) {
        remaining[kept++] = i;
        continue;
      }
      color.push_back(i);
      const int end = innerNonZeros ? outer[i] + innerNonZeros[i] : outer[i + 1];
      for (int k = outer[i]; k < end; ++k) mark[static_cast<unsigned>(inner[k])] = pass;
    }
    remaining.resize(kept);
    _colors.push_back(std::move(color));
  }

  // Small classes go to the serial list, from the last to the first; the last class fills the gap.
  for (size_t p = _colors.size(); p-- > 0;) {
    if (_colors[p].size() >= ParallelThreshold) continue;
    _serialRows.insert(_serialRows.end(), _colors[p].begin(), _colors[p].end());
    if (p + 1 != _colors.size()) _colors[p] = std::move(_colors.back());
    _colors.pop_back();
  }

  if (verbose) {
    std::ostringstream line;
    line << "Got " << _colors.size() << " colors in: " << (Time() - start) << "(s)\n";
    std::cout << line.str() << std::flush;
  }
}

template <unsigned ParallelThreshold>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::_storeInSweepOrder(const Matrix& A) {
  const int* outer = A.outerIndexPtr();
  const int* inner = A.innerIndexPtr();
  const double* values = A.valuePtr();
  const int* innerNonZeros = A.innerNonZeroPtr();
  auto end = [&](unsigned i) { return innerNonZeros ? outer[i] + innerNonZeros[i] : outer[i + 1]; };
  _sweepRows.clear();
  _classStart.assign(1, 0);
  for (const std::vector<unsigned>& color : _colors) {
    _sweepRows.insert(_sweepRows.end(), color.begin(), color.end());
    _classStart.push_back(_sweepRows.size());
  }
  _sweepRows.insert(_sweepRows.end(), _serialRows.begin(), _serialRows.end());
  const size_t n = _sweepRows.size();
  _sweepEntries.assign(n + 1, 0);
  for (size_t p = 0; p < n; ++p)
    _sweepEntries[p + 1] = _sweepEntries[p] + static_cast<size_t>(end(_sweepRows[p]) - outer[_sweepRows[p]]);
  _sweepInner.resize(_sweepEntries[n]);
  _sweepValues.resize(_sweepEntries[n]);
  _sweepInverseDiagonal.resize(n);
  const long positions = static_cast<long>(n);
#pragma omp parallel for schedule(static) if (A.nonZeros() > _values::ParallelWork)
  for (long p = 0; p < positions; ++p) {
    const unsigned i = _sweepRows[static_cast<size_t>(p)];
    std::copy(inner + outer[i], inner + end(i), _sweepInner.begin() + static_cast<long>(_sweepEntries[p]));
    std::copy(values + outer[i], values + end(i), _sweepValues.begin() + static_cast<long>(_sweepEntries[p]));
    _sweepInverseDiagonal[static_cast<size_t>(p)] = _inverseDiagonal[i];
  }
}

template <unsigned ParallelThreshold>
template <class Value>
inline void ParallelGaussSeidelRelaxer<ParallelThreshold>::_relaxPosition(const Value* b, Value* x, size_t p) const {
  const unsigned i = _sweepRows[p];
  Value s = b[i];
  for (size_t k = _sweepEntries[p]; k < _sweepEntries[p + 1]; ++k)
    _values::subtractScaled(s, _sweepValues[k], x[_sweepInner[k]]);
  _values::addTimes(x[i], s, _sweepInverseDiagonal[p]);
}

template <unsigned ParallelThreshold>
template <class Value>
inline void ParallelGaussSeidelRelaxer<ParallelThreshold>::_relaxPositions(const Value* b, Value* x, size_t p) const {
  size_t begin[RowGroup], end[RowGroup], common = 0;
  Value s[RowGroup];
  for (unsigned g = 0; g < RowGroup; ++g) {
    begin[g] = _sweepEntries[p + g];
    end[g] = _sweepEntries[p + g + 1];
    s[g] = b[_sweepRows[p + g]];
    common = g == 0 ? end[g] - begin[g] : std::min(common, end[g] - begin[g]);
  }
  // Each row's sum runs over its own entries in its own order, exactly as in _relaxPosition; the rows only
  // take their steps side by side.
  for (size_t k = 0; k < common; ++k)
    for (unsigned g = 0; g < RowGroup; ++g)
      _values::subtractScaled(s[g], _sweepValues[begin[g] + k], x[_sweepInner[begin[g] + k]]);
  for (unsigned g = 0; g < RowGroup; ++g)
    for (size_t k = begin[g] + common; k < end[g]; ++k)
      _values::subtractScaled(s[g], _sweepValues[k], x[_sweepInner[k]]);
  for (unsigned g = 0; g < RowGroup; ++g) _values::addTimes(x[_sweepRows[p + g]], s[g], _sweepInverseDiagonal[p + g]);
}

template <unsigned ParallelThreshold>
bool ParallelGaussSeidelRelaxer<ParallelThreshold>::_sharedClass(size_t c) const {
  return _sweepEntries[_classStart[c + 1]] - _sweepEntries[_classStart[c]] > static_cast<size_t>(_values::ParallelWork);
}

template <unsigned ParallelThreshold>
template <class Value>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::_relaxClassPart(const Value* b, Value* x, size_t c, unsigned part,
                                                                    unsigned parts) const {
  // No row of the class reads another row of the class, so the rows may be updated in any order, and by
  // any number of threads, and several at once: rows go in groups of RowGroup, whose independent sums
  // the processor overlaps. Part k of n takes the k-th n-th of the groups; the last part also the rows
  // that fill no group.
  const size_t first = _classStart[c], last = _classStart[c + 1];
  const size_t groups = (last - first) / RowGroup;
  const size_t from = first + groups * part / parts * RowGroup, to = first + groups * (part + 1) / parts * RowGroup;
  for (size_t p = from; p < to; p += RowGroup) _relaxPositions(b, x, p);
  if (part + 1 == parts)
    for (size_t p = first + groups * RowGroup; p < last; ++p) _relaxPosition(b, x, p);
}

template <unsigned ParallelThreshold>
template <class Value>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::_relaxClasses(const Value* b, Value* x, bool forward) const {
  // One parallel region for all classes, which follow each other at a spinning barrier: a fork and join
  // per class would put the threads to sleep and wake them again for every class under a passive wait
  // policy. A class with little work (on the coarse levels) is relaxed by one thread while the others
  // wait: splitting it would cost more than its rows, and far more when the machine is oversubscribed;
  // such classes in a row need no barrier between them.
  const size_t classes = _colors.size();
  bool shared = false;
  for (size_t c = 0; c < classes && !shared; ++c) shared = _sharedClass(c);
  SpinBarrier barrier;
#pragma omp parallel if (shared)
  {
    const unsigned parts = static_cast<unsigned>(omp_get_num_threads());
    const unsigned part = static_cast<unsigned>(omp_get_thread_num());
    auto order = [&](size_t k) { return forward ? k : classes - 1 - k; };
    auto split = [&](size_t c) { return parts > 1 && _sharedClass(c); };
    for (size_t k = 0; k < classes; ++k) {
      const size_t c = order(k);
      const bool splitHere = split(c);
      if (splitHere)
        _relaxClassPart(b, x, c, part, parts);
      else if (part == 0)
        _relaxClassPart(b, x, c, 0, 1);
      if (k + 1 < classes && (splitHere || split(order(k + 1)))) barrier.wait(parts);
    }
  }
}

template <unsigned ParallelThreshold>
template <class Vector>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::forwardSweep(const Matrix&, const Vector& b, Vector& x) const {
  _relaxClasses(b.data(), x.data(), true);
  for (size_t p = _classStart.back(); p < _sweepRows.size(); ++p) _relaxPosition(b.data(), x.data(), p);
}

template <unsigned ParallelThreshold>
template <class Vector>
void ParallelGaussSeidelRelaxer<ParallelThreshold>::backwardSweep(const Matrix&, const Vector& b, Vector& x) const {
  for (size_t p = _sweepRows.size(); p-- > _classStart.back();) _relaxPosition(b.data(), x.data(), p);
  _relaxClasses(b.data(), x.data(), false);
}

// ---------------------------------------------------------------------------------------------------------
// Solver

inline std::future<CoarsestAnalysis> AnalyzeCoarsestAhead(
    const Eigen::SparseMatrix<double>& A, const std::vector<Eigen::SparseMatrix<double>>& prolongations) {
  using Matrix = Eigen::SparseMatrix<double>;
  if (omp_get_max_threads() < 2 || A.rows() != A.cols()) return {};
  // Sizes that do not chain are the solver's fatal report, not this one's.
  const size_t L = prolongations.size();
  for (size_t l = L, size = static_cast<size_t>(A.rows()); l-- > 0; size = static_cast<size_t>(prolongations[l].cols()))
    if (static_cast<size_t>(prolongations[l].rows()) != size) return {};
  // The products keep every structurally non-zero entry, so each level has the pattern of the solver's.
  Matrix level;
  if (L == 0) {
    level = A;
  } else {
    for (size_t l = L; l-- > 0;)
      level = GalerkinProduct(SparseTranspose(prolongations[l]), l + 1 == L ? A : level, prolongations[l]);
  }
  level.makeCompressed();
  try {
    return std::async(std::launch::async, [pattern = std::move(level)]() mutable {
      omp_set_num_threads(1);
      CoarsestAnalysis analysis{std::move(pattern), SparseCholesky()};
      analysis.solver.analyzePattern(analysis.pattern);
      return analysis;
    });
  } catch (const std::system_error&) {
    return {};  // no thread to be had: the solver analyses as usual
  }
}

template <class Relaxer>
void Solver<Relaxer>::_factorCoarsest(std::future<CoarsestAnalysis>& coarsest) {
  if (coarsest.valid()) {
    CoarsestAnalysis analysis = coarsest.get();
    if (analysis.solver.info() == Eigen::Success && SamePattern(analysis.pattern, _matrices[0])) {
      _coarseSolver = std::move(analysis.solver);
      _coarseSolver.factorize(_matrices[0]);
      return;
    }
  }
  _coarseSolver.compute(_matrices[0]);
}

template <class Relaxer>
template <class Prolongations>
Solver<Relaxer>::Solver(_Build, Matrix&& A, Prolongations& prolongations, bool verbose_,
                        std::future<CoarsestAnalysis> coarsest) {
  // Ownership is handed over with swap; swapping with an empty matrix frees a given prolongation's storage
  // as soon as its transpose is made, before the caller's vector goes.
  constexpr bool release = !std::is_const_v<Prolongations>;
  const size_t L = prolongations.size();
  if (A.rows() != A.cols()) KORRIN_ERROR_OUT("System matrix is not square: ", A.rows(), " != ", A.cols());
  for (size_t l = L, size = static_cast<size_t>(A.rows()); l-- > 0; size = static_cast<size_t>(prolongations[l].cols()))
    if (static_cast<size_t>(prolongations[l].rows()) != size)
      KORRIN_ERROR_OUT("Prolongation and matrix dimensions do not match: ", prolongations[l].rows(), " != ", size);

  // R_l = P_lᵀ; P_l is kept as R_lᵀ, which has the same entries with every column sorted. The cycle
  // reads rows of P_l as columns of R_l and rows of R_l as columns of P_l, which lets each output entry
  // be summed by one thread in the order a column-major product would add it.
  _restrictions.resize(L);
  _prolongations.resize(L);
  for (size_t l = 0; l < L; ++l) {
    _restrictions[l] = SparseTranspose(prolongations[l]);
    if constexpr (release) Matrix().swap(prolongations[l]);
    _prolongations[l] = SparseTranspose(_restrictions[l]);
  }
  if constexpr (release) prolongations.clear();

  _matrices.resize(L + 1);
  _matrices[L].swap(A);
  _matrices[L].makeCompressed();
  for (size_t l = L; l-- > 0;) {
    _matrices[l] = GalerkinProduct(_restrictions[l], _matrices[l + 1], _prolongations[l]);
  }

  // With more threads to hand and finer levels the numeric factorisation of A_0 goes to a thread of its
  // own (whose OpenMP team takes its subtrees) while this one builds the relaxers and row maps, which do
  // not read it (0.06-0.12 s at eight threads for Carvish's 32³ grid, beside its 0.2 s factorisation). The finer
  // levels' products have started this thread's OpenMP team by then; a single level factorises first, so
  // that a factorisation out of memory is reported before any team is asked for.
  std::future<void> factored;
  if (L > 0 && omp_get_max_threads() > 1) {
    try {
      factored = std::async(std::launch::async, [this, &coarsest] { _factorCoarsest(coarsest); });
    } catch (const std::system_error&) {
      // no thread to be had: factorised here, before the relaxers
    }
  }
  if (!factored.valid()) {
    _factorCoarsest(coarsest);
    KORRIN_CHECK_FACTORIZATION(_coarseSolver);
  }

  try {
    _relaxers.resize(L + 1);
    for (size_t l = 0; l <= L; ++l) _relaxers[l] = Relaxer(_matrices[l], verbose_);

    _rowAccesses.resize(L + 1);
    _rowEntries.resize(L + 1);
    for (size_t l = 0; l <= L; ++l) _rowAccesses[l] = _rowAccess(_matrices[l], _rowEntries[l]);
  } catch (...) {
    // A failed factorisation is reported first, as when it came before the relaxers.
    if (factored.valid()) {
      factored.get();
      KORRIN_CHECK_FACTORIZATION(_coarseSolver);
    }
    throw;
  }
  if (factored.valid()) {
    factored.get();
    KORRIN_CHECK_FACTORIZATION(_coarseSolver);
  }

  if (verbose_) {
    std::ostringstream lines;
    for (size_t l = 0; l <= L; ++l) {
      const Eigen::Index rows = _matrices[l].rows(), nonZeros = _matrices[l].nonZeros();
      lines << "Level: " << l << "\n";
      lines << "\tDoFs / Non-zero matrix entries / Entries per row: " << rows << " / " << nonZeros << " / "
            << (rows ? nonZeros / rows : 0) << "\n";
    }
    std::cout << lines.str() << std::flush;
  }
}

template <class Relaxer>
template <class Vector>
void Solver<Relaxer>::_checkSize(const Vector& v, const char* what) const {
  const Eigen::Index rows = _matrices.back().rows();
  if (static_cast<Eigen::Index>(v.size()) != rows)
    KORRIN_ERROR_OUT(what, " size does not match the system: ", static_cast<Eigen::Index>(v.size()), " != ", rows);
}

template <class Relaxer>
Eigen::VectorXd Solver<Relaxer>::solve(const Eigen::VectorXd& b, const Eigen::VectorXd& x0, unsigned vCycles_,
                                       unsigned preSmooth_, unsigned postSmooth_, bool verbose_) const {
  _checkSize(b, "Right-hand side");
  _checkSize(x0, "Start vector");
  const size_t L = _matrices.size() - 1;
  std::vector<Eigen::VectorXd> bl(L + 1), xl(L + 1);
  for (size_t l = 0; l < L; ++l) {
    bl[l].resize(_matrices[l].rows());
    xl[l].resize(_matrices[l].rows());
  }
  bl[L] = b;
  xl[L] = x0;
  _vCycle(bl, xl, vCycles_, preSmooth_, postSmooth_, verbose_);
  return std::move(xl[L]);
}

template <class Relaxer>
Eigen::VectorXd Solver<Relaxer>::solve(const Eigen::VectorXd& b, unsigned vCycles_, unsigned preSmooth_,
                                       unsigned postSmooth_, bool verbose_) const {
  return solve(b, Eigen::VectorXd::Zero(b.size()), vCycles_, preSmooth_, postSmooth_, verbose_);
}

template <class Relaxer>
std::vector<typename Solver<Relaxer>::Point3> Solver<Relaxer>::solve(const std::vector<Point3>& b,
                                                                     const std::vector<Point3>& x0, unsigned vCycles_,
                                                                     unsigned preSmooth_, unsigned postSmooth_) const {
  _checkSize(b, "Right-hand side");
  _checkSize(x0, "Start vector");
  const size_t L = _matrices.size() - 1;
  std::vector<std::vector<Point3>> bl(L + 1), xl(L + 1);
  for (size_t l = 0; l < L; ++l) {
    bl[l].resize(static_cast<size_t>(_matrices[l].rows()));
    xl[l].resize(static_cast<size_t>(_matrices[l].rows()));
  }
  bl[L] = b;
  xl[L] = x0;
  _vCycle(bl, xl, vCycles_, preSmooth_, postSmooth_, false);
  return std::move(xl[L]);
}

template <class Relaxer>
template <class Vector>
void Solver<Relaxer>::_vCycle(std::vector<Vector>& b, std::vector<Vector>& x, unsigned vCycles_, unsigned preSmooth_,
                              unsigned postSmooth_, bool verbose_) const {
  using Value = _values::ValueOf<Vector>;
  const size_t L = _matrices.size() - 1;
  // One residual buffer serves every level: level l uses its first rows(A_l) entries.
  Vector residual;
  if (L > 0 && vCycles_ > 0) residual.resize(b[L].size());
  for (unsigned cycle = 0; cycle < vCycles_; ++cycle) {
    for (size_t l = L; l >= 1; --l) {
      for (unsigned s = 0; s < preSmooth_; ++s) _relaxers[l].forwardSweep(_matrices[l], b[l], x[l]);
      if (verbose_) _printResidual(l, b[l], x[l]);
      _residual(l, b[l], x[l], residual);
      _restrict(l - 1, residual, b[l - 1]);
      Value* coarse = x[l - 1].data();
      const Value zero = _values::zero(coarse);
      for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(x[l - 1].size()); ++i) coarse[i] = zero;
    }
    _coarseSolve(b[0], x[0]);
    if (verbose_) _printResidual(0, b[0], x[0]);
    for (size_t l = 1; l <= L; ++l) {
      _prolongateAdd(l - 1, x[l - 1], x[l]);
      for (unsigned s = 0; s < postSmooth_; ++s) _relaxers[l].backwardSweep(_matrices[l], b[l], x[l]);
      if (verbose_) _printResidual(l, b[l], x[l]);
    }
  }
}

template <class Relaxer>
typename Solver<Relaxer>::_RowAccess Solver<Relaxer>::_rowAccess(const Matrix& A, std::vector<int>& rowEntries) {
  // Walking the columns in ascending order meets the entries of each column j in ascending row order, so
  // with a symmetric, sorted pattern the k-th visit of column j is its k-th stored entry. The walk is split
  // into blocks of columns: each block counts its visits of every column j, which gives the block the
  // position of its first visit of j, and then walks its columns from there, exactly as one walk would.
  const long n = static_cast<long>(A.outerSize());
  const int* outer = A.outerIndexPtr();
  const int* inner = A.innerIndexPtr();
  const double* values = A.valuePtr();
  const bool parallel = A.nonZeros() > _values::ParallelWork;
  const long blocks = parallel ? omp_get_max_threads() : 1;
  std::vector<std::vector<int>> next(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<int>& visits = next[static_cast<size_t>(b)];
    visits.assign(static_cast<size_t>(n), 0);
    for (long i = n * b / blocks; i < n * (b + 1) / blocks; ++i)
      for (int p = outer[i]; p < outer[i + 1]; ++p) ++visits[static_cast<size_t>(inner[p])];
  }
  bool symmetricPattern = true;
#pragma omp parallel for schedule(static) reduction(&& : symmetricPattern) if (parallel)
  for (long j = 0; j < n; ++j) {
    int position = outer[j];
    for (std::vector<int>& visits : next) {
      const int count = visits[static_cast<size_t>(j)];
      visits[static_cast<size_t>(j)] = position;
      position += count;
    }
    if (position != outer[j + 1]) symmetricPattern = false;
  }
  if (!symmetricPattern) return _RowAccess::Serial;
  rowEntries.resize(static_cast<size_t>(A.nonZeros()));
  bool symmetricValues = true;
#pragma omp parallel for schedule(static) reduction(&& : symmetricPattern, symmetricValues) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<int>& position = next[static_cast<size_t>(b)];
    for (long i = n * b / blocks; i < n * (b + 1) / blocks; ++i)
      for (int p = outer[i]; p < outer[i + 1]; ++p) {
        const int q = position[static_cast<size_t>(inner[p])]++;
        if (inner[q] != i) symmetricPattern = false;
        rowEntries[static_cast<size_t>(p)] = q;
        if (!(values[p] == values[q])) symmetricValues = false;
      }
  }
  if (symmetricPattern && !symmetricValues) return _RowAccess::Mapped;
  std::vector<int>().swap(rowEntries);
  return symmetricPattern ? _RowAccess::Columns : _RowAccess::Serial;
}

template <class Relaxer>
template <class Vector>
void Solver<Relaxer>::_residual(size_t l, const Vector& bv, const Vector& xv, Vector& rv) const {
  // r = b - A x as the column-major product computes it: r_i = b_i, then r_i -= A(i,j) x_j for the
  // stored entries of row i in ascending column order. Row i is read as column i (exactly symmetric
  // levels) or through the positions of the transposed entries (Galerkin levels, symmetric only up to
  // round-off), so every r_i is computed by one thread and the result is the same for any thread count.
  const Matrix& A = _matrices[l];
  const int* outer = A.outerIndexPtr();
  const int* inner = A.innerIndexPtr();
  const double* values = A.valuePtr();
  const auto* b = bv.data();
  const auto* x = xv.data();
  auto* r = rv.data();
  const long n = static_cast<long>(A.outerSize());
  switch (_rowAccesses[l]) {
    case _RowAccess::Columns:
#pragma omp parallel for schedule(static) if (A.nonZeros() > _values::ParallelWork)
      for (long i = 0; i < n; ++i) {
        auto s = b[i];
        for (int k = outer[i]; k < outer[i + 1]; ++k) _values::subtractScaled(s, values[k], x[inner[k]]);
        r[i] = s;
      }
      break;
    case _RowAccess::Mapped: {
      const int* rowEntry = _rowEntries[l].data();
#pragma omp parallel for schedule(static) if (A.nonZeros() > _values::ParallelWork)
      for (long i = 0; i < n; ++i) {
        auto s = b[i];
        for (int k = outer[i]; k < outer[i + 1]; ++k) _values::subtractScaled(s, values[rowEntry[k]], x[inner[k]]);
        r[i] = s;
      }
      break;
    }
    case _RowAccess::Serial:
      for (long i = 0; i < n; ++i) r[i] = b[i];
      for (long j = 0; j < n; ++j)
        for (int k = outer[j]; k < outer[j + 1]; ++k) _values::subtractScaled(r[inner[k]], values[k], x[j]);
      break;
  }
}

template <class Relaxer>
template <class Vector>
void Solver<Relaxer>::_restrict(size_t l, const Vector& finev, Vector& coarsev) const {
  // coarse = R_l fine, summed from zero in ascending fine order as the column-major product sums it;
  // row i of R_l is column i of P_l.
  const Matrix& P = _prolongations[l];
  const int* outer = P.outerIndexPtr();
  const int* inner = P.innerIndexPtr();
  const double* values = P.valuePtr();
  const auto* fine = finev.data();
  auto* coarse = coarsev.data();
  const auto zero = _values::zero(coarse);
  const long n = static_cast<long>(P.outerSize());
#pragma omp parallel for schedule(static) if (P.nonZeros() > _values::ParallelWork)
  for (long i = 0; i < n; ++i) {
    auto s = zero;
    for (int k = outer[i]; k < outer[i + 1]; ++k) _values::addScaled(s, values[k], fine[inner[k]]);
    coarse[i] = s;
  }
}

template <class Relaxer>
template <class Vector>
void Solver<Relaxer>::_prolongateAdd(size_t l, const Vector& coarsev, Vector& finev) const {
  // fine = fine + P_l coarse, with each term added to fine_i in turn, as the column-major product adds
  // it into an existing vector; row i of P_l is column i of R_l, so each fine_i is one thread's work.
  const Matrix& R = _restrictions[l];
  const int* outer = R.outerIndexPtr();
  const int* inner = R.innerIndexPtr();
  const double* values = R.valuePtr();
  const auto* coarse = coarsev.data();
  auto* fine = finev.data();
  const long n = static_cast<long>(R.outerSize());
#pragma omp parallel for schedule(static) if (R.nonZeros() > _values::ParallelWork)
  for (long i = 0; i < n; ++i)
    for (int k = outer[i]; k < outer[i + 1]; ++k) _values::addScaled(fine[i], values[k], coarse[inner[k]]);
}

template <class Relaxer>
void Solver<Relaxer>::_coarseSolve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const {
  x = _coarseSolver.solve(b);
}

template <class Relaxer>
void Solver<Relaxer>::_coarseSolve(const std::vector<Point3>& b, std::vector<Point3>& x) const {
  const Eigen::Index n = static_cast<Eigen::Index>(b.size());
  Eigen::MatrixXd B(n, 3);
  for (Eigen::Index i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) B(i, c) = b[static_cast<size_t>(i)][c];
  // Each column of the block solve is the scalar solve of that channel, bit for bit.
  const Eigen::MatrixXd X = _coarseSolver.solve(B);
  for (Eigen::Index i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) x[static_cast<size_t>(i)][c] = X(i, c);
}

template <class Relaxer>
void Solver<Relaxer>::_printResidual(size_t l, const Eigen::VectorXd& b, const Eigen::VectorXd& x) const {
  Eigen::VectorXd r(b.size());
  _residual(l, b, x, r);
  std::ostringstream line;
  for (size_t i = 0; i <= l; ++i) line << "  ";
  line << b.squaredNorm() << " -> " << r.squaredNorm() << "\n";
  std::cout << line.str() << std::flush;
}

}  // namespace MGSolver
}  // namespace Korrin
