#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Korrin/InterpolatingProlongationSystem.h"

namespace {

using Korrin::InterpolatingProlongationSystem;
using Korrin::Point;

// A random symmetric positive definite n x n matrix (A^T A + n I), seeded.
Eigen::MatrixXd SPD(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::MatrixXd A(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A(i, j) = u(rng);
  return A.transpose() * A + n * Eigen::MatrixXd::Identity(n, n);
}

// The 1D stiffness matrix of a path of n nodes with unit spacing (singular: constants are in its kernel).
Eigen::MatrixXd PathLaplacian(int n) {
  Eigen::MatrixXd L = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i + 1 < n; ++i) {
    L(i, i) += 1;
    L(i + 1, i + 1) += 1;
    L(i, i + 1) -= 1;
    L(i + 1, i) -= 1;
  }
  return L;
}

void ExpectCoarseIdentityRows(const Eigen::MatrixXd& P, const std::vector<unsigned>& coarse) {
  for (size_t j = 0; j < coarse.size(); ++j)
    for (Eigen::Index c = 0; c < P.cols(); ++c)
      EXPECT_EQ(P(coarse[j], c), c == static_cast<Eigen::Index>(j) ? 1.0 : 0.0);
}

TEST(InterpolatingProlongationSystem, AllNodesCoarseGivesThePermutation) {
  const Eigen::MatrixXd E = SPD(4, 1);
  const std::vector<unsigned> coarse = {2, 0, 3, 1};
  const Eigen::MatrixXd P = InterpolatingProlongationSystem(E, E, coarse, false).prolongation();
  ASSERT_EQ(P.rows(), 4);
  ASSERT_EQ(P.cols(), 4);
  ExpectCoarseIdentityRows(P, coarse);
}

TEST(InterpolatingProlongationSystem, NoCoarseNodesGivesNoColumns) {
  const Eigen::MatrixXd E = SPD(5, 2);
  const Eigen::MatrixXd P = InterpolatingProlongationSystem(E, E, {}, false).prolongation();
  EXPECT_EQ(P.rows(), 5);
  EXPECT_EQ(P.cols(), 0);
}

TEST(InterpolatingProlongationSystem, NonSingularPrimaryGivesTheHarmonicExtension) {
  const Eigen::MatrixXd E1 = SPD(6, 3), E2 = SPD(6, 4);
  const std::vector<unsigned> coarse = {4, 1};
  const std::vector<int> free = {0, 2, 3, 5};
  const Eigen::MatrixXd P = InterpolatingProlongationSystem(E1, E2, coarse, false).prolongation();
  Eigen::MatrixXd Eff(4, 4), Efc(4, 2);
  for (int i = 0; i < 4; ++i) {
    for (int l = 0; l < 4; ++l) Eff(i, l) = E1(free[i], free[l]);
    for (int j = 0; j < 2; ++j) Efc(i, j) = E1(free[i], coarse[j]);
  }
  const Eigen::MatrixXd X = -Eff.inverse() * Efc;
  ExpectCoarseIdentityRows(P, coarse);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(P(free[i], j), X(i, j), 1e-12);
}

// The unconstrained solve by its general steps: the free-free block of E1 split by a full-pivoting LU into
// image and kernel (orthonormalised by Gram-Schmidt), the minimiser of E1 on the image and then of E2 on
// the kernel, each by an LDLT, column by column.
Eigen::MatrixXd GeneralSolve(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2,
                             const std::vector<unsigned>& coarse) {
  const Eigen::Index n = E1.rows(), c = static_cast<Eigen::Index>(coarse.size());
  std::vector<char> isCoarse(static_cast<size_t>(n), 0);
  for (unsigned i : coarse) isCoarse[i] = 1;
  std::vector<Eigen::Index> free;
  for (Eigen::Index i = 0; i < n; ++i)
    if (!isCoarse[static_cast<size_t>(i)]) free.push_back(i);
  const Eigen::Index f = static_cast<Eigen::Index>(free.size());
  Eigen::MatrixXd E1ff(f, f), E2ff(f, f);
  Eigen::VectorXd E1fc(f * c), E2fc(f * c);
  for (Eigen::Index l = 0; l < f; ++l)
    for (Eigen::Index i = 0; i < f; ++i) E1ff(i, l) = E1(free[i], free[l]), E2ff(i, l) = E2(free[i], free[l]);
  for (Eigen::Index j = 0; j < c; ++j)
    for (Eigen::Index i = 0; i < f; ++i)
      E1fc[i + j * f] = E1(free[i], coarse[j]), E2fc[i + j * f] = E2(free[i], coarse[j]);
  const auto orthonormalise = [](Eigen::MatrixXd& basis) {
    for (Eigen::Index i = 0; i < basis.cols(); ++i) {
      for (Eigen::Index l = 0; l < i; ++l) basis.col(i) -= basis.col(l).dot(basis.col(i)) * basis.col(l);
      basis.col(i) *= 1.0 / basis.col(i).norm();
    }
  };
  Eigen::FullPivLU<Eigen::MatrixXd> lu(E1ff);
  lu.setThreshold(InterpolatingProlongationSystem::RankThreshold);
  Eigen::MatrixXd kernel = lu.kernel(), image = lu.image(E1ff);
  const bool hasKernel = kernel.cols() > 0 && kernel.squaredNorm() != 0;
  const bool hasImage = image.cols() > 0 && image.squaredNorm() != 0;
  if (hasKernel) orthonormalise(kernel);
  if (hasImage) orthonormalise(image);
  Eigen::MatrixXd X = Eigen::MatrixXd::Zero(f, c);
  if (hasImage) {
    const Eigen::MatrixXd M1 = image.transpose() * E1ff * image;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(M1);
    Eigen::VectorXd rhs(image.cols()), solution(image.cols());
    for (Eigen::Index j = 0; j < c; ++j) {
      rhs.noalias() = image.transpose() * E1fc.segment(j * f, f);
      rhs = -rhs;
      solution.noalias() = ldlt.solve(rhs);
      X.col(j).noalias() = image * solution;
    }
  }
  if (hasKernel) {
    const Eigen::MatrixXd M2 = kernel.transpose() * E2ff * kernel;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(M2);
    Eigen::VectorXd v(f), rhs(kernel.cols()), solution(kernel.cols()), update(f);
    for (Eigen::Index j = 0; j < c; ++j) {
      v.noalias() = E2ff * X.col(j) + E2fc.segment(j * f, f);
      rhs.noalias() = kernel.transpose() * v;
      rhs = -rhs;
      solution.noalias() = ldlt.solve(rhs);
      update.noalias() = kernel * solution;
      X.col(j) += update;
    }
  }
  Eigen::MatrixXd P = Eigen::MatrixXd::Zero(n, c);
  for (Eigen::Index j = 0; j < c; ++j) {
    P(coarse[j], j) = 1.0;
    for (Eigen::Index i = 0; i < f; ++i) P(free[i], j) = X(i, j);
  }
  return P;
}

TEST(InterpolatingProlongationSystem, OneFreeNodeGivesTheBitsOfTheGeneralSteps) {
  // A single free node is solved as scalars where its pivot is of ordinary size; the result must be the
  // general steps' to the last bit, for any pivot (also the tiny and huge ones that take those steps, a
  // negative one and one that vanishes, which leaves the node to the secondary energy).
  struct Case {
    const char* name;
    int n;
    unsigned free;
    double pivotScale;
  };
  const Case cases[] = {{"edge", 3, 1, 1},
                        {"polygon centre", 5, 4, 1},
                        {"first node free", 4, 0, 1},
                        {"seven coarse", 8, 3, 1},
                        {"large pivot", 5, 2, 3e7},
                        {"small pivot", 5, 2, 3e-9},
                        {"negative pivot", 4, 1, -1},
                        {"tiny pivot", 4, 1, 1e-120},
                        {"huge pivot", 4, 1, 1e120},
                        {"zero pivot", 5, 2, 0}};
  for (const Case& test : cases)
    for (unsigned seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(std::string(test.name) + ", seed " + std::to_string(seed));
      Eigen::MatrixXd E1 = SPD(test.n, 100 + seed), E2 = SPD(test.n, 200 + seed);
      E1(test.free, test.free) *= test.pivotScale;
      std::vector<unsigned> coarse;
      for (int i = test.n - 1; i >= 0; --i)
        if (static_cast<unsigned>(i) != test.free) coarse.push_back(static_cast<unsigned>(i));
      std::mt19937 rng(seed);
      std::shuffle(coarse.begin(), coarse.end(), rng);
      const Eigen::MatrixXd P = InterpolatingProlongationSystem(E1, E2, coarse, false).prolongation();
      const Eigen::MatrixXd expected = GeneralSolve(E1, E2, coarse);
      ASSERT_EQ(P.rows(), expected.rows());
      ASSERT_EQ(P.cols(), expected.cols());
      for (Eigen::Index j = 0; j < P.cols(); ++j)
        for (Eigen::Index i = 0; i < P.rows(); ++i) {
          ASSERT_TRUE(std::isfinite(P(i, j))) << i << ", " << j;
          ASSERT_EQ(std::signbit(P(i, j)), std::signbit(expected(i, j))) << i << ", " << j;
          ASSERT_EQ(P(i, j), expected(i, j)) << i << ", " << j;
        }
    }
}

TEST(InterpolatingProlongationSystem, ZeroPrimaryLeavesTheChoiceToTheSecondary) {
  // A path with end nodes coarse: the gradient energy interpolates linearly.
  const int n = 6;
  const Eigen::MatrixXd P =
      InterpolatingProlongationSystem(Eigen::MatrixXd::Zero(n, n), PathLaplacian(n), {0, n - 1}, false).prolongation();
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(P(i, 0), 1.0 - i / double(n - 1), 1e-12);
    EXPECT_NEAR(P(i, 1), i / double(n - 1), 1e-12);
  }
}

