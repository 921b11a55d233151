#pragma once
// Points and small square matrices: fixed-size dense linear algebra for everything small and local
// (points in 1 to 3 dimensions, simplex metrics, transforms, element and Vandermonde matrices, matrices of
// polynomials). Sizes are template parameters; every object lives by value and nothing allocates (but the
// scratch corner list of AllCellsDegenerate).
//
//   Point<Real, Dim>          Real coords[Dim]; zero by default; arithmetic, Dot, SquareNorm, Length
//   CrossProduct(a, b)        right-handed cross product of two 3D points
//   Matrix<Real, Cols, Rows>  Real coords[Cols][Rows]: entry (c, r) is column c, row r (column storage)
//   SquareMatrix<Real, N>     N x N Matrix with the algebra (SetIdentity, Multiply, *), the product with
//                             a Point, transpose, trace, inverse (with a success flag), determinant for
//                             N <= 3 and, for N = 3, characteristicPolynomial (needs Korrin/Polynomial.h)
//   XForm<Real, N>            a SquareMatrix used as a point transform
//
// Entry types other than floating point (polynomials, char masks) need only what the operations used on
// them need: sum, product, zero (`Real()`) and one (`Real(1)`). Products of entries are converted back
// with `Real(a * b)`, so a polynomial entry type converts a product of higher degree to its own degree.

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "Korrin/Exceptions.h"

namespace Polynomial {
template <unsigned Dim, unsigned Degree, class Real>
class Polynomial;
}

namespace Korrin {

// ---------------------------------------------------------------------------------------------------------
// Point

/// Fixed-size vector of Dim coordinates (Dim 1, 2 or 3; doubles, or polynomials for gradients).
/// Default construction sets every coordinate to Real(). No virtual functions, no other data.
template <class Real, unsigned Dim>
struct Point {
  Real coords[Dim];

  Point() {
    for (unsigned d = 0; d < Dim; ++d) coords[d] = Real();
  }
  /// Point<double, 3>(x, y, z): exactly Dim coordinates, each convertible to Real.
  template <class... Xs, std::enable_if_t<sizeof...(Xs) == Dim && sizeof...(Xs) != 0 &&
                                              std::conjunction<std::is_convertible<const Xs&, Real>...>::value,
                                          int> = 0>
  Point(const Xs&... xs) : coords{static_cast<Real>(xs)...} {}

  Real& operator[](unsigned d) { return coords[d]; }
  const Real& operator[](unsigned d) const { return coords[d]; }

  friend Point operator+(Point a, const Point& b) { return a += b; }
  friend Point operator-(Point a, const Point& b) { return a -= b; }
  friend Point operator-(const Point& a) {
    Point r;
    for (unsigned d = 0; d < Dim; ++d) r.coords[d] = -a.coords[d];
    return r;
  }
  friend Point& operator+=(Point& a, const Point& b) {
    for (unsigned d = 0; d < Dim; ++d) a.coords[d] += b.coords[d];
    return a;
  }
  friend Point& operator-=(Point& a, const Point& b) {
    for (unsigned d = 0; d < Dim; ++d) a.coords[d] -= b.coords[d];
    return a;
  }

  // Scaling by a number (for polynomial coordinates too: each coordinate times the number).
  template <class S, class = std::enable_if_t<std::is_arithmetic<S>::value || std::is_same<S, Real>::value>>
  friend Point& operator*=(Point& a, const S& s) {
    for (unsigned d = 0; d < Dim; ++d) a.coords[d] = a.coords[d] * s;
    return a;
  }
  template <class S, class = std::enable_if_t<std::is_arithmetic<S>::value || std::is_same<S, Real>::value>>
  friend Point& operator/=(Point& a, const S& s) {
    for (unsigned d = 0; d < Dim; ++d) a.coords[d] = a.coords[d] / s;
    return a;
  }
  template <class S, class = std::enable_if_t<std::is_arithmetic<S>::value || std::is_same<S, Real>::value>>
  friend Point operator*(Point a, const S& s) {
    return a *= s;
  }
  template <class S, class = std::enable_if_t<std::is_arithmetic<S>::value || std::is_same<S, Real>::value>>
  friend Point operator*(const S& s, Point a) {
    return a *= s;
  }
  template <class S, class = std::enable_if_t<std::is_arithmetic<S>::value || std::is_same<S, Real>::value>>
  friend Point operator/(Point a, const S& s) {
    return a /= s;
  }

