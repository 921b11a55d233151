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
  Result power(Real(1));   // arguments[0]^i, of degree i at step i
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

template <unsigned Dim, unsigned Degree, class Real>
Real Polynomial<Dim, Degree, Real>::integrateUnitSimplex() const {
  Real integral = Real(0);
  if constexpr (Dim == 1) {
    for (unsigned k = 0; k <= Degree; ++k) integral += _polynomials[k]._value / static_cast<Real>(k + 1);
  } else {
    // The integral of x0^i from 0 to L = 1 - x1 - ... - x(Dim-1) is L^(i+1) / (i + 1); what is left is an
    // integral over the unit simplex of one dimension less.
    Polynomial<Dim - 1, 1, Real> L;
    unsigned degrees[Dim - 1] = {};
    L._coefficient(degrees, 1) = Real(1);
    for (unsigned k = 0; k + 1 < Dim; ++k) {
      degrees[k] = 1;
      L._coefficient(degrees, 1) = Real(-1);
      degrees[k] = 0;
    }
    Polynomial<Dim - 1, Degree + 1, Real> S(L);   // L^(i+1) at step i
    for (unsigned i = 0; i <= Degree; ++i) {
      integral += (_polynomials[i] * S).integrateUnitSimplex() / static_cast<Real>(i + 1);
      if (i < Degree) S = Polynomial<Dim - 1, Degree + 1, Real>(S * L);
    }
  }
  return integral;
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
