// Products, sums, derivatives, composition and metric derivatives of polynomials.
#include <gtest/gtest.h>

#include "Core/PolynomialTestHelpers.h"
#include "Korrin/Polynomial.h"

namespace {

using namespace PolynomialTesting;

// Typed fixture: each test below is compiled once per Case in ProductCases, with the dimension and
// degree as compile-time constants.
template <class T>
class PolynomialProductTest : public ::testing::Test {};
using ProductCases =
    ::testing::Types<Case<1, 1>, Case<1, 3>, Case<2, 1>, Case<2, 2>, Case<2, 3>, Case<3, 1>, Case<3, 2>, Case<3, 3>>;
TYPED_TEST_SUITE(PolynomialProductTest, ProductCases);

TYPED_TEST(PolynomialProductTest, ComposingWithTheCoordinateFunctionsChangesNothing) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(9);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  // coordinates[c] becomes the polynomial x_c: its single coefficient for e[c] = 1 is set, and the
  // rest rely on a new polynomial being zero. Substituting x_c for variable c must give p back.
  Poly<Dim, 1> coordinates[Dim];
  for (unsigned c = 0; c < Dim; ++c) {
    unsigned e[Dim] = {};
    e[c] = 1;
    coordinates[c]._coefficient(e, 1) = 1.0;
  }
  const Poly<Dim, Degree> q = p.compose(coordinates, Degree);
  // Exact equality is fair here because the composition multiplies only by 0 and 1, which does not
  // round.
  for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) EXPECT_EQ(coefficient(q, i), coefficient(p, i));
}

TYPED_TEST(PolynomialProductTest, ProductEvaluatesToTheProductOfValues) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(17);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng), q = randomPolynomial<Dim, Degree>(rng);
  const Poly<Dim, 2 * Degree> pq = p * q;
  for (int k = 0; k < 10; ++k) {
    const Point<double, Dim> x = randomPoint<Dim>(rng);
    // The product is evaluated by its own operator and again from its stored coefficients, so an
    // evaluation error cannot hide a wrong coefficient.
    EXPECT_NEAR(pq(x), p(x) * q(x), 1e-12);
    EXPECT_NEAR(monomialSum(pq, x), p(x) * q(x), 1e-12);
  }
}

TYPED_TEST(PolynomialProductTest, ProductKeepsSlotsAboveItsDegreeZero) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(19);
  const Poly<Dim, 2 * Degree> pq = randomPolynomial<Dim, Degree>(rng) * randomPolynomial<Dim, Degree>(rng);
  // Lift to a degree that addresses every slot of the dense array, so slots beyond degree 2 Degree show.
  const Poly<Dim, 2 * Degree * Dim> lifted(pq);
  // For Case<2, 1> the product has degree 2, while single exponents up to 2 allow slots such as
  // (2, 2) with total 4. The lifted degree 2 * 1 * 2 = 4 makes those slots readable, and each one
  // with a total above 2 must hold exactly 0.
  for (unsigned i = 0; i < Poly<Dim, 2 * Degree * Dim>::CoefficientCount; ++i) {
    const std::array<unsigned, Dim> e = exponents<Dim, 2 * Degree * Dim>(i);
    unsigned total = 0;
    for (unsigned d = 0; d < Dim; ++d) total += e[d];
    if (total > 2 * Degree) {
      EXPECT_EQ(coefficient(lifted, i), 0.0);
    }
  }
}

TYPED_TEST(PolynomialProductTest, SumsDifferencesAndScalingActOnValues) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(23);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng), q = randomPolynomial<Dim, Degree>(rng);
  const Point<double, Dim> x = randomPoint<Dim>(rng);
  EXPECT_NEAR((p + q)(x), p(x) + q(x), 1e-13);
  EXPECT_NEAR((p - q)(x), p(x) - q(x), 1e-13);
  EXPECT_NEAR((-p)(x), -p(x), 1e-13);
  EXPECT_NEAR((p * 2.5)(x), 2.5 * p(x), 1e-13);
  EXPECT_NEAR((2.5 * p)(x), 2.5 * p(x), 1e-13);
  // Conversion up and back keeps the polynomial.
  const Poly<Dim, Degree> back{Poly<Dim, Degree + 2>(p)};
  // Raising the degree and lowering it again only copies coefficients, so no tolerance is needed.
  for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) EXPECT_EQ(coefficient(back, i), coefficient(p, i));
}

TYPED_TEST(PolynomialProductTest, AffineRestrictionEvaluatesOnTheImagePoints) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(29);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  Point<double, Dim> map[Dim];  // Dim - 1 edge vectors, then the origin
  for (unsigned k = 0; k < Dim; ++k) map[k] = randomPoint<Dim>(rng);
  // Restricting to an affine image removes one variable: q takes the Dim - 1 parameters along the
  // edge vectors.
  const Poly<Dim - 1, Degree> q = p.composeAffine(map);
  for (int k = 0; k < 5; ++k) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double parameters[Dim] = {};
    // Builds the image point as the origin plus each edge vector times its parameter, which is
    // where p must agree with q. For Dim 1 the inner loop does not run, and q is just p at the
    // origin.
    Point<double, Dim> image = map[Dim - 1];
    for (unsigned m = 0; m + 1 < Dim; ++m) {
      parameters[m] = u(rng);
      image += map[m] * parameters[m];
    }
    EXPECT_NEAR(q._evaluate(parameters, Degree), p(image), 1e-12);
  }
}

