/*
 * Checks triangle quadrature rules by comparing their weighted sums with the exact integrals of
 * monomials. The typed tests run once for each rule in the type list, taking the points, weights
 * and claimed degree from the rule itself. A last test fixes one known integral by number and
 * checks that unsupported point counts are rejected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Vorlesk/TriangleQuadrature.h"

namespace {

double Factorial(unsigned n) { return n <= 1 ? 1. : n * Factorial(n - 1); }

// Rule sum of x^a y^b minus its exact value 2 a! b! / (a + b + 2)! (the weights sum to 1, the area 1/2).
template <class Rule>
double MonomialError(unsigned a, unsigned b) {
  // The factor 2 normalises by the triangle's area of 1/2: the constant 1 gives 2 / 2! = 1, and x
  // gives 2 / 3! = 1/3.
  double sum = 0;
  for (unsigned s = 0; s < Rule::Samples; ++s)
    sum += Rule::weights[s] * std::pow(Rule::points[s][0], a) * std::pow(Rule::points[s][1], b);
  return sum - 2 * Factorial(a) * Factorial(b) / Factorial(a + b + 2);
}

template <class Rule>
class TriangleQuadratureRuleTest : public ::testing::Test {};

using Rules = ::testing::Types<Korrin::TriangleQuadratureRule<1>, Korrin::TriangleQuadratureRule<3>,
                               Korrin::TriangleQuadratureRule<4>, Korrin::TriangleQuadratureRule<6>,
                               Korrin::TriangleQuadratureRule<7>, Korrin::TriangleQuadratureRule<12>,
                               Korrin::TriangleQuadratureRule<13>, Korrin::TriangleQuadratureRule<24>,
                               Korrin::TriangleQuadratureRule<27>, Korrin::TriangleQuadratureRule<32>>;
TYPED_TEST_SUITE(TriangleQuadratureRuleTest, Rules);

// The slack on the diagonal edge and on the weight sum allows for rounding in the tabulated
// decimals.
TYPED_TEST(TriangleQuadratureRuleTest, WeightsSumToOneAndPointsLieInTheTriangle) {
  double sum = 0;
  for (unsigned s = 0; s < TypeParam::Samples; ++s) {
    sum += TypeParam::weights[s];
    EXPECT_GE(TypeParam::points[s][0], 0.);
    EXPECT_GE(TypeParam::points[s][1], 0.);
    EXPECT_LE(TypeParam::points[s][0] + TypeParam::points[s][1], 1. + 1e-15);
  }
  EXPECT_NEAR(sum, 1., 4e-15);
  EXPECT_TRUE(Korrin::IsTriangleQuadratureSize(TypeParam::Samples));
}

TYPED_TEST(TriangleQuadratureRuleTest, IntegratesEveryMonomialUpToItsDegreeAndNotAllOfTheNext) {
  for (unsigned total = 0; total <= TypeParam::ExactDegree; ++total)
    for (unsigned a = 0; a <= total; ++a) EXPECT_NEAR(MonomialError<TypeParam>(a, total - a), 0., 1e-14) << a;
  // Some monomials of the next degree may still come out exact, by symmetry for instance, so only
  // the largest error has to be clearly nonzero. This catches a rule whose ExactDegree is stated
  // too low.
  double worst = 0;
  const unsigned next = TypeParam::ExactDegree + 1;
  for (unsigned a = 0; a <= next; ++a) worst = std::max(worst, std::fabs(MonomialError<TypeParam>(a, next - a)));
  EXPECT_GT(worst, 1e-12);
}

TEST(TriangleQuadratureRule, ThirteenPointsIntegrateXToTheSeventh) {
  using Rule = Korrin::TriangleQuadratureRule<13>;
  double sum = 0;
  for (unsigned s = 0; s < Rule::Samples; ++s) sum += Rule::weights[s] * std::pow(Rule::points[s][0], 7);
  // From the formula above, 2 * 7! / 9! = 2 / 72 = 1/36.
  EXPECT_NEAR(sum, 1. / 36, 1e-14);
  for (long n : {0L, 2L, 5L, 8L, 33L, -1L}) EXPECT_FALSE(Korrin::IsTriangleQuadratureSize(n)) << n;
}

}  // namespace