TEST(InterpolatingProlongationSystem, SecondaryEnergyDecidesInThePrimaryKernel) {
  // E1 couples only the first three nodes of a path of five, so free node 3 lies in its kernel: E1 makes
  // nodes 1 and 2 copies of node 0, and E2, the whole path's Laplacian, puts node 3 half way between node 2
  // and node 4.
  Eigen::MatrixXd E1 = Eigen::MatrixXd::Zero(5, 5);
  E1.topLeftCorner(3, 3) = PathLaplacian(3);
  const Eigen::MatrixXd P = InterpolatingProlongationSystem(E1, PathLaplacian(5), {0, 4}, false).prolongation();
  const double expected[5][2] = {{1, 0}, {1, 0}, {1, 0}, {0.5, 0.5}, {0, 1}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(P(i, j), expected[i][j], 1e-12);
}

TEST(InterpolatingProlongationSystem, PartitionOfUnityMakesFreeRowsSumToOne) {
  const Eigen::MatrixXd E1 = SPD(7, 5), E2 = SPD(7, 6);
  const std::vector<unsigned> coarse = {0, 3, 6};
  const Eigen::MatrixXd P = InterpolatingProlongationSystem(E1, E2, coarse, true).prolongation();
  ExpectCoarseIdentityRows(P, coarse);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(P.row(i).sum(), 1.0, 1e-10);
}

TEST(InterpolatingProlongationSystem, PositionsFormReproducesPositions) {
  // Nodes on a twisted curve in space; the energies alone would not reproduce the positions.
  const int n = 9;
  std::vector<Point<double, 3>> x(n);
  for (int i = 0; i < n; ++i) x[i] = Point<double, 3>(i, std::sin(0.3 * i), 0.1 * i * i);
  const std::vector<unsigned> coarse = {0, 2, 5, 8};
  for (bool singular : {false, true}) {
    SCOPED_TRACE(singular);
    const Eigen::MatrixXd E1 = singular ? PathLaplacian(n) : SPD(n, 8);
    const Eigen::MatrixXd P = InterpolatingProlongationSystem(E1, PathLaplacian(n), coarse, x.data()).prolongation();
    ExpectCoarseIdentityRows(P, coarse);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(P.row(i).sum(), 1.0, 1e-10);
      Point<double, 3> p;
      for (size_t j = 0; j < coarse.size(); ++j) p += x[coarse[j]] * P(i, static_cast<Eigen::Index>(j));
      for (int t = 0; t < 3; ++t) EXPECT_NEAR(p[t], x[i][t], 1e-9);
    }
  }
}

