#pragma once
// Polynomials in Dim variables x0 .. x(Dim-1) of total degree at most Degree: the basis functions of the
// Lagrange elements, their derivatives and products, and their exact integrals over the unit simplex.
//
// Storage is dense and recursive: a Polynomial<Dim, Degree> holds Degree + 1 polynomials in the remaining
// Dim - 1 variables (entry i is the coefficient polynomial of x0^i), down to Polynomial<0, Degree>, which
// is a single number. Every level keeps the same Degree, so the coefficient of x0^e0 ... x(Dim-1)^e(Dim-1)
// sits at [e0][e1]...[e(Dim-1)] of a (Degree + 1)^Dim array.
//
// Invariant: every slot whose exponents add up to more than Degree is zero. Integration reads every slot,
// so the invariant is what keeps it exact; all operations below preserve it.
//
// Coefficient index: the M = Binomial(Dim + Degree, Dim) meaningful slots are also numbered 0 .. M - 1,
// first exponent slowest (see _SetDegrees). Dim 2, Degree 2: (0,0) (0,1) (0,2) (1,0) (1,1) (2,0).
//
// The type is a plain value: no virtual functions, no heap storage, zero when default-constructed. All
// operations are pure and may run concurrently; none allocates, locks or reports on its success path.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"

namespace Polynomial {

template <unsigned Dim, unsigned Degree, class Real = double>
class Polynomial;

/// Degree of a derivative: one less, and 0 for constants (the derivative of a constant is the zero
/// constant).
constexpr unsigned DerivativeDegree(unsigned degree) { return degree ? degree - 1 : 0; }

/// Polynomial in Dim >= 1 variables of total degree at most Degree with coefficients of type Real.
template <unsigned Dim, unsigned Degree, class Real>
class Polynomial {
 public:
  /// Number of meaningful coefficients, Binomial(Dim + Degree, Dim).
  static constexpr unsigned CoefficientCount = Polynomial<Dim - 1, Degree, Real>::_CountUpTo(Degree + 1);

  /// The zero polynomial.
  constexpr Polynomial() : _polynomials{} {}
  /// The constant polynomial c.
  explicit Polynomial(Real c);
  /// Conversion from another degree: the coefficients of total degree at most Degree are copied, the
  /// others are dropped. Convert to a lower degree only polynomials whose actual degree fits.
  template <unsigned Degree2>
  explicit Polynomial(const Polynomial<Dim, Degree2, Real>& p);

  /// Exponent vector (Dim entries, written to `degrees`) of coefficient index `index`, first exponent
  /// slowest. Fails: fatal report "coefficient index too big" if index >= CoefficientCount.
  static void _SetDegrees(unsigned index, unsigned degrees[]);

  /// The coefficient of the monomial with exponents degrees[0 .. Dim-1]; `degreeBound` is the total degree
  /// allowed (pass Degree). Fails: fatal report "degree out of bounds: e > b\n" naming the level (the
  /// instance of the polynomial in the remaining variables) whose exponent e exceeds the bound b left.
  Real& _coefficient(const unsigned degrees[], unsigned degreeBound);
  const Real& _coefficient(const unsigned degrees[], unsigned degreeBound) const;

  /// Fills the slots of total degree at most `degreeBound` (pass Degree) from `coefficients`, in
  /// coefficient-index order; returns the number of values read (CoefficientCount for Degree).
  unsigned _SetCoefficients(const Real coefficients[], unsigned degreeBound);

  // Slot-by-slot arithmetic.
  Polynomial& operator+=(const Polynomial& p);
  Polynomial& operator-=(const Polynomial& p);
  Polynomial& operator*=(Real s);
  Polynomial operator+(const Polynomial& p) const { return Polynomial(*this) += p; }
  Polynomial operator-(const Polynomial& p) const { return Polynomial(*this) -= p; }
  Polynomial operator-() const;
  Polynomial operator*(Real s) const { return Polynomial(*this) *= s; }
  friend Polynomial operator*(Real s, const Polynomial& p) { return p * s; }

  /// The product, of degree Degree + Degree2. Cost: (Degree+1)^Dim (Degree2+1)^Dim multiplications.
  template <unsigned Degree2>
  Polynomial<Dim, Degree + Degree2, Real> operator*(const Polynomial<Dim, Degree2, Real>& q) const;

  /// The value at x: sum over i of x0^i times the value of coefficient polynomial i at (x1, ...).
  Real operator()(const Korrin::Point<Real, Dim>& x) const { return _evaluate(x.coords, Degree); }

