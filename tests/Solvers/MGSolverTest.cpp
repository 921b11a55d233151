#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/SparseCholesky>
#include <cmath>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Fixtures/PoissonGrid.h"
#include "Fixtures/RandomVector.h"
#include "Korrin/MGSolver.h"
#include "Solvers/OutputLines.h"

namespace {

using Solver = Korrin::MGSolver::DefaultSolver;
using SparseMatrix = Eigen::SparseMatrix<double>;
using Point3 = Korrin::Point<double, 3>;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The 2D Poisson problem on 64 x 64 squares (3969 unknowns) with five bilinear prolongations.
class PoissonSolverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { problem_ = new Fixtures::PoissonGrid::Problem(Fixtures::PoissonGrid::problem(2, 5)); }
  static void TearDownTestSuite() {
    delete problem_;
    problem_ = nullptr;
  }
  static const Fixtures::PoissonGrid::Problem& problem() { return *problem_; }

 private:
  static Fixtures::PoissonGrid::Problem* problem_;
};
Fixtures::PoissonGrid::Problem* PoissonSolverTest::problem_ = nullptr;

TEST_F(PoissonSolverTest, GalerkinLevelsAreTheCoarseGridOperators) {
  // With nested bilinear spaces, Pᵀ A P is the Q1 stiffness of the coarser grid.
  const Solver solver(problem().A, problem().prolongations);
  ASSERT_EQ(solver.levels(), 6u);
  for (int l = 0, squares = 2; l < 6; ++l, squares *= 2) {
    const SparseMatrix expected = Fixtures::PoissonGrid::stiffness(squares);
    EXPECT_LT((solver.matrix(static_cast<size_t>(l)) - expected).norm(), 1e-12 * expected.norm()) << "level " << l;
  }
}

