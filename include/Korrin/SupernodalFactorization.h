#pragma once
// The numeric part of a supernodal LLᵀ factorisation over CHOLMOD's symbolic analysis: CHOLMOD's
// left-looking method step by step (each supernode cleared, A's entries copied in, every descendant's
// update C = L_d L_dᵀ computed by the same BLAS calls on the same blocks and subtracted in the order
// CHOLMOD subtracts them, then the same LAPACK and BLAS calls for the diagonal block and the rows below
// it), so the factor holds CHOLMOD's bits, without the nine or so OpenMP regions CHOLMOD opens per
// supernode (about a microsecond each even on one thread) and with the independent subtrees of the
// supernodal elimination tree factorised on several threads.
//
// A supernode reads only the finished columns of its descendants and writes only its own, so neither
// the thread count nor the order in which the subtrees finish changes a bit of the factor.

#include <cholmod.h>
#include <dlfcn.h>
#include <omp.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Korrin {
namespace _sparseCholesky {

/// The dense kernels, looked up at run time where CHOLMOD finds its own (libblas.so.3 and
/// liblapack.so.3), so both call the same ones. Fortran calling convention with 32-bit integers, as
/// CHOLMOD's int version has it; the hidden lengths of the character arguments are passed (1 each).
struct DenseKernels {
  using Syrk = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                        const double*, double*, const int*, size_t, size_t);
  using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                        const int*, const double*, const int*, const double*, double*, const int*, size_t, size_t);
  using Trsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                        const double*, const int*, double*, const int*, size_t, size_t, size_t, size_t);
  using Potrf = void (*)(const char*, const int*, double*, const int*, int*, size_t);
  Syrk syrk = nullptr;
  Gemm gemm = nullptr;
  Trsm trsm = nullptr;
  Potrf potrf = nullptr;

  bool available() const { return syrk && gemm && trsm && potrf; }

  /// The process's kernels; `available()` is false where any is missing (CHOLMOD's own factorisation
  /// then serves).
  static const DenseKernels& get() {
    static const DenseKernels kernels = [] {
      DenseKernels k;
      k.syrk = reinterpret_cast<Syrk>(dlsym(RTLD_DEFAULT, "dsyrk_"));
      k.gemm = reinterpret_cast<Gemm>(dlsym(RTLD_DEFAULT, "dgemm_"));
      k.trsm = reinterpret_cast<Trsm>(dlsym(RTLD_DEFAULT, "dtrsm_"));
      k.potrf = reinterpret_cast<Potrf>(dlsym(RTLD_DEFAULT, "dpotrf_"));
      return k;
    }();
    return kernels;
  }
};

enum class NumericOutcome { Factored, NotPositiveDefinite, OutOfMemory };

/// Below this many entries in the factor the supernodes are factorised on the calling thread.
constexpr size_t ParallelFactorEntries = size_t(1) << 16;

/// The factorisation of one matrix: the permuted lower triangle, the order of every supernode's updates
/// and the schedule, then the numeric work (see FactorizeSupernodal).
class SupernodalNumeric {
 public:
  SupernodalNumeric(const Eigen::SparseMatrix<double>& A, cholmod_factor& L, int threads)
      : _n(static_cast<int>(L.n)),
        _nsuper(static_cast<int>(L.nsuper)),
        _threads(threads),
        _super(static_cast<const int*>(L.super)),
        _pi(static_cast<const int*>(L.pi)),
        _px(static_cast<const int*>(L.px)),
        _ls(static_cast<const int*>(L.s)),
        _lx(static_cast<double*>(L.x)) {
    _permute(A, static_cast<const int*>(L.Perm));
    _schedule();
  }

  /// Factorises every supernode; false where a diagonal block is not positive definite. Throws
  /// std::bad_alloc when out of memory.
  bool run() {
    if (_threads < 2 || static_cast<size_t>(_px[_nsuper]) < ParallelFactorEntries) {
      Scratch w;
      for (int s = 0; s < _nsuper; ++s)
        if (!_factorSupernode(s, w)) return false;
      return true;
    }
    return _runParallel();
  }

 private:
  // A descendant d's rows from the first one in s's columns on: the ndrow1 rows in s's columns, then
  // the rest (ndrow2 in all), in L's values from L1 on (leading dimension ndrow, ndcol columns).
  struct Block {
    int pdi1, ndrow1, ndrow2, ndrow, ndcol;
    const double* L1;
  };
  // One thread's scratch: the row map of the supernode at hand (CHOLMOD's Map), the relative map of a
  // descendant's rows and the update C.
  struct Scratch {
    std::vector<int> map, relative;
    std::unique_ptr<double[]> c;
    size_t cSize = 0;
  };

