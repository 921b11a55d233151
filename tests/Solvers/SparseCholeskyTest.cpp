#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <Eigen/SparseCholesky>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/PoissonGrid.h"
#include "Korrin/MGSolver.h"
#include "Korrin/SparseCholesky.h"

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;
using Triplets = std::vector<Eigen::Triplet<double>>;

Eigen::MatrixXd randomBlock(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::MatrixXd m(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j)
    for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = u(rng);
  return m;
}

// Graph Laplacian of the 7-point stencil on an m x m x m grid with random edge weights in [0.5, 1.5],
// plus `shift` on the diagonal of every node and, with `dirichlet`, an extra unit edge weight to the
// outside on the boundary nodes (positive definite); without it and with no shift the kernel is the
// constant vector.
SparseMatrix gridLaplacian(int m, bool dirichlet, double shift, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> weight(0.5, 1.5);
  auto index = [m](int i, int j, int k) { return (k * m + j) * m + i; };
  Triplets t;
  std::vector<double> diagonal(static_cast<size_t>(m) * m * m, shift);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int a = index(i, j, k);
        const int next[3][3] = {{i + 1, j, k}, {i, j + 1, k}, {i, j, k + 1}};
        for (const auto& n : next) {
          if (n[0] >= m || n[1] >= m || n[2] >= m) {
            if (dirichlet) diagonal[static_cast<size_t>(a)] += 1.0;
            continue;
          }
          const int b = index(n[0], n[1], n[2]);
          const double w = weight(rng);
          t.emplace_back(a, b, -w), t.emplace_back(b, a, -w);
          diagonal[static_cast<size_t>(a)] += w, diagonal[static_cast<size_t>(b)] += w;
        }
        if (dirichlet && (i == 0 || j == 0 || k == 0)) diagonal[static_cast<size_t>(a)] += 1.0;
      }
  for (size_t a = 0; a < diagonal.size(); ++a) t.emplace_back(int(a), int(a), diagonal[a]);
  SparseMatrix A(m * m * m, m * m * m);
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

// [[A, Bᵀ], [B, -C]] with A and C positive definite: indefinite, yet every symmetric ordering has an
// LDLᵀ factorisation.
SparseMatrix quasiDefinite(int m, unsigned seed) {
  const SparseMatrix A = gridLaplacian(m, true, 0.0, seed);
  const int n = int(A.rows()), k = n / 4;
  std::mt19937 rng(seed + 1);
  std::uniform_real_distribution<double> u(-1, 1);
  Triplets t;
  for (int c = 0; c < n; ++c)
    for (SparseMatrix::InnerIterator it(A, c); it; ++it) t.emplace_back(int(it.row()), c, it.value());
  for (int r = 0; r < k; ++r) {
    for (int c : {4 * r, 4 * r + 1, (7 * r + 3) % n}) {
      const double v = u(rng);
      t.emplace_back(n + r, c, v), t.emplace_back(c, n + r, v);
    }
    t.emplace_back(n + r, n + r, -1.0 - 0.5 * (u(rng) + 1.0));
  }
  SparseMatrix K(n + k, n + k);
  K.setFromTriplets(t.begin(), t.end());
  return K;
}

void removeMean(Eigen::MatrixXd& x) { x.rowwise() -= x.colwise().mean(); }

struct MatrixCase {
  std::string name;
  std::function<SparseMatrix()> make;
  bool supernodal;    // served by the LLᵀ, or by the LDLᵀ fallback
  bool semidefinite;  // solutions compared modulo constants, for right-hand sides orthogonal to them
};

std::vector<MatrixCase> matrixCases() {
  return {
      {"Q1 stiffness 2D", [] { return Fixtures::PoissonGrid::stiffness(48); }, true, false},
      {"weighted 3D Laplacian", [] { return gridLaplacian(20, true, 0.0, 3); }, true, false},
      {"screened 3D Laplacian", [] { return gridLaplacian(12, false, 1e-3, 5); }, true, false},
      {"pure-Neumann 3D Laplacian", [] { return gridLaplacian(16, false, 0.0, 7); }, false, true},
      {"shifted Laplacian, indefinite", [] { return gridLaplacian(10, true, -2.0137, 9); }, false, false},
      {"quasi-definite saddle point", [] { return quasiDefinite(12, 11); }, false, false},
  };
}