  friend bool operator==(const Point& a, const Point& b) {
    for (unsigned d = 0; d < Dim; ++d)
      if (!(a.coords[d] == b.coords[d])) return false;
    return true;
  }
  friend bool operator!=(const Point& a, const Point& b) { return !(a == b); }

  /// Sum over d of a[d] * b[d], accumulated from zero in index order.
  static Real Dot(const Point& a, const Point& b) {
    Real sum = Real();
    for (unsigned d = 0; d < Dim; ++d) sum += a.coords[d] * b.coords[d];
    return sum;
  }
  static Real SquareNorm(const Point& a) { return Dot(a, a); }
  static Real Length(const Point& a) {
    using std::sqrt;
    return sqrt(SquareNorm(a));
  }
};

/// Free forms of Point::Dot, Point::SquareNorm and Point::Length.
template <class Real, unsigned Dim>
Real Dot(const Point<Real, Dim>& a, const Point<Real, Dim>& b) {
  return Point<Real, Dim>::Dot(a, b);
}
template <class Real, unsigned Dim>
Real SquareNorm(const Point<Real, Dim>& a) {
  return Point<Real, Dim>::SquareNorm(a);
}
template <class Real, unsigned Dim>
Real Length(const Point<Real, Dim>& a) {
  return Point<Real, Dim>::Length(a);
}

/// Right-handed cross product (a1 b2 - a2 b1, a2 b0 - a0 b2, a0 b1 - a1 b0), computed as the signed
/// 2 x 2 minors of the matrix with columns a and b: component i is (-1)^i times the determinant of the
/// components of a and b other than i.
template <class Real>
Point<Real, 3> CrossProduct(const Point<Real, 3>& a, const Point<Real, 3>& b) {
  Point<Real, 3> c;
  c[0] = a[1] * b[2] - b[1] * a[2];
  c[1] = -(a[0] * b[2] - b[0] * a[2]);
  c[2] = a[0] * b[1] - b[0] * a[1];
  return c;
}

/// Whether a cell's corners span fewer than `dimension` directions, to rounding: for a polygon
/// (dimension 2) whether they all lie on one line, for a polyhedron (3) in one plane. Such a cell has no
/// area or volume however it is refined. Fewer than dimension + 1 corners always count as degenerate.
///   corners  a container of Point<double, Dim> with size() and operator[] (Dim >= dimension)
/// The test works on the corners about their mean, scaled by a power of two to magnitudes about 1:
/// with C = sum d d^T over those differences d, the cell is degenerate when the sum of the principal
/// minors of C of size `dimension` is at most 1e-13 trace(C)^dimension (0 for exactly collinear or
/// coplanar corners, rounding-level, about 1e-17, otherwise; a cell 1e-5 times as thin as it is wide
/// still counts as a cell). Corners that are not finite never count as degenerate (other checks report
/// them).
/// Cost: O(#corners). Threads: pure.
template <class Corners>
bool IsDegenerateCell(const Corners& corners, unsigned dimension);

/// Whether every one of `cellCount` cells is degenerate (`IsDegenerateCell`), so that a mesh of them has
/// no area or volume to compute on; true for no cells. `corners(c, points)` fills `points` (a std::vector
/// of Point<double, Dim>, cleared by the caller's function or reused) with the corners of cell c.
/// Stops at the first cell that is not degenerate. Cost: O(#corners). Threads: as `corners`.
template <unsigned Dim, class CornerFunction>
bool AllCellsDegenerate(size_t cellCount, unsigned dimension, const CornerFunction& corners);

// ---------------------------------------------------------------------------------------------------------
// Linear-space bases (no data, no virtual functions). Element provides _add, _subtract, _negate, _scale.

template <class Real, class Element>
struct VectorSpace {
  friend Element operator+(Element a, const Element& b) {
    a._add(b);
    return a;
  }
  friend Element operator-(Element a, const Element& b) {
    a._subtract(b);
    return a;
  }
  friend Element operator-(Element a) {
    a._negate();
    return a;
  }
  friend Element operator*(Element a, const Real& s) {
    a._scale(s);
    return a;
  }
  friend Element operator*(const Real& s, Element a) {
    a._scale(s);
    return a;
  }
  friend Element& operator+=(Element& a, const Element& b) {
    a._add(b);
    return a;
  }
  friend Element& operator-=(Element& a, const Element& b) {
    a._subtract(b);
    return a;
  }
  friend Element& operator*=(Element& a, const Real& s) {
    a._scale(s);
    return a;
  }
};

/// Adds the entry-wise inner product; Element provides _dot.
template <class Real, class Element>
struct InnerProductSpace : public VectorSpace<Real, Element> {
  static Real Dot(const Element& a, const Element& b) { return a._dot(b); }
};

// ---------------------------------------------------------------------------------------------------------
// Matrix

/// Cols x Rows matrix stored by columns: entry (c, r), column c and row r, is coords[c][r].
/// Default construction sets every entry to Real().
template <class Real, unsigned Cols, unsigned Rows>
class Matrix : public InnerProductSpace<Real, Matrix<Real, Cols, Rows>> {
 public:
  Real coords[Cols][Rows];

