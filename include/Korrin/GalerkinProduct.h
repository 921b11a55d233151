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
#include <vector>

namespace Korrin {

template <unsigned Dim, unsigned Degree>
struct HierarchicalSimplexRefinableCellMesh;

/// A B for column-major sparse A (m x k) and B (k x n), computed column by column in parallel. Each column
/// accumulates its products in exactly the order of Eigen's own sparse product (over the stored entries
/// (k, j) of B, then the stored entries (i, k) of A, the first product assigned and the later ones added),
/// and keeps every structurally non-zero entry with its rows sorted, so the result equals `A * B` bit for
/// bit, for any thread count. The result is compressed.
/// Cost: the flops of the product; per thread one dense accumulator of A.rows() doubles.
/// Threads: one static OpenMP loop over the columns; the per-thread column blocks are joined in order.
/// Call from outside a parallel region.
inline Eigen::SparseMatrix<double> SparseProduct(const Eigen::SparseMatrix<double>& A,
                                                 const Eigen::SparseMatrix<double>& B);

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

 private:
  Matrix _product;
  const Matrix* _prolongation;
  Matrix _restriction;
};

// ---------------------------------------------------------------------------------------------------------

inline Eigen::SparseMatrix<double> SparseProduct(const Eigen::SparseMatrix<double>& A,
                                                 const Eigen::SparseMatrix<double>& B) {
  using Matrix = Eigen::SparseMatrix<double>;
  using StorageIndex = Matrix::StorageIndex;
  eigen_assert(A.cols() == B.rows());
  const Eigen::Index rows = A.rows(), cols = B.cols();
  const int threads = omp_get_max_threads();
  std::vector<std::vector<StorageIndex>> threadRows(static_cast<size_t>(threads));
  std::vector<std::vector<double>> threadValues(static_cast<size_t>(threads));
  std::vector<StorageIndex> columnCount(static_cast<size_t>(cols), 0);
#pragma omp parallel num_threads(threads)
  {
    const size_t t = static_cast<size_t>(omp_get_thread_num());
    std::vector<double> values(static_cast<size_t>(rows));
    std::vector<char> mask(static_cast<size_t>(rows), 0);
    std::vector<StorageIndex> indices;
    std::vector<StorageIndex>& outRows = threadRows[t];
    std::vector<double>& outValues = threadValues[t];
#pragma omp for schedule(static)
    for (Eigen::Index j = 0; j < cols; ++j) {
      indices.clear();
      for (Matrix::InnerIterator bIt(B, j); bIt; ++bIt) {
        const double y = bIt.value();
        for (Matrix::InnerIterator aIt(A, bIt.index()); aIt; ++aIt) {
          const StorageIndex i = static_cast<StorageIndex>(aIt.index());
          if (!mask[static_cast<size_t>(i)]) {
            mask[static_cast<size_t>(i)] = 1;
            values[static_cast<size_t>(i)] = aIt.value() * y;
            indices.push_back(i);
          } else {
            values[static_cast<size_t>(i)] += aIt.value() * y;
          }
        }
      }
      std::sort(indices.begin(), indices.end());
      for (StorageIndex i : indices) {
        outRows.push_back(i);
        outValues.push_back(values[static_cast<size_t>(i)]);
        mask[static_cast<size_t>(i)] = 0;
      }
      columnCount[static_cast<size_t>(j)] = static_cast<StorageIndex>(indices.size());
    }
  }
  size_t nonZeros = 0;
  for (const auto& r : threadRows) nonZeros += r.size();
  Matrix C(rows, cols);
  C.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
  StorageIndex* outer = C.outerIndexPtr();
  outer[0] = 0;
  for (Eigen::Index j = 0; j < cols; ++j) outer[j + 1] = outer[j] + columnCount[static_cast<size_t>(j)];
  // Static schedule: thread t holds a contiguous block of columns after those of threads 0 .. t-1.
  size_t offset = 0;
  for (size_t t = 0; t < threadRows.size(); ++t) {
    std::copy(threadRows[t].begin(), threadRows[t].end(), C.innerIndexPtr() + offset);
    std::copy(threadValues[t].begin(), threadValues[t].end(), C.valuePtr() + offset);
    offset += threadRows[t].size();
    std::vector<StorageIndex>().swap(threadRows[t]);
    std::vector<double>().swap(threadValues[t]);
  }
  return C;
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
  _restriction = _prolongation->transpose();
}

}  // namespace Korrin
