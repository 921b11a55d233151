/*
 * Checks the vector that AssembleGeodesicConstraint builds from node values on small planar
 * meshes: it depends on the direction of the values' gradient and not on its length. Meshes come
 * from MakeMesh, directly or through JitteredGrid, and Constraint then builds the node incidence
 * and runs the assembly with the chosen degree and sample count. Expected results come from a
 * triangle worked by hand or from a second run with changed input, sample rule or thread count.
 * Where the results must agree bit for bit, the difference is compared with exactly zero.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Fixtures/RandomVector.h"
#include "Vorlesk/GeodesicConstraint.h"

namespace {

using Korrin::Point;

// A planar triangle mesh as a fine simplex mesh: metrics from the positions, element nodes filled.
template <unsigned Degree>
Korrin::SimplexMesh<2, Degree> MakeMesh(const std::vector<Point<double, 2>>& positions,
                                        const std::vector<Korrin::SimplexIndex<2>>& triangles) {
  Korrin::SimplexMesh<2, Degree> mesh;
  // The metric holds the dot products of the two edges leaving corner 0. Edges (1, 0) and (0, 1)
  // give the identity, and a repeated corner gives a matrix with determinant zero.
  mesh._init(triangles, [&](unsigned t) {
    Korrin::SquareMatrix<double, 2> g;
    const Point<double, 2> e[2] = {positions[triangles[t][1]] - positions[triangles[t][0]],
                                   positions[triangles[t][2]] - positions[triangles[t][0]]};
    for (unsigned a = 0; a < 2; ++a)
      for (unsigned c = 0; c < 2; ++c) g(a, c) = Point<double, 2>::Dot(e[a], e[c]);
    return g;
  });
  mesh._setElementNodes();
  return mesh;
}

// A jittered n x n grid of the unit square, two triangles per cell.
template <unsigned Degree>
Korrin::SimplexMesh<2, Degree> JitteredGrid(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  // Points move by at most a fifth of a cell along each axis, too little to turn a triangle over.
  std::uniform_real_distribution<double> jitter(-0.2 / n, 0.2 / n);
  std::vector<Point<double, 2>> p;
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      // Border points stay in place, so the grid still fills the unit square exactly.
      const bool inside = i > 0 && j > 0 && i < n && j < n;
      p.push_back(
          Point<double, 2>(double(i) / n + (inside ? jitter(rng) : 0), double(j) / n + (inside ? jitter(rng) : 0)));
    }
  std::vector<Korrin::SimplexIndex<2>> t;
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      // Lower left corner of the cell, in rows of n + 1 points. For n = 6, i = 1, j = 2 it is 15,
      // and the triangles are (15, 16, 23) and (15, 23, 22), which share the diagonal and turn the
      // same way.
      const unsigned v = j * (n + 1) + i;
      Korrin::SimplexIndex<2> a, b;
      a[0] = v, a[1] = v + 1, a[2] = v + n + 2;
      b[0] = v, b[1] = v + n + 2, b[2] = v + n + 1;
      t.push_back(a);
      t.push_back(b);
    }
  return MakeMesh<Degree>(p, t);
}

template <unsigned Degree, unsigned Samples>
Eigen::VectorXd Constraint(const Korrin::SimplexMesh<2, Degree>& mesh, const Eigen::VectorXd& u) {
  Korrin::NodeIncidence incidence;
  incidence.build<Degree>(mesh);
  std::vector<double> scratch;
  Eigen::VectorXd b;
  Korrin::AssembleGeodesicConstraint<Degree, Samples>(mesh, incidence, u, scratch, b);
  return b;
}

TEST(GeodesicConstraint, WorkedExampleOnTheUnitTriangle) {
  Korrin::SimplexIndex<2> t;
  t[0] = 0, t[1] = 1, t[2] = 2;
  const auto unit = MakeMesh<1>({Point<double, 2>(0., 0.), Point<double, 2>(1., 0.), Point<double, 2>(0., 1.)}, {t});
  Eigen::VectorXd u(3);
  u << 0, 1, 0;
  const Eigen::VectorXd b = Constraint<1, 1>(unit, u);
  ASSERT_EQ(b.size(), 3);
  // The values equal x, so their direction is (1, 0), and the area is 1/2. A node gets minus the
  // area times the dot product of that direction with its basis gradient: (-1, -1) gives 0.5, (1,
  // 0) gives -0.5 and (0, 1) gives 0.
  EXPECT_NEAR(b[0], 0.5, 1e-15);
  EXPECT_NEAR(b[1], -0.5, 1e-15);
  EXPECT_NEAR(b[2], 0., 1e-15);
  // Constant heat has no direction: nothing at all.
  EXPECT_EQ((Constraint<1, 12>(unit, Eigen::VectorXd::Constant(3, 0.7))).norm(), 0.);
}

template <class T>
class GeodesicConstraintTest : public ::testing::Test {};
// Typed tests are listed by type, so the degree is wrapped in one.
template <unsigned D>
struct DegreeTag {
  static constexpr unsigned Degree = D;
};
using Degrees = ::testing::Types<DegreeTag<1>, DegreeTag<2>, DegreeTag<3>>;
TYPED_TEST_SUITE(GeodesicConstraintTest, Degrees);

TYPED_TEST(GeodesicConstraintTest, SumsToZeroIgnoresPositiveScalingAndFlipsWithTheSign) {
  constexpr unsigned D = TypeParam::Degree;
  const auto mesh = JitteredGrid<D>(6, 11);
  const Eigen::VectorXd u = Fixtures::RandomVector(mesh.nodeNum(), 5, 0, 1);
  const Eigen::VectorXd b = Constraint<D, 12>(mesh, u);
  // A vector near zero would meet the comparisons below without proving anything.
  ASSERT_GT(b.norm(), 0.1);
  // The basis functions add up to one, so their gradients cancel in the sum. The tolerance grows
  // with the size of the terms that cancel.
  EXPECT_NEAR(b.sum(), 0., 1e-13 * b.cwiseAbs().sum());
  const Eigen::VectorXd scaled = Constraint<D, 12>(mesh, u * 4.);
  EXPECT_EQ((scaled - b).norm(), 0.);  // a power of two: bit for bit
  // The extra parentheses keep the comma of the template arguments from splitting the macro's
  // arguments.
  EXPECT_LT((Constraint<D, 12>(mesh, u * 3.7) - b).norm(), 1e-13 * b.norm());
  EXPECT_LT((Constraint<D, 12>(mesh, -u) + b).norm(), 1e-14 * b.norm());
  // Heat far from the source on a fine mesh: its squared gradient would underflow, the direction does not.
  EXPECT_LT((Constraint<D, 12>(mesh, u * 1e-200) - b).norm(), 1e-13 * b.norm());
}

TYPED_TEST(GeodesicConstraintTest, DoesNotDependOnTheThreadCount) {
  constexpr unsigned D = TypeParam::Degree;
  const auto mesh = JitteredGrid<D>(9, 3);
  const Eigen::VectorXd u = Fixtures::RandomVector(mesh.nodeNum(), 8, 0, 1);
  // The setting is global to the process, so it is put back before the check for the sake of later
  // tests.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Eigen::VectorXd one = Constraint<D, 7>(mesh, u);
  omp_set_num_threads(5);
  const Eigen::VectorXd five = Constraint<D, 7>(mesh, u);
  omp_set_num_threads(saved);
  // Exact equality requires the contributions to a node to be added in the same order whatever the
  // number of threads.
  EXPECT_EQ((one - five).norm(), 0.);
}

TEST(GeodesicConstraint, DegreeOneGivesTheSameResultForEveryRule) {
  const auto mesh = JitteredGrid<1>(5, 2);
  const Eigen::VectorXd u = Fixtures::RandomVector(mesh.nodeNum(), 1, 0, 1);
  // With degree one the gradient is constant on a triangle, so sample positions do not matter and
  // only the sum of the weights does. Rules therefore differ by rounding alone.
  const Eigen::VectorXd b = Constraint<1, 1>(mesh, u);
  const double tolerance = 1e-13 * b.norm();
  EXPECT_LT((Constraint<1, 3>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 4>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 6>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 7>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 12>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 13>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 24>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 27>(mesh, u) - b).norm(), tolerance);
  EXPECT_LT((Constraint<1, 32>(mesh, u) - b).norm(), tolerance);
}

TEST(GeodesicConstraint, NotANumberAndDegenerateTrianglesContributeNothing) {
  const auto mesh = JitteredGrid<2>(4, 9);
  const Eigen::VectorXd nan =
      Eigen::VectorXd::Constant(static_cast<Eigen::Index>(mesh.nodeNum()), std::numeric_limits<double>::quiet_NaN());
  const Eigen::VectorXd b = Constraint<2, 12>(mesh, nan);
  // A single NaN in the result would make the norm NaN, which equals nothing, so this also rules
  // out a leak into one entry.
  EXPECT_EQ(b.norm(), 0.);

  // A triangle with a repeated position (zero area) next to a good one: only the good one counts.
  Korrin::SimplexIndex<2> good, flat;
  good[0] = 0, good[1] = 1, good[2] = 2;
  // Points 1 and 3 coincide, so the first edge of this triangle is zero.
  flat[0] = 1, flat[1] = 3, flat[2] = 2;
  const std::vector<Point<double, 2>> p = {Point<double, 2>(0., 0.), Point<double, 2>(1., 0.), Point<double, 2>(0., 1.),
                                           Point<double, 2>(1., 0.)};
  const auto both = MakeMesh<1>(p, {good, flat});
  const auto alone = MakeMesh<1>(p, {good});
  Eigen::VectorXd u(4);
  u << 0, 1, 0, 0.5;
  const Eigen::VectorXd withFlat = Constraint<1, 3>(both, u);
  const Eigen::VectorXd withoutFlat = Constraint<1, 3>(alone, u.head(3));
  for (Eigen::Index i = 0; i < withFlat.size(); ++i) EXPECT_TRUE(std::isfinite(withFlat[i]));
  // The good triangle's entries must be exactly what they are without the flat one beside it.
  EXPECT_EQ((withFlat.head(3) - withoutFlat).norm(), 0.);
  // Node 3 belongs to the flat triangle alone, so nothing may reach it although its value is 0.5.
  EXPECT_EQ(withFlat[3], 0.);
}

}  // namespace
