// Building blocks of the Poisson solve: the parallel sparse product and the result-line format.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <sstream>
#include <utility>

#include "Fixtures/SparseBits.h"
#include "Korrin/PoissonSolve.h"

namespace {

using Matrix = Eigen::SparseMatrix<double>;

Matrix randomSparse(int rows, int cols, double density, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::bernoulli_distribution keep(density);
  std::vector<Eigen::Triplet<double>> t;
  for (int j = 0; j < cols; j++)
    for (int i = 0; i < rows; i++)
      if (keep(rng)) t.emplace_back(i, j, u(rng) * (i % 3 == 0 ? 0 : 1));  // some stored exact zeros
  Matrix m(rows, cols);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

}  // namespace

// The restriction R A P must not change a bit against Eigen's own product, whatever the thread count.
TEST(ParallelProduct, EqualsEigensProductBitForBitForAnyThreadCount) {
  const unsigned seed = 42;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  struct Shape {
    int rows, inner, cols;
    double density;
  };
  // 600 x 300 x 600: about 85,000 product entries in many blocks of columns; 20000 x 30 x 4: four nearly
  // full columns, one per block, each filling several storage chunks.
  for (const Shape& s :
       {Shape{1, 1, 1, 1.}, Shape{37, 53, 29, 0.1}, Shape{200, 150, 300, 0.02}, Shape{5, 400, 3, 0.5},
        Shape{300, 20, 10, 0.3}, Shape{0, 4, 6, 0.5}, Shape{600, 300, 600, 0.03}, Shape{20000, 30, 4, 0.5}}) {
    const Matrix A = randomSparse(s.rows, s.inner, s.density, rng);
    const Matrix B = randomSparse(s.inner, s.cols, s.density, rng);
    const Matrix expected = A * B;
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      EXPECT_TRUE(Fixtures::BitwiseEqual(Korrin::SparseProduct(A, B), expected))
          << s.rows << "x" << s.inner << "x" << s.cols << " with " << threads << " threads";
      // An operand given up is freed before the result is made: same bits, the operand left empty.
      Matrix given = A;
      EXPECT_TRUE(Fixtures::BitwiseEqual(Korrin::SparseProduct(std::move(given), B), expected))
          << s.rows << "x" << s.inner << "x" << s.cols << " with " << threads << " threads, operand given up";
      EXPECT_EQ(given.nonZeros(), 0);
    }
    omp_set_num_threads(saved);
  }
}

TEST(ParallelTranspose, EqualsEigensTransposeBitForBitForAnyThreadCount) {
  std::mt19937 rng(7);
  struct Shape {
    int rows, cols;
    double density;
  };
  for (const Shape& s : {Shape{1, 1, 1.}, Shape{0, 5, 0.5}, Shape{6, 0, 0.5}, Shape{300, 200, 0.05},
                         Shape{2000, 700, 0.08}, Shape{50, 3000, 0.1}}) {
    const int rows = s.rows, cols = s.cols;
    const double density = s.density;
    Matrix A = randomSparse(rows, cols, density, rng);
    const Matrix expected = A.transpose();
    const int saved = omp_get_max_threads();
    for (bool compressed : {true, false}) {
      if (!compressed) {
        A.uncompress();
        A.reserve(Eigen::VectorXi::Constant(cols, 2));  // gaps after every column's entries
      }
      for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        EXPECT_TRUE(Fixtures::BitwiseEqual(Korrin::SparseTranspose(A), expected))
            << rows << "x" << cols << (compressed ? "" : " uncompressed") << " with " << threads << " threads";
      }
    }
    omp_set_num_threads(saved);
  }
}

TEST(StreamFormatGuard, PrintsThreeDigitsThenResetsToDefaultNotationAndOldPrecision) {
  std::ostringstream s;
  s.precision(9);
  {
    Korrin::StreamFormatGuard guard(s);
    s << 1.234567e-5 << " " << 0. << " " << 12345.678;
  }
  s << " " << 0.125 << " " << 1. / 3;
  EXPECT_EQ(s.str(), "1.235e-05 0.000e+00 1.235e+04 0.125 0.333333333");
}
