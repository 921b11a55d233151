#pragma once
// Sparse products of the multigrid and direct solves: the parallel A B, the Galerkin product R A P and the
// restriction of a fine-mesh system to one level of a hierarchical cell mesh.
//
// Every product here equals Eigen's serial column-major product bit for bit, for any thread count, so a
// system restricted here is the same whichever path built it and however many threads ran.

#include <omp.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "Korrin/HugePages.h"

// The products return their matrices by value, and callers assign them to matrices they keep: without the
// move operations that the Korrin target adds to Eigen's sparse matrix (EigenPlugins/SparseMatrix.h), each
// such assignment would copy the whole matrix.
static_assert(std::is_nothrow_move_constructible_v<Eigen::SparseMatrix<double>> &&
                  std::is_nothrow_move_assignable_v<Eigen::SparseMatrix<double>>,
              "Eigen::SparseMatrix has no move operations: define EIGEN_SPARSEMATRIX_PLUGIN as the Korrin target does");

namespace Korrin {

template <unsigned Dim, unsigned Degree>
struct HierarchicalSimplexRefinableCellMesh;

/// A B for column-major sparse A (m x k) and B (k x n), computed column by column in parallel. Each column
/// accumulates its products in exactly the order of Eigen's own sparse product (over the stored entries
/// (k, j) of B, then the stored entries (i, k) of A, the first product assigned and the later ones added),
/// and keeps every structurally non-zero entry with its rows sorted, so the result equals `A * B` bit for
/// bit, for any thread count. The result is compressed.
/// Cost: the flops of the product; per thread one dense accumulator of A.rows() doubles, and the columns
/// of each block kept in chunks that are never moved (`_product::ChunkedList`) and copied once into the result.
/// Threads: one OpenMP loop over blocks of columns (`_product::ColumnwiseProduct`); each block is copied
/// into its place of the result. Call from outside a parallel region.
inline Eigen::SparseMatrix<double> SparseProduct(const Eigen::SparseMatrix<double>& A,
                                                 const Eigen::SparseMatrix<double>& B);
/// The same for an A the caller gives up: A is freed once the product's columns are computed, before the
/// result is allocated, so the product never holds A and its result at once (A is left empty).
inline Eigen::SparseMatrix<double> SparseProduct(Eigen::SparseMatrix<double>&& A, const Eigen::SparseMatrix<double>& B);

/// Aᵀ, compressed with sorted rows: what Eigen's `A.transpose()` gives, built in parallel (blocks of A's
/// columns count and then fill their parts of every column of the result).
/// Cost: one pass over A's entries and per thread one counter per row of A.
/// Threads: OpenMP loops (static schedule); call from outside a parallel region.
inline Eigen::SparseMatrix<double> SparseTranspose(const Eigen::SparseMatrix<double>& A);

/// The Galerkin product (R A) P, each product as `SparseProduct`: bit for bit Eigen's `R * A * P`.
///   R  c x f restriction, A  f x f system, P  f x c prolongation; returns the c x c coarse system.
inline Eigen::SparseMatrix<double> GalerkinProduct(const Eigen::SparseMatrix<double>& R,
                                                   const Eigen::SparseMatrix<double>& A,
                                                   const Eigen::SparseMatrix<double>& P);

/// The restriction of fine-mesh systems to one level of a hierarchical cell mesh: P, the prolongation from
/// the level's nodes to the fine nodes (the hierarchy's `P(L, level)`, L = levels.size(); the stored
/// prolongation of the top level is read in place, not copied), and R = Pᵀ, formed once for any number of
/// systems.
///   mesh   the hierarchy; must outlive the restriction when `level` is its top level
///   level  0 .. L-1
/// Fails: the fatal reports of the hierarchy's `P` for a level above L.
template <unsigned Dim, unsigned Degree>
class LevelRestriction {
 public:
  using Matrix = Eigen::SparseMatrix<double>;

  LevelRestriction(const HierarchicalSimplexRefinableCellMesh<Dim, Degree>& mesh, unsigned level);
  LevelRestriction(const LevelRestriction&) = delete;
  LevelRestriction& operator=(const LevelRestriction&) = delete;

  /// nodeNum(L) x nodeNum(level) prolongation and its transpose.
  const Matrix& P() const { return *_prolongation; }
  const Matrix& R() const { return _restriction; }

