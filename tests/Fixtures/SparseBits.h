#pragma once
// Bit-for-bit equality of sparse matrices, for the tests of kernels that must reproduce another kernel's
// result exactly: the same size, the same compressed pattern and the same bytes in every value (so -0.0
// and 0.0 differ, and a NaN equals the same NaN).

#include <Eigen/SparseCore>
#include <cstring>

namespace Fixtures {

inline bool BitwiseEqual(const Eigen::SparseMatrix<double>& a, const Eigen::SparseMatrix<double>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
  if (!a.isCompressed() || !b.isCompressed()) return false;
  for (Eigen::Index j = 0; j <= a.cols(); j++)
    if (a.outerIndexPtr()[j] != b.outerIndexPtr()[j]) return false;
  for (Eigen::Index k = 0; k < a.nonZeros(); k++)
    if (a.innerIndexPtr()[k] != b.innerIndexPtr()[k] ||
        std::memcmp(a.valuePtr() + k, b.valuePtr() + k, sizeof(double)) != 0)
      return false;
  return true;
}

}  // namespace Fixtures