  Matrix() {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) coords[c][r] = Real();
  }

  Real& operator()(unsigned c, unsigned r) { return coords[c][r]; }
  const Real& operator()(unsigned c, unsigned r) const { return coords[c][r]; }
  /// Column c, so that m[c][r] is entry (c, r).
  Real* operator[](unsigned c) { return coords[c]; }
  const Real* operator[](unsigned c) const { return coords[c]; }

  /// The Rows x Cols matrix with entry (r, c) = this (c, r).
  Matrix<Real, Rows, Cols> transpose() const {
    Matrix<Real, Rows, Cols> t;
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) t.coords[r][c] = coords[c][r];
    return t;
  }

  // Entry-wise primitives of the linear-space bases.
  void _add(const Matrix& m) {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) coords[c][r] += m.coords[c][r];
  }
  void _subtract(const Matrix& m) {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) coords[c][r] -= m.coords[c][r];
  }
  void _negate() {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) coords[c][r] = -coords[c][r];
  }
  void _scale(const Real& s) {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) coords[c][r] = coords[c][r] * s;
  }
  Real _dot(const Matrix& m) const {
    Real sum = Real();
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r) sum += coords[c][r] * m.coords[c][r];
    return sum;
  }

  friend bool operator==(const Matrix& a, const Matrix& b) {
    for (unsigned c = 0; c < Cols; ++c)
      for (unsigned r = 0; r < Rows; ++r)
        if (!(a.coords[c][r] == b.coords[c][r])) return false;
    return true;
  }
  friend bool operator!=(const Matrix& a, const Matrix& b) { return !(a == b); }
};

// ---------------------------------------------------------------------------------------------------------
// Algebra

/// The one polymorphic layer: virtual SetIdentity (slot 0) and Multiply (slot 1), and the product
/// operator, which copies the left operand and calls Multiply on the copy.
template <class Real, class Element>
class Algebra : public VectorSpace<Real, Element> {
 public:
  virtual void SetIdentity() = 0;
  virtual void Multiply(const Element& m) = 0;

  friend Element operator*(const Element& a, const Element& b) {
    Element product = a;
    product.Multiply(b);
    return product;
  }
  friend Element& operator*=(Element& a, const Element& b) {
    a.Multiply(b);
    return a;
  }

 protected:
  Algebra() = default;
  Algebra(const Algebra&) = default;
  Algebra& operator=(const Algebra&) = default;
  // Virtual (after the two slots above), so that a matrix of a derived type such as XForm is destroyed
  // whole wherever it is destroyed through a SquareMatrix.
  virtual ~Algebra() = default;
};

// ---------------------------------------------------------------------------------------------------------
// SquareMatrix