TEST_F(PoissonSolverTest, ResidualFallsByASteadyFactorPerVCycle) {
  // Measured with two pre- and two post-smoothing sweeps: the factor settles near 0.13 (0.03 in the first
  // cycle). The bound leaves about a factor of two.
  const Solver solver(problem().A, problem().prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(problem().A.rows(), 1);
  Eigen::VectorXd x = Eigen::VectorXd::Zero(b.size());
  double previous = b.norm();
  std::vector<double> factors;
  for (int cycle = 0; cycle < 12; ++cycle) {
    x = solver.solve(b, x, 1, 2, 2, false);
    const double residual = (b - problem().A * x).norm();
    factors.push_back(residual / previous);
    previous = residual;
  }
  for (size_t c = 0; c < factors.size(); ++c) EXPECT_LT(factors[c], 0.25) << "cycle " << c;
  // Steady: the late factors agree with each other (no slow drift towards 1).
  EXPECT_LT(std::abs(factors[11] - factors[8]), 0.05);
  EXPECT_LT(previous, 1e-8 * b.norm());
}

TEST_F(PoissonSolverTest, SeveralCyclesInOneCallEqualOneCycleAtATime) {
  const Solver solver(problem().A, problem().prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(problem().A.rows(), 2);
  Eigen::VectorXd x = Eigen::VectorXd::Zero(b.size());
  for (int c = 0; c < 3; ++c) x = solver.solve(b, x, 1, 1, 2, false);
  EXPECT_EQ((solver.solve(b, 3, 1, 2, false) - x).lpNorm<Eigen::Infinity>(), 0.0);
}

TEST_F(PoissonSolverTest, ZeroCyclesReturnTheStartVector) {
  const Solver solver(problem().A, problem().prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(problem().A.rows(), 3),
                        x0 = Fixtures::RandomVector(problem().A.rows(), 4);
  EXPECT_EQ(solver.solve(b, x0, 0, 2, 2, false), x0);
  EXPECT_EQ(solver.solve(b, 0, 2, 2, false), Eigen::VectorXd::Zero(b.size()));
  std::vector<Point3> pb(static_cast<size_t>(b.size())), px(pb.size());
  for (size_t i = 0; i < px.size(); ++i) px[i] = Point3(x0[static_cast<Eigen::Index>(i)], 1.0, -2.0);
  EXPECT_EQ(solver.solve(pb, px, 0, 2, 2), px);
}

TEST_F(PoissonSolverTest, PointSolveEqualsThreeScalarSolves) {
  const Solver solver(problem().A, problem().prolongations);
  const Eigen::Index n = problem().A.rows();
  std::vector<Point3> b(static_cast<size_t>(n)), x0(static_cast<size_t>(n));
  Eigen::VectorXd bc[3], xc[3];
  for (int c = 0; c < 3; ++c) {
    bc[c] = Fixtures::RandomVector(n, 10 + c);
    xc[c] = Fixtures::RandomVector(n, 20 + c);
    for (Eigen::Index i = 0; i < n; ++i) b[i][c] = bc[c][i], x0[i][c] = xc[c][i];
  }
  const std::vector<Point3> x = solver.solve(b, x0, 2, 2, 3);
  for (int c = 0; c < 3; ++c) {
    const Eigen::VectorXd expected = solver.solve(bc[c], xc[c], 2, 2, 3, false);
    for (Eigen::Index i = 0; i < n; ++i) ASSERT_EQ(x[i][c], expected[i]) << "component " << c << " row " << i;
  }
}

TEST(MGSolver, SolveIsBitIdenticalForAnyThreadCount) {
  // 255² rows: the finest colour classes and vector loops are big enough to run on several threads.
  const Fixtures::PoissonGrid::Problem p = Fixtures::PoissonGrid::problem(2, 7);
  const Solver solver(p.A, p.prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(p.A.rows(), 5);
  const int previous = omp_get_max_threads();
  omp_set_num_threads(1);
  const Eigen::VectorXd one = solver.solve(b, 2, 2, 2, false);
  omp_set_num_threads(std::max(4, std::min(8, omp_get_num_procs())));
  const Eigen::VectorXd many = solver.solve(b, 2, 2, 2, false);
  omp_set_num_threads(previous);
  EXPECT_EQ((one - many).lpNorm<Eigen::Infinity>(), 0.0);
}

TEST_F(PoissonSolverTest, VerboseConstructionPrintsColoursThenLevels) {
  ::testing::internal::CaptureStdout();
  const Solver solver(problem().A, problem().prolongations, true);
  const std::vector<std::string> lines = splitLines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 6u + 12u);
  for (int l = 0; l < 6; ++l)
    EXPECT_TRUE(OutputLines::isColorLine(lines[static_cast<size_t>(l)])) << lines[static_cast<size_t>(l)];
  for (int l = 0, squares = 2; l < 6; ++l, squares *= 2) {
    const SparseMatrix& A = solver.matrix(static_cast<size_t>(l));
    EXPECT_EQ(lines[static_cast<size_t>(6 + 2 * l)], "Level: " + std::to_string(l));
    EXPECT_EQ(lines[static_cast<size_t>(7 + 2 * l)],
              "\tDoFs / Non-zero matrix entries / Entries per row: " + std::to_string(A.rows()) + " / " +
                  std::to_string(A.nonZeros()) + " / " + std::to_string(A.nonZeros() / A.rows()));
  }
  // The finest level: 63² rows with 9-point rows, minus the missing neighbours along the boundary.
  EXPECT_EQ(lines.back(), "\tDoFs / Non-zero matrix entries / Entries per row: 3969 / 34969 / 8");
}

TEST_F(PoissonSolverTest, VerboseCyclePrintsOneResidualLinePerLevelVisit) {
  // Two levels of prolongation: levels 2, 1, 0, 1, 2, indented by 6, 4, 2, 4, 6 spaces.
  const std::vector<SparseMatrix> prolongations(problem().prolongations.end() - 2, problem().prolongations.end());
  const Solver solver(problem().A, prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(problem().A.rows(), 6);
  ::testing::internal::CaptureStdout();
  const Eigen::VectorXd x = solver.solve(b, 2, 1, 1, true);
  const std::vector<std::string> lines = splitLines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 10u);
  const int indents[] = {6, 4, 2, 4, 6};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(OutputLines::isResidualLine(lines[i], static_cast<size_t>(indents[i % 5]))) << lines[i];
  }
  // The coarsest line of each cycle shows an exact solve, and the finest right-hand side is b.
  std::ostringstream bNorm;
  bNorm << b.squaredNorm();
  EXPECT_EQ(lines[0].substr(6, bNorm.str().size() + 1), bNorm.str() + " ");
}

// The cycle written out with Eigen's own operators on the solver's levels and relaxers.
Eigen::VectorXd referenceCycles(const Solver& solver, const std::vector<SparseMatrix>& prolongations,
                                const Eigen::VectorXd& b, const Eigen::VectorXd& x0, int cycles, unsigned pre,
                                unsigned post) {
  const size_t L = prolongations.size();
  std::vector<SparseMatrix> R(L);
  for (size_t l = 0; l < L; ++l) R[l] = prolongations[l].transpose();
  const Korrin::SparseCholesky coarse(solver.matrix(0));
  std::vector<Eigen::VectorXd> bl(L + 1), xl(L + 1);
  bl[L] = b, xl[L] = x0;
  for (int c = 0; c < cycles; ++c) {
    for (size_t l = L; l >= 1; --l) {
      for (unsigned s = 0; s < pre; ++s) solver.relaxer(l).forwardSweep(solver.matrix(l), bl[l], xl[l]);
      bl[l - 1] = R[l - 1] * (bl[l] - solver.matrix(l) * xl[l]);
      xl[l - 1] = Eigen::VectorXd::Zero(bl[l - 1].size());
    }
    xl[0] = coarse.solve(bl[0]);
    for (size_t l = 1; l <= L; ++l) {
      xl[l] = xl[l] + prolongations[l - 1] * xl[l - 1];
      for (unsigned s = 0; s < post; ++s) solver.relaxer(l).backwardSweep(solver.matrix(l), bl[l], xl[l]);
    }
  }
  return xl[L];
}

struct CycleCase {
  std::string name;
  bool unsymmetricPattern;     // a stored zero above the diagonal without its mirror
  bool randomWeights = false;  // prolongation weights scaled at random: Galerkin levels symmetric only
                               // up to round-off
  int refinements = 4;         // 6: the finest two levels are large enough for the parallel loops
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

Fixtures::PoissonGrid::Problem cycleProblem(const CycleCase& c) {
  Fixtures::PoissonGrid::Problem p = Fixtures::PoissonGrid::problem(3, c.refinements);
  if (c.unsymmetricPattern) {
    p.A.coeffRef(0, 7) = 0.0;
    p.A.makeCompressed();
  }
  if (c.randomWeights) {
    std::mt19937 rng(40);
    std::uniform_real_distribution<double> u(0.7, 1.3);
    for (SparseMatrix& P : p.prolongations)
      for (Eigen::Index k = 0; k < P.nonZeros(); ++k) P.valuePtr()[k] *= u(rng);
  }
  return p;
}

class MGSolverCycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(MGSolverCycleTest, GalerkinLevelsEqualEigensProductsBitForBit) {
  const Fixtures::PoissonGrid::Problem p = cycleProblem(GetParam());
  const Solver solver(p.A, p.prolongations);
  const size_t L = p.prolongations.size();
  ASSERT_EQ(solver.levels(), L + 1);
  SparseMatrix expected = p.A;
  bool exactlySymmetric = true;
  for (size_t l = L + 1; l-- > 0;) {
    if (l < L) {
      const SparseMatrix R = p.prolongations[l].transpose();
      const SparseMatrix coarser = R * expected * p.prolongations[l];
      expected = coarser;
    }
    const SparseMatrix& A = solver.matrix(l);
    ASSERT_EQ(A.rows(), expected.rows()) << "level " << l;
    ASSERT_EQ(A.nonZeros(), expected.nonZeros()) << "level " << l;
    for (Eigen::Index k = 0; k < A.nonZeros(); ++k) {
      ASSERT_EQ(A.innerIndexPtr()[k], expected.innerIndexPtr()[k]) << "level " << l;
      ASSERT_EQ(A.valuePtr()[k], expected.valuePtr()[k]) << "level " << l;
    }
    const SparseMatrix transposed = A.transpose();
    if (l < L && (A - transposed).norm() != 0.0) exactlySymmetric = false;
  }
  // The random weights make some Galerkin level unsymmetric in its last bits, which the solver's
  // residual must read by rows rather than by columns.
  if (GetParam().randomWeights) {
    EXPECT_FALSE(exactlySymmetric);
  }
}

TEST_P(MGSolverCycleTest, EqualsTheCycleWrittenWithEigenOperatorsBitForBit) {
  // Built and run on one thread and on several: the construction's row maps and the cycle must give
  // Eigen's bits either way.
  const Fixtures::PoissonGrid::Problem p = cycleProblem(GetParam());
  const Eigen::VectorXd b = Fixtures::RandomVector(p.A.rows(), 30), x0 = Fixtures::RandomVector(p.A.rows(), 31);
  const int previous = omp_get_max_threads();
  for (const int threads : {1, std::max(4, std::min(8, omp_get_num_procs()))}) {
    omp_set_num_threads(threads);
    const Solver solver(p.A, p.prolongations);
    const Eigen::VectorXd expected = referenceCycles(solver, p.prolongations, b, x0, 2, 2, 1);
    EXPECT_EQ((solver.solve(b, x0, 2, 2, 1, false) - expected).lpNorm<Eigen::Infinity>(), 0.0) << threads << " threads";
  }
  omp_set_num_threads(previous);
}

INSTANTIATE_TEST_SUITE_P(Patterns, MGSolverCycleTest,
                         ::testing::Values(CycleCase{"Symmetric", false}, CycleCase{"UnsymmetricPattern", true},
                                           CycleCase{"RandomWeights", false, true},
                                           CycleCase{"LargeUnsymmetricPattern", true, false, 6},
                                           CycleCase{"LargeRandomWeights", false, true, 6}),
                         [](const ::testing::TestParamInfo<CycleCase>& testInfo) { return testInfo.param.name; });

TEST(MGSolver, TakingTheMatricesOverEqualsCopyingThem) {
  Fixtures::PoissonGrid::Problem p = Fixtures::PoissonGrid::problem(3, 3);
  const Solver copied(p.A, p.prolongations);
  const Solver taken(std::move(p.A), std::move(p.prolongations));
  EXPECT_EQ(p.A.size(), 0);
  EXPECT_TRUE(p.prolongations.empty());
  ASSERT_EQ(taken.levels(), copied.levels());
  for (size_t l = 0; l < copied.levels(); ++l)
    EXPECT_EQ(Eigen::MatrixXd(taken.matrix(l)), Eigen::MatrixXd(copied.matrix(l))) << "level " << l;
  const Eigen::VectorXd b = Fixtures::RandomVector(copied.matrix(copied.levels() - 1).rows(), 41);
  EXPECT_EQ(taken.solve(b, 2, 1, 1, false), copied.solve(b, 2, 1, 1, false));
}

TEST(MGSolver, CoarsestAnalysedAheadGivesTheSameSolves) {
  // The analysis made ahead serves only a coarsest matrix of its pattern; with another pattern (here one
  // coupling more than the analysed matrix has) the solver analyses again, or its factor would miss entries.
  const Fixtures::PoissonGrid::Problem p = Fixtures::PoissonGrid::problem(3, 4);
  const SparseMatrix scaled = 3.0 * p.A;
  SparseMatrix coupled = p.A;
  for (const auto& [i, j, v] : {std::tuple{0, 0, 0.05}, {100, 100, 0.05}, {0, 100, -0.05}, {100, 0, -0.05}})
    coupled.coeffRef(i, j) += v;
  coupled.makeCompressed();
  const std::vector<SparseMatrix> finest = {p.prolongations.back()}, none;
  struct Case {
    const char* name;
    const SparseMatrix& ahead;  // the matrix given to the analysis
    const SparseMatrix& A;      // the solver's
    const std::vector<SparseMatrix>& prolongations;
  };
  const Case cases[] = {{"same matrix", p.A, p.A, p.prolongations},
                        {"same pattern, other values", scaled, p.A, p.prolongations},
                        {"no prolongations", scaled, p.A, none},
                        {"another pattern", p.A, coupled, finest}};
  const int previous = omp_get_max_threads();
  omp_set_num_threads(4);
  for (const Case& c : cases) {
    std::future<Korrin::MGSolver::CoarsestAnalysis> ahead =
        Korrin::MGSolver::AnalyzeCoarsestAhead(c.ahead, c.prolongations);
    EXPECT_TRUE(ahead.valid()) << c.name;
    const Solver solver(SparseMatrix(c.A), std::vector<SparseMatrix>(c.prolongations), false, std::move(ahead));
    const Solver reference(c.A, c.prolongations);
    const Eigen::VectorXd b = Fixtures::RandomVector(c.A.rows(), 43);
    EXPECT_EQ(solver.solve(b, 2, 1, 1, false), reference.solve(b, 2, 1, 1, false)) << c.name;
  }
  // One thread keeps to one core: nothing starts ahead, and the solver analyses as usual.
  omp_set_num_threads(1);
  std::future<Korrin::MGSolver::CoarsestAnalysis> serial = Korrin::MGSolver::AnalyzeCoarsestAhead(p.A, p.prolongations);
  EXPECT_FALSE(serial.valid());
  const Solver solver(SparseMatrix(p.A), std::vector<SparseMatrix>(p.prolongations), false, std::move(serial));
  omp_set_num_threads(previous);
  const Eigen::VectorXd b = Fixtures::RandomVector(p.A.rows(), 44);
  EXPECT_EQ(solver.solve(b, 1, 1, 1, false), Solver(p.A, p.prolongations).solve(b, 1, 1, 1, false));
}

TEST(MGSolver, WithoutProlongationsOneCycleIsTheDirectSolution) {
  const SparseMatrix A = Fixtures::PoissonGrid::stiffness(16);
  const Solver solver(A, {});
  const Eigen::VectorXd b = Fixtures::RandomVector(A.rows(), 7), x0 = Fixtures::RandomVector(A.rows(), 8);
  const Korrin::SparseCholesky direct(A);
  const Eigen::VectorXd expected = direct.solve(b);
  const Eigen::VectorXd simplicial = Eigen::SimplicialLDLT<SparseMatrix>(A).solve(b);
  EXPECT_LT((expected - simplicial).norm(), 1e-12 * simplicial.norm());
  // Smoothing counts are not used, the start vector is overwritten, further cycles repeat the solve.
  EXPECT_EQ(solver.solve(b, x0, 1, 3, 3, false), expected);
  EXPECT_EQ(solver.solve(b, x0, 3, 0, 0, false), expected);
  EXPECT_EQ(solver.solve(b, 1, 0, 0, false), expected);
}

// A solver carries the settings a caller who sets none gets: its own fields passed back to solve run one
// quiet V-cycle without smoothing.
TEST_F(PoissonSolverTest, OwnSettingsRunOneQuietCycleWithoutSmoothing) {
  const Solver solver(problem().A, problem().prolongations);
  const Eigen::VectorXd b = Fixtures::RandomVector(problem().A.rows(), 3);
  const Eigen::VectorXd x0 = Eigen::VectorXd::Zero(b.size());
  ::testing::internal::CaptureStdout();
  const Eigen::VectorXd x = solver.solve(b, x0, solver.vCycles, solver.preSmooth, solver.postSmooth, solver.verbose);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(x, solver.solve(b, x0, 1, 0, 0, false));
  EXPECT_NE(x, solver.solve(b, x0, 2, 0, 0, false));
  EXPECT_NE(x, solver.solve(b, x0, 1, 1, 0, false));
  EXPECT_NE(x, solver.solve(b, x0, 1, 0, 1, false));
}

TEST(MGSolver, LevelWithoutRowsPrintsZeroEntriesPerRow) {
  SparseMatrix A(3, 3);
  A.setIdentity();
  ::testing::internal::CaptureStdout();
  const Solver solver(A, {SparseMatrix(3, 0)}, true);
  const std::vector<std::string> lines = splitLines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "\tDoFs / Non-zero matrix entries / Entries per row: 0 / 0 / 0");
  EXPECT_EQ(lines[5], "\tDoFs / Non-zero matrix entries / Entries per row: 3 / 3 / 1");
  // An empty coarse space corrects nothing: the cycle is the smoothing alone.
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(3);
  EXPECT_EQ(solver.solve(b, 1, 0, 1, false), b);
}

TEST(MGSolverDeathTest, SingularCoarsestMatrixIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A regular fine matrix whose coarse space holds a constant direction of A's kernel: the prolongation
  // maps both coarse unknowns onto the same vector, so A_0 = [[s, s], [s, s]] has an exact zero pivot.
  SparseMatrix A(2, 2);
  A.setIdentity();
  SparseMatrix P(2, 2);
  P.insert(0, 0) = 1, P.insert(1, 0) = 1, P.insert(0, 1) = 1, P.insert(1, 1) = 1;
  P.makeCompressed();
  EXPECT_EXIT(Solver(A, {P}), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] .*MGSolver.*\n +.*Solver.*\n +Korrin::SparseCholesky failed to factorize matrix -- "
              "numerical issue");
  EXPECT_EXIT(Solver(SparseMatrix(4, 4), {}), ::testing::ExitedWithCode(1),
              "Korrin::SparseCholesky failed to factorize matrix -- numerical issue");
}

TEST(MGSolverDeathTest, MismatchedSizesAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Fixtures::PoissonGrid::Problem p = Fixtures::PoissonGrid::problem(2, 2);
  EXPECT_EXIT(Solver(p.A, {p.prolongations[1], p.prolongations[0]}), ::testing::ExitedWithCode(1),
              "Prolongation and matrix dimensions do not match: 9 != 49");
  EXPECT_EXIT(Solver(SparseMatrix(3, 4), {}), ::testing::ExitedWithCode(1), "System matrix is not square: 3 != 4");
  const Solver solver(p.A, p.prolongations);
  EXPECT_EXIT(solver.solve(Eigen::VectorXd::Zero(5), 1, 1, 1, false), ::testing::ExitedWithCode(1),
              "Right-hand side size does not match the system: 5 != 49");
  EXPECT_EXIT(solver.solve(Eigen::VectorXd::Zero(49), Eigen::VectorXd::Zero(48), 1, 1, 1, false),
              ::testing::ExitedWithCode(1), "Start vector size does not match the system: 48 != 49");
}

}  // namespace