TEST(SparseCholesky, AgreesWithTheSimplicialFactorisation) {
  for (const MatrixCase& c : matrixCases()) {
    SCOPED_TRACE(c.name);
    const SparseMatrix A = c.make();
    Eigen::MatrixXd B = randomBlock(A.rows(), 3, 17);
    if (c.semidefinite) removeMean(B);
    const Eigen::SimplicialLDLT<SparseMatrix> reference(A);
    ASSERT_EQ(reference.info(), Eigen::Success);
    const Korrin::SparseCholesky cholesky(A);
    ASSERT_EQ(cholesky.info(), Eigen::Success) << cholesky.failureText();
    EXPECT_EQ(cholesky.supernodal(), c.supernodal);
    EXPECT_STREQ(cholesky.failureText(), "");
    EXPECT_EQ(cholesky.rows(), A.rows());

    Eigen::MatrixXd expected = reference.solve(B), block = cholesky.solve(B);
    Eigen::MatrixXd columns(A.rows(), 3);
    for (int k = 0; k < 3; ++k) {
      const Eigen::VectorXd b = B.col(k);
      columns.col(k) = cholesky.solve(b);
    }
    // A block solve is the column solves, bit for bit.
    EXPECT_EQ(block, columns);
    if (c.semidefinite) removeMean(expected), removeMean(block);
    EXPECT_LT((block - expected).norm(), 1e-12 * expected.norm());
    if (!c.semidefinite) {
      EXPECT_LT((A * block - B).norm(), 1e-12 * B.norm());
    }
    // The fallback is the simplicial factorisation itself.
    if (!c.supernodal) {
      EXPECT_EQ(block, expected);
    }
    // Without the fallback, positive definite matrices factor as before and the others (a semidefinite
    // one may pass on a positive round-off pivot) fail.
    Korrin::SparseCholesky strict;
    strict.requirePositiveDefinite().compute(A);
    if (c.supernodal) {
      ASSERT_EQ(strict.info(), Eigen::Success);
      EXPECT_EQ(strict.solve(B), block);
    } else if (!c.semidefinite) {
      EXPECT_EQ(strict.info(), Eigen::NumericalIssue);
      EXPECT_STREQ(strict.failureText(), "numerical issue");
    }
  }
}

// CHOLMOD's default strategy itself (AMD, and METIS where AMD's fill is high): its solution, and whether
// it tried METIS (the flop and entry counts of its AMD ordering).
struct DefaultStrategy {
  Eigen::VectorXd x;
  double amdFlops = 0, amdEntriesOfL = 0, entriesOfA = 0;
};

// CHOLMOD's view of A's lower triangle, sharing A's arrays (compressed or not).
cholmod_sparse lowerTriangleView(const SparseMatrix& A) {
  cholmod_sparse s{};
  s.nrow = s.ncol = size_t(A.rows());
  s.nzmax = size_t(A.data().allocatedSize());
  s.p = const_cast<int*>(A.outerIndexPtr());
  s.i = const_cast<int*>(A.innerIndexPtr());
  s.nz = const_cast<int*>(A.innerNonZeroPtr());
  s.x = const_cast<double*>(A.valuePtr());
  s.stype = -1;
  s.itype = CHOLMOD_INT;
  s.xtype = CHOLMOD_REAL;
  s.dtype = CHOLMOD_DOUBLE;
  s.sorted = false;
  s.packed = A.isCompressed();
  return s;
}

