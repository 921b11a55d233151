#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Korrin/LCQO.h"

namespace {

using Korrin::LCQO;
using SparseMatrix = Eigen::SparseMatrix<double>;
using RowMajorMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

SparseMatrix identity(int n) {
  SparseMatrix Q(n, n);
  Q.setIdentity();
  return Q;
}

RowMajorMatrix rows(int cols, const std::vector<std::vector<std::pair<int, double>>>& entries) {
  RowMajorMatrix A(static_cast<Eigen::Index>(entries.size()), cols);
  std::vector<Eigen::Triplet<double>> triplets;
  for (size_t r = 0; r < entries.size(); ++r)
    for (const auto& e : entries[r]) triplets.emplace_back(static_cast<int>(r), e.first, e.second);
  A.setFromTriplets(triplets.begin(), triplets.end());
  return A;
}

Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// The three lines of a report.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

// Runs `f`, expects a Korrin::Exception, and returns its message line (the third line, unindented);
// checks the report's tag, file and function on the way.
template <class F>
std::string exceptionMessage(F&& f, const std::string& function) {
  try {
    f();
  } catch (const Korrin::Exception& e) {
    const std::vector<std::string> report = lines(e.what());
    EXPECT_EQ(report.size(), 3u) << e.what();
    if (report.size() != 3) return "";
    EXPECT_EQ(report[0].rfind("[EXCEPTION] ", 0), 0u) << report[0];
    EXPECT_NE(report[0].find("LCQO.h (Line "), std::string::npos) << report[0];
    EXPECT_NE(report[1].find(function), std::string::npos) << report[1];
    EXPECT_EQ(report[1].rfind(std::string(12, ' '), 0), 0u);
    EXPECT_EQ(report[2].rfind(std::string(12, ' '), 0), 0u);
    return report[2].substr(std::min<size_t>(12, report[2].size()));
  }
  ADD_FAILURE() << "no exception thrown";
  return "";
}

// The exact solution of the full (unreduced) KKT system, solved densely.
Eigen::VectorXd denseKKTSolution(const SparseMatrix& Q, const Eigen::VectorXd& b, const RowMajorMatrix& A,
                                 const Eigen::VectorXd& d) {
  const Eigen::Index n = Q.rows(), m = A.rows();
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  K.topLeftCorner(n, n) = Eigen::MatrixXd(Q);
  K.bottomLeftCorner(m, n) = Eigen::MatrixXd(A);
  K.topRightCorner(n, m) = Eigen::MatrixXd(A).transpose();
  Eigen::VectorXd rhs(n + m);
  rhs << -b, d;
  return K.fullPivLu().solve(rhs).head(n);
}

// ---------------------------------------------------------------------------------------------------------

struct DimensionCase {
  std::string name;
  int qRows, qCols, bSize, aCols, aRows, dSize;
  std::string message;
};

class LCQODimensionTest : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(LCQODimensionTest, ThrowsTheFirstMismatchWithBothSizes) {
  const DimensionCase& c = GetParam();
  const SparseMatrix Q(c.qRows, c.qCols);
  const RowMajorMatrix A(c.aRows, c.aCols);
  const Eigen::VectorXd b = Eigen::VectorXd::Zero(c.bSize), d = Eigen::VectorXd::Zero(c.dSize);
  EXPECT_EQ(exceptionMessage([&] { LCQO(Q, b, A, d); }, "LCQO::LCQO"), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LCQODimensionTest,
    ::testing::Values(
        // Q 3 x 4 is caught first, although b and A do not fit either.
        DimensionCase{"QNotSquare", 3, 4, 2, 2, 1, 3, "Quadratic energy term is not square: 3 != 4"},
        DimensionCase{"LinearTerm", 3, 3, 2, 2, 1, 3,
                      "Linear energy dimension does not match quadratic energy dimension: 2 != 3"},
        DimensionCase{"ConstraintColumns", 3, 3, 3, 2, 1, 3, "Constraint and energy dimensions do not match: 2 != 3"},
        DimensionCase{"ConstraintValues", 3, 3, 3, 3, 2, 1,
                      "Constraint value dimensions do not match constraint term dimensions: 1 != 2"}),
    [](const ::testing::TestParamInfo<DimensionCase>& testInfo) { return testInfo.param.name; });

TEST(LCQO, SinglePinFixesTheVariableAndDropsItsRow) {
  // min ½|x|² + bᵀx with x_3 = 5: the free variables take -b, x_3 = 5.
  const Eigen::VectorXd b = vec({1, -2, 3, 4, -5});
  const LCQO q(identity(5), b, rows(5, {{{3, 1.0}}}), vec({5}));
  EXPECT_EQ(q.freeCount(), 4u);
  EXPECT_EQ(q.constraintCount(), 0u);
  EXPECT_EQ(q.kktMatrix().rows(), 4);
  EXPECT_EQ(q.solve(), vec({-1, 2, -3, 5, 5}));
}

TEST(LCQO, LaterRowsSeeFixesOfEarlierRowsInTheSamePass) {
  // x_1 = 2 fixes x_1; then x_1 + x_2 = 3 has one free variable left and fixes x_2 = 1.
  const LCQO q(identity(3), Eigen::VectorXd::Zero(3), rows(3, {{{1, 1.0}}, {{1, 1.0}, {2, 1.0}}}), vec({2, 3}));
  EXPECT_EQ(q.freeCount(), 1u);
  EXPECT_EQ(q.constraintCount(), 0u);
  EXPECT_EQ(q.solve(), vec({0, 2, 1}));
}

TEST(LCQO, FixingRepeatsUntilNothingChanges) {
  // Row 0 can only fix x_0 after row 1 fixed x_1, which takes a second pass.
  const LCQO q(identity(3), Eigen::VectorXd::Zero(3), rows(3, {{{0, 2.0}, {1, 1.0}}, {{1, 4.0}}}), vec({7, 2}));
  EXPECT_EQ(q.freeCount(), 1u);
  EXPECT_EQ(q.constraintCount(), 0u);
  EXPECT_EQ(q.solve(), vec({3.25, 0.5, 0}));
}

TEST(LCQO, ZeroCoefficientsDoNotCountWhenPinningButKeepTheRow) {
  // Row 0 stores a zero for x_0, so it pins x_1 alone; afterwards its stored zero still counts as a free
  // entry, so the row is kept (a zero row of the KKT system, solved in the least-squares sense).
  const RowMajorMatrix A = rows(3, {{{0, 0.0}, {1, 2.0}}});
  const LCQO q(identity(3), Eigen::VectorXd::Zero(3), A, vec({3}));
  EXPECT_EQ(q.freeCount(), 2u);
  EXPECT_EQ(q.constraintCount(), 1u);
  EXPECT_EQ(q.solve(), vec({0, 1.5, 0}));
}

TEST(LCQO, NaNCoefficientCountsAsNonZeroWhenPinning) {
  // Row 0 holds x_0 with a NaN coefficient and x_1 with 1: two non-zero free entries, so nothing is
  // pinned and the row is kept.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LCQO q(identity(3), Eigen::VectorXd::Zero(3), rows(3, {{{0, nan}, {1, 1.0}}}), vec({1}));
  EXPECT_EQ(q.freeCount(), 3u);
  EXPECT_EQ(q.constraintCount(), 1u);
}

TEST(LCQO, ReducedSystemMovesFixedVariablesToTheRightHandSide) {
  // x_1 is pinned to 2 by row 0; row 1 (x_0 + 3 x_1 + x_3 = 5) is kept. The free variables x_0, x_2, x_3
  // get indices 0, 1, 2 and the kept row index 3. Q is unsymmetric: its row of the fixed x_1 is ignored,
  // its column of x_1 moves to the right-hand side.
  Eigen::MatrixXd Qd(4, 4);
  Qd << 4, 1, 0, 2,  //
      7, 5, 9, 11,   //
      0, 3, 6, 0,    //
      2, -1, 0, 8;
  const SparseMatrix Q = Qd.sparseView();
  const Eigen::VectorXd b = vec({1, 2, 3, 4});
  const LCQO q(Q, b, rows(4, {{{1, 2.0}}, {{0, 1.0}, {1, 3.0}, {3, 1.0}}}), vec({4, 5}));
  ASSERT_EQ(q.freeCount(), 3u);
  ASSERT_EQ(q.constraintCount(), 1u);
  Eigen::MatrixXd expected(4, 4);
  expected << 4, 0, 2, 1,  //
      0, 6, 0, 0,          //
      2, 0, 8, 1,          //
      1, 0, 1, 0;
  EXPECT_EQ(Eigen::MatrixXd(q.kktMatrix()), expected);
  EXPECT_EQ(q.kktRightHandSide(), vec({-1 - 1 * 2.0, -3 - 3 * 2.0, -4 - (-1) * 2.0, 5 - 3 * 2.0}));
  const Eigen::VectorXd x = q.solve();
  EXPECT_EQ(x[1], 2.0);
  EXPECT_NEAR(x[0] + 3 * x[1] + x[3], 5.0, 1e-12);
}

TEST(LCQO, InconsistentPinsThrowTheResidual) {
  const RowMajorMatrix A = rows(3, {{{1, 1.0}}, {{1, 1.0}}});
  EXPECT_EQ(exceptionMessage(
                [&] {
                  LCQO(identity(3), Eigen::VectorXd::Zero(3), A, vec({2, 2.5}));
                },
                "LCQO::LCQO"),
            "Inconsistent constraints: 0.5");
}

TEST(LCQO, ReportsTheFirstInconsistentRow) {
  const RowMajorMatrix A = rows(2, {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}});
  EXPECT_EQ(exceptionMessage(
                [&] {
                  LCQO(identity(2), Eigen::VectorXd::Zero(2), A, vec({1, -2, 4}));
                },
                "LCQO::LCQO"),
            "Inconsistent constraints: -3");
}

TEST(LCQO, ResidualToleranceOfDroppedRows) {
  const RowMajorMatrix A = rows(2, {{{0, 1.0}}, {{0, 1.0}}});
  EXPECT_NO_THROW(LCQO(identity(2), Eigen::VectorXd::Zero(2), A, vec({1, 1 + 1e-9})));
  EXPECT_NO_THROW(LCQO(identity(2), Eigen::VectorXd::Zero(2), A, vec({1, 1 - 1e-9})));
  EXPECT_EQ(exceptionMessage(
                [&] {
                  LCQO(identity(2), Eigen::VectorXd::Zero(2), A, vec({1, 1 + 2e-8}));
                },
                "LCQO::LCQO"),
            "Inconsistent constraints: 2e-08");
}

TEST(LCQO, WithoutConstraintsTheSystemIsQAndMinusB) {
  SparseMatrix Q(3, 3);
  Q.insert(0, 0) = 2;
  Q.insert(1, 0) = 1;  // not symmetrised
  Q.insert(1, 1) = 3;
  Q.insert(2, 2) = 4;
  Q.makeCompressed();
  const Eigen::VectorXd b = vec({1, 2, 3});
  const LCQO q(Q, b, RowMajorMatrix(0, 3), Eigen::VectorXd(0));
  EXPECT_EQ(q.constraintCount(), 0u);
  EXPECT_EQ((Eigen::MatrixXd(q.kktMatrix()) - Eigen::MatrixXd(Q)).norm(), 0.0);
  EXPECT_EQ(q.kktRightHandSide(), -b);
  EXPECT_LT((Q * q.solve() + b).norm(), 1e-14);
}

TEST(LCQO, EverythingFixedNeedsNoFactorisation) {
  // Q has no entries at all: a factorisation would fail, so none may be attempted.
  const LCQO q(SparseMatrix(2, 2), Eigen::VectorXd::Zero(2), rows(2, {{{0, 2.0}}, {{1, 4.0}}}), vec({1, 2}));
  EXPECT_EQ(q.kktMatrix().rows(), 0);
  EXPECT_EQ(q.solve(), vec({0.5, 0.5}));
}

TEST(LCQO, FreeVariableWithoutAnyEntryFailsTheFactorisation) {
  SparseMatrix Q(3, 3);
  Q.insert(0, 0) = 1;
  Q.insert(1, 1) = 1;
  Q.makeCompressed();
  const LCQO q(Q, Eigen::VectorXd::Ones(3), RowMajorMatrix(0, 3), Eigen::VectorXd(0));
  EXPECT_EQ(exceptionMessage([&] { q.solve(); }, "LCQO::solve"),
            "Eigen::Solver failed to factorize matrix -- invalid input");
}

TEST(LCQO, SolveLeavesTheObjectUnchanged) {
  const LCQO q(identity(3), vec({1, 2, 3}), rows(3, {{{0, 1.0}, {1, 1.0}, {2, 1.0}}}), vec({1}));
  const Eigen::VectorXd first = q.solve();
  EXPECT_EQ(q.solve(), first);
}

// Random SPD energies with a mix of pins, chained pins, redundant and general constraints, against the
// dense solution of the unreduced KKT system.
class LCQORandomTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(LCQORandomTest, MatchesTheExactKKTSolution) {
  const unsigned seed = GetParam();
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 12;

