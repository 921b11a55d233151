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

/// Numeric factorisation of A into L, which holds CHOLMOD's supernodal symbolic analysis of A's pattern
/// (a symbolic factor, or a numeric one of the same pattern whose values are overwritten).
///   A        n x n, only its lower triangle (diagonal included) read; every entry of it lies in L's
///            pattern (the analysis was of A's pattern)
///   threads  OpenMP threads for the subtrees; the BLAS must be set to one thread by the caller
/// Returns Factored (L numeric, LLᵀ, its `minor` n), NotPositiveDefinite (a diagonal block's Cholesky
/// factorisation met a pivot that is not positive; L's values are then undefined) or OutOfMemory (L
/// stays symbolic when it was). `common` serves CHOLMOD's allocation of the values; its status is set.
/// Precondition: `DenseKernels::get().available()`, L supernodal.
inline NumericOutcome FactorizeSupernodal(const Eigen::SparseMatrix<double>& A, cholmod_factor& L,
                                          cholmod_common& common, int threads) {
  const DenseKernels& blas = DenseKernels::get();
  const int n = static_cast<int>(L.n);
  const int nsuper = static_cast<int>(L.nsuper);
  if (L.xtype == CHOLMOD_PATTERN && !cholmod_change_factor(CHOLMOD_REAL, true, true, true, true, &L, &common))
    return NumericOutcome::OutOfMemory;
  L.is_ll = true;
  const int* super = static_cast<const int*>(L.super);
  const int* pi = static_cast<const int*>(L.pi);
  const int* px = static_cast<const int*>(L.px);
  const int* ls = static_cast<const int*>(L.s);
  const int* perm = static_cast<const int*>(L.Perm);
  double* lx = static_cast<double*>(L.x);

  try {
    // The lower triangle of P A Pᵀ by columns (CHOLMOD's two transposes, without their sort: entries are
    // assigned, never summed, so their order within a column is of no matter).
    std::vector<int> inverse(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) inverse[static_cast<size_t>(perm ? perm[k] : k)] = k;
    std::vector<int> sp(static_cast<size_t>(n) + 1, 0);
    for (int c = 0; c < n; ++c)
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, c); it; ++it)
        if (it.row() >= c)
          ++sp[static_cast<size_t>(std::min(inverse[static_cast<size_t>(it.row())], inverse[static_cast<size_t>(c)])) + 1];
    for (int k = 0; k < n; ++k) sp[static_cast<size_t>(k) + 1] += sp[static_cast<size_t>(k)];
    std::vector<int> si(static_cast<size_t>(sp.back()));
    std::vector<double> sx(si.size());
    {
      std::vector<int> next(sp.begin(), sp.end() - 1);
      for (int c = 0; c < n; ++c)
        for (Eigen::SparseMatrix<double>::InnerIterator it(A, c); it; ++it)
          if (it.row() >= c) {
            const int i = inverse[static_cast<size_t>(it.row())], j = inverse[static_cast<size_t>(c)];
            const int q = next[static_cast<size_t>(std::min(i, j))]++;
            si[static_cast<size_t>(q)] = std::max(i, j);
            sx[static_cast<size_t>(q)] = it.value();
          }
    }

    // Column -> supernode, and each supernode's parent (the supernode of its first row below it).
    std::vector<int> superOf(static_cast<size_t>(n));
    for (int s = 0; s < nsuper; ++s)
      for (int k = super[s]; k < super[s + 1]; ++k) superOf[static_cast<size_t>(k)] = s;
    std::vector<int> parent(static_cast<size_t>(nsuper), -1);
    for (int s = 0; s < nsuper; ++s) {
      const int nscol = super[s + 1] - super[s];
      if (pi[s + 1] - pi[s] > nscol) parent[static_cast<size_t>(s)] = superOf[static_cast<size_t>(ls[pi[s] + nscol])];
    }

    // The descendants that update each supernode, in the order CHOLMOD's linked lists give them: d joins
    // the list of the supernode of its next row when it has updated one, pushed at the front, and a
    // supernode joins its parent's list once factorised. The same integer steps as CHOLMOD, run ahead.
    std::vector<int> updateStart(static_cast<size_t>(nsuper) + 1, 0);
    std::vector<int> updates;
    std::vector<size_t> workspace(static_cast<size_t>(nsuper), 0);  // the largest C of each supernode
    {
      std::vector<int> head(static_cast<size_t>(nsuper), -1), next(static_cast<size_t>(nsuper), -1),
          position(static_cast<size_t>(nsuper), 0);
      updates.reserve(static_cast<size_t>(nsuper) * 4);
      for (int s = 0; s < nsuper; ++s) {
        const int k2 = super[s + 1];
        updateStart[static_cast<size_t>(s)] = static_cast<int>(updates.size());
        size_t largest = 0;
        for (int d = head[static_cast<size_t>(s)], dnext; d != -1; d = dnext) {
          const int pdi = pi[d], pdend = pi[d + 1], pdi1 = pdi + position[static_cast<size_t>(d)];
          int pdi2 = pdi1;
          while (pdi2 < pdend && ls[pdi2] < k2) ++pdi2;
          updates.push_back(d);
          largest = std::max(largest, static_cast<size_t>(pdend - pdi1) * static_cast<size_t>(pdi2 - pdi1));
          dnext = next[static_cast<size_t>(d)];
          position[static_cast<size_t>(d)] = pdi2 - pdi;
          if (pdi2 < pdend) {
            const int ancestor = superOf[static_cast<size_t>(ls[pdi2])];
            next[static_cast<size_t>(d)] = head[static_cast<size_t>(ancestor)];
            head[static_cast<size_t>(ancestor)] = d;
          }
        }
        workspace[static_cast<size_t>(s)] = largest;
        const int p = parent[static_cast<size_t>(s)];
        if (p >= 0) {
          position[static_cast<size_t>(s)] = k2 - super[s];
          next[static_cast<size_t>(s)] = head[static_cast<size_t>(p)];
          head[static_cast<size_t>(p)] = s;
        }
        head[static_cast<size_t>(s)] = -1;
      }
      updateStart[static_cast<size_t>(nsuper)] = static_cast<int>(updates.size());
    }

    // One thread's scratch: the row map of the supernode at hand (CHOLMOD's Map), the relative map of a
    // descendant's rows and the update C.
    struct Scratch {
      std::vector<int> map, relative;
      std::unique_ptr<double[]> c;
      size_t cSize = 0;
    };
    const double one = 1.0, zero = 0.0;
    // Factorises supernode s; false where its diagonal block is not positive definite.
    const auto factorSupernode = [&](int s, Scratch& w) {
      if (w.map.empty()) w.map.assign(static_cast<size_t>(n), -1), w.relative.resize(static_cast<size_t>(n));
      if (w.cSize < workspace[static_cast<size_t>(s)]) {
        w.c.reset();
        w.c.reset(new double[workspace[static_cast<size_t>(s)]]);
        w.cSize = workspace[static_cast<size_t>(s)];
      }
      int* map = w.map.data();
      int* relative = w.relative.data();
      double* C = w.c.get();
      const int k1 = super[s], k2 = super[s + 1], nscol = k2 - k1;
      const int psi = pi[s], nsrow = pi[s + 1] - psi;
      double* const S = lx + px[s];
      std::fill(S, S + static_cast<size_t>(nsrow) * static_cast<size_t>(nscol), 0.0);
      for (int k = 0; k < nsrow; ++k) map[ls[psi + k]] = k;
      for (int k = k1; k < k2; ++k) {
        double* column = S + static_cast<size_t>(k - k1) * static_cast<size_t>(nsrow);
        for (int p = sp[static_cast<size_t>(k)]; p < sp[static_cast<size_t>(k) + 1]; ++p) {
          const int m = map[si[static_cast<size_t>(p)]];
          if (m >= 0 && m < nsrow) column[m] = sx[static_cast<size_t>(p)];
        }
      }
      for (int u = updateStart[static_cast<size_t>(s)]; u < updateStart[static_cast<size_t>(s) + 1]; ++u) {
        const int d = updates[static_cast<size_t>(u)];
        const int ndcol = super[d + 1] - super[d];
        const int pdi = pi[d], pdend = pi[d + 1], ndrow = pdend - pdi;
        // The first row of d in s, and the rows of d in s's columns.
        const int pdi1 = static_cast<int>(std::lower_bound(ls + pdi, ls + pdend, k1) - ls);
        const int pdi2 = static_cast<int>(std::lower_bound(ls + pdi1, ls + pdend, k2) - ls);
        const int ndrow1 = pdi2 - pdi1, ndrow2 = pdend - pdi1, ndrow3 = ndrow2 - ndrow1;
        const double* L1 = lx + px[d] + (pdi1 - pdi);
        blas.syrk("L", "N", &ndrow1, &ndcol, &one, L1, &ndrow, &zero, C, &ndrow2, 1, 1);
        if (ndrow3 > 0)
          blas.gemm("N", "C", &ndrow3, &ndrow1, &ndcol, &one, L1 + ndrow1, &ndrow, L1, &ndrow, &zero, C + ndrow1,
                    &ndrow2, 1, 1);
        for (int i = 0; i < ndrow2; ++i) relative[i] = map[ls[pdi1 + i]];
        for (int j = 0; j < ndrow1; ++j) {
          double* column = S + static_cast<size_t>(relative[j]) * static_cast<size_t>(nsrow);
          const double* cj = C + static_cast<size_t>(ndrow2) * static_cast<size_t>(j);
          for (int i = j; i < ndrow2; ++i) column[relative[i]] -= cj[i];
        }
      }
      int info = 0;
      blas.potrf("L", &nscol, S, &nsrow, &info, 1);
      if (info != 0) return false;
      const int nsrow2 = nsrow - nscol;
      if (nsrow2 > 0) blas.trsm("R", "L", "C", "N", &nsrow2, &nscol, &one, S, &nsrow, S + nscol, &nsrow, 1, 1, 1, 1);
      return true;
    };

    std::atomic<bool> failed{false}, outOfMemory{false};
    if (threads < 2 || L.xsize < ParallelFactorEntries) {
      Scratch w;
      for (int s = 0; s < nsuper; ++s)
        if (!factorSupernode(s, w)) {
          failed = true;
          break;
        }
    } else {
      // Each leaf starts a climb towards the root; the thread that finishes a supernode's last child goes
      // on with that supernode, so every supernode starts after its whole subtree.
      std::vector<int> leaves;
      std::unique_ptr<std::atomic<int>[]> pending(new std::atomic<int>[static_cast<size_t>(nsuper)]);
      for (int s = 0; s < nsuper; ++s) pending[static_cast<size_t>(s)].store(0, std::memory_order_relaxed);
      for (int s = 0; s < nsuper; ++s)
        if (parent[static_cast<size_t>(s)] >= 0)
          pending[static_cast<size_t>(parent[static_cast<size_t>(s)])].fetch_add(1, std::memory_order_relaxed);
      for (int s = 0; s < nsuper; ++s)
        if (pending[static_cast<size_t>(s)].load(std::memory_order_relaxed) == 0) leaves.push_back(s);
      const long leafCount = static_cast<long>(leaves.size());
#pragma omp parallel num_threads(threads)
      {
        Scratch w;
#pragma omp for schedule(dynamic, 1)
        for (long l = 0; l < leafCount; ++l) {
          for (int s = leaves[static_cast<size_t>(l)]; !failed.load(std::memory_order_relaxed);) {
            try {
              if (!factorSupernode(s, w)) {
                failed = true;
                break;
              }
            } catch (const std::bad_alloc&) {
              outOfMemory = true;
              failed = true;
              break;
            }
            const int p = parent[static_cast<size_t>(s)];
            if (p < 0 || pending[static_cast<size_t>(p)].fetch_sub(1, std::memory_order_acq_rel) != 1) break;
            s = p;
          }
        }
      }
    }
    if (outOfMemory) throw std::bad_alloc();
    if (failed) {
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