  /// R fine P: the fine-mesh system (nodeNum(L) x nodeNum(L)) on the level's nodes.
  Matrix operator()(const Matrix& fine) const { return GalerkinProduct(_restriction, fine, *_prolongation); }
  /// The same for the fine system that a `SystemAssembly` of the fine mesh assembles from the element-matrix
  /// function E, without forming it (`SystemAssembly::product`); bit for bit operator()(assembly(E)).
  template <class Assembly, class ElementMatrixFunction>
  Matrix operator()(const Assembly& assembly, const ElementMatrixFunction& E) const {
    return SparseProduct(assembly.product(_restriction, E), *_prolongation);
  }

 private:
  Matrix _product;
  const Matrix* _prolongation;
  Matrix _restriction;
};

// ---------------------------------------------------------------------------------------------------------

namespace _product {

using Matrix = Eigen::SparseMatrix<double>;
using StorageIndex = Matrix::StorageIndex;

/// An append-only list stored in chunks that are never moved: growing copies nothing, and each entry's
/// memory is touched once before the list is copied out. The chunks grow geometrically from
/// `FirstChunk` to `LastChunk` entries, so a short list costs little and a long one few chunks.
template <class T>
class ChunkedList {
 public:
  static constexpr size_t FirstChunk = size_t(1) << 12;
  static constexpr size_t LastChunk = size_t(1) << 21;

  void push_back(T value) {
    if (_fill == _capacity) _addChunk();
    _chunks.back()[_fill++] = value;
  }
  size_t size() const { return _stored + _fill; }
  /// Copies the entries in order to out[0 .. size()).
  void copyTo(T* out) const {
    for (size_t c = 0; c < _chunks.size(); ++c) {
      const size_t n = c + 1 == _chunks.size() ? _fill : _chunkSize(c);
      out = std::copy(_chunks[c].get(), _chunks[c].get() + n, out);
    }
  }

 private:
  static size_t _chunkSize(size_t c) { return c < 9 ? FirstChunk << c : LastChunk; }
  void _addChunk() {
    _stored += _fill;
    _capacity = _chunkSize(_chunks.size());
    // Left uninitialised: push_back writes every entry before it is read.
    _chunks.emplace_back(new T[_capacity]);
    _memory::AdviseHugePages(_chunks.back().get(), _capacity * sizeof(T));
    _fill = 0;
  }

  std::vector<std::unique_ptr<T[]>> _chunks;
  size_t _stored = 0;    // entries in the full chunks
  size_t _fill = 0;      // entries in the last chunk
  size_t _capacity = 0;  // size of the last chunk
};

/// One thread's column products A b: a dense accumulator of A.rows() entries and the columns it has
/// computed, one after the other.
class ColumnProducts {
 public:
  explicit ColumnProducts(Eigen::Index accumulatorSize)
      : _values(static_cast<size_t>(accumulatorSize)), _mask(static_cast<size_t>(accumulatorSize), 0) {}

  /// Appends the column A b, b given as its stored entries (k, b_k) in order through
  /// `forEachEntry(visit)`, which calls visit(k, b_k) for each. Returns the number of entries appended.
  template <class ForEachEntry>
  StorageIndex append(const Matrix& A, const ForEachEntry& forEachEntry) {
    const StorageIndex* outer = A.outerIndexPtr();
    const StorageIndex* innerNonZeros = A.innerNonZeroPtr();
    const StorageIndex* inner = A.innerIndexPtr();
    const double* a = A.valuePtr();
    _indices.clear();
    forEachEntry([&](StorageIndex k, double y) {
      const StorageIndex end = innerNonZeros ? outer[k] + innerNonZeros[k] : outer[k + 1];
      for (StorageIndex p = outer[k]; p < end; ++p) {
        const size_t i = static_cast<size_t>(inner[p]);
        if (!_mask[i]) {
          _mask[i] = 1;
          _values[i] = a[p] * y;
          _indices.push_back(inner[p]);
        } else {
          _values[i] += a[p] * y;
        }
      }
    });
    std::sort(_indices.begin(), _indices.end());
    for (StorageIndex i : _indices) {
      rows.push_back(i);
      values.push_back(_values[static_cast<size_t>(i)]);
      _mask[static_cast<size_t>(i)] = 0;
    }
    return static_cast<StorageIndex>(_indices.size());
  }

  ChunkedList<StorageIndex> rows;  // the appended columns' row indices and values
  ChunkedList<double> values;

