/*
 * Checks how polynomial coefficients are numbered, then evaluation, derivatives and integrals over
 * the unit simplex, plain and under a metric. Fixed cases compare with values worked out by hand.
 * The random typed tests build seeded polynomials and compare with references computed from single
 * monomials. Those references find coefficients through _SetDegrees and _coefficient, so when an
 * indexing test fails, later failures may only follow from it.
 */
#include <gtest/gtest.h>

#include "Core/PolynomialTestHelpers.h"
#include "Korrin/Polynomial.h"

namespace {

using namespace PolynomialTesting;

// ----- Coefficient numbering -----

TEST(PolynomialIndexing, SetDegreesListsExponentsFirstExponentSlowest) {
  // The last exponent runs fastest and the remaining degree limits it. With first exponent 0 there
  // are three entries in degree 2, so (1, 0) has index 3; in degree 3 there are four, so it moves
  // to index 4. An index therefore has a meaning only together with its degree.
  const std::vector<std::array<unsigned, 2>> dim2Degree2 = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}};
  ASSERT_EQ((Poly<2, 2>::CoefficientCount), dim2Degree2.size());
  for (unsigned i = 0; i < dim2Degree2.size(); ++i) EXPECT_EQ((exponents<2, 2>(i)), dim2Degree2[i]) << i;

  const std::vector<std::array<unsigned, 2>> dim2Degree3 = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0},
                                                            {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}};
  ASSERT_EQ((Poly<2, 3>::CoefficientCount), dim2Degree3.size());
  for (unsigned i = 0; i < dim2Degree3.size(); ++i) EXPECT_EQ((exponents<2, 3>(i)), dim2Degree3[i]) << i;

  const std::vector<std::array<unsigned, 3>> dim3Degree1 = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  ASSERT_EQ((Poly<3, 1>::CoefficientCount), dim3Degree1.size());
  for (unsigned i = 0; i < dim3Degree1.size(); ++i) EXPECT_EQ((exponents<3, 1>(i)), dim3Degree1[i]) << i;
}

TEST(PolynomialIndexing, CoefficientCountsAreBinomials) {
  // The count is the binomial of Dim + Degree over Dim: 4 over 1 is 4, 8 over 2 is 28, 6 over 3 is
  // 20 and 9 over 3 is 84.
  EXPECT_EQ((Poly<1, 3>::CoefficientCount), 4u);
  EXPECT_EQ((Poly<2, 6>::CoefficientCount), 28u);
  EXPECT_EQ((Poly<3, 3>::CoefficientCount), 20u);
  EXPECT_EQ((Poly<3, 6>::CoefficientCount), 84u);
}

TEST(PolynomialIndexing, EveryIndexMapsToADistinctExponentWithinTheDegree) {
  std::vector<std::array<unsigned, 3>> seen;
  for (unsigned i = 0; i < Poly<3, 4>::CoefficientCount; ++i) {
    const std::array<unsigned, 3> e = exponents<3, 4>(i);
    EXPECT_LE(e[0] + e[1] + e[2], 4u);
    // Three variables of degree 4 allow 7 over 3 = 35 exponent triples. Given that many indices,
    // distinct triples within the degree mean that none is left out.
    for (const auto& s : seen) EXPECT_NE(s, e);
    seen.push_back(e);
  }
}

TEST(PolynomialIndexing, SetCoefficientsFillsSlotsInIndexOrder) {
  std::vector<double> c(Poly<3, 2>::CoefficientCount);
  // The values are distinct and nonzero, so a swapped slot or one left unset shows up.
  for (unsigned i = 0; i < c.size(); ++i) c[i] = 1.0 + i;
  Poly<3, 2> p;
  // The return value is how many numbers were taken from the array, here all of them.
  EXPECT_EQ(p._SetCoefficients(c.data(), 2), c.size());
  for (unsigned i = 0; i < c.size(); ++i) EXPECT_EQ(coefficient(p, i), c[i]);
}

TEST(PolynomialIndexingDeathTest, IndexBeyondTheCoefficientsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned e[2];
  // Degree 2 in two variables has indices 0 to 5, so 6 is the first one out of range.
  EXPECT_EXIT((Poly<2, 2>::_SetDegrees(6, e)), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] .*Polynomial.*\n.*_SetDegrees.*\n        coefficient index too big");
}

TEST(PolynomialIndexingDeathTest, ExponentBeyondTheDegreeLeftIsFatalAtTheInnerLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // (1, 1) in two variables of degree 1: the first level passes, the second has bound 0 left for 1.
  Poly<2, 1> p;
  const unsigned e[2] = {1, 1};
  EXPECT_EXIT(p._coefficient(e, 1) = 1.0, ::testing::ExitedWithCode(1),
              "\n        Polynomial::Polynomial<1, 1, double>::_coefficient\n        degree out of bounds: 1 > 0\n");
}