TEST(PolynomialAffineRestriction, CoordinatePlaneDropsTheLastVariable) {
  std::mt19937 rng(31);
  const Poly<3, 2> p = randomPolynomial<3, 2>(rng);
  // Two unit edge vectors and a zero origin give q(s, t) = p(s, t, 0). Terms containing the third
  // variable vanish and the others keep their coefficients unchanged.
  const Point<double, 3> map[3] = {Point<double, 3>(1, 0, 0), Point<double, 3>(0, 1, 0), Point<double, 3>(0, 0, 0)};
  const Poly<2, 2> q = p.composeAffine(map);
  for (unsigned i = 0; i < Poly<3, 2>::CoefficientCount; ++i) {
    const std::array<unsigned, 3> e = exponents<3, 2>(i);
    if (e[2] == 0) {
      const unsigned e2[2] = {e[0], e[1]};
      EXPECT_EQ(q._coefficient(e2, 2), coefficient(p, i));
    }
  }
}

TEST(PolynomialAffineRestriction, OneVariableRestrictsToTheValueAtTheOrigin) {
  double c[4] = {1, -2, 0.5, 3};
  Poly<1, 3> p;
  p._SetCoefficients(c, 3);
  // The map holds Dim points, so in one variable it is the origin alone and its address will do.
  // At 0.5 the terms are 1, -2 * 0.5 = -1, 0.5 * 0.25 = 0.125 and 3 * 0.125 = 0.375, together 0.5.
  const Point<double, 1> origin(0.5);
  EXPECT_DOUBLE_EQ(static_cast<double>(p.composeAffine(&origin)), 1 - 1 + 0.125 + 0.375);
}

TEST(PolynomialDerivative, CubeInOneVariable) {
  Poly<1, 3> p;
  const unsigned e[1] = {3};
  p._coefficient(e, 3) = 1;
  // The derivative's type is one degree lower. In one variable the index equals the exponent, so
  // 3x^2 appears as a 3 in slot 2.
  const Poly<1, 2> dp = p.d(0);
  EXPECT_EQ(coefficient(dp, 0), 0.0);
  EXPECT_EQ(coefficient(dp, 1), 0.0);
  EXPECT_EQ(coefficient(dp, 2), 3.0);
}

// ----- Metric derivatives -----

template <class T>
class PolynomialMetricTest : public ::testing::Test {};
using MetricCases = ::testing::Types<Case<1, 3>, Case<2, 2>, Case<2, 3>, Case<3, 1>, Case<3, 3>>;
TYPED_TEST_SUITE(PolynomialMetricTest, MetricCases);

// Raising an index multiplies by the inverse metric: once for the gradient, on both sides for the
// Hessian. The reference does this at sample points with Eigen, using first derivatives taken from
// the monomials and second ones from d(a).d(b).
TYPED_TEST(PolynomialMetricTest, MetricGradientAndHessianRaiseIndicesWithTheInverseMetric) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(37);
  const Poly<Dim, Degree> p = randomPolynomial<Dim, Degree>(rng);
  const SquareMatrix<double, Dim> g = randomMetric<Dim>(rng);
  const Eigen::MatrixXd gInverse = toEigen(g).inverse();
  const auto gradient = Poly<Dim, Degree>::metricGradient(p, g);
  const auto hessian = Poly<Dim, Degree>::metricHessian(p, g);
  for (int k = 0; k < 5; ++k) {
    const Point<double, Dim> x = randomPoint<Dim>(rng);
    Eigen::VectorXd v(Dim);
    Eigen::MatrixXd h(Dim, Dim);
    for (unsigned a = 0; a < Dim; ++a) {
      v(a) = monomialDerivative(p, a, x);
      for (unsigned b = 0; b < Dim; ++b) h(a, b) = p.d(a).d(b)(x);
    }
    const Eigen::VectorXd raised = gInverse * v;
    const Eigen::MatrixXd raised2 = gInverse * h * gInverse;
    // Rounding grows with the inverse metric, which enters the Hessian twice. randomMetric keeps
    // eigenvalues at 0.1 or more, so those of the inverse reach at most about 10 and their square
    // about 100; the leading 1 keeps the tolerance from vanishing.
    const double scale = 1 + gInverse.norm() * gInverse.norm() * (1 + h.norm() + v.norm());
    for (unsigned a = 0; a < Dim; ++a) {
      EXPECT_NEAR(gradient[a](x), raised(a), 1e-11 * scale);
      for (unsigned b = 0; b < Dim; ++b) EXPECT_NEAR(hessian(a, b)(x), raised2(a, b), 1e-11 * scale);
    }
  }
}

TEST(PolynomialMetric, LinearPolynomialsHaveAZeroMetricHessian) {
  std::mt19937 rng(41);
  const Poly<3, 1> p = randomPolynomial<3, 1>(rng);
  // Second derivatives of a linear polynomial are zero, and combining zeros with any finite
  // inverse metric stays exactly zero.
  const auto hessian = Poly<3, 1>::metricHessian(p, randomMetric<3>(rng));
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned b = 0; b < 3; ++b) EXPECT_EQ(coefficient(hessian(a, b), 0), 0.0);
}

}  // namespace
