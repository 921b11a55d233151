/*
 * Checks the colouring and the sweeps of a parallel Gauss-Seidel relaxer against plain sequential
 * code. The parameterized tests build a matrix from a table of cases, construct a relaxer on it
 * and compare its classes, serial rows and iterates with reference versions written here. What
 * ties the two together is the row order: the colour classes one after the other, then the serial
 * rows, and the same list reversed for a backward sweep. Tests that vary the thread count change
 * OpenMP's setting only around the call and then put it back. The remaining tests use small
 * matrices whose classes can be worked out by hand.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Fixtures/PoissonGrid.h"
#include "Fixtures/RandomVector.h"
#include "Korrin/MGSolver.h"
#include "Solvers/OutputLines.h"

namespace {

using Relaxer = Korrin::MGSolver::ParallelGaussSeidelRelaxer<20>;
using SparseMatrix = Eigen::SparseMatrix<double>;

// Graph Laplacian with random positive weights plus a random positive diagonal shift over a random
// graph in which every row has about `degree` neighbours, mostly near it (banded, like a mesh) and
// some far away: SPD and structurally symmetric.
SparseMatrix randomSPD(int n, int degree, unsigned seed) {
  // Each row draws degree / 2 edges and each edge enters two rows, which gives about degree
  // neighbours on average. The fixed seed makes a case the same matrix in every test that builds
  // it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> weight(0.1, 1.0);
  std::uniform_int_distribution<int> near(1, 40), any(0, n - 1);
  std::vector<Eigen::Triplet<double>> t;
  std::vector<double> diagonal(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int e = 0; e < degree / 2; ++e) {
      // One draw in four may land anywhere: with degree 8, e runs from 0 to 3 and e = 3 is the far
      // one. With degree 6, e stops at 2, so the neighbours are near ones only. Near the end the
      // index is clamped to n - 1, which for the last row is the row itself and is skipped below.
      const int j = (e % 4 == 3) ? any(rng) : std::min(n - 1, i + near(rng));
      if (j == i) continue;
      const double w = weight(rng);
      t.emplace_back(i, j, -w);
      t.emplace_back(j, i, -w);
      // Adding w to both diagonals balances the two entries of -w, so each row sums to zero until
      // the shift is added.
      diagonal[static_cast<size_t>(i)] += w;
      diagonal[static_cast<size_t>(j)] += w;
    }
  // The shift is at least 0.1 and makes every row strictly diagonally dominant; with symmetry and
  // a positive diagonal this gives positive definiteness.
  for (int i = 0; i < n; ++i) t.emplace_back(i, i, diagonal[static_cast<size_t>(i)] + weight(rng));
  SparseMatrix A(n, n);
  // Triplets at the same position are summed. A pair drawn twice therefore becomes one entry -(w1
  // + w2), which matches the diagonal that received both weights.
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

// Plain sequential Gauss-Seidel in a given row order, written the textbook way:
// x_i = (b_i - Σ_{j≠i} A_ij x_j) / A_ii, with A read by rows.
void sequentialGaussSeidel(const SparseMatrix& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
                           const std::vector<unsigned>& order) {
  // An inner iterator of the column-major A would walk a column, so a row-major copy is made to
  // read true rows.
  const Eigen::SparseMatrix<double, Eigen::RowMajor> rowsOfA = A;
  for (unsigned i : order) {
    double s = b[i], diagonal = 0;
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(rowsOfA, i); it; ++it)
      if (it.col() == static_cast<Eigen::Index>(i))
        diagonal += it.value();
      else
        s -= it.value() * x[it.col()];
    // The new value is written at once, so rows later in the order already use it. This is why the
    // order must match the relaxer's.
    x[i] = s / diagonal;
  }
}

// The relaxer's own update, one row after the other in the given order, written plainly: s = b_i minus
// A(j,i) x_j over the stored entries of column i in storage order (diagonal included), then
// x_i += s * (1 / A(i,i)). The sweeps must give exactly these bits.
void updateFormGaussSeidel(const SparseMatrix& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
                           const std::vector<unsigned>& order) {
  // With the diagonal term included, s is the residual of row i at the old x_i. In exact
  // arithmetic the result is that of the textbook form for a symmetric matrix, but the rounding
  // differs, so bitwise comparisons need this version.
  for (unsigned i : order) {
    double s = b[i], diagonal = 0;
    for (SparseMatrix::InnerIterator it(A, i); it; ++it) {
      s -= it.value() * x[it.row()];
      if (it.row() == static_cast<Eigen::Index>(i)) diagonal += it.value();
    }
    // Multiplying by the reciprocal can differ in the last bit from s / diagonal, so the two must
    // not be interchanged here.
    x[i] += s * (1.0 / diagonal);
  }
}

// Lists the rows in the order of a forward sweep. Rows within one class are not coupled, so
// running them in parallel gives the same values as this sequential order, and reversing the list
// also describes the backward sweep.
std::vector<unsigned> forwardOrder(const Relaxer& relaxer) {
  std::vector<unsigned> order;
  for (const auto& color : relaxer.colors()) order.insert(order.end(), color.begin(), color.end());
  order.insert(order.end(), relaxer.serialRows().begin(), relaxer.serialRows().end());
  return order;
}

// Runs f under the given OpenMP thread count and restores the earlier one. The result is held in a
// variable while the setting is restored, so f must return a value; callers with nothing to return
// give back 0.
template <class F>
auto withThreads(int threads, F&& f) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto result = f();
  omp_set_num_threads(previous);
  return result;
}

// Limits the processor count to the range 4 to 8: 2 processors give 4 threads, 6 give 6 and 64
// give 8. Even a small machine thus asks for several threads.
int manyThreads() { return std::max(4, std::min(8, omp_get_num_procs())); }

struct MatrixCase {
  std::string name;
  // A plain function pointer, to which lambdas without captures convert. The matrix is built when
  // a test calls it, not when the table is set up.
  SparseMatrix (*make)();
};

// The large cases have classes with enough work to be relaxed by several threads; the small ones are
// relaxed on the calling thread.
const MatrixCase matrixCases[] = {
    {"Poisson63", [] { return Fixtures::PoissonGrid::stiffness(64); }},
    {"Poisson255", [] { return Fixtures::PoissonGrid::stiffness(256); }},
    {"RandomSparse", [] { return randomSPD(40000, 8, 11); }},
    {"RandomDense", [] { return randomSPD(1500, 40, 12); }},
    {"RandomSmall", [] { return randomSPD(150, 6, 13); }},
};

class RelaxerTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(RelaxerTest, ColorClassesShareNoColumnAndCoverEveryRowOnce) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  // Holds -1 for a row not met yet, -2 for a serial row and otherwise the index of its class.
  std::vector<int> colorOf(static_cast<size_t>(A.rows()), -1);
  for (size_t c = 0; c < relaxer.colors().size(); ++c) {
    const std::vector<unsigned>& color = relaxer.colors()[c];
    // The bound is the template argument of Relaxer above; smaller classes belong to the serial
    // rows.
    EXPECT_GE(color.size(), 20u);
    EXPECT_TRUE(std::is_sorted(color.begin(), color.end()));
    for (unsigned i : color) {
      EXPECT_EQ(colorOf[i], -1) << "row " << i << " in two classes";
      colorOf[i] = static_cast<int>(c);
    }
  }
  for (unsigned i : relaxer.serialRows()) {
    EXPECT_EQ(colorOf[i], -1) << "row " << i << " both parallel and serial";
    colorOf[i] = -2;
  }
  for (Eigen::Index i = 0; i < A.outerSize(); ++i) {
    ASSERT_NE(colorOf[static_cast<size_t>(i)], -1) << "row " << i << " never relaxed";
    // Serial rows may be coupled to each other because they are relaxed one by one. Only rows in a
    // class need neighbours outside it, and a serial neighbour passes the check below since -2
    // differs from any class index.
    if (colorOf[static_cast<size_t>(i)] < 0) continue;
    for (SparseMatrix::InnerIterator it(A, i); it; ++it) {
      if (it.row() == i) continue;
      EXPECT_NE(colorOf[static_cast<size_t>(it.row())], colorOf[static_cast<size_t>(i)]);
    }
  }
}

// The greedy colouring written out step by step: a list of remaining rows from which each pass removes
// the unmarked rows (marking their columns' rows), then the small classes moved to the serial rows from
// the last class to the first, the last class taking the freed position.
void referenceColoring(const SparseMatrix& A, std::vector<std::vector<unsigned>>& colors,
                       std::vector<unsigned>& serialRows) {
  const unsigned n = static_cast<unsigned>(A.outerSize());
  std::list<unsigned> remaining;
  for (unsigned i = 0; i < n; ++i) remaining.push_back(i);
  std::vector<bool> marked(n, false);
  while (!remaining.empty()) {
    // Marks left from the previous pass are cleared for the remaining rows only; removed rows are
    // never looked up again. The first remaining row is then unmarked, so each pass removes at
    // least one row and the loop ends.
    for (unsigned i : remaining) marked[i] = false;
    std::vector<unsigned> color;
    for (auto it = remaining.begin(); it != remaining.end();) {
      if (marked[*it]) {
        ++it;
        continue;
      }
      color.push_back(*it);
      // The diagonal entry marks the row itself too, which has no effect because the row leaves
      // the list on the next line.
      for (SparseMatrix::InnerIterator e(A, *it); e; ++e) marked[static_cast<size_t>(e.row())] = true;
      it = remaining.erase(it);
    }
    colors.push_back(color);
  }
  // Going downwards means that classes behind p have already been kept, so the one moved into
  // position p has at least 20 rows and needs no second look. If p is itself the last class, the
  // copy changes nothing and the class is just dropped.
  for (size_t p = colors.size(); p-- > 0;) {
    if (colors[p].size() >= 20) continue;
    serialRows.insert(serialRows.end(), colors[p].begin(), colors[p].end());
    const std::vector<unsigned> last = colors.back();
    colors[p] = last;
    colors.pop_back();
  }
}

TEST_P(RelaxerTest, ColorClassesAreThoseOfTheGreedyAlgorithm) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  std::vector<std::vector<unsigned>> colors;
  std::vector<unsigned> serialRows;
  referenceColoring(A, colors, serialRows);
  // Equality covers the order of the classes and of the rows within them, on which the bits of a
  // sweep depend.
  EXPECT_EQ(relaxer.colors(), colors);
  EXPECT_EQ(relaxer.serialRows(), serialRows);
}

TEST_P(RelaxerTest, SweepsEqualSequentialGaussSeidelInTheDocumentedOrder) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  const Eigen::VectorXd b = Fixtures::RandomVector(A.rows(), 1), x0 = Fixtures::RandomVector(A.rows(), 2);
  std::vector<unsigned> order = forwardOrder(relaxer);

  Eigen::VectorXd x = x0, expected = x0;
  relaxer.forwardSweep(A, b, x);
  sequentialGaussSeidel(A, b, expected, order);
  // The textbook form rounds differently from the relaxer's update, hence a tolerance relative to
  // the solution's size instead of equality.
  EXPECT_LT((x - expected).lpNorm<Eigen::Infinity>(), 1e-12 * (1 + expected.lpNorm<Eigen::Infinity>()));

  std::reverse(order.begin(), order.end());
  // Both vectors restart from x0, so the backward sweep is judged without the rounding differences
  // of the forward one.
  x = x0, expected = x0;
  relaxer.backwardSweep(A, b, x);
  sequentialGaussSeidel(A, b, expected, order);
  EXPECT_LT((x - expected).lpNorm<Eigen::Infinity>(), 1e-12 * (1 + expected.lpNorm<Eigen::Infinity>()));
}

TEST_P(RelaxerTest, SweepsEqualTheSequentialUpdateFormBitForBit) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  const Eigen::VectorXd b = Fixtures::RandomVector(A.rows(), 5), x0 = Fixtures::RandomVector(A.rows(), 6);
  std::vector<unsigned> order = forwardOrder(relaxer);
  Eigen::VectorXd x = x0, expected = x0;
  withThreads(manyThreads(), [&] {
    relaxer.forwardSweep(A, b, x);
    return 0;
  });
  updateFormGaussSeidel(A, b, expected, order);
  EXPECT_EQ((x - expected).lpNorm<Eigen::Infinity>(), 0.0);
  // Here the backward sweep continues from the forward result, which is sound because both vectors
  // must be bitwise equal at this point.
  std::reverse(order.begin(), order.end());
  withThreads(manyThreads(), [&] {
    relaxer.backwardSweep(A, b, x);
    return 0;
  });
  updateFormGaussSeidel(A, b, expected, order);
  EXPECT_EQ((x - expected).lpNorm<Eigen::Infinity>(), 0.0);
}

TEST_P(RelaxerTest, SweepsAreBitIdenticalForAnyThreadCount) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  const Eigen::VectorXd b = Fixtures::RandomVector(A.rows(), 3), x0 = Fixtures::RandomVector(A.rows(), 4);
  auto sweeps = [&] {
    // Each call starts from a fresh copy of x0; otherwise the second run would continue from the
    // first and the comparison would mean nothing.
    Eigen::VectorXd x = x0;
    for (int s = 0; s < 3; ++s) relaxer.forwardSweep(A, b, x);
    for (int s = 0; s < 3; ++s) relaxer.backwardSweep(A, b, x);
    return x;
  };
  const Eigen::VectorXd one = withThreads(1, sweeps), many = withThreads(manyThreads(), sweeps);
  EXPECT_EQ((one - many).lpNorm<Eigen::Infinity>(), 0.0);
}

TEST_P(RelaxerTest, EnergyNeverIncreasesOverASweep) {
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  const Eigen::VectorXd b = Fixtures::RandomVector(A.rows(), 5);
  Eigen::VectorXd x = Fixtures::RandomVector(A.rows(), 6);
  // For a symmetric positive definite A, relaxing row i with residual s minimizes this energy
  // along x_i and lowers it by s² / (2 A_ii). A sweep is a chain of such steps, so it cannot raise
  // the energy.
  auto energy = [&](const Eigen::VectorXd& v) { return 0.5 * v.dot(A * v) - b.dot(v); };
  double previous = energy(x);
  const double scale = std::abs(previous) + 1;
  for (int s = 0; s < 10; ++s) {
    if (s % 2 == 0)
      relaxer.forwardSweep(A, b, x);
    else
      relaxer.backwardSweep(A, b, x);
    const double e = energy(x);
    // The slack absorbs rounding once the iterate is close to the minimum and the true decrease is
    // tiny.
    EXPECT_LE(e, previous + 1e-13 * scale) << "sweep " << s;
    previous = e;
  }
}

TEST_P(RelaxerTest, PointSweepsEqualThreeScalarSweeps) {
  using Point3 = Korrin::Point<double, 3>;
  const SparseMatrix A = GetParam().make();
  const Relaxer relaxer(A);
  const size_t n = static_cast<size_t>(A.rows());
  Eigen::VectorXd b[3], x[3];
  std::vector<Point3> pb(n), px(n);
  for (int c = 0; c < 3; ++c) {
    // Different seeds per component make a mix-up between components visible.
    b[c] = Fixtures::RandomVector(A.rows(), 10 + c);
    x[c] = Fixtures::RandomVector(A.rows(), 20 + c);
    for (size_t i = 0; i < n; ++i) pb[i][c] = b[c][i], px[i][c] = x[c][i];
  }
  relaxer.forwardSweep(A, pb, px);
  relaxer.backwardSweep(A, pb, px);
  for (int c = 0; c < 3; ++c) {
    relaxer.forwardSweep(A, b[c], x[c]);
    relaxer.backwardSweep(A, b[c], x[c]);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(px[i][c], x[c][i]) << "component " << c << " row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, RelaxerTest, ::testing::ValuesIn(matrixCases),
                         [](const ::testing::TestParamInfo<MatrixCase>& testInfo) { return testInfo.param.name; });

// Without couplings no row marks another, so the greedy pass puts all n rows into a single class.
// The size n thereby sets the class size directly.
SparseMatrix diagonal(int n) {
  SparseMatrix A(n, n);
  for (int i = 0; i < n; ++i) A.insert(i, i) = 1.0 + i;
  A.makeCompressed();
  return A;
}

TEST(Relaxer, ClassOfTwentyRowsIsParallelAndOfNineteenSerial) {
  const Relaxer twenty(diagonal(20));
  ASSERT_EQ(twenty.colors().size(), 1u);
  EXPECT_EQ(twenty.colors()[0].size(), 20u);
  EXPECT_TRUE(twenty.serialRows().empty());

  const Relaxer nineteen(diagonal(19));
  EXPECT_TRUE(nineteen.colors().empty());
  EXPECT_EQ(nineteen.serialRows().size(), 19u);
}

TEST(Relaxer, DiagonalMatrixIsSolvedByOneSweep) {
  const SparseMatrix A = diagonal(50);
  const Relaxer relaxer(A);
  const Eigen::VectorXd b = Fixtures::RandomVector(50, 7);
  Eigen::VectorXd x = Fixtures::RandomVector(50, 8);
  relaxer.forwardSweep(A, b, x);
  // The update adds a correction to the random start value, which cancels only up to rounding,
  // hence a tolerance.
  for (int i = 0; i < 50; ++i) EXPECT_NEAR(x[i], b[i] / (1.0 + i), 1e-15);
}

SparseMatrix tridiagonal(int n) {
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i < n; ++i) {
    t.emplace_back(i, i, 4.0);
    if (i + 1 < n) t.emplace_back(i, i + 1, -1.0), t.emplace_back(i + 1, i, -1.0);
  }
  SparseMatrix A(n, n);
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

TEST(Relaxer, SmallClassesAreSerialFromTheLastClassToTheFirst) {
  // Below 20 rows nothing is parallel: classes {0,2,4,6,8} and {1,3,5,7,9} go to the serial rows with
  // the later class first.
  const Relaxer relaxer(tridiagonal(10));
  EXPECT_TRUE(relaxer.colors().empty());
  EXPECT_EQ(relaxer.serialRows(), (std::vector<unsigned>{1, 3, 5, 7, 9, 0, 2, 4, 6, 8}));
}

TEST(Relaxer, RemovingASmallClassMovesTheLastClassIntoItsPlace) {
  // A graph whose greedy classes are large, small, large, large:
  //   row 0 (a) and 30 isolated rows                  -> class 1 (31 rows)
  //   row 1 (b), adjacent to a                        -> class 2 (1 row)
  //   rows 2..26 (c), adjacent to a and b             -> class 3 (25 rows)
  //   rows 27..51 (d), adjacent to a, b and c_0 = 2    -> class 4 (25 rows)
  // The final parallel order is then classes 1, 4, 3 and the serial rows are class 2.
  std::vector<std::pair<int, int>> edges = {{0, 1}};
  for (int c = 2; c <= 26; ++c) edges.push_back({0, c}), edges.push_back({1, c});
  // The edges to row 2 are what keep these rows out of class 3: the pass that takes row 2 marks
  // them, while rows 3 to 26 stay unmarked and join it.
  for (int d = 27; d <= 51; ++d) edges.push_back({0, d}), edges.push_back({1, d}), edges.push_back({2, d});
  const int n = 52 + 30;
  std::vector<Eigen::Triplet<double>> t;
  std::vector<double> degree(n, 0.0);
  for (auto [i, j] : edges) {
    t.emplace_back(i, j, -1.0), t.emplace_back(j, i, -1.0);
    degree[i] += 1, degree[j] += 1;
  }
  for (int i = 0; i < n; ++i) t.emplace_back(i, i, degree[i] + 1.0);
  SparseMatrix A(n, n);
  A.setFromTriplets(t.begin(), t.end());

  const Relaxer relaxer(A);
  ASSERT_EQ(relaxer.colors().size(), 3u);
  EXPECT_EQ(relaxer.colors()[0].size(), 31u);
  EXPECT_EQ(relaxer.colors()[0].front(), 0u);
  // The single row of class 2 goes to the serial rows, and class 4, then last, fills its position
  // ahead of class 3.
  EXPECT_EQ(relaxer.colors()[1].front(), 27u);  // class 4
  EXPECT_EQ(relaxer.colors()[2].front(), 2u);   // class 3
  EXPECT_EQ(relaxer.serialRows(), std::vector<unsigned>{1});
}

TEST(Relaxer, InverseDiagonalSumsTheStoredDiagonal) {
  const SparseMatrix A = tridiagonal(5);
  const Relaxer relaxer(A);
  // Five rows make no parallel class, yet each has its inverse stored. 1 / 4 is exact in binary,
  // so equality is right.
  EXPECT_EQ(relaxer.inverseDiagonal(), std::vector<double>(5, 0.25));
}

TEST(Relaxer, VerbosePrintsTheNumberOfParallelClasses) {
  ::testing::internal::CaptureStdout();
  const Relaxer relaxer(Fixtures::PoissonGrid::stiffness(64), true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Must hold before back() is called, which is undefined on an empty string.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The line check expects the text to end in \"(s)\", so the newline is cut off first.
  EXPECT_TRUE(OutputLines::isColorLine(out.substr(0, out.size() - 1), 4)) << out;
  EXPECT_EQ(relaxer.colors().size(), 4u);
}

TEST(Relaxer, UncompressedMatrixRelaxesLikeItsCompressedForm) {
  const SparseMatrix A = randomSPD(500, 8, 21);
  SparseMatrix loose = A;
  loose.uncompress();
  loose.reserve(Eigen::VectorXi::Constant(500, 3));  // gaps after every column's entries
  // Guards the test's premise: on a compressed matrix the comparison would prove nothing about
  // gaps between columns.
  ASSERT_FALSE(loose.isCompressed());
  const Relaxer relaxer(A), looseRelaxer(loose);
  EXPECT_EQ(looseRelaxer.colors(), relaxer.colors());
  EXPECT_EQ(looseRelaxer.serialRows(), relaxer.serialRows());
  const Eigen::VectorXd b = Fixtures::RandomVector(500, 22);
  Eigen::VectorXd x = Fixtures::RandomVector(500, 23), y = x;
  relaxer.forwardSweep(A, b, x);
  relaxer.backwardSweep(A, b, x);
  // The sweeps read the loose matrix as well, so they too must stop at each column's own entry
  // count and not at the start of the next column.
  looseRelaxer.forwardSweep(loose, b, y);
  looseRelaxer.backwardSweep(loose, b, y);
  EXPECT_EQ((x - y).lpNorm<Eigen::Infinity>(), 0.0);
}

TEST(Relaxer, DefaultRelaxerHasNoRows) {
  const Relaxer relaxer;
  EXPECT_TRUE(relaxer.colors().empty());
  EXPECT_TRUE(relaxer.serialRows().empty());
  EXPECT_TRUE(relaxer.inverseDiagonal().empty());
}

}  // namespace