/// N x N matrix stored by columns (entry (c, r) is coords[c][r], column c, row r); zero by default.
/// Row-column notation a_(r,c) = (c, r) is used in the comments.
/// Threads: all operations are pure functions of their operands (the inverse's warning apart).
template <class Real, unsigned N>
class SquareMatrix : public Algebra<Real, SquareMatrix<Real, N>>, public Matrix<Real, N, N> {
 public:
  using Matrix<Real, N, N>::coords;
  using Matrix<Real, N, N>::operator();
  using Matrix<Real, N, N>::operator[];

  SquareMatrix() = default;
  SquareMatrix(const Matrix<Real, N, N>& m) : Matrix<Real, N, N>(m) {}

  static SquareMatrix Identity() {
    SquareMatrix m;
    m.SetIdentity();
    return m;
  }

  /// 1 on the diagonal, 0 elsewhere (Real(1) and Real(), for polynomials the constants 1 and 0).
  void SetIdentity() override {
    for (unsigned c = 0; c < N; ++c)
      for (unsigned r = 0; r < N; ++r) coords[c][r] = Real();
    for (unsigned i = 0; i < N; ++i) coords[i][i] = Real(1);
  }

  /// *this = *this times m: (A B)(c, r) = sum over k of A(k, r) B(c, k), accumulated from zero in
  /// ascending k (the ordinary row-column product). m may be *this.
  void Multiply(const SquareMatrix& m) override {
    if (&m == this) {
      const SquareMatrix copy = m;
      *this = _product(copy, copy);
    } else {
      *this = _product(*this, m);
    }
  }

  /// (M p)_r = sum over c of M(c, r) p_c, accumulated from zero in ascending c.
  Point<Real, N> operator*(const Point<Real, N>& p) const {
    Point<Real, N> q;
    for (unsigned r = 0; r < N; ++r) {
      Real sum = Real();
      for (unsigned c = 0; c < N; ++c) sum += Real(coords[c][r] * p[c]);
      q[r] = sum;
    }
    return q;
  }

  SquareMatrix transpose() const { return SquareMatrix(Matrix<Real, N, N>::transpose()); }

  /// Sum of the diagonal, accumulated from zero in index order.
  Real trace() const {
    Real sum = Real();
    for (unsigned i = 0; i < N; ++i) sum += coords[i][i];
    return sum;
  }

  /// Determinant for N = 1, 2, 3 (the 3 x 3 by cofactor expansion along row 0).
  Real determinant() const;

  /// For N = 3: the characteristic polynomial det(M - x I) in one variable x, entry i of the result being
  /// the coefficient of x^i: det M - m x + trace(M) x^2 - x^3, m the sum of the principal 2 x 2 minors.
  /// Computed as the 3 x 3 cofactor expansion of the matrix of degree-1 polynomials M(c, r) - x [c == r].
  /// Needs "Korrin/Polynomial.h" where it is called.
  ::Polynomial::Polynomial<1, 3, Real> characteristicPolynomial() const;

  /// The inverse. An exactly zero pivot (the entry for N = 1, the determinant for N = 2) writes
  /// "[WARNING] Failed to invert matrix\n" to standard error (a plain line, not a report; counted into an
  /// open `Korrin::WarningDigest`, so a phase with many failures prints it once with its count) and
  /// returns the zero matrix with success = false; otherwise success = true. A NaN pivot does not count
  /// as zero. N >= 3: Gauss-Jordan elimination with partial pivoting (ties go to the lower row index),
  /// each step applied to the working copy and the result as a full N x N product with the elementary
  /// matrix of the step; cost 2 N^4 multiplications. N = 2: the closed form with 1/det.
  SquareMatrix inverse(bool& success) const;
  /// The inverse, for callers that do not look at the success flag.
  SquareMatrix inverse() const {
    bool success;
    return inverse(success);
  }

  /// The product rule shared by Multiply and the inverse.
  static SquareMatrix _product(const SquareMatrix& a, const SquareMatrix& b) {
    SquareMatrix p;
    for (unsigned c = 0; c < N; ++c)
      for (unsigned r = 0; r < N; ++r) {
        Real sum = Real();
        for (unsigned k = 0; k < N; ++k) sum += Real(a.coords[k][r] * b.coords[c][k]);
        p.coords[c][r] = sum;
      }
    return p;
  }