DefaultStrategy cholmodDefault(const SparseMatrix& A, const Eigen::VectorXd& b) {
  cholmod_common c;
  cholmod_start(&c);
  c.print = 0;
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.final_ll = true;
  cholmod_sparse s = lowerTriangleView(A);
  DefaultStrategy result;
  cholmod_factor* L = cholmod_analyze(&s, &c);
  result.amdFlops = c.method[c.nmethods > 0 ? 0 : 1].fl;
  result.amdEntriesOfL = c.method[c.nmethods > 0 ? 0 : 1].lnz;
  result.entriesOfA = c.anz;
  {
    const Korrin::_sparseCholesky::BlasThreadScope threads(1);
    cholmod_factorize(&s, L, &c);
  }
  cholmod_dense B{};
  B.nrow = B.nzmax = B.d = size_t(A.rows());
  B.ncol = 1;
  B.x = const_cast<double*>(b.data());
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* X = nullptr;
  {
    const Korrin::_sparseCholesky::BlasThreadScope threads(1);
    X = cholmod_solve(CHOLMOD_A, L, &B, &c);
  }
  result.x = Eigen::Map<const Eigen::VectorXd>(static_cast<const double*>(X->x), A.rows());
  cholmod_free_dense(&X, &c);
  cholmod_free_factor(&L, &c);
  cholmod_finish(&c);
  return result;
}

// Where METIS pays (or is not tried at all), the ordering is CHOLMOD's own default choice: the solution
// has its bits. The three-dimensional grid has the high AMD fill that makes the default try METIS; the
// two-dimensional one does not.
TEST(SparseCholesky, OrdersAsCholmodsDefaultWhereMetisPaysOrIsNotTried) {
  struct Case {
    const char* name;
    SparseMatrix A;
    bool metisTried;
  };
  const Case cases[] = {{"3D grid", gridLaplacian(26, true, 0.0, 5), true},
                        {"2D grid", Fixtures::PoissonGrid::stiffness(120), false}};
  for (const Case& c : cases) {
    const Eigen::VectorXd b = randomBlock(c.A.rows(), 1, 9);
    const DefaultStrategy expected = cholmodDefault(c.A, b);
    const bool highFill =
        expected.amdFlops >= 500 * expected.amdEntriesOfL && expected.amdEntriesOfL >= 5 * expected.entriesOfA;
    ASSERT_EQ(highFill, c.metisTried) << c.name;
    if (highFill) {
      ASSERT_GE(expected.amdFlops, Korrin::SparseCholesky::MetisFlopsPerEntry * expected.entriesOfA) << c.name;
    }
    const Korrin::SparseCholesky cholesky(c.A);
    ASSERT_TRUE(cholesky.supernodal()) << c.name;
    const Eigen::VectorXd x = cholesky.solve(b);
    EXPECT_EQ((x - expected.x).lpNorm<Eigen::Infinity>(), 0.0) << c.name;
  }
}

// The numeric factorisation of CHOLMOD's symbolic analysis, by CHOLMOD itself (on one BLAS thread) or by
// the library's own supernodal factorisation on `threads` threads: the factor's values, or empty where
// the matrix is not positive definite.
std::vector<double> supernodalFactor(const SparseMatrix& A, int threads, bool own) {
  cholmod_common c;
  cholmod_start(&c);
  c.print = 0;
  c.error_handler = nullptr;
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.final_ll = true;
  cholmod_sparse s = lowerTriangleView(A);
  cholmod_factor* L = cholmod_analyze(&s, &c);
  EXPECT_TRUE(L && L->is_super);
  bool factored = false;
  if (own) {
    using Scope = Korrin::_sparseCholesky::BlasThreadScope;
    const Scope blas(1, Scope::Regions::Unchanged);
    factored = Korrin::_sparseCholesky::FactorizeSupernodal(A, *L, c, threads) ==
               Korrin::_sparseCholesky::NumericOutcome::Factored;
  } else {
    const Korrin::_sparseCholesky::BlasThreadScope blas(1);
    cholmod_factorize(&s, L, &c);
    factored = c.status == CHOLMOD_OK && L->minor == L->n;
  }
  std::vector<double> values;
  if (factored) values.assign(static_cast<const double*>(L->x), static_cast<const double*>(L->x) + L->xsize);
  cholmod_free_factor(&L, &c);
  cholmod_finish(&c);
  return values;
}

