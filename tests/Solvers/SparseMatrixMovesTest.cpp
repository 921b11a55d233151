#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <utility>
#include <vector>

#include "Korrin/GalerkinProduct.h"

namespace {

using Matrix = Eigen::SparseMatrix<double>;

Matrix Tridiagonal(int n) {
  std::vector<Eigen::Triplet<double>> triplets;
  for (int i = 0; i < n; ++i) {
    triplets.emplace_back(i, i, 2.0 + i);
    if (i > 0) triplets.emplace_back(i, i - 1, -1.0);
    if (i + 1 < n) triplets.emplace_back(i, i + 1, -1.5);
  }
  Matrix A(n, n);
  A.setFromTriplets(triplets.begin(), triplets.end());
  return A;
}

// A returned product, a std::move and a growing vector hand the storage over instead of copying it: the
// entries stay at the address they were written to, and the source is left empty.
TEST(SparseMatrixMoves, ReturnedAndMovedMatricesKeepTheirStorage) {
  const Matrix A = Tridiagonal(50);
  Matrix C;
  Matrix product = Korrin::SparseProduct(A, A);
  const double* values = product.valuePtr();
  const Matrix expected = product;

  C = std::move(product);
  EXPECT_EQ(C.valuePtr(), values);
  EXPECT_TRUE(C.isApprox(expected, 0.0));

  Matrix D(std::move(C));
  EXPECT_EQ(D.valuePtr(), values);
  // The moved-from matrix is an empty one, fit for any use.
  EXPECT_EQ(C.rows(), 0);
  EXPECT_EQ(C.nonZeros(), 0);
  C = Tridiagonal(5) * 2.0;
  EXPECT_EQ(C.nonZeros(), 13);

  std::vector<Matrix> list;
  list.push_back(std::move(D));
  for (int i = 0; i < 20; ++i) list.push_back(Tridiagonal(3));  // grows several times
  EXPECT_EQ(list.front().valuePtr(), values);
  EXPECT_EQ((list.front() - expected).norm(), 0.0);

  // Assigning a new matrix to one that holds storage leaves the old storage in the source, freed with it.
  Matrix E = Tridiagonal(4);
  E = Tridiagonal(6);
  EXPECT_EQ(E.rows(), 6);
  EXPECT_EQ((E - Tridiagonal(6)).norm(), 0.0);
}

}  // namespace
