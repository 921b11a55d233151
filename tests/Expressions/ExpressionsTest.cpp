/*
 * Checks expression trees built from coordinates with overloaded operators, and their symbolic
 * derivatives from d(). A tree is called with a point to get its value; d() of a scalar tree gives
 * a tree with vector values, and d() of that one a tree with matrix values. The tests fix node
 * types and stored constants that the operators produce, then compare gradients and Hessians with
 * hand-derived formulas and difference quotients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>

#include "Korrin/Expressions.h"
#include "Korrin/Geometry.h"

using namespace Expressions;

namespace {
// The function that maps p to p[i], as the scalar product with the unit vector e; the other
// entries are taken to be zero from construction.
template <unsigned Dim>
Linear<Dim> coordinate(unsigned i) {
  Vector<Dim> e;
  e[i] = 1;
  return Linear<Dim>(e);
}

template <unsigned Dim>
Vector<Dim> randomPoint(std::mt19937& rng) {
  // The range reaches past the unit cube on both sides, so that powers of differences also see
  // negative operands.
  std::uniform_real_distribution<double> u(-0.3, 1.2);
  Vector<Dim> p;
  for (unsigned i = 0; i < Dim; i++) p[i] = u(rng);
  return p;
}

// A mixed expression that uses every node kind: products, powers with negative operands, exponentials,
// scales, sums and constants.
template <unsigned Dim>
auto mixedExpression() {
  // In two dimensions z is the same coordinate as y.
  const auto x = coordinate<Dim>(0), y = coordinate<Dim>(1), z = coordinate<Dim>(Dim - 1);
  return 0.3 * Exp(-0.5 * (Pow(3. * x - 1., 2.) + Pow(2. * y + 0.5, 2.))) - Pow(x + 2.5, 3.) + 2. * Pow(z - 0.25, 2.) +
         0.7 * y - 4.;
}
}  // namespace

TEST(Expressions, LinearOfShiftedScaleDifferentiatesToScaledConstantPlusZeroVector) {
  const auto x = coordinate<3>(0);
  const auto g = d(9. * x - 2.);
  // The type itself is the check: the derivative of -2 remains as a constant node holding the zero
  // vector instead of being simplified away.
  static_assert(std::is_same<decltype(g), const Sum<Scale<Constant<3, Vector<3>>>, Constant<3, Vector<3>>>>::value,
                "d(9x - 2) keeps its zero vector");
  const Vector<3> p{{0.3, -1., 5.}};
  const Vector<3> v = g(p);
  EXPECT_EQ(v[0], 9.);
  EXPECT_EQ(v[1], 0.);
  EXPECT_EQ(v[2], 0.);
  // Written with the tree's own operations, 9 * 0.3 and then + -2, so that the results agree to
  // the last bit.
  EXPECT_EQ((9. * x - 2.)(p), 9. * 0.3 + -2.);
}

TEST(Expressions, NegationFoldsIntoAScaleAndWrapsOtherNodes) {
  const auto x = coordinate<2>(0), y = coordinate<2>(1);
  const auto n = -(2.5 * x);
  // Negating a Scale flips its factor, while a Sum gets wrapped in a Scale with factor -1, as s
  // shows below.
  static_assert(std::is_same<decltype(n), const Scale<Linear<2>>>::value, "no extra node for -(c F)");
  EXPECT_EQ(n.factor, -2.5);
  const auto s = -(x + y);
  static_assert(std::is_same<decltype(s), const Scale<Sum<Linear<2>, Linear<2>>>>::value, "-(F + G) is a Scale");
  EXPECT_EQ(s.factor, -1.);
  const auto diff = x - 2. * y;
  static_assert(std::is_same<decltype(diff), const Sum<Linear<2>, Scale<Linear<2>>>>::value, "F - G = F + (-G)");
  EXPECT_EQ(diff.second.factor, -2.);
}

TEST(Expressions, SubtractingAConstantAddsItsNegative) {
  const auto x = coordinate<2>(0);
  const auto f = x - 0.1;
  EXPECT_EQ(f.second.value, -0.1);
  const Vector<2> p{{0.7, 3.}};
  EXPECT_EQ(f(p), 0.7 + -0.1);
  const Vector<2> g = d(f)(p);
  EXPECT_EQ(g[0], 1.);
  EXPECT_EQ(g[1], 0.);
}

TEST(Expressions, SquareOfNegativeOperandAndItsDerivatives) {
  const auto x = coordinate<3>(0), y = coordinate<3>(1);
  const auto a = 2. * x - 3. * y;  // negative at p
  const auto sq = Pow(a, 2.);
  const Vector<3> p{{0.5, 1., 0.}};
  // a(p) = 1 - 3 = -2, so the square is 4 and the gradient starts with 2 * -2 * 2 = -8 and 2 * -2
  // * -3 = 12.
  const double av = 2. * 0.5 - 3.;
  EXPECT_DOUBLE_EQ(sq(p), av * av);
  const Vector<3> g = d(sq)(p);
  EXPECT_DOUBLE_EQ(g[0], 2. * av * 2.);
  EXPECT_DOUBLE_EQ(g[1], 2. * av * -3.);
  EXPECT_EQ(g[2], 0.);
  // Second derivative: 2 grad(a) (x) grad(a), since a is affine.
  const Matrix<3> h = d(d(sq))(p);
  const double ga[3] = {2., -3., 0.};
  for (unsigned i = 0; i < 3; i++)
    for (unsigned j = 0; j < 3; j++) EXPECT_DOUBLE_EQ(h(i, j), 2. * ga[i] * ga[j]) << i << "," << j;
}

TEST(Expressions, PowerWithExponentZeroIsTheProductOfItsFactorsAtAZeroOperand) {
  const auto x = coordinate<2>(0);
  // Two derivatives lower the exponent from 2 to 1 to 0 and bring in the factors 2 and then 1, the
  // newer one stored first.
  const auto second = d(d(Pow(x, 2.)));
  // Transpose{OuterProduct{Product{Power{0, (1, 2), x}, ...}}}: pow(0, 0) = 1, so the power is 1 * 2.
  const auto& power = second.second.operand.first.scalar;
  EXPECT_EQ(power.exponent, 0.);
  ASSERT_EQ(power.factors.size(), 2u);
  EXPECT_EQ(power.factors[0], 1.);
  EXPECT_EQ(power.factors[1], 2.);
  const Vector<2> origin;
  EXPECT_EQ(power(origin), 2.);
  EXPECT_EQ(second(origin)(0, 0), 2.);
}

TEST(Expressions, ExponentialHessianMatchesClosedForm) {
  // c exp(g) has Hessian c exp(g) (H_g + grad g (x) grad g).
  const auto x = coordinate<2>(0), y = coordinate<2>(1);
  const auto g = -0.25 * (Pow(9. * x - 2., 2.) + Pow(9. * y - 2., 2.));
  const auto t = 0.75 * Exp(g);
  std::mt19937 rng(11);
  for (int k = 0; k < 20; k++) {
    const Vector<2> p = randomPoint<2>(rng);
    const double e = std::exp(g(p));
    // The entries of grad g are -0.25 * 2 * 9 * (9x - 2) = -4.5 (9x - 2), and the same in y.
    // Differentiating once more gives the -40.5 on the diagonal of H_g and nothing off it.
    const double gg[2] = {-4.5 * (9 * p[0] - 2), -4.5 * (9 * p[1] - 2)};
    const Matrix<2> h = d(d(t))(p);
    for (unsigned i = 0; i < 2; i++)
      for (unsigned j = 0; j < 2; j++) {
        const double expected = 0.75 * e * ((i == j ? -40.5 : 0.) + gg[i] * gg[j]);
        // The tolerance is absolute near zero and relative for large values.
        EXPECT_NEAR(h(i, j), expected, 1e-12 * (1 + std::fabs(expected)));
      }
  }
}

template <typename T>
class ExpressionDerivativeTest : public ::testing::Test {};
template <unsigned D>
struct Dimension {
  static constexpr unsigned Dim = D;
};
using Dimensions = ::testing::Types<Dimension<2>, Dimension<3>>;
TYPED_TEST_SUITE(ExpressionDerivativeTest, Dimensions);

// The symbolic derivatives agree with central differences of the values, and the Hessian is symmetric.
TYPED_TEST(ExpressionDerivativeTest, GradientAndHessianMatchFiniteDifferences) {
  constexpr unsigned Dim = TypeParam::Dim;
  const auto f = mixedExpression<Dim>();
  const auto g = d(f);
  const auto h = d(g);
  const unsigned seed = 5;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Central differences err by the order of step^2 = 1e-10 plus rounding of about 1e-16/step =
  // 1e-11, both far below the 1e-6 tolerance.
  const double step = 1e-5;
  for (int k = 0; k < 25; k++) {
    const Vector<Dim> p = randomPoint<Dim>(rng);
    const Vector<Dim> gp = g(p);
    const Matrix<Dim> hp = h(p);
    for (unsigned j = 0; j < Dim; j++) {
      Vector<Dim> plus = p, minus = p;
      plus[j] += step;
      minus[j] -= step;
      const double fd = (f(plus) - f(minus)) / (2 * step);
      EXPECT_NEAR(gp[j], fd, 1e-6 * (1 + std::fabs(fd)));
      const Vector<Dim> gPlus = g(plus), gMinus = g(minus);
      for (unsigned i = 0; i < Dim; i++) {
        // Column j of the Hessian is the change of the whole gradient along axis j.
        const double fdh = (gPlus[i] - gMinus[i]) / (2 * step);
        EXPECT_NEAR(hp(i, j), fdh, 1e-6 * (1 + std::fabs(fdh))) << i << "," << j;
        EXPECT_NEAR(hp(i, j), hp(j, i), 1e-12 * (1 + std::fabs(hp(i, j))));
      }
    }
  }
}

TEST(Expressions, CopiesAreIndependentTrees) {
  const auto x = coordinate<3>(0);
  auto f = 2. * Pow(x - 1., 2.);
  const auto copy = f;
  // The copy keeps its own factor 2 and gives 2 * (3 - 1)^2 = 8, while f now gives 5 * 4 = 20.
  f.factor = 5.;
  const Vector<3> p{{3., 0., 0.}};
  EXPECT_EQ(copy(p), 8.);
  EXPECT_EQ(f(p), 20.);
}

TEST(Expressions, ValueHelpers) {
  const Vector<3> a{{1., 2., 3.}}, b{{-1., 0.5, 4.}};
  const Matrix<3> m = outerProduct(a, b);
  const Matrix<3> t = transpose(m);
  for (unsigned i = 0; i < 3; i++)
    for (unsigned j = 0; j < 3; j++) {
      EXPECT_EQ(m(i, j), a[i] * b[j]);
      EXPECT_EQ(m.coords[i * 3 + j], a[i] * b[j]);  // row by row
      EXPECT_EQ(t(j, i), m(i, j));
    }
}

// Any point type with Dim coordinates behind operator[] serves as the evaluation point.
TEST(Expressions, EvaluatesAtLibraryPoints) {
  const auto x = coordinate<3>(0), z = coordinate<3>(2);
  const auto f = Exp(0.5 * Pow(x - 2. * z, 2.));
  const Korrin::Point<double, 3> p(0.25, -1., 0.5);
  const Vector<3> q{{0.25, -1., 0.5}};
  // The same arithmetic runs on the same coordinates, so exact equality holds whichever point type
  // supplies them.
  EXPECT_EQ(f(p), f(q));
  const Matrix<3> hp = d(d(f))(p), hq = d(d(f))(q);
  for (unsigned i = 0; i < 9; i++) EXPECT_EQ(hp.coords[i], hq.coords[i]);
}