  friend bool operator==(const SquareMatrix& a, const SquareMatrix& b) {
    return static_cast<const Matrix<Real, N, N>&>(a) == static_cast<const Matrix<Real, N, N>&>(b);
  }
  friend bool operator!=(const SquareMatrix& a, const SquareMatrix& b) { return !(a == b); }

 private:
  static SquareMatrix _failedInverse(bool& success) {
    Korrin::WarnText("[WARNING] Failed to invert matrix");
    success = false;
    return SquareMatrix();
  }
};

/// A square matrix used as a point transform (no fields or virtual operations of its own).
template <class Real, unsigned N>
class XForm : public SquareMatrix<Real, N> {
 public:
  XForm() = default;
  XForm(const SquareMatrix<Real, N>& m) : SquareMatrix<Real, N>(m) {}
};

// ---------------------------------------------------------------------------------------------------------

template <class Real, unsigned N>
Real SquareMatrix<Real, N>::determinant() const {
  static_assert(N >= 1 && N <= 3, "determinant is defined for N = 1, 2, 3");
  // a(r, c) in row-column notation.
  auto a = [this](unsigned r, unsigned c) -> const Real& { return coords[c][r]; };
  if constexpr (N == 1) {
    return a(0, 0);
  } else if constexpr (N == 2) {
    return a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  } else {
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) + a(0, 1) * (a(2, 0) * a(1, 2) - a(1, 0) * a(2, 2)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1));
  }
}

template <class Real, unsigned N>
::Polynomial::Polynomial<1, 3, Real> SquareMatrix<Real, N>::characteristicPolynomial() const {
  static_assert(N == 3, "the characteristic polynomial is defined for 3 x 3 matrices");
  using Linear = ::Polynomial::Polynomial<1, 1, Real>;
  SquareMatrix<char, 3> mask;
  mask.SetIdentity();
  SquareMatrix<Linear, 3> m;
  const unsigned constant[1] = {0}, linear[1] = {1};
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned r = 0; r < 3; ++r) {
      m(c, r)._coefficient(constant, 1) = coords[c][r];
      m(c, r)._coefficient(linear, 1) = mask(c, r) ? Real(-1) : Real(0);
    }
  // The 3 x 3 determinant with polynomial products, a(r, c) in row-column notation.
  auto a = [&m](unsigned r, unsigned c) -> const Linear& { return m(c, r); };
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) + a(0, 1) * (a(2, 0) * a(1, 2) - a(1, 0) * a(2, 2)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1));
}

template <class Real, unsigned N>
SquareMatrix<Real, N> SquareMatrix<Real, N>::inverse(bool& success) const {
  if constexpr (N == 1) {
    if (coords[0][0] == Real(0)) return _failedInverse(success);
    SquareMatrix inv;
    inv.coords[0][0] = Real(1) / coords[0][0];
    success = true;
    return inv;
  } else if constexpr (N == 2) {
    // An exactly singular 2 x 2 matrix fails like the other sizes, so a degenerate triangle yields a zero
    // matrix instead of inf and NaN.
    const Real d = coords[0][0] * coords[1][1] - coords[1][0] * coords[0][1];
    if (d == Real(0)) return _failedInverse(success);
    const Real s = Real(1) / d;
    SquareMatrix inv;
    inv.coords[0][0] = coords[1][1] * s;
    inv.coords[1][0] = -coords[1][0] * s;
    inv.coords[0][1] = -coords[0][1] * s;
    inv.coords[1][1] = coords[0][0] * s;
    success = true;
    return inv;
  } else {
    using std::abs;
    SquareMatrix w = *this;  // working copy
    SquareMatrix v = Identity();
    for (unsigned s = 0; s < N; ++s) {
      // Pivot w_(e,s): the largest magnitude in column s at rows >= s; ties keep the lower row.
      unsigned e = s;
      Real largest = abs(w.coords[s][s]);
      for (unsigned r = s + 1; r < N; ++r) {
        const Real candidate = abs(w.coords[s][r]);
        if (candidate > largest) {
          largest = candidate;
          e = r;
        }
      }
      if (largest == Real(0)) return _failedInverse(success);
      const Real inv = Real(1) / w.coords[s][e];

      // Elementary matrix t: swap rows s and e, scale the new row s by 1/p and eliminate column s from
      // every other row. Stored by columns: t_(row, col) is t.coords[col][row].
      SquareMatrix t = Identity();
      if (e == s) {
        t.coords[s][s] = inv;
        for (unsigned r = 0; r < N; ++r)
          if (r != s) t.coords[s][r] = -w.coords[s][r] * inv;
      } else {
        t.coords[s][s] = Real(0);
        t.coords[e][s] = inv;
        t.coords[s][e] = Real(1);
        t.coords[e][e] = -w.coords[s][s] * inv;
        for (unsigned r = 0; r < N; ++r)
          if (r != s && r != e) t.coords[e][r] = -w.coords[s][r] * inv;
      }
      w = _product(t, w);
      v = _product(t, v);
    }
    success = true;
    return v;
  }
}