  /// The top supernodes, whose updates are spread over the team in batches: those whose subtree holds
  /// more than this share of the flops. With a larger top the team spends more time on each top
  /// supernode's serial diagonal block and less on independent subtrees (Carvish's 32³ coarsest level at
  /// 8 threads: 0.18-0.20 s with a quarter, 0.27 s with a sixteenth, 0.20-0.24 s without a top).
  static constexpr double TopShare = 0.25;
  static constexpr int BatchPerThread = 4;
  static constexpr size_t BatchDoubles = size_t(8) << 20;
  static constexpr int ChunkColumns = 16;

  // The lower triangle of P A Pᵀ by columns (CHOLMOD's two transposes, without their sort: entries are
  // assigned, never summed, so their order within a column is of no matter).
  void _permute(const Eigen::SparseMatrix<double>& A, const int* perm) {
    std::vector<int> inverse(_n);
    for (int k = 0; k < _n; ++k) inverse[perm ? perm[k] : k] = k;
    _sp.assign(static_cast<size_t>(_n) + 1, 0);
    for (int c = 0; c < _n; ++c)
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, c); it; ++it)
        if (it.row() >= c) ++_sp[std::min(inverse[it.row()], inverse[c]) + 1];
    for (int k = 0; k < _n; ++k) _sp[k + 1] += _sp[k];
    _si.resize(static_cast<size_t>(_sp.back()));
    _sx.resize(_si.size());
    std::vector<int> next(_sp.begin(), _sp.end() - 1);
    for (int c = 0; c < _n; ++c)
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, c); it; ++it)
        if (it.row() >= c) {
          const int i = inverse[it.row()], j = inverse[c];
          const int q = next[std::min(i, j)]++;
          _si[q] = std::max(i, j);
          _sx[q] = it.value();
        }
  }

  // The descendants that update each supernode, in the order CHOLMOD's linked lists give them: d joins
  // the list of the supernode of its next row when it has updated one, pushed at the front, and a
  // supernode joins its parent's list once factorised. The same integer steps as CHOLMOD, run ahead.
  // Besides: each supernode's parent, largest update and the flops of its subtree.
  void _schedule() {
    std::vector<int> superOf(_n);
    for (int s = 0; s < _nsuper; ++s)
      for (int k = _super[s]; k < _super[s + 1]; ++k) superOf[k] = s;
    _parent.assign(_nsuper, -1);
    for (int s = 0; s < _nsuper; ++s) {
      const int nscol = _super[s + 1] - _super[s];
      if (_pi[s + 1] - _pi[s] > nscol) _parent[s] = superOf[_ls[_pi[s] + nscol]];
    }
    _updateStart.assign(static_cast<size_t>(_nsuper) + 1, 0);
    _largestUpdate.assign(_nsuper, 0);
    _flops.assign(_nsuper, 0.0);
    _updates.reserve(static_cast<size_t>(_nsuper) * 4);
    std::vector<int> head(_nsuper, -1), next(_nsuper, -1), position(_nsuper, 0);
    for (int s = 0; s < _nsuper; ++s) {
      const int k2 = _super[s + 1];
      _updateStart[s] = static_cast<int>(_updates.size());
      for (int d = head[s], dnext; d != -1; d = dnext) {
        const int pdi = _pi[d], pdend = _pi[d + 1], pdi1 = pdi + position[d];
        int pdi2 = pdi1;
        while (pdi2 < pdend && _ls[pdi2] < k2) ++pdi2;
        _updates.push_back(d);
        const size_t c = static_cast<size_t>(pdend - pdi1) * static_cast<size_t>(pdi2 - pdi1);
        _largestUpdate[s] = std::max(_largestUpdate[s], c);
        _flops[s] += double(c) * double(_super[d + 1] - _super[d]);
        dnext = next[d];
        position[d] = pdi2 - pdi;
        if (pdi2 < pdend) {
          const int ancestor = superOf[_ls[pdi2]];
          next[d] = head[ancestor];
          head[ancestor] = d;
        }
      }
      const double nscol = _super[s + 1] - _super[s], below = _pi[s + 1] - _pi[s] - nscol;
      _flops[s] += nscol * nscol * (nscol / 3 + below);
      const int p = _parent[s];
      if (p >= 0) {
        position[s] = k2 - _super[s];
        next[s] = head[p];
        head[p] = s;
        _flops[p] += _flops[s];
      }
      head[s] = -1;
    }
    _updateStart[_nsuper] = static_cast<int>(_updates.size());
  }

  Block _block(int d, int k1, int k2) const {
    const int pdi = _pi[d], pdend = _pi[d + 1];
    // The first row of d in s follows the rows of d's earlier ancestors; the rows in s's columns.
    const int pdi1 = static_cast<int>(std::lower_bound(_ls + pdi, _ls + pdend, k1) - _ls);
    const int pdi2 = static_cast<int>(std::lower_bound(_ls + pdi1, _ls + pdend, k2) - _ls);
    return {pdi1, pdi2 - pdi1, pdend - pdi1, pdend - pdi, _super[d + 1] - _super[d], _lx + _px[d] + (pdi1 - pdi)};
  }

  // C = L2 L1ᵀ for the rows of the block (L1 its rows in s's columns), lower triangle of the leading
  // ndrow1 x ndrow1 part, leading dimension ndrow2: CHOLMOD's two calls.
  void _update(const Block& b, double* C) const {
    const DenseKernels& blas = DenseKernels::get();
    const double one = 1.0, zero = 0.0;
    const int ndrow3 = b.ndrow2 - b.ndrow1;
    blas.syrk("L", "N", &b.ndrow1, &b.ndcol, &one, b.L1, &b.ndrow, &zero, C, &b.ndrow2, 1, 1);
    if (ndrow3 > 0)
      blas.gemm("N", "C", &ndrow3, &b.ndrow1, &b.ndcol, &one, b.L1 + b.ndrow1, &b.ndrow, b.L1, &b.ndrow, &zero,
                C + b.ndrow1, &b.ndrow2, 1, 1);
  }

  // Supernode s cleared, its rows mapped (map[row] = its place in s) and A's entries copied in.
  void _assemble(int s, int* map) const {
    const int k1 = _super[s], k2 = _super[s + 1], nscol = k2 - k1;
    const int psi = _pi[s], nsrow = _pi[s + 1] - psi;
    double* const S = _lx + _px[s];
    std::fill(S, S + static_cast<size_t>(nsrow) * static_cast<size_t>(nscol), 0.0);
    for (int k = 0; k < nsrow; ++k) map[_ls[psi + k]] = k;
    for (int k = k1; k < k2; ++k) {
      double* column = S + static_cast<size_t>(k - k1) * static_cast<size_t>(nsrow);
      for (int p = _sp[k]; p < _sp[k + 1]; ++p) {
        const int m = map[_si[p]];
        if (m >= 0 && m < nsrow) column[m] = _sx[p];
      }
    }
  }

  // The diagonal block's Cholesky factorisation and the rows below it; false where not positive definite.
  bool _finish(int s) const {
    const DenseKernels& blas = DenseKernels::get();
    const double one = 1.0;
    const int nscol = _super[s + 1] - _super[s], nsrow = _pi[s + 1] - _pi[s];
    double* const S = _lx + _px[s];
    int info = 0;
    blas.potrf("L", &nscol, S, &nsrow, &info, 1);
    if (info != 0) return false;
    const int nsrow2 = nsrow - nscol;
    if (nsrow2 > 0) blas.trsm("R", "L", "C", "N", &nsrow2, &nscol, &one, S, &nsrow, S + nscol, &nsrow, 1, 1, 1, 1);
    return true;
  }

  bool _factorSupernode(int s, Scratch& w) const {
    if (w.map.empty()) w.map.assign(_n, -1), w.relative.resize(_n);
    if (w.cSize < _largestUpdate[s]) {
      w.c.reset();
      w.c.reset(new double[_largestUpdate[s]]);
      w.cSize = _largestUpdate[s];
    }
    const int k1 = _super[s], k2 = _super[s + 1], nsrow = _pi[s + 1] - _pi[s];
    double* const S = _lx + _px[s];
    int* map = w.map.data();
    int* relative = w.relative.data();
    double* C = w.c.get();
    _assemble(s, map);
    for (int u = _updateStart[s]; u < _updateStart[s + 1]; ++u) {
      const Block b = _block(_updates[u], k1, k2);
      _update(b, C);
      for (int i = 0; i < b.ndrow2; ++i) relative[i] = map[_ls[b.pdi1 + i]];
      for (int j = 0; j < b.ndrow1; ++j) {
        double* column = S + static_cast<size_t>(relative[j]) * static_cast<size_t>(nsrow);
        const double* cj = C + static_cast<size_t>(b.ndrow2) * static_cast<size_t>(j);
        for (int i = j; i < b.ndrow2; ++i) column[relative[i]] -= cj[i];
      }
    }
    return _finish(s);
  }

  // Two phases on one team. The top of the tree (the supernodes whose subtree holds more than
  // `TopShare` of the flops, and so all their ancestors) is left for the second; below it each
  // leaf starts a climb towards the root, and the thread that finishes a supernode's last child goes on
  // with that supernode, so that every supernode starts after its whole subtree. Then the top supernodes
  // in order, each by the whole team: the updates of a batch of descendants computed side by side into
  // buffers of their own, then subtracted by chunks of columns, each chunk taking the batch's updates in
  // the list's order (each entry gets CHOLMOD's sequence of subtractions).
  bool _runParallel() {
    double total = 0;
    for (int s = 0; s < _nsuper; ++s)
      if (_parent[s] < 0) total += _flops[s];
    const double topShare = total * TopShare;
    std::vector<char> top(_nsuper, 0);
    std::vector<int> topNodes, leaves;
    std::unique_ptr<std::atomic<int>[]> pending(new std::atomic<int>[_nsuper]);
    for (int s = 0; s < _nsuper; ++s) pending[s].store(0, std::memory_order_relaxed);
    for (int s = 0; s < _nsuper; ++s) {
      if (_flops[s] > topShare) top[s] = 1, topNodes.push_back(s);
      if (_parent[s] >= 0) pending[_parent[s]].fetch_add(1, std::memory_order_relaxed);
    }
    for (int s = 0; s < _nsuper; ++s)
      if (!top[s] && pending[s].load(std::memory_order_relaxed) == 0) leaves.push_back(s);

    std::atomic<bool> failed{false}, outOfMemory{false};
    // The top phase's shared state: the row map, the batch [batchBegin, batchEnd) and its buffers.
    std::vector<int> topMap;
    if (!topNodes.empty()) topMap.assign(_n, -1);
    std::vector<size_t> cOffset, rOffset;
    std::vector<Block> batch;
    std::unique_ptr<double[]> cBuffer;
    size_t cCapacity = 0;
    std::vector<int> rBuffer;
    int batchEnd = 0;
    const int batchLimit = BatchPerThread * _threads;
    const long leafCount = static_cast<long>(leaves.size());
#pragma omp parallel num_threads(_threads)
    {
      Scratch w;
#pragma omp for schedule(dynamic, 1)
      for (long l = 0; l < leafCount; ++l) {
        for (int s = leaves[l]; !failed.load(std::memory_order_relaxed);) {
          try {
            if (!_factorSupernode(s, w)) {
              failed = true;
              break;
            }
          } catch (const std::bad_alloc&) {
            outOfMemory = true;
            failed = true;
            break;
          }
          const int p = _parent[s];
          if (p < 0 || top[p] || pending[p].fetch_sub(1, std::memory_order_acq_rel) != 1) break;
          s = p;
        }
      }
      // `failed` is read after barriers only, so every thread of the team takes the same branches.
      for (const int s : topNodes) {
        if (failed.load(std::memory_order_relaxed)) break;
        const int k1 = _super[s], k2 = _super[s + 1], nscol = k2 - k1, nsrow = _pi[s + 1] - _pi[s];
        double* const S = _lx + _px[s];
#pragma omp single
        _assemble(s, topMap.data());
        for (int u0 = _updateStart[s]; u0 < _updateStart[s + 1];) {
#pragma omp single
          {
            // The next descendants in the list's order, up to the batch's count and size.
            batch.clear(), cOffset.assign(1, 0), rOffset.assign(1, 0);
            for (batchEnd = u0; batchEnd < _updateStart[s + 1] && int(batch.size()) < batchLimit; ++batchEnd) {
              const Block b = _block(_updates[batchEnd], k1, k2);
              const size_t c = static_cast<size_t>(b.ndrow1) * static_cast<size_t>(b.ndrow2);
              if (!batch.empty() && cOffset.back() + c > BatchDoubles) break;
              batch.push_back(b);
              cOffset.push_back(cOffset.back() + c);
              rOffset.push_back(rOffset.back() + static_cast<size_t>(b.ndrow2));
            }
            try {
              if (cCapacity < cOffset.back()) {
                cBuffer.reset();
                cBuffer.reset(new double[cOffset.back()]);
                cCapacity = cOffset.back();
              }
              if (rBuffer.size() < rOffset.back()) rBuffer.resize(rOffset.back());
            } catch (const std::bad_alloc&) {
              outOfMemory = true;
              failed = true;
            }
          }
          if (failed.load(std::memory_order_relaxed)) break;
          // Read before the next batch's single may change them (after the barriers below).
          const int count = static_cast<int>(batch.size()), u1 = batchEnd;
#pragma omp for schedule(dynamic, 1)
          for (int b = 0; b < count; ++b) {
            _update(batch[b], cBuffer.get() + cOffset[b]);
            int* relative = rBuffer.data() + rOffset[b];
            for (int i = 0; i < batch[b].ndrow2; ++i) relative[i] = topMap[_ls[batch[b].pdi1 + i]];
          }
          const int chunks = (nscol + ChunkColumns - 1) / ChunkColumns;
#pragma omp for schedule(dynamic, 1)
          for (int chunk = 0; chunk < chunks; ++chunk) {
            const int c0 = chunk * ChunkColumns, c1 = std::min(nscol, c0 + ChunkColumns);
            for (int b = 0; b < count; ++b) {
              const int* relative = rBuffer.data() + rOffset[b];
              const double* C = cBuffer.get() + cOffset[b];
              const int ndrow1 = batch[b].ndrow1, ndrow2 = batch[b].ndrow2;
              const int j0 = static_cast<int>(std::lower_bound(relative, relative + ndrow1, c0) - relative);
              const int j1 = static_cast<int>(std::lower_bound(relative + j0, relative + ndrow1, c1) - relative);
              for (int j = j0; j < j1; ++j) {
                double* column = S + static_cast<size_t>(relative[j]) * static_cast<size_t>(nsrow);
                const double* cj = C + static_cast<size_t>(ndrow2) * static_cast<size_t>(j);
                for (int i = j; i < ndrow2; ++i) column[relative[i]] -= cj[i];
              }
            }
          }
          u0 = u1;
        }
        if (failed.load(std::memory_order_relaxed)) break;
#pragma omp single
        if (!_finish(s)) failed = true;
      }
    }
    if (outOfMemory) throw std::bad_alloc();
    return !failed;
  }

  int _n, _nsuper, _threads;
  const int *_super, *_pi, *_px, *_ls;
  double* _lx;
  std::vector<int> _sp, _si;  // P A Pᵀ's lower triangle by columns
  std::vector<double> _sx;
  std::vector<int> _parent, _updateStart, _updates;
  std::vector<size_t> _largestUpdate;  // entries of the largest C of each supernode
  std::vector<double> _flops;          // of each subtree, its own supernode's included
};

