// Exactness of the unit-simplex integrals and of the reference element tables built from them: every
// entry against its exact rational value, computed here in integer arithmetic from the Lagrange basis in
// barycentric coordinates (independently of the library's Cartesian monomials and their integral table).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "Korrin/SimplexBasis.h"

namespace {

using Korrin::SimplexElements;
using Korrin::SquareMatrix;

// ----- Exact rationals -----

__extension__ typedef __int128 Int;

Int gcd(Int a, Int b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const Int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

struct Rational {
  Int num = 0, den = 1;

  Rational() = default;
  Rational(Int n, Int d = 1) : num(n), den(d) { normalise(); }
  void normalise() {
    if (den < 0) num = -num, den = -den;
    const Int g = gcd(num, den);
    if (g > 1) num /= g, den /= g;
  }
  Rational operator+(const Rational& r) const {
    const Int g = gcd(den, r.den);
    return Rational(num * (r.den / g) + r.num * (den / g), den / g * r.den);
  }
  Rational operator-() const { return Rational(-num, den); }
  Rational operator-(const Rational& r) const { return *this + (-r); }
  Rational operator*(const Rational& r) const {
    const Int g1 = gcd(num, r.den), g2 = gcd(r.num, den);
    if (num == 0 || r.num == 0) return Rational();
    return Rational((num / g1) * (r.num / g2), (den / g2) * (r.den / g1));
  }
  bool isZero() const { return num == 0; }
  // Correctly rounded up to the long double step (numerator and denominator stay far below 2^63).
  double toDouble() const { return static_cast<double>(static_cast<long double>(num) / static_cast<long double>(den)); }
};

Int factorial(unsigned n) {
  Int f = 1;
  for (unsigned k = 2; k <= n; ++k) f *= k;
  return f;
}

// ----- Polynomials in the barycentric coordinates l_0 .. l_Dim -----

using Exponents = std::array<unsigned, 4>;
using Barycentric = std::map<Exponents, Rational>;

Barycentric times(const Barycentric& p, const Barycentric& q) {
  Barycentric r;
  for (const auto& a : p)
    for (const auto& b : q) {
      Exponents e;
      for (unsigned v = 0; v < 4; ++v) e[v] = a.first[v] + b.first[v];
      r[e] = r[e] + a.second * b.second;
    }
  return r;
}

// d/dx_a of a function of l_0 = 1 - x_0 - ... and l_(a+1) = x_a: d/dl_(a+1) - d/dl_0.
Barycentric derivative(const Barycentric& p, unsigned a) {
  Barycentric r;
  for (const auto& t : p)
    for (unsigned v : {a + 1, 0u}) {
      if (t.first[v] == 0) continue;
      Exponents e = t.first;
      --e[v];
      const Rational c = t.second * Rational(static_cast<Int>(t.first[v]));
      r[e] = v == 0 ? r[e] - c : r[e] + c;
    }
  return r;
}

// The integral over the unit simplex of dimension Dim: l^beta integrates to beta_0! ... beta_Dim! /
// (|beta| + Dim)!.
Rational integrate(const Barycentric& p, unsigned dim) {
  Rational sum;
  for (const auto& t : p) {
    Int numerator = 1;
    unsigned total = 0;
    for (unsigned v = 0; v <= dim; ++v) numerator *= factorial(t.first[v]), total += t.first[v];
    sum = sum + t.second * Rational(numerator, factorial(total + dim));
  }
  return sum;
}

// Basis function of the node with vertex counts alpha: the product over v and k < alpha_v of
// (Degree l_v - k) / (k + 1).
Barycentric basisFunction(const std::array<unsigned, 4>& alpha, unsigned degree) {
  Barycentric p;
  p[Exponents{}] = Rational(1);
  for (unsigned v = 0; v < 4; ++v)
    for (unsigned k = 0; k < alpha[v]; ++k) {
      Barycentric factor;
      Exponents e{};
      e[v] = 1;
      factor[e] = Rational(static_cast<Int>(degree), static_cast<Int>(k + 1));
      factor[Exponents{}] = Rational(-static_cast<Int>(k), static_cast<Int>(k + 1));
      p = times(p, factor);
    }
  return p;
}

template <unsigned Dim, unsigned Degree>
std::vector<Barycentric> exactBasis() {
  std::vector<Barycentric> basis;
  for (const auto& m : SimplexElements<Dim, Degree>::NodeMultiIndices()) {
    std::array<unsigned, 4> alpha{};
    for (unsigned e = 0; e < Degree; ++e) ++alpha[m[e]];
    basis.push_back(basisFunction(alpha, Degree));
  }
  return basis;
}

// |x - exact| <= ulps units in the last place of the exact value (0 must be met exactly).
::testing::AssertionResult withinUlps(double x, const Rational& exact, int ulps) {
  const double e = exact.toDouble();
  const double ulp = std::nextafter(std::fabs(e), INFINITY) - std::fabs(e);
  if (std::fabs(x - e) <= ulps * ulp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << x << " differs from the exact " << static_cast<long double>(exact.num) << "/"
                                       << static_cast<long double>(exact.den) << " = " << e << " by "
                                       << std::fabs(x - e) / ulp << " ulp";
}

template <unsigned D, unsigned P>
struct Element {
  static constexpr unsigned Dim = D, Degree = P;
};
using AllElements = ::testing::Types<Element<1, 1>, Element<1, 2>, Element<1, 3>, Element<2, 1>, Element<2, 2>,
                                     Element<2, 3>, Element<3, 1>, Element<3, 2>, Element<3, 3>>;

template <class T>
class ExactElementTables : public ::testing::Test {
 protected:
  // Named apart from the locals the tests declare from them.
  static constexpr unsigned ElementDim = T::Dim, ElementDegree = T::Degree;
  using ElementsType = SimplexElements<ElementDim, ElementDegree>;
  static constexpr unsigned ElementCount = ElementsType::N;
};
TYPED_TEST_SUITE(ExactElementTables, AllElements);

TYPED_TEST(ExactElementTables, ReferenceEntriesAreTheExactRationalsToTwoUlp) {
  constexpr unsigned Dim = TestFixture::ElementDim, N = TestFixture::ElementCount;
  using Elements = typename TestFixture::ElementsType;
  const std::vector<Barycentric> phi = exactBasis<Dim, TestFixture::ElementDegree>();
  std::vector<std::array<Barycentric, Dim>> gradients(N);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned a = 0; a < Dim; ++a) gradients[i][a] = derivative(phi[i], a);

  const auto& mass = Elements::_massReference();
  const auto& gradient = Elements::_gradientReference();
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) {
      EXPECT_TRUE(withinUlps(mass(i, j), integrate(times(phi[i], phi[j]), Dim), 2)) << "mass " << i << " " << j;
      for (unsigned a = 0; a < Dim; ++a)
        for (unsigned b = 0; b < Dim; ++b)
          EXPECT_TRUE(withinUlps(gradient[((i * Dim + a) * Dim + b) * N + j],
                                 integrate(times(gradients[i][a], gradients[j][b]), Dim), 2))
              << "gradient " << i << " " << j << " axes " << a << " " << b;
    }
}

TYPED_TEST(ExactElementTables, BasisCoefficientsAreExact) {
  // The exact basis, expanded in the Cartesian monomials, against the library's coefficients: the cubic
  // coefficients (multiples of 1/2) are representable, so they must be met exactly.
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree, N = TestFixture::ElementCount;
  using Function = typename TestFixture::ElementsType::Function;
  const std::vector<Barycentric> phi = exactBasis<Dim, Degree>();
  const auto& functions = TestFixture::ElementsType::Functions();
  for (unsigned r = 0; r < N; ++r) {
    // Substitute l_0 = 1 - x_0 - ..., l_v = x_(v-1): expand each term by the multinomial theorem.
    std::map<std::array<unsigned, 3>, Rational> cartesian;
    for (const auto& t : phi[r]) {
      // Expand (1 - x_0 - ... - x_(Dim-1))^(e_0) term by term.
      std::map<std::array<unsigned, 3>, Rational> power;
      power[{}] = Rational(1);
      for (unsigned k = 0; k < t.first[0]; ++k) {
        std::map<std::array<unsigned, 3>, Rational> next;
        for (const auto& q : power) {
          next[q.first] = next[q.first] + q.second;
          for (unsigned a = 0; a < Dim; ++a) {
            std::array<unsigned, 3> e = q.first;
            ++e[a];
            next[e] = next[e] - q.second;
          }
        }
        power = next;
      }
      for (const auto& q : power) {
        std::array<unsigned, 3> e = q.first;
        for (unsigned a = 0; a < Dim; ++a) e[a] += t.first[a + 1];
        cartesian[e] = cartesian[e] + q.second * t.second;
      }
    }
    for (unsigned index = 0; index < Function::CoefficientCount; ++index) {
      unsigned degrees[Dim];
      Function::_SetDegrees(index, degrees);
      std::array<unsigned, 3> e{};
      for (unsigned a = 0; a < Dim; ++a) e[a] = degrees[a];
      const Rational exact = cartesian.count(e) ? cartesian[e] : Rational();
      EXPECT_EQ(functions[r]._coefficient(degrees, Degree), exact.toDouble()) << "node " << r << " index " << index;
    }
  }
}

TYPED_TEST(ExactElementTables, StiffnessRowsSumToZeroAndMassAddsUpToTheVolume) {
  // Identity metric and two others; sums are taken in long double so the check sees the entries' errors
  // rather than its own.
  constexpr unsigned Dim = TestFixture::ElementDim, N = TestFixture::ElementCount;
  using Elements = typename TestFixture::ElementsType;
  std::vector<SquareMatrix<double, Dim>> metrics(3, SquareMatrix<double, Dim>::Identity());
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (unsigned m = 1; m < 3; ++m) {
    double e[Dim][Dim];
    for (auto& row : e)
      for (double& x : row) x = u(rng);
    for (unsigned k = 0; k < Dim; ++k) e[k][k] += 2.0;
    for (unsigned a = 0; a < Dim; ++a)
      for (unsigned b = 0; b < Dim; ++b) {
        double s = 0;
        for (unsigned c = 0; c < Dim; ++c) s += e[a][c] * e[b][c];
        metrics[m](a, b) = s;
      }
  }
  for (const SquareMatrix<double, Dim>& g : metrics) {
    const double volume = std::sqrt(g.determinant()) / static_cast<double>(factorial(Dim));
    const auto M = Elements::MassMatrix(g);
    const auto S = Elements::GradientSquareNormMatrix(g);
    const auto H = Elements::HessianSquareNormMatrix(g);
    const auto L = Elements::LaplacianSquareNormMatrix(g);
    long double total = 0;
    for (unsigned i = 0; i < N; ++i) {
      long double sums[3] = {}, sizes[3] = {};
      for (unsigned j = 0; j < N; ++j) {
        total += M(i, j);
        const double entries[3] = {S(i, j), H(i, j), L(i, j)};
        for (unsigned k = 0; k < 3; ++k) sums[k] += entries[k], sizes[k] += std::fabs(entries[k]);
      }
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_LE(std::fabs(sums[k]), 1e-15 * sizes[k]) << "matrix " << k << " row " << i;
    }
    EXPECT_LE(std::fabs(static_cast<double>(total) - volume), 1e-15 * volume);
  }
}

TEST(UnitSimplexIntegrals, MonomialsAndProductsAreExactToTwoUlp) {
  // x^a y^b z^c against a! b! c! / (a + b + c + 3)!, and a product of two cubics with cancelling
  // coefficients integrated pairwise and as one polynomial.
  for (unsigned a = 0; a <= 6; ++a)
    for (unsigned b = 0; a + b <= 6; ++b)
      for (unsigned c = 0; a + b + c <= 6; ++c) {
        Polynomial::Polynomial<3, 6, double> p;
        const unsigned e[3] = {a, b, c};
        p._coefficient(e, 6) = 1.0;
        const Rational exact(factorial(a) * factorial(b) * factorial(c), factorial(a + b + c + 3));
        EXPECT_TRUE(withinUlps(p.integrateUnitSimplex(), exact, 2)) << a << " " << b << " " << c;
      }
  // (1 - x - y)^3 times 27 x y (1 - x - y) - the cancellation-prone case of the cubic tables.
  Polynomial::Polynomial<2, 1, double> l;
  const unsigned zero[2] = {0, 0}, ex[2] = {1, 0}, ey[2] = {0, 1};
  l._coefficient(zero, 1) = 1, l._coefficient(ex, 1) = -1, l._coefficient(ey, 1) = -1;
  Polynomial::Polynomial<2, 1, double> x, y;
  x._coefficient(ex, 1) = 1, y._coefficient(ey, 1) = 1;
  const Polynomial::Polynomial<2, 3, double> p(l * l * l), q((x * y) * l * 27.0);
  // The integral of 27 x y l^4 is 27 * 1! 1! 4! / 8! = 27 / 1680.
  EXPECT_TRUE(withinUlps(Polynomial::IntegrateProductUnitSimplex(p, q), Rational(27, 1680), 2));
  EXPECT_TRUE(withinUlps((p * q).integrateUnitSimplex(), Rational(27, 1680), 2));
}

}  // namespace