  // Q = MᵀM + 0.1 I with a sparse M: SPD, sparse.
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i == j || u(rng) > 0.6) M(i, j) = u(rng);
  const Eigen::MatrixXd Qd = M.transpose() * M + 0.1 * Eigen::MatrixXd::Identity(n, n);
  const SparseMatrix Q = Qd.sparseView();
  Eigen::VectorXd b(n);
  for (int i = 0; i < n; ++i) b[i] = u(rng);

  // Pins on x_2 and x_7 (scaled), a chain through x_2 -> x_5, two general rows, and a redundant copy of a
  // general row (rank-deficient KKT, consistent right-hand side).
  std::vector<std::vector<std::pair<int, double>>> entries = {
      {{2, 2.0 + u(rng)}},
      {{2, u(rng)}, {5, 1.5 + u(rng)}},
      {{0, u(rng)}, {1, u(rng)}, {3, u(rng)}, {7, u(rng)}},
      {{4, u(rng)}, {6, u(rng)}, {8, u(rng)}, {9, u(rng)}, {11, u(rng)}},
      {{7, 3.0}},
  };
  entries.push_back(entries[3]);
  const RowMajorMatrix A = rows(n, entries);
  Eigen::VectorXd d(static_cast<Eigen::Index>(entries.size()));
  for (Eigen::Index r = 0; r < d.size(); ++r) d[r] = u(rng);
  d[5] = d[3];