// ----- Integration -----

TEST(PolynomialIntegral, KnownUnitSimplexIntegrals) {
  // The integral of 1 is the simplex volume, 1 / Dim!.
  EXPECT_DOUBLE_EQ((Poly<1, 0>(1.0).integrateUnitSimplex()), 1.0);
  EXPECT_DOUBLE_EQ((Poly<2, 0>(1.0).integrateUnitSimplex()), 0.5);
  EXPECT_DOUBLE_EQ((Poly<3, 0>(1.0).integrateUnitSimplex()), 1.0 / 6);

  Poly<3, 1> x0;
  const unsigned e3[3] = {1, 0, 0};
  x0._coefficient(e3, 1) = 1;
  // By the closed form, x0 in three variables gives 1! / (1 + 3)! = 1/24. The product x0 x1 in two
  // variables gives 1! 1! / (2 + 2)!, which is also 1/24.
  EXPECT_DOUBLE_EQ(x0.integrateUnitSimplex(), 1.0 / 24);

  Poly<2, 2> x0x1;
  const unsigned e2[2] = {1, 1};
  x0x1._coefficient(e2, 2) = 1;
  EXPECT_DOUBLE_EQ(x0x1.integrateUnitSimplex(), 1.0 / 24);
}

template <class T>
class PolynomialRandomTest : public ::testing::Test {};
// Up to the highest degrees that integration reaches internally (27 in one variable, 13 in two).
using RandomCases = ::testing::Types<Case<1, 1>, Case<1, 6>, Case<1, 27>, Case<2, 2>, Case<2, 6>, Case<2, 13>,
                                     Case<3, 1>, Case<3, 3>, Case<3, 6>>;
TYPED_TEST_SUITE(PolynomialRandomTest, RandomCases);

TYPED_TEST(PolynomialRandomTest, UnitSimplexIntegralMatchesTheClosedForm) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  // Several fixed seeds vary the coefficients while keeping failures repeatable; the trace names
  // the seed that failed.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
    // The recursion expands powers of 1 - x1 - ... with alternating signs; its rounding is bounded by the
    // coefficients' size times the simplex volume.
    double size = 0;
    for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) size += std::fabs(coefficient(p, i));
    // factorial(Dim) turns the summed coefficient sizes into a bound on the integral, since no
    // monomial exceeds 1 on the unit simplex.
    EXPECT_NEAR(p.integrateUnitSimplex(), static_cast<double>(closedFormIntegral(p)), 1e-13 * size / factorial(Dim));
  }
}

TYPED_TEST(PolynomialRandomTest, IntegralUnderAMetricScalesBySquareRootOfDeterminant) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(11);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  // The identity has determinant 1, so the scale factor is exactly 1 and the results must be
  // equal. For 4 times the identity the determinant is 4^Dim and its root 2^Dim, for example 8 in
  // three dimensions.
  EXPECT_EQ(p.integral(SquareMatrix<double, Dim>::Identity()), p.integrateUnitSimplex());
  SquareMatrix<double, Dim> g = SquareMatrix<double, Dim>::Identity() * 4.0;
  EXPECT_DOUBLE_EQ(p.integral(g), std::pow(2.0, Dim) * p.integrateUnitSimplex());
  g = randomMetric<Dim>(rng);
  // The tolerance is relative to the integral; the tiny added term keeps it positive if the
  // integral is zero.
  EXPECT_NEAR(p.integral(g), std::sqrt(toEigen(g).determinant()) * p.integrateUnitSimplex(),
              1e-12 * std::fabs(p.integral(g)) + 1e-300);
}

TYPED_TEST(PolynomialRandomTest, EvaluationMatchesTheMonomialSum) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(3);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  for (int k = 0; k < 10; ++k) {
    const Point<double, Dim> x = randomPoint<Dim>(rng);
    EXPECT_NEAR(p(x), monomialSum(p, x), 1e-12);
  }
}

TYPED_TEST(PolynomialRandomTest, DerivativesMatchTheMonomialDerivatives) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(5);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  for (int k = 0; k < 10; ++k) {
    const Point<double, Dim> x = randomPoint<Dim>(rng);
    // Differentiating multiplies coefficients by exponents of up to Degree, so the tolerance grows
    // with Degree.
    for (unsigned a = 0; a < Dim; ++a) EXPECT_NEAR(p.d(a)(x), monomialDerivative(p, a, x), 1e-11 * Degree) << a;
  }
  // Along an axis the polynomial does not have, the derivative is zero.
  const auto zero = p.d(Dim);
  // The count comes from the derivative's own type, so the loop covers its slots without assuming
  // their number.
  for (unsigned i = 0; i < std::decay_t<decltype(zero)>::CoefficientCount; ++i) EXPECT_EQ(coefficient(zero, i), 0.0);
}

}  // namespace
