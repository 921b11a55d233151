#pragma once

// Differentiable function expressions of a point of dimension Dim (2 or 3).
//
// An expression is a tree of small value objects built once from numbers, direction vectors and a few
// operators. It can be evaluated at any point and differentiated symbolically: the derivative of a scalar
// expression is a vector-valued expression (its gradient), the derivative of a vector-valued expression is
// a matrix-valued expression (its Jacobian; for a gradient, the Hessian). Matrix-valued expressions are only
// evaluated.
//
// Every node is a class template over Dim and the types of its operands, so the type of an expression spells
// out its whole tree and an evaluation compiles to straight-line arithmetic with calls to std::pow and
// std::exp: no virtual functions, no heap allocation, no interpretation at run time. Nodes hold their
// operands by value; derivatives are new, independent trees that contain copies of what they came from.
// Nothing is simplified: zero constants produced by differentiation stay in the tree and are evaluated.
//
// Typical use (the Laplacian of u at many points):
//   auto x = Expressions::Linear<3>({1., 0., 0.});
//   auto u = 0.75 * Expressions::Exp(-0.25 * Expressions::Pow(9. * x - 2., 2.));
//   auto H = Expressions::d(Expressions::d(u));            // built once
//   for (...) { auto h = H(p); double lap = h(0, 0) + h(1, 1) + h(2, 2); }
//
// Threads: building, differentiating and evaluating have no side effects and keep no state, so distinct
// threads may evaluate the same expression concurrently.

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace Expressions {
/// Vector value of an expression: Dim doubles, zero when default-constructed.
template <unsigned Dim>
struct Vector {
  double coords[Dim] = {};
  double& operator[](unsigned i) { return coords[i]; }
  const double& operator[](unsigned i) const { return coords[i]; }
};

/// Matrix value of an expression: Dim x Dim doubles kept row by row (entry (i, j) at i * Dim + j), zero when
/// default-constructed.
template <unsigned Dim>
struct Matrix {
  double coords[Dim * Dim] = {};
  double& operator()(unsigned i, unsigned j) { return coords[i * Dim + j]; }
  const double& operator()(unsigned i, unsigned j) const { return coords[i * Dim + j]; }
};

/// The Dim x Dim matrix with entry (i, j) = a_i * b_j.
template <unsigned Dim>
Matrix<Dim> outerProduct(const Vector<Dim>& a, const Vector<Dim>& b) {
  Matrix<Dim> m;
  for (unsigned i = 0; i < Dim; i++)
    for (unsigned j = 0; j < Dim; j++) m(i, j) = a[i] * b[j];
  return m;
}

/// The matrix with entry (j, i) = m(i, j).
template <unsigned Dim>
Matrix<Dim> transpose(const Matrix<Dim>& m) {
  Matrix<Dim> t;
  for (unsigned i = 0; i < Dim; i++)
    for (unsigned j = 0; j < Dim; j++) t(j, i) = m(i, j);
  return t;
}

namespace _detail {
// Entry-wise arithmetic on the three value kinds.
inline double add(double a, double b) { return a + b; }
template <unsigned Dim>
Vector<Dim> add(const Vector<Dim>& a, const Vector<Dim>& b) {
  Vector<Dim> s;
  for (unsigned i = 0; i < Dim; i++) s[i] = a[i] + b[i];
  return s;
}
template <unsigned Dim>
Matrix<Dim> add(const Matrix<Dim>& a, const Matrix<Dim>& b) {
  Matrix<Dim> s;
  for (unsigned i = 0; i < Dim * Dim; i++) s.coords[i] = a.coords[i] + b.coords[i];
  return s;
}

inline double scale(double a, double c) { return a * c; }
template <unsigned Dim>
Vector<Dim> scale(Vector<Dim> a, double c) {
  for (unsigned i = 0; i < Dim; i++) a[i] *= c;
  return a;
}
template <unsigned Dim>
Matrix<Dim> scale(Matrix<Dim> a, double c) {
  for (unsigned i = 0; i < Dim * Dim; i++) a.coords[i] *= c;
  return a;
}

// Scalar times every entry (the scalar on the left, as the product node defines it).
template <unsigned Dim>
Vector<Dim> times(double f, Vector<Dim> a) {
  for (unsigned i = 0; i < Dim; i++) a[i] = f * a[i];
  return a;
}
template <unsigned Dim>
Matrix<Dim> times(double f, Matrix<Dim> a) {
  for (unsigned i = 0; i < Dim * Dim; i++) a.coords[i] = f * a.coords[i];
  return a;
}

// The value one rank above, and the zero of that rank.
template <unsigned Dim, typename Value>
struct Higher;
template <unsigned Dim>
struct Higher<Dim, double> {
  using Type = Vector<Dim>;
};
template <unsigned Dim>
struct Higher<Dim, Vector<Dim>> {
  using Type = Matrix<Dim>;
};
}  // namespace _detail

/// Empty base that marks the node types, so that the operators below apply to expressions only.
struct Node {};

template <typename T>
constexpr bool IsExpression = std::is_base_of<Node, std::decay_t<T>>::value;

template <typename E>
constexpr bool IsScalar = std::is_same<typename E::Value, double>::value;

/// A constant: a double, a Vector<Dim> or a Matrix<Dim>. Its derivative is the zero of the next rank.
template <unsigned Dim, typename V>
struct Constant : Node {
  using Value = V;
  static constexpr unsigned Dimension = Dim;
  V value;

  explicit Constant(const V& v) : value(v) {}

  template <typename P>
  V operator()(const P&) const {
    return value;
  }

  // Defined for scalar and vector constants only; instantiated on use, so matrix constants stay valid.
  template <typename W = V>
  auto d() const {
    using Zero = typename _detail::Higher<Dim, W>::Type;
    return Constant<Dim, Zero>(Zero());
  }
};

/// The coordinate function p -> v . p for a direction v.
template <unsigned Dim>
struct Linear : Node {
  using Value = double;
  static constexpr unsigned Dimension = Dim;
  Vector<Dim> direction;

  explicit Linear(const Vector<Dim>& v) : direction(v) {}

  template <typename P>
  double operator()(const P& p) const {
    double s = 0;
    for (unsigned i = 0; i < Dim; i++) s += direction[i] * p[i];
    return s;
  }

  Constant<Dim, Vector<Dim>> d() const { return Constant<Dim, Vector<Dim>>(direction); }
};

/// F with every entry of its value multiplied by the factor c.
template <typename F>
struct Scale : Node {
  using Value = typename F::Value;
  static constexpr unsigned Dimension = F::Dimension;
  F operand;
  double factor;

  Scale(const F& f, double c) : operand(f), factor(c) {}

  template <typename P>
  Value operator()(const P& p) const {
    return _detail::scale(operand(p), factor);
  }

  auto d() const { return Scale<decltype(operand.d())>(operand.d(), factor); }
};

/// F + G, entry by entry; both operands have the same rank.
template <typename F, typename G>
struct Sum : Node {
  static_assert(std::is_same<typename F::Value, typename G::Value>::value, "Sum of expressions of different rank");
  static_assert(F::Dimension == G::Dimension, "Sum of expressions of different dimension");
  using Value = typename F::Value;
  static constexpr unsigned Dimension = F::Dimension;
  F first;
  G second;

  Sum(const F& f, const G& g) : first(f), second(g) {}

  template <typename P>
  Value operator()(const P& p) const {
    return _detail::add(first(p), second(p));
  }

  auto d() const { return Sum<decltype(first.d()), decltype(second.d())>(first.d(), second.d()); }
};

template <typename F, typename V>
struct Product;

/// pow(F(p), e) * k1 * ... * km for a scalar F. The M constant factors record what differentiation has
/// produced: each derivative puts the old exponent in front of the existing factors.
template <typename F, std::size_t M>
struct Power : Node {
  static_assert(IsScalar<F>, "Power of a non-scalar expression");
  using Value = double;
  static constexpr unsigned Dimension = F::Dimension;
  double exponent;
  std::array<double, M> factors;
  F operand;

  Power(double e, const std::array<double, M>& k, const F& f) : exponent(e), factors(k), operand(f) {}

  template <typename P>
  double operator()(const P& p) const {
    double v = std::pow(operand(p), exponent);
    for (std::size_t i = 0; i < M; i++) v *= factors[i];
    return v;
  }

  auto d() const {
    std::array<double, M + 1> k;
    k[0] = exponent;
    for (std::size_t i = 0; i < M; i++) k[i + 1] = factors[i];
    using D = decltype(operand.d());
    return Product<Power<F, M + 1>, D>(Power<F, M + 1>(exponent - 1, k, operand), operand.d());
  }
};

/// exp(F(p)) for a scalar F.
template <typename F>
struct Exponential : Node {
  static_assert(IsScalar<F>, "Exponential of a non-scalar expression");
  using Value = double;
  static constexpr unsigned Dimension = F::Dimension;
  F operand;

  explicit Exponential(const F& f) : operand(f) {}

  template <typename P>
  double operator()(const P& p) const {
    return std::exp(operand(p));
  }

  auto d() const { return Product<Exponential<F>, decltype(operand.d())>(*this, operand.d()); }
};

template <typename U, typename V>
struct OuterProduct;
template <typename M>
struct Transpose;

/// f(p) times every entry of V(p), for a scalar f and a vector- or matrix-valued V. Only a vector-valued
/// product can be differentiated (product rule: f dV + transpose(df (x) V)).
template <typename F, typename V>
struct Product : Node {
  static_assert(IsScalar<F>, "Product needs a scalar first operand");
  static_assert(!IsScalar<V>, "Product needs a vector or matrix second operand");
  static_assert(F::Dimension == V::Dimension, "Product of expressions of different dimension");
  using Value = typename V::Value;
  static constexpr unsigned Dimension = V::Dimension;
  F scalar;
  V operand;

  Product(const F& f, const V& v) : scalar(f), operand(v) {}

  template <typename P>
  Value operator()(const P& p) const {
    return _detail::times(scalar(p), operand(p));
  }

  auto d() const {
    static_assert(std::is_same<Value, Vector<Dimension>>::value, "Only vector-valued products are differentiated");
    using DV = decltype(operand.d());
    using DF = decltype(scalar.d());
    return Sum<Product<F, DV>, Transpose<OuterProduct<DF, V>>>(
        Product<F, DV>(scalar, operand.d()), Transpose<OuterProduct<DF, V>>(OuterProduct<DF, V>(scalar.d(), operand)));
  }
};

/// Matrix with entry (i, j) = U_i(p) * V_j(p) for vector-valued U and V.
template <typename U, typename V>
struct OuterProduct : Node {
  static_assert(U::Dimension == V::Dimension, "Outer product of expressions of different dimension");
  static_assert(std::is_same<typename U::Value, Vector<U::Dimension>>::value &&
                    std::is_same<typename V::Value, Vector<V::Dimension>>::value,
                "Outer product needs two vector operands");
  using Value = Matrix<U::Dimension>;
  static constexpr unsigned Dimension = U::Dimension;
  U first;
  V second;

  OuterProduct(const U& u, const V& v) : first(u), second(v) {}

  template <typename P>
  Value operator()(const P& p) const {
    return outerProduct(first(p), second(p));
  }
};

/// Matrix with entry (i, j) = M(p)(j, i) for a matrix-valued M.
template <typename M>
struct Transpose : Node {
  static_assert(std::is_same<typename M::Value, Matrix<M::Dimension>>::value, "Transpose needs a matrix operand");
  using Value = typename M::Value;
  static constexpr unsigned Dimension = M::Dimension;
  M operand;

  explicit Transpose(const M& m) : operand(m) {}

  template <typename P>
  Value operator()(const P& p) const {
    return transpose(operand(p));
  }
};

/// The derivative of a scalar or vector expression: a new expression one rank higher.
template <typename E, typename = std::enable_if_t<IsExpression<E>>>
auto d(const E& e) {
  return e.d();
}

/// Power{e, no factors, F} for a scalar F.
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Power<F, 0> Pow(const F& f, double e) {
  return Power<F, 0>(e, std::array<double, 0>{}, f);
}

/// Exponential{F} for a scalar F.
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Exponential<F> Exp(const F& f) {
  return Exponential<F>(f);
}

/// c * F: Scale{F, c}.
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Scale<F> operator*(double c, const F& f) {
  return Scale<F>(f, c);
}

/// F + G: Sum{F, G}.
template <typename F, typename G, typename = std::enable_if_t<IsExpression<F> && IsExpression<G>>>
Sum<F, G> operator+(const F& f, const G& g) {
  return Sum<F, G>(f, g);
}

/// F + c: Sum{F, Constant{c}} for a scalar F; the way scalar constants enter an expression.
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Sum<F, Constant<F::Dimension, double>> operator+(const F& f, double c) {
  static_assert(IsScalar<F>, "Adding a number to a non-scalar expression");
  return Sum<F, Constant<F::Dimension, double>>(f, Constant<F::Dimension, double>(c));
}

/// F - c: Sum{F, Constant{-c}}.
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Sum<F, Constant<F::Dimension, double>> operator-(const F& f, double c) {
  static_assert(IsScalar<F>, "Subtracting a number from a non-scalar expression");
  return Sum<F, Constant<F::Dimension, double>>(f, Constant<F::Dimension, double>(-c));
}

/// -F: Scale{F, -1}, and Scale{H, -c} when F is already Scale{H, c} (no extra node).
template <typename F, typename = std::enable_if_t<IsExpression<F>>>
Scale<F> operator-(const F& f) {
  return Scale<F>(f, -1.);
}
template <typename H>
Scale<H> operator-(const Scale<H>& f) {
  return Scale<H>(f.operand, -f.factor);
}

/// F - G: F + (-G), with -G as above.
template <typename F, typename G, typename = std::enable_if_t<IsExpression<F> && IsExpression<G>>>
auto operator-(const F& f, const G& g) {
  return f + (-g);
}
}  // namespace Expressions