template <class Corners>
bool IsDegenerateCell(const Corners& corners, unsigned dimension) {
  const size_t n = corners.size();
  if (n < dimension + 1) return true;
  using Corner = std::decay_t<decltype(corners[0])>;
  constexpr unsigned Dim = sizeof(Corner::coords) / sizeof(Corner::coords[0]);
  static_assert(Dim >= 1 && Dim <= 3, "corners are points of one to three coordinates");
  if (dimension > Dim) return true;
  double mean[Dim] = {};
  for (size_t k = 0; k < n; ++k)
    for (unsigned c = 0; c < Dim; ++c) {
      if (!std::isfinite(corners[k][c])) return false;
      mean[c] += corners[k][c] / static_cast<double>(n);
    }
  double size = 0;
  for (size_t k = 0; k < n; ++k)
    for (unsigned c = 0; c < Dim; ++c) size = std::fmax(size, std::fabs(corners[k][c] - mean[c]));
  if (!std::isfinite(size)) return false;
  if (size == 0) return true;
  int exponent = 0;
  std::frexp(size, &exponent);
  double C[Dim][Dim] = {};
  for (size_t k = 0; k < n; ++k) {
    double d[Dim];
    for (unsigned c = 0; c < Dim; ++c) d[c] = std::ldexp(corners[k][c] - mean[c], -exponent);
    for (unsigned r = 0; r < Dim; ++r)
      for (unsigned c = 0; c < Dim; ++c) C[r][c] += d[r] * d[c];
  }
  double trace = 0;
  for (unsigned c = 0; c < Dim; ++c) trace += C[c][c];
  // The sum of the principal minors of the given size: the elementary symmetric function of C's
  // eigenvalues, which vanishes exactly when C has fewer than `dimension` non-zero eigenvalues.
  double minors = 0;
  if (dimension == 1) {
    minors = trace;
  } else if (dimension == 2) {
    for (unsigned a = 0; a < Dim; ++a)
      for (unsigned b = a + 1; b < Dim; ++b) minors += C[a][a] * C[b][b] - C[a][b] * C[b][a];
  } else if constexpr (Dim == 3) {
    minors = C[0][0] * (C[1][1] * C[2][2] - C[1][2] * C[2][1]) - C[0][1] * (C[1][0] * C[2][2] - C[1][2] * C[2][0]) +
             C[0][2] * (C[1][0] * C[2][1] - C[1][1] * C[2][0]);
  }
  return minors <= 1e-13 * std::pow(trace, static_cast<double>(dimension));
}

template <unsigned Dim, class CornerFunction>
bool AllCellsDegenerate(size_t cellCount, unsigned dimension, const CornerFunction& corners) {
  std::vector<Point<double, Dim>> points;
  for (size_t c = 0; c < cellCount; ++c) {
    points.clear();
    corners(c, points);
    if (!IsDegenerateCell(points, dimension)) return false;
  }
  return true;
}

}  // namespace Korrin