// The library's numeric factorisation is CHOLMOD's, to the bit, at every thread count: on small and
// large supernodes, an AMD and a METIS ordering, stored zeros, an uncompressed matrix with entries in
// the upper triangle (not read), and a matrix that is not positive definite (no factor from either).
TEST(SparseCholesky, SupernodalFactorHasCholmodsBitsOnAnyThreadCount) {
  if (!Korrin::_sparseCholesky::DenseKernels::get().available()) GTEST_SKIP() << "no BLAS symbols to be found";
  SparseMatrix uncompressed = gridLaplacian(14, true, 0.0, 61);
  uncompressed.uncompress();
  uncompressed.coeffRef(0, 5) = 7.0;  // upper triangle: not read
  SparseMatrix storedZeros = Fixtures::PoissonGrid::stiffness(40);
  for (int k = 200; k < storedZeros.outerSize(); k += 5) storedZeros.coeffRef(k, k - 200) = 0.0;  // beyond the stencil
  storedZeros.makeCompressed();
  const struct {
    const char* name;
    SparseMatrix A;
    bool positiveDefinite;
  } cases[] = {{"2D Q1 grid", Fixtures::PoissonGrid::stiffness(90), true},
               {"3D grid, METIS", gridLaplacian(26, true, 0.0, 5), true},
               {"3D grid, small", gridLaplacian(6, true, 0.0, 7), true},
               {"stored zeros", storedZeros, true},
               {"uncompressed", uncompressed, true},
               {"indefinite", gridLaplacian(16, true, -2.0137, 9), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> expected = supernodalFactor(c.A, 1, false);
    EXPECT_EQ(expected.empty(), !c.positiveDefinite);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      const std::vector<double> own = supernodalFactor(c.A, threads, true);
      ASSERT_EQ(own.size(), expected.size());
      if (!own.empty()) {
        EXPECT_EQ(std::memcmp(own.data(), expected.data(), own.size() * sizeof(double)), 0);
      }
    }
  }
}

TEST(SparseCholesky, ReadsOnlyTheLowerTriangle) {
  // Eigen's default: the upper triangle is ignored, so garbage there changes nothing. The matrix is also
  // left uncompressed (free room in its columns).
  const SparseMatrix A = gridLaplacian(8, true, 0.0, 21);
  SparseMatrix G = A;
  for (int c = 1; c < G.cols(); c += 3) G.coeffRef(c - 1, c) += 100.0;
  G.coeffRef(0, G.cols() - 1) = -7.0;
  ASSERT_FALSE(G.isCompressed());
  const Eigen::VectorXd b = randomBlock(A.rows(), 1, 3);
  const Korrin::SparseCholesky fromA(A), fromG(G);
  ASSERT_EQ(fromG.info(), Eigen::Success);
  EXPECT_TRUE(fromG.supernodal());
  EXPECT_EQ(fromG.solve(b), fromA.solve(b));
}

TEST(SparseCholesky, RefactorisesOnePatternWithNewValues) {
  // One analysis serves matrices of the same pattern, also across the fallback and back.
  const SparseMatrix spd = gridLaplacian(9, true, 0.0, 31);
  SparseMatrix indefinite = spd, scaled = spd;
  for (int c = 0; c < spd.cols(); ++c) indefinite.coeffRef(c, c) -= 2.0137, scaled.coeffRef(c, c) *= 3.0;
  const Eigen::VectorXd b = randomBlock(spd.rows(), 1, 5);
  Korrin::SparseCholesky cholesky;
  cholesky.analyzePattern(spd);
  ASSERT_EQ(cholesky.info(), Eigen::Success);
  for (const SparseMatrix* A : std::vector<const SparseMatrix*>{&spd, &indefinite, &scaled, &spd}) {
    cholesky.factorize(*A);
    ASSERT_EQ(cholesky.info(), Eigen::Success);
    EXPECT_EQ(cholesky.supernodal(), A != &indefinite);
    const Eigen::VectorXd expected = Eigen::SimplicialLDLT<SparseMatrix>(*A).solve(b);
    EXPECT_LT((cholesky.solve(b) - expected).norm(), 1e-12 * expected.norm());
  }
}

