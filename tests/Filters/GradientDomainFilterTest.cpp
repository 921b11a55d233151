#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Korrin/GradientDomainFilter.h"

namespace {

using Korrin::Point;
using P3 = Point<double, 3>;

// A jittered n x n quad grid over the unit square with an unused vertex in front (input index 0), a
// noisy height field and a noisy signal.
struct Grid {
  std::vector<P3> positions;
  std::vector<std::vector<unsigned>> polygons;
  std::function<P3(unsigned)> position() const {
    return [this](unsigned i) { return positions[i]; };
  }
};

Grid grid(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Grid g;
  g.positions.push_back(P3(5, 5, 5));
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) g.positions.push_back(P3(double(i) / n, double(j) / n, 0.02 * u(rng)));
  auto id = [n](int i, int j) { return unsigned(1 + i + (n + 1) * j); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) g.polygons.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
  return g;
}

std::vector<P3> noisySignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<P3> s(n);
  for (auto& p : s) p = P3(u(rng), 2 + u(rng), 10 * u(rng));
  return s;
}

template <unsigned Degree, bool Multigrid>
std::vector<P3> filtered(const Grid& g, std::vector<P3> signal, const Korrin::GradientDomainFilterSettings& s,
                         bool normals = false) {
  Korrin::GradientDomainFilter<Degree, Multigrid>(g.polygons, g.position(), signal, normals, s);
  return signal;
}

// The whole filter (hierarchy, assembly, Galerkin products, Gauss-Seidel sweeps, direct solve) gives the
// same bits for one thread and for several.
TEST(GradientDomainFilter, IsBitIdenticalForAnyThreadCount) {
  SCOPED_TRACE("seed 3");
  const Grid g = grid(5, 3);
  const std::vector<P3> signal = noisySignal(g.positions.size(), 4);
  Korrin::GradientDomainFilterSettings s;
  s.gScale = 0.2;
  s.gWeight = 1e-3;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto mg1 = filtered<2, true>(g, signal, s);
  const auto direct1 = filtered<3, false>(g, signal, s);
  omp_set_num_threads(std::max(threads, 4));
  const auto mg4 = filtered<2, true>(g, signal, s);
  const auto direct4 = filtered<3, false>(g, signal, s);
  omp_set_num_threads(threads);
  for (size_t i = 0; i < signal.size(); ++i) {
    ASSERT_EQ(mg1[i], mg4[i]) << i;
    ASSERT_EQ(direct1[i], direct4[i]) << i;
  }
  // The unused vertex keeps its value; the others did change.
  EXPECT_EQ(mg1[0], signal[0]);
  EXPECT_EQ(direct1[0], signal[0]);
  EXPECT_NE(mg1[5], signal[5]);
}

// Degree 1 has the same coarse nodes on levels 0 and 1, so coarseDim 0 and 1 solve the same system; the
// multigrid instance with coarseDim 0 takes the direct solve.
TEST(GradientDomainFilter, DegreeOneLevelsZeroAndOneAgree) {
  const Grid g = grid(6, 8);
  const std::vector<P3> signal = noisySignal(g.positions.size(), 9);
  Korrin::GradientDomainFilterSettings s;
  s.gScale = 1.7;
  s.gWeight = 1e-2;
  s.coarseDim = 0;
  const auto direct0 = filtered<1, false>(g, signal, s);
  const auto mg0 = filtered<1, true>(g, signal, s);
  s.coarseDim = 1;
  const auto direct1 = filtered<1, false>(g, signal, s);
  for (size_t i = 0; i < signal.size(); ++i) {
    EXPECT_EQ(mg0[i], direct0[i]) << i;
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(direct1[i][c], direct0[i][c], 1e-12) << i;
  }
}

// Edge nodes start from the mean of their end vertices (or, for normals, the normalised sum); vertex
// nodes from the vertex's own value. A zero sum of normals stays zero instead of becoming NaN.
TEST(GradientDomainFilter, InitialValuesFollowTheNodeKeys) {
  using Key = Korrin::MultiIndex<2>;
  const std::map<Key, unsigned> nodes = {{Key(0u, 0u), 0}, {Key(1u, 0u), 1}, {Key(1u, 1u), 2}, {Key(2u, 1u), 3}};
  const std::vector<unsigned> inputVertex = {4, 2, 0};  // compact vertex -> input vertex
  std::vector<P3> signal(5);
  signal[4] = P3(2, 0, 0);
  signal[2] = P3(0, 4, 0);
  signal[0] = P3(0, -4, 0);
  const Eigen::MatrixXd mean = Korrin::_gradientDomain::InitialValues<2>(nodes, inputVertex, signal, false);
  EXPECT_EQ(mean.row(0), Eigen::RowVector3d(2, 0, 0));
  EXPECT_EQ(mean.row(1), Eigen::RowVector3d(1, 2, 0));
  EXPECT_EQ(mean.row(2), Eigen::RowVector3d(0, 4, 0));
  EXPECT_EQ(mean.row(3), Eigen::RowVector3d(0, 0, 0));
  const Eigen::MatrixXd normals = Korrin::_gradientDomain::InitialValues<2>(nodes, inputVertex, signal, true);
  EXPECT_EQ(normals.row(0), Eigen::RowVector3d(1, 0, 0));
  EXPECT_NEAR((normals.row(1) - Eigen::RowVector3d(2, 4, 0) / std::sqrt(20.)).norm(), 0, 1e-15);
  EXPECT_EQ(normals.row(3), Eigen::RowVector3d(0, 0, 0));
}

TEST(GradientDomainFilterDeathTest, FailedFactorisationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Eigen::SparseMatrix<double> A(2, 2);
  A.insert(0, 0) = 1;
  A.insert(1, 1) = 0;
  const Eigen::MatrixXd b = Eigen::MatrixXd::Ones(2, 3);
  EXPECT_EXIT(Korrin::_gradientDomain::DirectSolve(A, b), ::testing::ExitedWithCode(1),
              "\\[ERROR\\](.|\n)*Korrin::SparseCholesky failed to factorize matrix -- numerical issue");
}

TEST(GradientDomainFilterDeathTest, RejectsLevelsWithPolygonCentres) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Grid g = grid(2, 1);
  Korrin::GradientDomainFilterSettings s;
  s.coarseDim = 2;
  EXPECT_EXIT((filtered<2, false>(g, noisySignal(g.positions.size(), 2), s)), ::testing::ExitedWithCode(1),
              "Coarse dimension must be 0 or 1");
}

}  // namespace