  /// Partial derivative along x(axis); zero for axis >= Dim (and for constants).
  Polynomial<Dim, DerivativeDegree(Degree), Real> d(unsigned axis) const;

  /// Substitutes arguments[c] (polynomials of degree 1 in Dim2 variables) for x_c, c = 0 .. Dim-1, keeping
  /// the terms of total degree at most `degreeBound` (pass Degree). Result in Dim2 variables.
  template <unsigned Dim2>
  Polynomial<Dim2, Degree, Real> compose(const Polynomial<Dim2, 1, Real> arguments[], unsigned degreeBound) const;

  /// Restriction to an affine (Dim - 1)-dimensional subspace: with points = (e1, ..., e(Dim-1), o), the
  /// Dim - 1 edge vectors followed by the origin, returns Q(u) = P(o + u0 e1 + ... + u(Dim-2) e(Dim-1)).
  /// For Dim 1 only the origin is passed and the result is the number P(o).
  Polynomial<Dim - 1, Degree, Real> composeAffine(const Korrin::Point<Real, Dim> points[]) const;

  /// Exact integral over the unit simplex {x_i >= 0, x0 + ... + x(Dim-1) <= 1}: the sum over exponents e
  /// of c_e e0! ... e(Dim-1)! / (|e| + Dim)!, the monomial integrals taken from a table and the sum
  /// accumulated in extended precision and rounded once, so the result is within a few ulp of the exact
  /// integral of the stored coefficients (no cancellation beyond that of the coefficients themselves).
  Real integrateUnitSimplex() const;

  /// Integral over the simplex with metric g (Gram matrix of its edge vectors from its first vertex) of
  /// the function whose pull-back to the unit simplex is this: sqrt(det g) times integrateUnitSimplex.
  /// The sign of det g is not tested: a negative determinant gives NaN.
  Real integral(const Korrin::SquareMatrix<Real, Dim>& g) const;

  /// The gradient with its index raised by the metric g: component a is the sum over b of
  /// g^-1(a, b) * d_b p. Inverts g on every call (a failed inverse warns and gives zero components).
  static Korrin::Point<Polynomial<Dim, DerivativeDegree(Degree), Real>, Dim> metricGradient(
      const Polynomial& p, const Korrin::SquareMatrix<Real, Dim>& g);

  /// The Hessian with both indices raised: entry (a, b) is the sum over k, l of
  /// g^-1(a, k) * d_k d_l p * g^-1(l, b). Inverts g on every call. Zero constants for Degree <= 1.
  static Korrin::SquareMatrix<Polynomial<Dim, DerivativeDegree(DerivativeDegree(Degree)), Real>, Dim> metricHessian(
      const Polynomial& p, const Korrin::SquareMatrix<Real, Dim>& g);

  // ----- Recursion helpers (the exponent bound is a run-time value one level down) -----
  // Slots of total degree at most `bound`, and the sum of those counts over the bounds 0 .. n - 1.
  static constexpr unsigned _Count(unsigned bound) { return Polynomial<Dim - 1, Degree, Real>::_CountUpTo(bound + 1); }
  static constexpr unsigned _CountUpTo(unsigned n) {
    unsigned count = 0;
    for (unsigned b = 0; b < n; ++b) count += _Count(b);
    return count;
  }
  static void _setDegrees(unsigned index, unsigned degrees[], unsigned degreeBound);
  Real _evaluate(const Real x[], unsigned degreeBound) const;
  template <unsigned Degree2>
  void _assign(const Polynomial<Dim, Degree2, Real>& p, unsigned degreeBound);
  template <unsigned Dim2>
  Polynomial<Dim2, Degree, Real> _compose(const Polynomial<Dim2, 1, Real> arguments[], unsigned degreeBound) const;
  /// Calls f(coefficient, index) for every slot of total degree at most `degreeBound`, where index is the
  /// exponent vector read as a number in base `base` (first exponent most significant), starting from
  /// `prefix` for the exponents of the enclosing levels. With base > every exponent, the index of the
  /// sum of two exponent vectors is the sum of their indices.
  template <class F>
  void _forEachCoefficient(F&& f, unsigned base, unsigned prefix, unsigned degreeBound) const {
    for (unsigned i = 0; i <= degreeBound; ++i)
      _polynomials[i]._forEachCoefficient(f, base, prefix * base + i, degreeBound - i);
  }

 private:
  template <unsigned, unsigned, class>
  friend class Polynomial;