/// Numeric factorisation of A into L, which holds CHOLMOD's supernodal symbolic analysis of A's pattern
/// (a symbolic factor, or a numeric one of the same pattern whose values are overwritten).
///   A        n x n, only its lower triangle (diagonal included) read; every entry of it lies in L's
///            pattern (the analysis was of A's pattern)
///   threads  OpenMP threads for the subtrees and the top supernodes' updates; the BLAS must be set to
///            one thread by the caller
/// Returns Factored (L numeric, LLᵀ, its `minor` n), NotPositiveDefinite (a diagonal block's Cholesky
/// factorisation met a pivot that is not positive; L's values are then undefined) or OutOfMemory (L
/// stays symbolic when it was). `common` serves CHOLMOD's allocation of the values; its status is set.
/// Precondition: `DenseKernels::get().available()`, L supernodal.
inline NumericOutcome FactorizeSupernodal(const Eigen::SparseMatrix<double>& A, cholmod_factor& L,
                                          cholmod_common& common, int threads) {
  if (L.xtype == CHOLMOD_PATTERN && !cholmod_change_factor(CHOLMOD_REAL, true, true, true, true, &L, &common))
    return NumericOutcome::OutOfMemory;
  L.is_ll = true;
  try {
    if (!SupernodalNumeric(A, L, threads).run()) {
      common.status = CHOLMOD_NOT_POSDEF;
      return NumericOutcome::NotPositiveDefinite;
    }
  } catch (const std::bad_alloc&) {
    cholmod_change_factor(CHOLMOD_PATTERN, true, true, true, true, &L, &common);
    common.status = CHOLMOD_OUT_OF_MEMORY;
    return NumericOutcome::OutOfMemory;
  }
  L.minor = L.n;
  common.status = CHOLMOD_OK;
  return NumericOutcome::Factored;
}

}  // namespace _sparseCholesky
}  // namespace Korrin
