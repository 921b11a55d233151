/*
 * Supplies seeded random input and reference results for the polynomial tests. The references walk
 * the flat coefficient indices: exponents turns an index into exponents, and coefficient reads the
 * slot they name. They are thus only as good as _SetDegrees and _coefficient, which have tests of
 * their own. The random functions advance the caller's generator, so the order of calls decides
 * which values a test sees.
 */
#pragma once
// Helpers shared by the polynomial tests: random polynomials, points and metrics, and evaluations and
// integrals computed directly from the monomials (independently of the nested scheme under test).

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Korrin/Polynomial.h"

namespace PolynomialTesting {

using Korrin::Point;
using Korrin::SquareMatrix;

template <unsigned Dim, unsigned Degree>
using Poly = Polynomial::Polynomial<Dim, Degree, double>;

// index must be below CoefficientCount; _SetDegrees ends the process for a larger one.
template <unsigned Dim, unsigned Degree>
std::array<unsigned, Dim> exponents(unsigned index) {
  std::array<unsigned, Dim> e{};
  Poly<Dim, Degree>::_SetDegrees(index, e.data());
  return e;
}

template <unsigned Dim, unsigned Degree>
double coefficient(const Poly<Dim, Degree>& p, unsigned index) {
  const std::array<unsigned, Dim> e = exponents<Dim, Degree>(index);
  return p._coefficient(e.data(), Degree);
}

template <unsigned Dim, unsigned Degree>
Poly<Dim, Degree> randomPolynomial(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> c(Poly<Dim, Degree>::CoefficientCount);
  for (double& x : c) x = u(rng);
  Poly<Dim, Degree> p;
  // EXPECT rather than ASSERT, because ASSERT macros work only in functions that return void.
  EXPECT_EQ(p._SetCoefficients(c.data(), Degree), c.size());
  return p;
}

// Coordinates stay within [-1, 1], so no monomial exceeds 1 in size and the tests can use small
// fixed tolerances.
template <unsigned Dim>
Point<double, Dim> randomPoint(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Point<double, Dim> x;
  for (unsigned d = 0; d < Dim; ++d) x[d] = u(rng);
  return x;
}

// Sum over the stored monomials c_e x^e, evaluated directly from the exponents (not by the nested scheme).
template <unsigned Dim, unsigned Degree>
double monomialSum(const Poly<Dim, Degree>& p, const Point<double, Dim>& x) {
  double value = 0;
  for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) {
    const std::array<unsigned, Dim> e = exponents<Dim, Degree>(i);
    double term = coefficient(p, i);
    // std::pow gives 1 for exponent 0 even at x = 0, so absent variables leave the term alone.
    for (unsigned d = 0; d < Dim; ++d) term *= std::pow(x[d], static_cast<double>(e[d]));
    value += term;
  }
  return value;
}

// d p / d x_axis from the monomials: sum of c_e e_axis x^(e - 1_axis).
template <unsigned Dim, unsigned Degree>
double monomialDerivative(const Poly<Dim, Degree>& p, unsigned axis, const Point<double, Dim>& x) {
  double value = 0;
  for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) {
    const std::array<unsigned, Dim> e = exponents<Dim, Degree>(i);
    // Such a term does not depend on the axis and contributes nothing; going on would also wrap
    // the unsigned e[d] - 1.
    if (e[axis] == 0) continue;
    double term = coefficient(p, i) * e[axis];
    for (unsigned d = 0; d < Dim; ++d) term *= std::pow(x[d], static_cast<double>(d == axis ? e[d] - 1 : e[d]));
    value += term;
  }
  return value;
}

// Gives 1 for n = 0 and n = 1. The highest test degree, 27 in one variable, needs 28!, far beyond
// a 64-bit integer.
inline long double factorial(unsigned n) {
  long double f = 1;
  for (unsigned k = 2; k <= n; ++k) f *= k;
  return f;
}

// Closed form of the unit-simplex integral: sum of c_e e0! ... e(Dim-1)! / (|e| + Dim)!.
template <unsigned Dim, unsigned Degree>
long double closedFormIntegral(const Poly<Dim, Degree>& p) {
  // For x0^2 in two variables the weight is 2! 0! / (2 + 2)! = 2/24 = 1/12.
  long double sum = 0;
  for (unsigned i = 0; i < Poly<Dim, Degree>::CoefficientCount; ++i) {
    const std::array<unsigned, Dim> e = exponents<Dim, Degree>(i);
    long double weight = 1;
    unsigned total = 0;
    for (unsigned d = 0; d < Dim; ++d) {
      weight *= factorial(e[d]);
      total += e[d];
    }
    weight /= factorial(total + Dim);
    sum += coefficient(p, i) * weight;
  }
  return sum;
}

template <unsigned Dim>
SquareMatrix<double, Dim> randomMetric(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  SquareMatrix<double, Dim> a, g;
  for (unsigned c = 0; c < Dim; ++c)
    for (unsigned r = 0; r < Dim; ++r) a(c, r) = u(rng);
  for (unsigned c = 0; c < Dim; ++c)
    for (unsigned r = 0; r < Dim; ++r) {
      // The result is a times its transpose plus 0.1 on the diagonal: symmetric, with eigenvalues
      // of at least 0.1 up to rounding even if a is singular. The inverse and the root of the
      // determinant therefore exist.
      double s = c == r ? 0.1 : 0.0;
      for (unsigned k = 0; k < Dim; ++k) s += a(c, k) * a(r, k);
      g(c, r) = s;
    }
  return g;
}

// SquareMatrix is indexed by column and then row, Eigen by row and then column, hence the swapped
// arguments.
template <unsigned Dim>
Eigen::MatrixXd toEigen(const SquareMatrix<double, Dim>& m) {
  Eigen::MatrixXd e(Dim, Dim);
  for (unsigned r = 0; r < Dim; ++r)
    for (unsigned c = 0; c < Dim; ++c) e(r, c) = m(c, r);
  return e;
}

// Wraps two numbers in a type, since GoogleTest's typed tests take their parameters as types.
template <unsigned D, unsigned P>
struct Case {
  static constexpr unsigned Dim = D, Degree = P;
};

}  // namespace PolynomialTesting
