#pragma once
// Bodies of Polynomial::Polynomial (declared in Polynomial.h). The operation orders below (ascending
// exponents, temporaries for the sub-polynomial products, powers by repeated multiplication) fix the
// rounding of every result; element tables and matrices built from them depend on it bit for bit.

namespace Polynomial {

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, Degree, Real>::Polynomial(Real c) : _polynomials{} {
  _polynomials[0] = Polynomial<Dim - 1, Degree, Real>(c);
}

template <unsigned Dim, unsigned Degree, class Real>
template <unsigned Degree2>
Polynomial<Dim, Degree, Real>::Polynomial(const Polynomial<Dim, Degree2, Real>& p) : _polynomials{} {
  _assign(p, Degree);
}

template <unsigned Dim, unsigned Degree, class Real>
template <unsigned Degree2>
void Polynomial<Dim, Degree, Real>::_assign(const Polynomial<Dim, Degree2, Real>& p, unsigned degreeBound) {
  const unsigned top = degreeBound < Degree2 ? degreeBound : Degree2;
  for (unsigned i = 0; i <= top; ++i) _polynomials[i]._assign(p._polynomials[i], degreeBound - i);
}

// ----- Coefficient addressing -----

template <unsigned Dim, unsigned Degree, class Real>
void Polynomial<Dim, Degree, Real>::_SetDegrees(unsigned index, unsigned degrees[]) {
  if (index >= CoefficientCount) KORRIN_ERROR_OUT("coefficient index too big");
  _setDegrees(index, degrees, Degree);
}

template <unsigned Dim, unsigned Degree, class Real>
void Polynomial<Dim, Degree, Real>::_setDegrees(unsigned index, unsigned degrees[], unsigned degreeBound) {
  // The caller guarantees index < _Count(degreeBound).
  if constexpr (Dim == 1) {
    degrees[0] = index;
  } else {
    for (unsigned e0 = 0; e0 <= degreeBound; ++e0) {
      const unsigned count = Polynomial<Dim - 1, Degree, Real>::_Count(degreeBound - e0);
      if (index < count) {
        degrees[0] = e0;
        Polynomial<Dim - 1, Degree, Real>::_setDegrees(index, degrees + 1, degreeBound - e0);
        return;
      }
      index -= count;
    }
  }
}

template <unsigned Dim, unsigned Degree, class Real>
const Real& Polynomial<Dim, Degree, Real>::_coefficient(const unsigned degrees[], unsigned degreeBound) const {
  if (degrees[0] > degreeBound) {
    char message[96];
    std::snprintf(message, sizeof(message), "degree out of bounds: %d > %d\n", static_cast<int>(degrees[0]),
                  static_cast<int>(degreeBound));
    KORRIN_ERROR_OUT(std::string(message));
  }
  return _polynomials[degrees[0]]._coefficient(degrees + 1, degreeBound - degrees[0]);
}

template <unsigned Dim, unsigned Degree, class Real>
Real& Polynomial<Dim, Degree, Real>::_coefficient(const unsigned degrees[], unsigned degreeBound) {
  return const_cast<Real&>(static_cast<const Polynomial&>(*this)._coefficient(degrees, degreeBound));
}

template <unsigned Dim, unsigned Degree, class Real>
unsigned Polynomial<Dim, Degree, Real>::_SetCoefficients(const Real coefficients[], unsigned degreeBound) {
  unsigned consumed = 0;
  for (unsigned e0 = 0; e0 <= degreeBound; ++e0)
    consumed += _polynomials[e0]._SetCoefficients(coefficients + consumed, degreeBound - e0);
  return consumed;
}

// ----- Arithmetic -----

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, Degree, Real>& Polynomial<Dim, Degree, Real>::operator+=(const Polynomial& p) {
  for (unsigned i = 0; i <= Degree; ++i) _polynomials[i] += p._polynomials[i];
  return *this;
}

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, Degree, Real>& Polynomial<Dim, Degree, Real>::operator-=(const Polynomial& p) {
  for (unsigned i = 0; i <= Degree; ++i) _polynomials[i] -= p._polynomials[i];
  return *this;
}

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, Degree, Real>& Polynomial<Dim, Degree, Real>::operator*=(Real s) {
  for (unsigned i = 0; i <= Degree; ++i) _polynomials[i] *= s;
  return *this;
}

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, Degree, Real> Polynomial<Dim, Degree, Real>::operator-() const {
  Polynomial p;
  for (unsigned i = 0; i <= Degree; ++i) p._polynomials[i] = -_polynomials[i];
  return p;
}

template <unsigned Dim, unsigned Degree, class Real>
template <unsigned Degree2>
Polynomial<Dim, Degree + Degree2, Real> Polynomial<Dim, Degree, Real>::operator*(
    const Polynomial<Dim, Degree2, Real>& q) const {
  // Each sub-polynomial product is formed whole and then added to slot i + j.
  Polynomial<Dim, Degree + Degree2, Real> product;
  for (unsigned i = 0; i <= Degree; ++i)
    for (unsigned j = 0; j <= Degree2; ++j) product._polynomials[i + j] += _polynomials[i] * q._polynomials[j];
  return product;
}

// ----- Evaluation and derivatives -----

template <unsigned Dim, unsigned Degree, class Real>
Real Polynomial<Dim, Degree, Real>::_evaluate(const Real x[], unsigned degreeBound) const {
  Real value = Real(0), power = Real(1);
  for (unsigned i = 0; i <= degreeBound; ++i) {
    value += power * _polynomials[i]._evaluate(x + 1, degreeBound - i);
    power *= x[0];
  }
  return value;
}

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim, DerivativeDegree(Degree), Real> Polynomial<Dim, Degree, Real>::d(unsigned axis) const {
  Polynomial<Dim, DerivativeDegree(Degree), Real> derivative;
  if constexpr (Degree > 0) {
    if (axis == 0) {
      for (unsigned i = 0; i < Degree; ++i)
        derivative._polynomials[i] =
            Polynomial<Dim - 1, Degree - 1, Real>(_polynomials[i + 1] * static_cast<Real>(i + 1));
    } else if (axis < Dim) {
      for (unsigned i = 0; i < Degree; ++i) derivative._polynomials[i] = _polynomials[i].d(axis - 1);
    }
  }
  return derivative;
}

// ----- Composition -----

template <unsigned Dim, unsigned Degree, class Real>
template <unsigned Dim2>
Polynomial<Dim2, Degree, Real> Polynomial<Dim, Degree, Real>::compose(const Polynomial<Dim2, 1, Real> arguments[],
                                                                      unsigned degreeBound) const {
  return _compose(arguments, degreeBound);
}

template <unsigned Dim, unsigned Degree, class Real>
template <unsigned Dim2>
Polynomial<Dim2, Degree, Real> Polynomial<Dim, Degree, Real>::_compose(const Polynomial<Dim2, 1, Real> arguments[],
                                                                       unsigned degreeBound) const {
  using Result = Polynomial<Dim2, Degree, Real>;
  Result result;
  Result power(Real(1));  // arguments[0]^i, of degree i at step i
  for (unsigned i = 0; i <= degreeBound; ++i) {
    if constexpr (Dim == 1)
      result += power * _polynomials[i]._value;
    else
      result += Result(power * _polynomials[i]._compose(arguments + 1, degreeBound - i));
    // The last power would exceed the degree and is never used.
    if (i < degreeBound) power = Result(power * arguments[0]);
  }
  return result;
}

template <unsigned Dim, unsigned Degree, class Real>
Polynomial<Dim - 1, Degree, Real> Polynomial<Dim, Degree, Real>::composeAffine(
    const Korrin::Point<Real, Dim> points[]) const {
  // a_c(u) = o_c + sum over k of e(k+1)_c u_k, for each coordinate c.
  const Korrin::Point<Real, Dim>& origin = points[Dim - 1];
  Polynomial<Dim - 1, 1, Real> arguments[Dim];
  unsigned degrees[Dim] = {};
  for (unsigned c = 0; c < Dim; ++c) {
    arguments[c]._coefficient(degrees, 1) = origin[c];
    for (unsigned k = 0; k + 1 < Dim; ++k) {
      degrees[k] = 1;
      arguments[c]._coefficient(degrees, 1) = points[k][c];
      degrees[k] = 0;
    }
  }
  return _compose(arguments, Degree);
}

// ----- Integration -----

template <unsigned Dim, unsigned Degree>
const MonomialIntegralTable<_Power(Degree + 1, Dim)>& UnitSimplexMonomialIntegrals() {
  static const MonomialIntegralTable<_Power(Degree + 1, Dim)> table = [] {
    MonomialIntegralTable<_Power(Degree + 1, Dim)> t{};
    // (Degree + Dim)! in 64 bits, if it fits.
    std::uint64_t scale = 1;
    bool fits = true;
    for (std::uint64_t k = 2; k <= Degree + Dim; ++k) {
      if (scale > UINT64_MAX / k) fits = false;
      scale *= k;
    }
    t.scale = fits ? static_cast<long double>(scale) : 1.0L;
    for (unsigned index = 0; index < t.weights.size(); ++index) {
      unsigned e[Dim > 0 ? Dim : 1], total = 0;
      for (unsigned c = Dim, rest = index; c-- > 0; rest /= Degree + 1) total += e[c] = rest % (Degree + 1);
      if (total > Degree) continue;
      // K = (total + Dim)! / (e0! ... e(Dim-1)!): the multinomial coefficient of e, built as a product of
      // binomials (each step exact in integers), times (total + 1) ... (total + Dim). K divides
      // (Degree + Dim)!, so the weight scale / K is an integer.
      std::uint64_t K = 1;
      unsigned partial = 0;
      for (unsigned c = 0; c < Dim; ++c)
        for (unsigned k = 1; k <= e[c]; ++k) K = K * (++partial) / k;
      for (unsigned k = 1; k <= Dim; ++k) K *= total + k;
      t.weights[index] = fits ? static_cast<long double>(scale / K) : 1.0L / static_cast<long double>(K);
    }
    return t;
  }();
  return table;
}

template <unsigned Dim, unsigned Degree, class Real>
Real Polynomial<Dim, Degree, Real>::integrateUnitSimplex() const {
  const MonomialIntegralTable<_Power(Degree + 1, Dim)>& integrals = UnitSimplexMonomialIntegrals<Dim, Degree>();
  long double sum = 0;
  _forEachCoefficient(
      [&](const Real& c, unsigned index) {
        if (c != Real(0)) sum += static_cast<long double>(c) * integrals.weights[index];
      },
      Degree + 1, 0, Degree);
  return static_cast<Real>(sum / integrals.scale);
}

template <unsigned Dim, unsigned Degree1, unsigned Degree2, class Real>
Real IntegrateProductUnitSimplex(const Polynomial<Dim, Degree1, Real>& p, const Polynomial<Dim, Degree2, Real>& q) {
  constexpr unsigned Base = Degree1 + Degree2 + 1;
  const MonomialIntegralTable<_Power(Base, Dim)>& integrals = UnitSimplexMonomialIntegrals<Dim, Degree1 + Degree2>();
  // The non-zero coefficients of each factor with their exponent indices in base Degree1 + Degree2 + 1,
  // so that the index of a product monomial is the sum of its factors' indices.
  long double a[Polynomial<Dim, Degree1, Real>::CoefficientCount], b[Polynomial<Dim, Degree2, Real>::CoefficientCount];
  unsigned ai[Polynomial<Dim, Degree1, Real>::CoefficientCount], bi[Polynomial<Dim, Degree2, Real>::CoefficientCount];
  unsigned na = 0, nb = 0;
  p._forEachCoefficient(
      [&](const Real& c, unsigned index) {
        if (c != Real(0)) a[na] = c, ai[na++] = index;
      },
      Base, 0, Degree1);
  q._forEachCoefficient(
      [&](const Real& c, unsigned index) {
        if (c != Real(0)) b[nb] = c, bi[nb++] = index;
      },
      Base, 0, Degree2);
  long double sum = 0;
  for (unsigned i = 0; i < na; ++i) {
    long double row = 0;
    for (unsigned j = 0; j < nb; ++j) row += b[j] * integrals.weights[ai[i] + bi[j]];
    sum += a[i] * row;
  }
  return static_cast<Real>(sum / integrals.scale);
}

template <unsigned Dim, unsigned Degree, class Real>
Real Polynomial<Dim, Degree, Real>::integral(const Korrin::SquareMatrix<Real, Dim>& g) const {
  using std::sqrt;
  return sqrt(g.determinant()) * integrateUnitSimplex();
}

// ----- Metric derivatives -----

template <unsigned Dim, unsigned Degree, class Real>
Korrin::Point<Polynomial<Dim, DerivativeDegree(Degree), Real>, Dim> Polynomial<Dim, Degree, Real>::metricGradient(
    const Polynomial& p, const Korrin::SquareMatrix<Real, Dim>& g) {
  bool success;
  const Korrin::SquareMatrix<Real, Dim> gInverse = g.inverse(success);
  Polynomial<Dim, DerivativeDegree(Degree), Real> derivatives[Dim];
  for (unsigned b = 0; b < Dim; ++b) derivatives[b] = p.d(b);
  Korrin::Point<Polynomial<Dim, DerivativeDegree(Degree), Real>, Dim> gradient;
  for (unsigned a = 0; a < Dim; ++a)
    for (unsigned b = 0; b < Dim; ++b) gradient[a] += derivatives[b] * gInverse(a, b);
  return gradient;
}

template <unsigned Dim, unsigned Degree, class Real>
Korrin::SquareMatrix<Polynomial<Dim, DerivativeDegree(DerivativeDegree(Degree)), Real>, Dim>
Polynomial<Dim, Degree, Real>::metricHessian(const Polynomial& p, const Korrin::SquareMatrix<Real, Dim>& g) {
  using Second = Polynomial<Dim, DerivativeDegree(DerivativeDegree(Degree)), Real>;
  bool success;
  const Korrin::SquareMatrix<Real, Dim> gInverse = g.inverse(success);
  Second second[Dim][Dim];
  for (unsigned k = 0; k < Dim; ++k) {
    const Polynomial<Dim, DerivativeDegree(Degree), Real> first = p.d(k);
    for (unsigned l = 0; l < Dim; ++l) second[k][l] = first.d(l);
  }
  Korrin::SquareMatrix<Second, Dim> hessian;
  for (unsigned a = 0; a < Dim; ++a)
    for (unsigned b = 0; b < Dim; ++b)
      for (unsigned k = 0; k < Dim; ++k)
        for (unsigned l = 0; l < Dim; ++l) hessian(a, b) += second[k][l] * gInverse(a, k) * gInverse(l, b);
  return hessian;
}

}  // namespace Polynomial