  Polynomial<Dim - 1, Degree, Real> _polynomials[Degree + 1];
};

/// A polynomial in no variables: a single number. It is the last level of the recursion and the
/// restriction of a polynomial in one variable to a point; it reads as the number it holds.
template <unsigned Degree, class Real>
class Polynomial<0, Degree, Real> {
 public:
  static constexpr unsigned CoefficientCount = 1;

  constexpr Polynomial() : _value() {}
  constexpr explicit Polynomial(Real c) : _value(c) {}
  template <unsigned Degree2>
  constexpr explicit Polynomial(const Polynomial<0, Degree2, Real>& p) : _value(p._value) {}

  operator Real() const { return _value; }

  static void _SetDegrees(unsigned, unsigned[]) {}
  Real& _coefficient(const unsigned[], unsigned) { return _value; }
  const Real& _coefficient(const unsigned[], unsigned) const { return _value; }
  unsigned _SetCoefficients(const Real coefficients[], unsigned) {
    _value = coefficients[0];
    return 1;
  }

  Polynomial& operator+=(const Polynomial& p) {
    _value += p._value;
    return *this;
  }
  Polynomial& operator-=(const Polynomial& p) {
    _value -= p._value;
    return *this;
  }
  Polynomial& operator*=(Real s) {
    _value *= s;
    return *this;
  }
  Polynomial operator+(const Polynomial& p) const { return Polynomial(_value + p._value); }
  Polynomial operator-(const Polynomial& p) const { return Polynomial(_value - p._value); }
  Polynomial operator-() const { return Polynomial(-_value); }
  Polynomial operator*(Real s) const { return Polynomial(_value * s); }
  friend Polynomial operator*(Real s, const Polynomial& p) { return Polynomial(p._value * s); }
  template <unsigned Degree2>
  Polynomial<0, Degree + Degree2, Real> operator*(const Polynomial<0, Degree2, Real>& q) const {
    return Polynomial<0, Degree + Degree2, Real>(_value * q._value);
  }

  Polynomial<0, DerivativeDegree(Degree), Real> d(unsigned) const { return {}; }
  Real integrateUnitSimplex() const { return _value; }

  static constexpr unsigned _CountUpTo(unsigned bound) { return bound; }
  static constexpr unsigned _Count(unsigned) { return 1; }
  static void _setDegrees(unsigned, unsigned[], unsigned) {}
  Real _evaluate(const Real[], unsigned) const { return _value; }
  template <unsigned Degree2>
  void _assign(const Polynomial<0, Degree2, Real>& p, unsigned) {
    _value = p._value;
  }
  template <class F>
  void _forEachCoefficient(F&& f, unsigned, unsigned prefix, unsigned) const {
    f(_value, prefix);
  }

 private:
  template <unsigned, unsigned, class>
  friend class Polynomial;

  Real _value;
};

/// b^e for small unsigned values.
constexpr unsigned _Power(unsigned b, unsigned e) { return e == 0 ? 1 : b * _Power(b, e - 1); }

/// Integrals over the unit simplex of dimension Dim of the monomials of total degree at most Degree, as
/// integers over one common denominator: the integral of x^e is weights[index(e)] / scale, where
/// index(e) = sum over c of e_c (Degree + 1)^(Dim - 1 - c), scale = (Degree + Dim)! and the weight is the
/// integer scale e0! ... e(Dim-1)! / (|e| + Dim)! (entries of total degree above Degree are zero). Sums of
/// coefficients times weights are then exact in long double for coefficients of short mantissa (those of
/// the Lagrange bases and their products), so such integrals come out correctly rounded and exact zeros
/// stay zero; for other coefficients each term is rounded once in long double. Where (Degree + Dim)! does
/// not fit in 64 bits the scale is 1 and the weights are the integrals rounded to long double.
template <unsigned Size>
struct MonomialIntegralTable {
  std::array<long double, Size> weights;
  long double scale;
};

/// The table of (Dim, Degree), built once on first use (thread-safe) and read-only afterwards.
template <unsigned Dim, unsigned Degree>
const MonomialIntegralTable<_Power(Degree + 1, Dim)>& UnitSimplexMonomialIntegrals();

/// The integral over the unit simplex of the product p q, summed pairwise from the two coefficient lists
/// (without forming the product) in extended precision and rounded once. Cost: one multiplication and
/// addition per pair of non-zero coefficients.
template <unsigned Dim, unsigned Degree1, unsigned Degree2, class Real>
Real IntegrateProductUnitSimplex(const Polynomial<Dim, Degree1, Real>& p, const Polynomial<Dim, Degree2, Real>& q);

}  // namespace Polynomial

#include "Korrin/Polynomial.inl"