TEST(InterpolatingProlongationSystem, PositionsFormWithoutPositionsImposesOnlyPartitionOfUnity) {
  const Eigen::MatrixXd E1 = SPD(5, 9);
  const Eigen::MatrixXd P =
      InterpolatingProlongationSystem(E1, E1, {1, 3}, static_cast<const Point<double, 3>*>(nullptr)).prolongation();
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(P.row(i).sum(), 1.0, 1e-10);
}

TEST(InterpolatingProlongationSystemDeathTest, BadArgumentsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Eigen::MatrixXd E = SPD(4, 10);
  EXPECT_EXIT(InterpolatingProlongationSystem(E, SPD(5, 1).topRows(4), {0}, false), ::testing::ExitedWithCode(1),
              "Dimensions don't match: 4 x 4 != 4 x 5");
  EXPECT_EXIT(InterpolatingProlongationSystem(E, E, {1, 4}, false), ::testing::ExitedWithCode(1),
              "Coarse index cannot exceed fine index: 4 >= 4");
  const Eigen::MatrixXd E5 = SPD(5, 12);
  EXPECT_EXIT(InterpolatingProlongationSystem(E5, E5, {4, 4}, false), ::testing::ExitedWithCode(1),
              "Duplicated coarse index: 1 , 0 ->4");
  EXPECT_EXIT(InterpolatingProlongationSystem(E, E, {2, 3, 2}, false), ::testing::ExitedWithCode(1),
              "Duplicated coarse index: 2 , 0 ->2");
  // More nodes than a cell usually has (the check's table is then on the heap): the same reports.
  const Eigen::MatrixXd E200 = SPD(200, 13);
  EXPECT_EXIT(InterpolatingProlongationSystem(E200, E200, {199, 5, 199}, false), ::testing::ExitedWithCode(1),
              "Duplicated coarse index: 2 , 0 ->199");
  EXPECT_EXIT(InterpolatingProlongationSystem(E200, E200, {5, 200}, false), ::testing::ExitedWithCode(1),
              "Coarse index cannot exceed fine index: 200 >= 200");
}

TEST(InterpolatingProlongationSystemDeathTest, FailedConstrainedSolveIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One coarse and one free node at different positions: partition of unity pins the free row to 1, so
  // linear precision cannot hold and the optimiser reports inconsistent constraints.
  const Point<double, 3> x[2] = {Point<double, 3>(0, 0, 0), Point<double, 3>(1, 0, 0)};
  const Eigen::MatrixXd E = SPD(2, 11);
  EXPECT_EXIT(InterpolatingProlongationSystem(E, E, {0}, x).prolongation(), ::testing::ExitedWithCode(1),
              "\\[ERROR\\][^\n]*\n[^\n]*prolongation[^\n]*\n *Failed to solve initial");
}

}  // namespace