TEST(SparseCholesky, AnalysisAheadFactorisesAsAnAnalysisOfItsOwn) {
  // On a thread of its own with several OpenMP threads, at get() on the caller with one; either way the
  // factor of another matrix of the pattern solves as a solver that analysed that matrix itself.
  const SparseMatrix A = gridLaplacian(12, true, 0.0, 7);
  SparseMatrix scaled = A;
  for (Eigen::Index k = 0; k < scaled.nonZeros(); ++k) scaled.valuePtr()[k] *= 1.0 + 1e-3 * double(k % 7);
  const Eigen::MatrixXd b = randomBlock(A.rows(), 3, 8);
  const Eigen::MatrixXd expected = Korrin::SparseCholesky(scaled).solve(b);
  const int previous = omp_get_max_threads();
  for (const int threads : {1, 4}) {
    omp_set_num_threads(threads);
    std::future<Korrin::SparseCholesky> ahead = Korrin::AnalyzePatternAhead(A);
    EXPECT_EQ(ahead.wait_for(std::chrono::seconds(0)) == std::future_status::deferred, threads == 1);
    Korrin::SparseCholesky cholesky = ahead.get();
    ASSERT_EQ(cholesky.info(), Eigen::Success) << threads << " threads";
    cholesky.factorize(scaled);
    ASSERT_EQ(cholesky.info(), Eigen::Success) << threads << " threads";
    EXPECT_EQ(cholesky.solve(b), expected) << threads << " threads";
  }
  omp_set_num_threads(previous);
}

TEST(SparseCholesky, TakesTheAnalysisOfAnotherSolverOfThePattern) {
  // Bit for bit the solver that analysed the matrix itself, whether the other solver was only analysed,
  // factorised, fell back to the LDLᵀ (no analysis to take), failed, has another size or another pattern
  // (a diagonal matrix's analysis would leave no room for the entries off the diagonal).
  const SparseMatrix A = gridLaplacian(10, false, 0.0, 13);  // pure Neumann: the LDLᵀ serves it
  SparseMatrix spd = A;
  for (int c = 0; c < spd.cols(); ++c) spd.coeffRef(c, c) += 1e-2 * (1.0 + 1e-3 * c);
  const Eigen::MatrixXd b = randomBlock(A.rows(), 2, 14);
  const Eigen::MatrixXd expected = Korrin::SparseCholesky(spd).solve(b);

  Korrin::SparseCholesky analysed, factorised(spd), fellBack(A), failed, otherSize(gridLaplacian(9, true, 0.0, 13));
  analysed.analyzePattern(spd);
  ASSERT_TRUE(factorised.supernodal());
  ASSERT_EQ(fellBack.info(), Eigen::Success);
  ASSERT_FALSE(fellBack.supernodal());
  SparseMatrix diagonal(spd.rows(), spd.cols());
  diagonal.setIdentity();
  Korrin::SparseCholesky otherPattern(diagonal);
  ASSERT_TRUE(otherPattern.supernodal());
  failed.analyzePattern(SparseMatrix(3, 4));
  ASSERT_NE(failed.info(), Eigen::Success);
  const std::vector<std::pair<const char*, const Korrin::SparseCholesky*>> cases = {
      {"analysed", &analysed}, {"factorised", &factorised}, {"fell back", &fellBack},
      {"failed", &failed},     {"other size", &otherSize},  {"other pattern", &otherPattern}};
  for (const auto& [name, other] : cases) {
    Korrin::SparseCholesky cholesky;
    cholesky.analyzePattern(spd, *other);
    ASSERT_EQ(cholesky.info(), Eigen::Success) << name;
    cholesky.factorize(spd);
    ASSERT_TRUE(cholesky.supernodal()) << name;
    EXPECT_EQ(cholesky.solve(b), expected) << name;
  }
  // The other solver keeps its own factorisation.
  EXPECT_EQ(factorised.solve(b), expected);
}

