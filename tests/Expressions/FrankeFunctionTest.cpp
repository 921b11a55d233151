/*
 * Checks the values and the Laplacian of the Franke function in two and three dimensions. The
 * Laplacian is the trace of the Hessian tree d(d(F)), so these tests exercise symbolic
 * differentiation as well as the function. Expected results come from tabulated points, and from
 * closed forms written out without the expression classes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "Korrin/FrankeFunction.h"

using namespace Expressions;

namespace {
struct FrankeCase {
  std::string name;
  // Planar cases set z to 0 and do not use it.
  double x, y, z;
  double value;
  double laplacian;  // NaN when not tabulated
};

template <unsigned Dim>
double laplacian(const Matrix<Dim>& h) {
  double s = 0;
  for (unsigned i = 0; i < Dim; i++) s += h(i, i);
  return s;
}

// Closed form of the Laplacian: each term c exp(g) contributes c exp(g) (lap g + |grad g|^2).
template <unsigned Dim>
double closedFormLaplacian(const Vector<Dim>& p) {
  const double x = p[0], y = p[1], z = Dim == 3 ? p[2] : 0.;
  auto sq = [](double v) { return v * v; };
  double g1 = -0.25 * (sq(9 * x - 2) + sq(9 * y - 2)), g3 = -0.25 * (sq(9 * x + 7) + sq(9 * y - 3));
  double g4 = -(sq(9 * x - 7) + sq(9 * y - 7));
  double g2 = -sq(9 * x + 1) / 49 - 0.9 * y - 0.1;
  // n1 to n4 are the squared gradient lengths of the exponents g1 to g4. In g2 the x derivative is
  // -18/49 (9x + 1) and the y derivative -0.9, whose square is the 0.81.
  double n1 = sq(4.5 * (9 * x - 2)) + sq(4.5 * (9 * y - 2)), n3 = sq(4.5 * (9 * x + 7)) + sq(4.5 * (9 * y - 3));
  double n4 = sq(18 * (9 * x - 7)) + sq(18 * (9 * y - 7));
  double n2 = sq(18. / 49 * (9 * x + 1)) + 0.81;
  if (Dim == 3) {
    g1 += -0.25 * sq(9 * z - 2);
    g3 += -0.25 * sq(9 * z - 5);
    g4 += -sq(9 * z - 5);
    g2 += -0.9 * z - 0.1;
    n1 += sq(4.5 * (9 * z - 2));
    n3 += sq(4.5 * (9 * z - 5));
    n4 += sq(18 * (9 * z - 5));
    n2 += 0.81;
  }
  // Laplacians of the exponents: -0.25 * 2 * 81 = -40.5 per axis for g1 and g3, and -2 * 81 = -162
  // per axis for g4, times the number of axes. g2 is quadratic in x alone, hence the fixed
  // -162/49.
  const double l13 = Dim == 3 ? -121.5 : -81., l4 = Dim == 3 ? -486. : -324.;
  return 0.75 * std::exp(g1) * (l13 + n1) + 0.75 * std::exp(g2) * (-162. / 49 + n2) + 0.5 * std::exp(g3) * (l13 + n3) -
         0.2 * std::exp(g4) * (l4 + n4);
}

// Separate fixtures, because a parameter list is attached to a suite and the two dimensions have
// different reference values.
class Franke3DValues : public ::testing::TestWithParam<FrankeCase> {};
class Franke2DValues : public ::testing::TestWithParam<FrankeCase> {};

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores.
std::string caseName(const ::testing::TestParamInfo<FrankeCase>& testInfo) { return testInfo.param.name; }
}  // namespace

TEST_P(Franke3DValues, MatchReferenceValues) {
  const FrankeCase& c = GetParam();
  const auto F = Korrin::FrankeFunction<3>();
  const auto H = d(d(F));
  const Vector<3> p{{c.x, c.y, c.z}};
  // 5e-9 is half a unit in the eighth decimal, the last one given for the peak value.
  EXPECT_NEAR(F(p), c.value, 5e-9);
  if (!std::isnan(c.laplacian)) {
    EXPECT_NEAR(laplacian<3>(H(p)), c.laplacian, 5e-8 * (1 + std::fabs(c.laplacian)));
  }
}

// At (2/9, 2/9, 2/9) the first exponent is zero, so that term contributes its full 0.75.
INSTANTIATE_TEST_SUITE_P(Franke, Franke3DValues,
                         ::testing::Values(FrankeCase{"Origin", 0, 0, 0, 0.638983781, 3.60359083},
                                           FrankeCase{"PeakOfFirstTerm", 2. / 9, 2. / 9, 2. / 9, 1.09254387,
                                                      -91.2865533},
                                           FrankeCase{"Centre", 0.5, 0.5, 0.5, 0.141563070, 2.10387955},
                                           FrankeCase{"FarCorner", 1, 1, 1, 0.0131873347, NAN}),
                         caseName);

TEST_P(Franke2DValues, MatchReferenceValues) {
  const FrankeCase& c = GetParam();
  const auto F = Korrin::FrankeFunction<2>();
  const auto H = d(d(F));
  const Vector<2> p{{c.x, c.y}};
  EXPECT_NEAR(F(p), c.value, 5e-9);
  if (!std::isnan(c.laplacian)) {
    EXPECT_NEAR(laplacian<2>(H(p)), c.laplacian, 5e-8 * (1 + std::fabs(c.laplacian)));
  }
}

INSTANTIATE_TEST_SUITE_P(Franke, Franke2DValues,
                         ::testing::Values(FrankeCase{"Origin", 0, 0, 0, 0.766420591, 6.65190194},
                                           FrankeCase{"Centre", 0.5, 0.5, 0, 0.266345548, NAN}),
                         caseName);

TEST(FrankeFunction, LaplacianFromHessianMatchesClosedFormAtRandomPoints) {
  const auto F3 = Korrin::FrankeFunction<3>();
  const auto H3 = d(d(F3));
  const auto F2 = Korrin::FrankeFunction<2>();
  const auto H2 = d(d(F2));
  const unsigned seed = 3;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  for (int k = 0; k < 50; k++) {
    // Braced initialisers are evaluated from left to right, so the seed fixes which draw becomes
    // which coordinate.
    const Vector<3> p{{u(rng), u(rng), u(rng)}};
    const double l3 = closedFormLaplacian<3>(p);
    EXPECT_NEAR(laplacian<3>(H3(p)), l3, 1e-10 * (1 + std::fabs(l3)));
    const Vector<2> q{{p[0], p[1]}};
    const double l2 = closedFormLaplacian<2>(q);
    EXPECT_NEAR(laplacian<2>(H2(q)), l2, 1e-10 * (1 + std::fabs(l2)));
  }
}

// The planar form drops every z part (T2 loses both its -0.9z and its second -0.1).
TEST(FrankeFunction, PlanarFormMatchesDirectEvaluationOfItsFourTerms) {
  const auto F2 = Korrin::FrankeFunction<2>();
  auto sq = [](double v) { return v * v; };
  const double x = 0.31, y = 0.77;
  const double expected =
      0.75 * std::exp(-0.25 * (sq(9 * x - 2) + sq(9 * y - 2))) + 0.75 * std::exp(-sq(9 * x + 1) / 49 - 0.9 * y - 0.1) +
      0.5 * std::exp(-0.25 * (sq(9 * x + 7) + sq(9 * y - 3))) - 0.2 * std::exp(-(sq(9 * x - 7) + sq(9 * y - 7)));
  const Vector<2> p{{x, y}};
  // Compared within 1e-15 rather than exactly, as the tree may round in a different order.
  EXPECT_NEAR(F2(p), expected, 1e-15);
}