 private:
  std::vector<double> _values;
  std::vector<char> _mask;
  std::vector<StorageIndex> _indices;
};

/// Blocks of columns per thread in a `ColumnwiseProduct`: columns cost very different amounts (a fine node
/// inside a cell meets many more coarse nodes than one on its boundary, and such nodes sit together in the
/// node order), so equal shares of the columns would leave most threads waiting for the heaviest one.
constexpr Eigen::Index BlocksPerThread = 16;

/// The rows x cols product whose column j is A b_j, computed column by column in parallel. Each thread
/// calls `makeColumns()` once for its column source, then source(j, products) for each column of the blocks
/// it takes, in order, which appends column j with products.append(A, ...). The columns are cut into
/// `BlocksPerThread` contiguous blocks per thread, handed out as the threads come free; each block keeps its
/// own entries, copied into its place of the result, so the result does not depend on the thread count or
/// the schedule. The result is compressed, rows sorted. `release()` is called once every column is
/// computed and before the result is allocated: whatever only the columns needed (an operand the caller
/// gave up, a table of element matrices) can go there, so that the result takes its memory instead of
/// fresh memory (on a virtual machine a first touch of memory that the process never had is the slowest).
template <class MakeColumns, class Release>
Matrix ColumnwiseProduct(const Matrix& A, Eigen::Index cols, const MakeColumns& makeColumns, const Release& release) {
  const Eigen::Index rows = A.rows();
  Matrix C(rows, cols);
  if (cols == 0) return C;
  const Eigen::Index blocks = std::min<Eigen::Index>(cols, BlocksPerThread * omp_get_max_threads());
  std::vector<StorageIndex> columnCount(static_cast<size_t>(cols), 0);
  std::vector<ChunkedList<StorageIndex>> blockRows(static_cast<size_t>(blocks));
  std::vector<ChunkedList<double>> blockValues(static_cast<size_t>(blocks));
  std::vector<size_t> blockOffset(static_cast<size_t>(blocks) + 1, 0);
#pragma omp parallel
  {
    {
      ColumnProducts products(rows);
      auto source = makeColumns();
#pragma omp for schedule(dynamic, 1)
      for (Eigen::Index b = 0; b < blocks; ++b) {
        for (Eigen::Index j = cols * b / blocks; j < cols * (b + 1) / blocks; ++j)
          columnCount[static_cast<size_t>(j)] = source(j, products);
        blockRows[static_cast<size_t>(b)] = std::exchange(products.rows, {});
        blockValues[static_cast<size_t>(b)] = std::exchange(products.values, {});
      }
    }
#pragma omp single
    {
      release();
      for (size_t b = 0; b < blockRows.size(); ++b) blockOffset[b + 1] = blockOffset[b] + blockRows[b].size();
      C.resizeNonZeros(static_cast<Eigen::Index>(blockOffset.back()));
      _memory::AdviseHugePages(C.innerIndexPtr(), blockOffset.back() * sizeof(StorageIndex));
      _memory::AdviseHugePages(C.valuePtr(), blockOffset.back() * sizeof(double));
      StorageIndex* outer = C.outerIndexPtr();
      outer[0] = 0;
      for (Eigen::Index j = 0; j < cols; ++j) outer[j + 1] = outer[j] + columnCount[static_cast<size_t>(j)];
    }
#pragma omp for schedule(dynamic, 1)
    for (Eigen::Index b = 0; b < blocks; ++b) {
      const size_t k = static_cast<size_t>(b);
      blockRows[k].copyTo(C.innerIndexPtr() + blockOffset[k]);
      blockValues[k].copyTo(C.valuePtr() + blockOffset[k]);
      blockRows[k] = {};
      blockValues[k] = {};
    }
  }
  return C;
}

template <class MakeColumns>
Matrix ColumnwiseProduct(const Matrix& A, Eigen::Index cols, const MakeColumns& makeColumns) {
  return ColumnwiseProduct(A, cols, makeColumns, [] {});
}

/// The columns of `SparseProduct(A, B)`: column j of A B from the stored entries of column j of B.
inline auto ProductColumns(const Matrix& A, const Matrix& B) {
  return [&A, &B] {
    return [&A, &B](Eigen::Index j, ColumnProducts& products) {
      return products.append(A, [&B, j](const auto& visit) {
        for (Matrix::InnerIterator it(B, j); it; ++it) visit(static_cast<StorageIndex>(it.index()), it.value());
      });
    };
  };
}

/// Below this many entries a transpose stays on the calling thread.
constexpr Eigen::Index ParallelEntries = 1 << 16;

/// Turns counts[b][i] (the entries of part b at slot i, for parts b = 0, 1, ... in order) into the first
/// position of part b's entries at slot i, slot after slot and within a slot part after part, and sets
/// start[i] .. start[i + 1] to slot i's range (start has n + 1 entries, start[0] = 0).
template <class Count, class Start>
void PartOffsets(std::vector<std::vector<Count>>& counts, size_t n, Start* start, bool parallel) {
  const long slots = static_cast<long>(n);
  std::vector<Count> total(n, 0);
#pragma omp parallel for schedule(static) if (parallel)
  for (long i = 0; i < slots; ++i)
    for (const std::vector<Count>& part : counts) total[static_cast<size_t>(i)] += part[static_cast<size_t>(i)];
  start[0] = 0;
  for (size_t i = 0; i < n; ++i) start[i + 1] = static_cast<Start>(start[i] + total[i]);
#pragma omp parallel for schedule(static) if (parallel)
  for (long i = 0; i < slots; ++i) {
    Count offset = static_cast<Count>(start[i]);
    for (std::vector<Count>& part : counts) {
      const Count c = part[static_cast<size_t>(i)];
      part[static_cast<size_t>(i)] = offset;
      offset += c;
    }
  }
}

}  // namespace _product

inline Eigen::SparseMatrix<double> SparseTranspose(const Eigen::SparseMatrix<double>& A) {
  using _product::StorageIndex;
  const long columns = static_cast<long>(A.cols());
  Eigen::SparseMatrix<double> T(A.cols(), A.rows());
  const bool parallel = A.nonZeros() > _product::ParallelEntries;
  const long blocks = parallel ? omp_get_max_threads() : 1;
  std::vector<std::vector<StorageIndex>> next(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<StorageIndex>& count = next[static_cast<size_t>(b)];
    count.assign(static_cast<size_t>(A.rows()), 0);
    for (long j = columns * b / blocks; j < columns * (b + 1) / blocks; ++j)
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it) ++count[static_cast<size_t>(it.index())];
  }
  StorageIndex* outer = T.outerIndexPtr();
  _product::PartOffsets(next, static_cast<size_t>(A.rows()), outer, parallel);
  T.resizeNonZeros(outer[A.rows()]);
  _memory::AdviseHugePages(T.innerIndexPtr(), static_cast<size_t>(outer[A.rows()]) * sizeof(StorageIndex));
  _memory::AdviseHugePages(T.valuePtr(), static_cast<size_t>(outer[A.rows()]) * sizeof(double));
  StorageIndex* inner = T.innerIndexPtr();
  double* values = T.valuePtr();
#pragma omp parallel for schedule(static) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<StorageIndex>& position = next[static_cast<size_t>(b)];
    for (long j = columns * b / blocks; j < columns * (b + 1) / blocks; ++j)
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it) {
        const StorageIndex q = position[static_cast<size_t>(it.index())]++;
        inner[q] = static_cast<StorageIndex>(j);
        values[q] = it.value();
      }
  }
  return T;
}