TEST(SparseCholesky, SamePatternComparesWhereEntriesAreStored) {
  const SparseMatrix A = gridLaplacian(4, true, 0.0, 9);
  const SparseMatrix scaled = 2.0 * A;
  SparseMatrix extra = A, uncompressed = A;
  extra.coeffRef(0, 5) = 0.0;
  extra.makeCompressed();
  uncompressed.coeffRef(0, 0) += 1.0;
  uncompressed.uncompress();
  const std::vector<std::pair<const SparseMatrix*, bool>> cases = {
      {&A, true}, {&scaled, true}, {&extra, false}, {&uncompressed, false}};
  for (const auto& [B, same] : cases) {
    EXPECT_EQ(Korrin::SamePattern(A, *B), same);
    EXPECT_EQ(Korrin::SamePattern(*B, A), same);
  }
  EXPECT_FALSE(Korrin::SamePattern(A, gridLaplacian(3, true, 0.0, 9)));
}

TEST(SparseCholesky, ReportsWhatCannotBeFactorised) {
  struct Case {
    std::string name;
    std::function<void(Korrin::SparseCholesky&)> run;
    Eigen::ComputationInfo info;
    const char* text;
  };
  SparseMatrix oneByOne(1, 1);
  oneByOne.insert(0, 0) = 2.0;
  const std::vector<Case> cases = {
      {"zero matrix", [](Korrin::SparseCholesky& c) { c.compute(SparseMatrix(4, 4)); }, Eigen::NumericalIssue,
       "numerical issue"},
      {"exact zero pivot",
       [](Korrin::SparseCholesky& c) {
         SparseMatrix A(2, 2);
         A.insert(0, 0) = 1, A.insert(1, 0) = 1, A.insert(0, 1) = 1, A.insert(1, 1) = 1;
         c.compute(A);
       },
       Eigen::NumericalIssue, "numerical issue"},
      {"not square", [](Korrin::SparseCholesky& c) { c.compute(SparseMatrix(3, 4)); }, Eigen::InvalidInput,
       "invalid input"},
      {"factorisation before analysis", [&](Korrin::SparseCholesky& c) { c.factorize(oneByOne); }, Eigen::InvalidInput,
       "invalid input"},
      {"factorisation of another size",
       [&](Korrin::SparseCholesky& c) {
         c.analyzePattern(oneByOne);
         c.factorize(Fixtures::PoissonGrid::stiffness(4));
       },
       Eigen::InvalidInput, "invalid input"},
      {"empty matrix", [](Korrin::SparseCholesky& c) { c.compute(SparseMatrix(0, 0)); }, Eigen::Success, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Korrin::SparseCholesky cholesky;
    c.run(cholesky);
    EXPECT_EQ(cholesky.info(), c.info);
    EXPECT_STREQ(cholesky.failureText(), c.text);
    EXPECT_FALSE(cholesky.outOfMemory());
  }
  Korrin::SparseCholesky empty(SparseMatrix(0, 0));
  EXPECT_EQ(empty.solve(Eigen::VectorXd()).size(), 0);
  Korrin::SparseCholesky none;
  EXPECT_EQ(none.info(), Eigen::InvalidInput);
}

TEST(SparseCholeskyDeathTest, SolveWithoutAFactorisationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Korrin::SparseCholesky failed(SparseMatrix(3, 3));
  EXPECT_EXIT(failed.solve(Eigen::VectorXd::Ones(3)), ::testing::ExitedWithCode(1),
              "Sparse Cholesky solve without a successful factorization");
  const Korrin::SparseCholesky good(Fixtures::PoissonGrid::stiffness(4));
  EXPECT_EXIT(good.solve(Eigen::VectorXd::Ones(8)), ::testing::ExitedWithCode(1),
              "Right-hand side size does not match the factorization: 8 != 9");
}

TEST(SparseCholeskyDeathTest, FailedFactorisationReportNamesTheSparseCholeskyAndTheCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    SparseMatrix A;
    const char* matrix;  // the name the caller gives, or null for none
    const char* message;
  };
  SparseMatrix indefinite(2, 2);  // [[1, 1], [1, 1]]: an exact zero pivot after the first
  indefinite.insert(0, 0) = 1, indefinite.insert(1, 0) = 1, indefinite.insert(0, 1) = 1, indefinite.insert(1, 1) = 1;
  const std::vector<Case> cases = {
      {"singular, unnamed", indefinite, nullptr,
       "Korrin::SparseCholesky failed to factorize matrix -- numerical issue"},
      {"not square, named", SparseMatrix(3, 4), "heat",
       "Korrin::SparseCholesky failed to factorize the heat matrix -- invalid input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Korrin::SparseCholesky cholesky(c.A);
    auto check = [&] {
      if (c.matrix)
        KORRIN_CHECK_FACTORIZATION(cholesky, c.matrix);
      else
        KORRIN_CHECK_FACTORIZATION(cholesky);
      std::_Exit(5);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(1),
                std::string("^\\[ERROR\\] .*SparseCholeskyTest\\.cpp \\(Line [0-9]+\\)\n {8}.*<lambda>\n {8}") +
                    c.message + "\n$");
  }
  // A successful factorisation passes.
  const Korrin::SparseCholesky good(Fixtures::PoissonGrid::stiffness(4));
  KORRIN_CHECK_FACTORIZATION(good, "Poisson");
}

// Sets the thread count of OpenBLAS's own pool, if that is the BLAS in use.
void setBlasThreads(int threads) {
  auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  auto parallel = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_parallel"));
  if (set && parallel && parallel() == 1) set(threads);
}

TEST(SparseCholesky, ResultsDoNotDependOnTheThreadSettings) {
  // Large enough for supernodes that the BLAS splits among threads.
  const SparseMatrix A = gridLaplacian(20, true, 0.0, 41);
  const Eigen::MatrixXd B = randomBlock(A.rows(), 3, 43);
  const int savedOmp = omp_get_max_threads();
  Eigen::MatrixXd first;
  for (int omp : {1, 4, 8})
    for (int blas : {1, 8}) {
      SCOPED_TRACE("OpenMP " + std::to_string(omp) + ", BLAS " + std::to_string(blas));
      omp_set_num_threads(omp);
      setBlasThreads(blas);
      const Korrin::SparseCholesky cholesky(A);
      ASSERT_TRUE(cholesky.supernodal());
      const Eigen::MatrixXd X = cholesky.solve(B);
      const Eigen::VectorXd x = cholesky.solve(Eigen::VectorXd(B.col(1)));
      if (first.size() == 0) first = X;
      EXPECT_EQ(X, first);
      EXPECT_EQ(x, first.col(1));
    }
  omp_set_num_threads(savedOmp);
}

// The team size a parallel region with its own num_threads clause gets (CHOLMOD's loops name theirs).
int teamOfFour() {
  int team = 0;
#pragma omp parallel num_threads(4)
#pragma omp single
  team = omp_get_num_threads();
  return team;
}

// On one thread, the scope keeps even regions that name their own team size on the calling thread, and
// every setting it changed is back afterwards: the scope's own, and around a factorisation and a solve.
TEST(SparseCholesky, OneThreadScopeKeepsEveryParallelRegionOnTheCallerAndRestoresTheSettings) {
  if (omp_get_thread_limit() < 4) GTEST_SKIP() << "the thread limit allows no team of four";
  const int savedThreads = omp_get_max_threads(), savedLevels = omp_get_max_active_levels();
  omp_set_num_threads(8);
  omp_set_max_active_levels(1);
  ASSERT_EQ(teamOfFour(), 4);
  {
    const Korrin::_sparseCholesky::BlasThreadScope threads(1);
    EXPECT_EQ(omp_get_max_threads(), 1);
    EXPECT_EQ(teamOfFour(), 1);
  }
  EXPECT_EQ(omp_get_max_threads(), 8);
  EXPECT_EQ(omp_get_max_active_levels(), 1);
  EXPECT_EQ(teamOfFour(), 4);

  const SparseMatrix A = gridLaplacian(12, true, 0.0, 47);
  const Korrin::SparseCholesky cholesky(A);
  ASSERT_TRUE(cholesky.supernodal());
  const Eigen::VectorXd x = cholesky.solve(Eigen::VectorXd::Ones(A.rows()));
  EXPECT_LT((A * x - Eigen::VectorXd::Ones(A.rows())).norm(), 1e-9 * std::sqrt(double(A.rows())));
  EXPECT_EQ(omp_get_max_threads(), 8);
  EXPECT_EQ(omp_get_max_active_levels(), 1);
  EXPECT_EQ(teamOfFour(), 4);
  omp_set_num_threads(savedThreads);
  omp_set_max_active_levels(savedLevels);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool AddressSpaceLimitWorks = false;  // the sanitizers reserve terabytes of shadow memory
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool AddressSpaceLimitWorks = false;
#else
constexpr bool AddressSpaceLimitWorks = true;
#endif
#else
constexpr bool AddressSpaceLimitWorks = true;
#endif

// Limits the address space to what the process maps now plus `headroom` bytes.
void limitAddressSpace(size_t headroom) {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(90);
  std::fclose(statm);
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(91);
}

TEST(SparseCholeskyDeathTest, OutOfMemoryIsAFailureNeverASolution) {
  if (!AddressSpaceLimitWorks) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The factor of this matrix needs about 50 MB; its analysis a few.
  const SparseMatrix A = gridLaplacian(32, true, 0.0, 51);
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(A.rows());
  // Exit codes: 3 analysis out of memory, 4 factorisation out of memory, 5 solved (a wrong outcome).
  auto run = [&](size_t headroom) {
    limitAddressSpace(headroom);
    Korrin::SparseCholesky cholesky;
    cholesky.analyzePattern(A);
    if (cholesky.info() != Eigen::Success) std::_Exit(cholesky.outOfMemory() ? 3 : 6);
    cholesky.factorize(A);
    if (cholesky.info() != Eigen::Success)
      std::_Exit(cholesky.outOfMemory() && std::string(cholesky.failureText()) == "out of memory" ? 4 : 7);
    std::printf("%g\n", cholesky.solve(b).norm());
    std::_Exit(5);
  };
  EXPECT_EXIT(run(0), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(run(size_t(16) << 20), ::testing::ExitedWithCode(4), "");
  // With room to spare the same run solves.
  EXPECT_EXIT(run(size_t(4) << 30), ::testing::ExitedWithCode(5), "");
}

TEST(SparseCholeskyDeathTest, OutOfMemoryEndsWithTheFailureReport) {
  if (!AddressSpaceLimitWorks) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The multigrid solver factors its single level: room for its copy of A, not for the factor.
  const SparseMatrix A = gridLaplacian(32, true, 0.0, 53);
  using Solver = Korrin::MGSolver::DefaultSolver;
  auto run = [&] {
    limitAddressSpace(size_t(16) << 20);
    const Solver solver(A, {});
    std::printf("%g\n", solver.solve(Eigen::VectorXd::Ones(A.rows()), 1, 0, 0, false).norm());
    std::_Exit(5);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] .*MGSolver.*\n +.*Solver.*\n +Korrin::SparseCholesky failed to factorize matrix -- "
              "out of memory");
}

}  // namespace