  const LCQO q(Q, b, A, d);
  EXPECT_EQ(q.freeCount(), static_cast<unsigned>(n - 3));
  EXPECT_EQ(q.constraintCount(), 3u);
  const Eigen::VectorXd x = q.solve();

  // The reference drops the redundant row, which leaves its KKT system regular.
  const RowMajorMatrix Aregular = A.topRows(5);
  const Eigen::VectorXd expected = denseKKTSolution(Q, b, Aregular, d.head(5));
  EXPECT_LT((x - expected).norm(), 1e-10 * (1 + expected.norm()));
  EXPECT_LT((A * x - d).norm(), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LCQORandomTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(LCQO, SingularEnergyWithConstraintsGivesTheConstrainedMinimum) {
  // A path Laplacian (singular: constants) with the ends pinned: the minimiser is linear in between.
  const int n = 6;
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i + 1 < n; ++i) {
    t.emplace_back(i, i, 1.0);
    t.emplace_back(i + 1, i + 1, 1.0);
    t.emplace_back(i, i + 1, -1.0);
    t.emplace_back(i + 1, i, -1.0);
  }
  SparseMatrix Q(n, n);
  Q.setFromTriplets(t.begin(), t.end());
  const LCQO q(Q, Eigen::VectorXd::Zero(n), rows(n, {{{0, 1.0}}, {{n - 1, 1.0}}}), vec({0, 5}));
  const Eigen::VectorXd x = q.solve();
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], i, 1e-12);
}

}  // namespace