inline Eigen::SparseMatrix<double> SparseProduct(const Eigen::SparseMatrix<double>& A,
                                                 const Eigen::SparseMatrix<double>& B) {
  eigen_assert(A.cols() == B.rows());
  return _product::ColumnwiseProduct(A, B.cols(), _product::ProductColumns(A, B));
}

inline Eigen::SparseMatrix<double> SparseProduct(Eigen::SparseMatrix<double>&& A,
                                                 const Eigen::SparseMatrix<double>& B) {
  eigen_assert(A.cols() == B.rows());
  return _product::ColumnwiseProduct(A, B.cols(), _product::ProductColumns(A, B),
                                     [&A] { A = Eigen::SparseMatrix<double>(); });
}

inline Eigen::SparseMatrix<double> GalerkinProduct(const Eigen::SparseMatrix<double>& R,
                                                   const Eigen::SparseMatrix<double>& A,
                                                   const Eigen::SparseMatrix<double>& P) {
  return SparseProduct(SparseProduct(R, A), P);
}

template <unsigned Dim, unsigned Degree>
LevelRestriction<Dim, Degree>::LevelRestriction(const HierarchicalSimplexRefinableCellMesh<Dim, Degree>& mesh,
                                                unsigned level) {
  const unsigned top = static_cast<unsigned>(mesh.levels.size());
  if (level + 1 == top) {
    _prolongation = &mesh.levels[level].prolongation;
  } else {
    _product = mesh.P(top, level);
    _prolongation = &_product;
  }
  _restriction = SparseTranspose(*_prolongation);
}

}  // namespace Korrin
