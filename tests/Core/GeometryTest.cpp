/*
 * Checks points, square matrices, transforms and the test for degenerate cells against values
 * worked out by hand and against identities on random input. Matrices are written by rows through
 * fromRows, while the class itself is addressed by column first, so that helper is the link
 * between the notation and the storage. Results on small whole numbers are compared exactly, and
 * rounded ones with a tolerance. The tests of failing inverses capture standard error and check
 * the warning, the success flag and the zero result together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/Polynomial.h"

namespace {

using Korrin::Point;
using P1 = Point<double, 1>;
using P2 = Point<double, 2>;
using P3 = Point<double, 3>;
using Korrin::SquareMatrix;

// Builds a matrix from its rows in the usual row-column notation.
template <unsigned N>
SquareMatrix<double, N> fromRows(const double (&rows)[N][N]) {
  // Element access takes the column first, so the indices change places here: rows[0][1] goes to
  // m(1, 0).
  SquareMatrix<double, N> m;
  for (unsigned r = 0; r < N; ++r)
    for (unsigned c = 0; c < N; ++c) m(c, r) = rows[r][c];
  return m;
}

// Largest difference between entries at the same place, a single number to hold against a
// tolerance.
template <unsigned N>
double maxAbsDifference(const SquareMatrix<double, N>& a, const SquareMatrix<double, N>& b) {
  double d = 0;
  for (unsigned c = 0; c < N; ++c)
    for (unsigned r = 0; r < N; ++r) d = std::max(d, std::abs(a(c, r) - b(c, r)));
  return d;
}

// Exact comparison with a default-constructed matrix, with no tolerance.
template <unsigned N>
bool isZero(const SquareMatrix<double, N>& m) {
  return m == SquareMatrix<double, N>();
}

// Random well-conditioned matrix: random entries plus a dominant diagonal of random sign.
template <unsigned N>
SquareMatrix<double, N> randomInvertible(std::mt19937& rng) {
  // Random entries lie between -1 and 1. Adding N or -N makes each diagonal entry at least N - 1
  // in size, which is as much as the other N - 1 entries of its row can reach together: for N = 3,
  // at least 2 against at most 2.
  std::uniform_real_distribution<double> u(-1, 1);
  SquareMatrix<double, N> m;
  for (unsigned c = 0; c < N; ++c)
    for (unsigned r = 0; r < N; ++r) m(c, r) = u(rng);
  for (unsigned i = 0; i < N; ++i) m(i, i) += (u(rng) < 0 ? -1.0 : 1.0) * N;
  return m;
}

TEST(Point, IsZeroByDefaultAndDoesArithmetic) {
  const Point<double, 3> zero;
  EXPECT_EQ(zero, P3(0, 0, 0));
  const Point<double, 3> a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, P3(5, -3, 9));
  EXPECT_EQ(a - b, P3(-3, 7, -3));
  EXPECT_EQ(-a, P3(-1, -2, -3));
  EXPECT_EQ(a * 2.0, P3(2, 4, 6));
  // The factor may stand on the left and may be an int although the coordinates are double.
  EXPECT_EQ(2 * a, P3(2, 4, 6));
  EXPECT_EQ(b / 2.0, P3(2, -2.5, 3));
  Point<double, 3> c = a;
  c += b;
  c -= a;
  c *= 3.0;
  c /= 3.0;
  // The steps undo each other without rounding, since the values are small whole numbers, so exact
  // equality holds.
  EXPECT_EQ(c, b);
  EXPECT_EQ(P3::Dot(a, b), 4 - 10 + 18);
  EXPECT_EQ(Korrin::SquareNorm(a), 14.0);
  EXPECT_EQ(Korrin::Length(P2(3, 4)), 5.0);
  EXPECT_EQ(P1(2.5)[0], 2.5);
}

TEST(CrossProduct, IsRightHandedOnTheAxes) {
  const Point<double, 3> x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  EXPECT_EQ(Korrin::CrossProduct(x, y), z);
  EXPECT_EQ(Korrin::CrossProduct(y, z), x);
  EXPECT_EQ(Korrin::CrossProduct(z, x), y);
  // Exchanging the operands turns the sign.
  EXPECT_EQ(Korrin::CrossProduct(y, x), -z);
}

TEST(CrossProduct, MatchesComponentFormulaAndIsOrthogonal) {
  std::mt19937 rng(11);
  // The fixed seed makes the run repeatable, and the trace adds it to a failure message.
  SCOPED_TRACE(11);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int trial = 0; trial < 20; ++trial) {
    const Point<double, 3> a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
    const Point<double, 3> c = Korrin::CrossProduct(a, b);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, enough if the products are combined
    // in a slightly different way.
    EXPECT_DOUBLE_EQ(c[0], a[1] * b[2] - a[2] * b[1]);
    EXPECT_DOUBLE_EQ(c[1], a[2] * b[0] - a[0] * b[2]);
    EXPECT_DOUBLE_EQ(c[2], a[0] * b[1] - a[1] * b[0]);
    // The terms cancel only up to rounding, hence an absolute tolerance.
    EXPECT_NEAR(Korrin::Dot(a, c), 0.0, 1e-12);
    EXPECT_NEAR(Korrin::Dot(b, c), 0.0, 1e-12);
  }
}

TEST(SquareMatrix, StoresByColumnsAndMultipliesRowsByColumns) {
  const SquareMatrix<double, 2> a = fromRows<2>({{1, 2}, {3, 4}});
  const SquareMatrix<double, 2> b = fromRows<2>({{5, 6}, {7, 8}});
  EXPECT_EQ(a.coords[1][0], 2.0);  // column 1, row 0
  EXPECT_EQ(a[1][0], 2.0);
  // Rows of the left operand meet columns of the right one: 1 * 5 + 2 * 7 = 19 at the top left.
  EXPECT_EQ(a * b, fromRows<2>({{19, 22}, {43, 50}}));
  SquareMatrix<double, 2> m = a;
  // Multiplies from the right in place, giving a * b and not b * a.
  m.Multiply(b);
  EXPECT_EQ(m, a * b);
  m = a;
  m *= m;  // the right operand may be the matrix itself
  EXPECT_EQ(m, fromRows<2>({{7, 10}, {15, 22}}));
  // The point is taken as a column: 1 - 2 = -1 and 3 - 4 = -1.
  const Point<double, 2> p = a * P2(1, -1);
  EXPECT_EQ(p, P2(-1, -1));
  EXPECT_EQ(a.transpose(), fromRows<2>({{1, 3}, {2, 4}}));
  EXPECT_EQ(a.trace(), 5.0);
}

TEST(SquareMatrix, HasLinearSpaceOperators) {
  const SquareMatrix<double, 2> a = fromRows<2>({{1, 2}, {3, 4}});
  const SquareMatrix<double, 2> b = fromRows<2>({{5, 6}, {7, 8}});
  EXPECT_EQ(a + b, fromRows<2>({{6, 8}, {10, 12}}));
  EXPECT_EQ(b - a, fromRows<2>({{4, 4}, {4, 4}}));
  EXPECT_EQ(-a, fromRows<2>({{-1, -2}, {-3, -4}}));
  EXPECT_EQ(a * 2.0, fromRows<2>({{2, 4}, {6, 8}}));
  EXPECT_EQ(0.5 * b, fromRows<2>({{2.5, 3}, {3.5, 4}}));
  SquareMatrix<double, 2> c = a;
  c += b;
  c -= a;
  c *= 2.0;
  EXPECT_EQ(c, b * 2.0);
  // The sum of products of entries at the same place. The extra parentheses keep the comma in the
  // template arguments from splitting the macro's arguments.
  EXPECT_EQ((SquareMatrix<double, 2>::Dot(a, b)), 5 + 12 + 21 + 32);
}

TEST(SquareMatrix, SetIdentityWorksForOtherEntryTypes) {
  // Entries of type char show that the identity is not tied to floating point.
  SquareMatrix<char, 3> mask;
  mask.SetIdentity();
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(mask(c, r), c == r ? 1 : 0);
}

TEST(SquareMatrix, DeterminantOfSmallSizes) {
  EXPECT_EQ(fromRows<1>({{-3}}).determinant(), -3.0);
  EXPECT_EQ(fromRows<2>({{1, 2}, {3, 4}}).determinant(), -2.0);
  // Expansion along the first row, 2 * 1 + 1 * (-2), gives exactly 0: a singular matrix that has
  // no zero row or column.
  EXPECT_EQ(fromRows<3>({{2, 0, 1}, {1, 3, 2}, {1, 1, 1}}).determinant(), 2 * (3 - 2) + 1 * (1 - 3));
  std::mt19937 rng(5);
  SCOPED_TRACE(5);
  const SquareMatrix<double, 3> a = randomInvertible<3>(rng), b = randomInvertible<3>(rng);
  // The determinant of a product is the product of the determinants; the tolerance grows with the
  // value.
  EXPECT_NEAR((a * b).determinant(), a.determinant() * b.determinant(), 1e-12 * std::abs((a * b).determinant()));
}

TEST(SquareMatrix, CharacteristicPolynomialHasEigenvalueSymmetricFunctionsAsCoefficients) {
  // diag(1, 2, 4) rotated by 45 degrees about z, so det(S - x I) = (1 - x)(2 - x)(4 - x).
  const double h = 0.5;
  // The rotation mixes the eigenvalues 1 and 2: their mean 1.5 stands on the diagonal and half
  // their difference, h, beside it.
  const SquareMatrix<double, 3> s = fromRows<3>({{1.5, h, 0}, {h, 1.5, 0}, {0, 0, 4}});
  const Polynomial::Polynomial<1, 3, double> p = s.characteristicPolynomial();
  // Reads the coefficient of x to the power i; the polynomial has one variable, so the array of
  // degrees has one entry.
  const auto coefficient = [&p](unsigned i) {
    const unsigned degrees[1] = {i};
    return p._coefficient(degrees, 3);
  };
  // 8 - 14 x + 7 x^2 - x^3
  EXPECT_DOUBLE_EQ(coefficient(0), 8.0);
  // The coefficients come from the eigenvalues: 1 * 2 * 4 = 8, then 1 * 2 + 1 * 4 + 2 * 4 = 14
  // with a minus sign, then 1 + 2 + 4 = 7.
  EXPECT_DOUBLE_EQ(coefficient(1), -14.0);
  EXPECT_DOUBLE_EQ(coefficient(2), 7.0);
  EXPECT_EQ(coefficient(3), -1.0);
  // At x = 0 the polynomial is the determinant itself.
  EXPECT_DOUBLE_EQ(coefficient(0), s.determinant());
}

TEST(XForm, IsASquareMatrixTransform) {
  Korrin::XForm<double, 3> x;
  EXPECT_TRUE(isZero<3>(x));
  // A new transform is all zeros, not the identity, so this has to come before the translation is
  // filled in.
  x.SetIdentity();
  x(2, 0) = 4;  // translation by (4, 5) of homogeneous plane points
  x(2, 1) = 5;
  const Korrin::XForm<double, 3> twice = x * x;
  // Applying the translation twice moves by (8, 10), so (1, 1) goes to (9, 11) and the homogeneous
  // 1 stays.
  EXPECT_EQ(twice * P3(1, 1, 1), P3(9, 11, 1));
}

// Inverses for every size class: the 1 x 1 and 2 x 2 closed forms and the elimination.
template <class T>
class SquareMatrixInverse : public ::testing::Test {};
// Wraps a number in a type, because typed tests are parameterised by types only.
template <unsigned N>
struct Size {
  static constexpr unsigned value = N;
};
using Sizes = ::testing::Types<Size<1>, Size<2>, Size<3>, Size<4>, Size<10>, Size<20>>;
TYPED_TEST_SUITE(SquareMatrixInverse, Sizes);

TYPED_TEST(SquareMatrixInverse, OfIdentityIsIdentity) {
  constexpr unsigned N = TypeParam::value;
  using M = SquareMatrix<double, N>;
  // The flag starts with the opposite of the expected result, here and in the failing cases, so
  // the check shows that inverse() has set it.
  bool success = false;
  EXPECT_EQ(M::Identity().inverse(success), M::Identity());
  EXPECT_TRUE(success);
}

TYPED_TEST(SquareMatrixInverse, TimesMatrixIsIdentityOnRandomMatrices) {
  constexpr unsigned N = TypeParam::value;
  // Each size gets its own seed, and the trace shows which one failed.
  std::mt19937 rng(17 + N);
  SCOPED_TRACE(17 + N);
  for (int trial = 0; trial < 5; ++trial) {
    const SquareMatrix<double, N> m = randomInvertible<N>(rng);
    bool success = false;
    const SquareMatrix<double, N> inverse = m.inverse(success);
    EXPECT_TRUE(success);
    // The product is tested from both sides.
    EXPECT_LT(maxAbsDifference<N>(inverse * m, SquareMatrix<double, N>::Identity()), 1e-13);
    EXPECT_LT(maxAbsDifference<N>(m * inverse, SquareMatrix<double, N>::Identity()), 1e-13);
  }
}

TYPED_TEST(SquareMatrixInverse, OfZeroMatrixWarnsAndFails) {
  constexpr unsigned N = TypeParam::value;
  bool success = true;
  ::testing::internal::CaptureStderr();
  const SquareMatrix<double, N> inverse = SquareMatrix<double, N>().inverse(success);
  // Comparing the whole captured text also proves that the warning came just once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
  EXPECT_FALSE(success);
  EXPECT_TRUE(isZero<N>(inverse));
}

TEST(SquareMatrixInverse, PermutationWithZeroDiagonalIsInvertedByRowExchanges) {
  // With zeros all along the diagonal, elimination finds no pivot without exchanging rows. The
  // inverse of a permutation is its transpose, and with entries 0 and 1 it comes out exactly.
  const SquareMatrix<double, 4> p = fromRows<4>({{0, 1, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}});
  bool success = false;
  EXPECT_EQ(p.inverse(success), p.transpose());
  EXPECT_TRUE(success);
}

// A 3 x 3 matrix without an inverse, written by rows; name labels the test instance.
struct SingularCase {
  const char* name;
  double rows[3][3];
};
void PrintTo(const SingularCase& c, std::ostream* os) { *os << c.name; }

class SingularInverse : public ::testing::TestWithParam<SingularCase> {};

TEST_P(SingularInverse, WarnsOnceAndReturnsZeroWithFailure) {
  const SquareMatrix<double, 3> m = fromRows<3>(GetParam().rows);
  bool success = true;
  ::testing::internal::CaptureStderr();
  const SquareMatrix<double, 3> inverse = m.inverse(success);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
  EXPECT_FALSE(success);
  EXPECT_TRUE(isZero<3>(inverse));
}

// In the first case no row has a pivot for the first column, so exchanges cannot help. In the
// second, subtracting twice row one from row two leaves only zeros while row three becomes 0, -2,
// -2; after an exchange the zero row is left for the last step.
INSTANTIATE_TEST_SUITE_P(Cases, SingularInverse,
                         ::testing::Values(SingularCase{"ZeroFirstColumn", {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}},
                                           // Exactly dependent rows: the zero pivot only appears at the last step.
                                           SingularCase{"DependentRows", {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}}},
                                           // A tetrahedron metric whose first two edge vectors coincide.
                                           SingularCase{"RepeatedEdgeMetric", {{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}}),
                         [](const ::testing::TestParamInfo<SingularCase>& p) { return std::string(p.param.name); });

// A degenerate triangle's metric must not turn into inf or NaN.
TEST(SquareMatrixInverse, SingularTwoByTwoWarnsAndReturnsZeroWithFailure) {
  // Both determinants are exactly zero: 1 * 4 - 2 * 2 and 4 * 0 - 0 * 0. The closed form would
  // divide by them.
  for (const auto& rows : {fromRows<2>({{1, 2}, {2, 4}}), fromRows<2>({{4, 0}, {0, 0}})}) {
    bool success = true;
    ::testing::internal::CaptureStderr();
    const SquareMatrix<double, 2> inverse = rows.inverse(success);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
    EXPECT_FALSE(success);
    EXPECT_TRUE(isZero<2>(inverse));
  }
}

TEST(SquareMatrixInverse, TwoByTwoClosedForm) {
  bool success = false;
  // The determinant is 1, so the inverse is the matrix with its diagonal exchanged and its other
  // entries negated, free of rounding.
  EXPECT_EQ(fromRows<2>({{2, 1}, {1, 1}}).inverse(success), fromRows<2>({{1, -1}, {-1, 2}}));
  EXPECT_TRUE(success);
  EXPECT_EQ(fromRows<1>({{4}}).inverse(success), fromRows<1>({{0.25}}));
  EXPECT_TRUE(success);
}

TEST(SquareMatrixInverse, NanPivotIsNotZero) {
  SquareMatrix<double, 3> m = SquareMatrix<double, 3>::Identity();
  // NaN compares unequal to zero, so this pivot does not count as singular: no warning, success is
  // reported, and the NaN carries through to the result.
  m(0, 0) = std::numeric_limits<double>::quiet_NaN();
  bool success = false;
  ::testing::internal::CaptureStderr();
  const SquareMatrix<double, 3> inverse = m.inverse(success);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(success);
  EXPECT_TRUE(std::isnan(inverse(0, 0)));
}

// A cell is degenerate when its corners span fewer directions than its dimension, at any scale and
// position; thin but real cells are not.
TEST(IsDegenerateCell, TellsCornersOnALineOrPlaneFromRealCells) {
  // Takes the corners by value, so the lists below stay as they are for the next factor.
  const auto scaled = [](std::vector<P3> corners, double factor, const P3& shift) {
    for (P3& p : corners) p = p * factor + shift;
    return corners;
  };
  const std::vector<P3> cube = {P3(0, 0, 0), P3(1, 0, 0), P3(1, 1, 0), P3(0, 1, 0),
                                P3(0, 0, 1), P3(1, 0, 1), P3(1, 1, 1), P3(0, 1, 1)};
  // All five points lie on the plane z = 0.3 + 0.4 x + 0.5 y, tilted so that no coordinate is
  // constant and the decimals bring in rounding.
  const std::vector<P3> flat = {P3(0, 0, 0.3), P3(1, 0, 0.7), P3(1, 1, 1.2), P3(0, 1, 0.8), P3(0.5, 0.5, 0.75)};
  // A tetrahedron whose fourth corner is only 1e-4 away from the plane of the others.
  const std::vector<P3> thin = {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0), P3(0.3, 0.3, 1e-4)};
  // At 1e-300 the square of a length underflows to zero and at 1e300 it overflows, so a test on
  // plain products would fail at both ends.
  for (double factor : {1e-300, 1e-6, 1.0, 1e6, 1e300}) {
    SCOPED_TRACE(factor);
    // The shift grows with the factor; a fixed one would swallow the small cells by rounding.
    const P3 shift(factor * 3, -factor, factor * 7);
    EXPECT_FALSE(Korrin::IsDegenerateCell(scaled(cube, factor, shift), 3));
    EXPECT_TRUE(Korrin::IsDegenerateCell(scaled(flat, factor, shift), 3));
    EXPECT_FALSE(Korrin::IsDegenerateCell(scaled(flat, factor, shift), 2));  // as a polygon in space
    EXPECT_FALSE(Korrin::IsDegenerateCell(scaled(thin, factor, shift), 3));
  }
  // The corners are multiples of (1, 2, 3), so they span one direction where a polygon needs two.
  EXPECT_TRUE(Korrin::IsDegenerateCell(std::vector<P3>{P3(0, 0, 0), P3(1, 2, 3), P3(2, 4, 6)}, 2));
  EXPECT_TRUE(Korrin::IsDegenerateCell(std::vector<P2>{P2(0, 0), P2(1, 1), P2(3, 3), P2(-2, -2)}, 2));
  EXPECT_FALSE(Korrin::IsDegenerateCell(std::vector<P2>{P2(0, 0), P2(1, 0), P2(0, 1)}, 2));
  EXPECT_TRUE(Korrin::IsDegenerateCell(std::vector<P2>{P2(0, 0), P2(1, 0)}, 2));  // too few corners
  EXPECT_TRUE(Korrin::IsDegenerateCell(std::vector<P2>(4, P2(2, 5)), 2));         // one point
  EXPECT_TRUE(Korrin::IsDegenerateCell(std::vector<P3>{}, 3));
  // Corners that are not finite are left to the checks that name them.
  EXPECT_FALSE(Korrin::IsDegenerateCell(std::vector<P2>{P2(0, 0), P2(NAN, 0), P2(0, 1)}, 2));

  // A mesh is refused only when every cell is degenerate.
  const std::vector<std::vector<P2>> cells = {{P2(0, 0), P2(1, 1), P2(2, 2)}, {P2(0, 0), P2(1, 0), P2(0, 1)}};
  // Fills the caller's vector with the corners of cell c, replacing what it held.
  const auto corners = [&cells](size_t c, std::vector<P2>& points) { points = cells[c]; };
  // The first argument is how many cells are looked at. Cell 0 lies on a line and cell 1 is a real
  // triangle, so two cells give false and the first alone gives true.
  EXPECT_FALSE(Korrin::AllCellsDegenerate<2>(2, 2, corners));
  EXPECT_TRUE(Korrin::AllCellsDegenerate<2>(1, 2, corners));
  // With no cells there is none that could be real, so the answer is true.
  EXPECT_TRUE(Korrin::AllCellsDegenerate<2>(0, 2, corners));
}

}  // namespace
