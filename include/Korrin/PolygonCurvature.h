#pragma once
// Per-polygon curvature directions from a least-squares fit of the shape operator.
//
// For a polygon with vertex positions p_k and vertex normals n_k, the 2 x 2 shape operator S in the
// polygon's tangent frame (T1, T2) is the least-squares map from the projected edge vectors
// u_k = (T1.dp_k, T2.dp_k) to the projected normal differences w_k = (T1.dn_k, T2.dn_k):
//   S = B A^-1,   A = sum u_k u_k^T,   B = sum w_k u_k^T,
// symmetrised to (S + S^T) / 2. Its eigenvector of the larger (or, with kMin, the smaller) eigenvalue,
// mapped back into space and scaled by that eigenvalue, is the polygon's curvature direction: a tangent
// vector whose length is the absolute curvature along it. Outward unit normals on a sphere of radius r
// give S = I / r; on a cylinder the largest direction runs around the circumference with length 1 / r.
//
// The normals are used as given (not normalised), so scaling a polygon's normals scales its output. The
// result does not depend on the polygon's starting vertex nor on its orientation.
//
// The fit works in coordinates scaled to the polygon's size (and normals scaled to their magnitude) by
// powers of two, and scales the result back: a mesh scaled by any factor gives the result scaled by its
// inverse (exactly, for a power of two), from 1e-300 to 1e300, with no under- or overflow in the
// degeneracy tests; at ordinary scales every bit is that of the unscaled computation.

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "Korrin/Geometry.h"

namespace Korrin {

/// Curvature direction of one polygon (see the file comment).
///   polygon   its m vertex indices in cyclic order
///   position  callable: vertex index -> Point<double,3> (or a reference to one)
///   normal    callable: vertex index -> Point<double,3>
///   kMin      take the smaller eigenvalue's direction instead of the larger one's
///   returns   (e_x lambda) T1 + (e_y lambda) T2, a tangent vector of length |lambda|
/// Degenerate polygons give the zero vector: fewer than three vertices, a zero (or non-finite) normal
/// sum, edges that do not span the tangent plane (A singular to rounding: det A <= 1e-14 trace(A)^2),
/// or any non-finite result.
/// Cost: O(m), no allocation. Threads: pure; safe to call concurrently.
/// Indices are not checked: callers pass indices below the vertex count.
template <class PositionFunction, class NormalFunction>
Point<double, 3> PolygonCurvatureDirection(const std::vector<unsigned>& polygon, const PositionFunction& position,
                                           const NormalFunction& normal, bool kMin);

/// Fills output[i] with the curvature direction of polygons[i] for every polygon (the body of an OpenMP
/// parallel loop over the polygons, static schedule; each iteration writes only its own entry, so the
/// output is the same for any thread count).
///   output    resized to the polygon count; every entry is overwritten
///   position, normal, kMin as for PolygonCurvatureDirection
/// Returns at once for an empty polygon list.
template <class PositionFunction, class NormalFunction>
void estimatePolygonCurvature(std::vector<Point<double, 3>>& output, const PositionFunction& position,
                              const NormalFunction& normal, const std::vector<std::vector<unsigned>>& polygons,
                              bool kMin);

// ---------------------------------------------------------------------------------------------------------

namespace _curvature {
// Dot products are accumulated from zero in coordinate order, x x' + y y' + z z'.
inline double dot(const Point<double, 3>& a, const Point<double, 3>& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d += a[c] * b[c];
  return d;
}
inline Point<double, 3> scaled(const Point<double, 3>& a, double s) {
  Point<double, 3> r;
  for (int c = 0; c < 3; ++c) r[c] = a[c] * s;
  return r;
}
inline bool isFinite(const Point<double, 3>& a) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}
inline double maxAbs(const Point<double, 3>& a) {
  return std::fmax(std::fabs(a[0]), std::fmax(std::fabs(a[1]), std::fabs(a[2])));
}
// The exponent e with 2^-e x in [0.5, 1) for a finite x > 0; 0 otherwise (nothing to scale).
inline int scaleExponent(double x) {
  int e = 0;
  if (x > 0 && std::isfinite(x)) std::frexp(x, &e);
  return e;
}
// Multiplication by 2^e: a product with the power of two itself when that is a normal number (exact, and
// cheaper than std::ldexp), std::ldexp beyond; both give the same value.
struct PowerOfTwo {
  explicit PowerOfTwo(int e) : exponent(e), factor(e >= -1022 && e <= 1023 ? std::ldexp(1., e) : 0.) {}
  double operator()(double x) const { return factor != 0 ? x * factor : std::ldexp(x, exponent); }
  Point<double, 3> operator()(const Point<double, 3>& a) const {
    Point<double, 3> r;
    for (int c = 0; c < 3; ++c) r[c] = (*this)(a[c]);
    return r;
  }
  int exponent;
  double factor;
};
}  // namespace _curvature

template <class PositionFunction, class NormalFunction>
Point<double, 3> PolygonCurvatureDirection(const std::vector<unsigned>& polygon, const PositionFunction& position,
                                           const NormalFunction& normal, bool kMin) {
  using _curvature::dot;
  using _curvature::scaled;
  const Point<double, 3> zero;
  const size_t m = polygon.size();
  if (m < 3) return zero;

  // Powers of two that bring the normals and the positions to magnitudes about 1: the normals by their
  // largest coordinate, the positions first by theirs (so that no difference overflows) and then by the
  // largest coordinate of an edge vector (the polygon's size). Scaling by a power of two is exact, so
  // the fit below gives the bits of the unscaled one whenever that one stays in the normal range.
  double normalSize = 0, positionSize = 0;
  for (size_t k = 0; k < m; ++k) {
    normalSize = std::fmax(normalSize, _curvature::maxAbs(normal(polygon[k])));
    positionSize = std::fmax(positionSize, _curvature::maxAbs(position(polygon[k])));
  }
  const int normalExponent = _curvature::scaleExponent(normalSize);
  const int positionExponent = _curvature::scaleExponent(positionSize);
  const _curvature::PowerOfTwo positionScale(-positionExponent), normalScale(-normalExponent);
  const auto p = [&](size_t k) { return positionScale(position(polygon[k])); };
  const auto n = [&](size_t k) { return normalScale(normal(polygon[k])); };
  double edgeSize = 0;
  for (size_t k = 0; k < m; ++k) {
    const Point<double, 3> p0 = p(k), p1 = p((k + 1) % m);
    for (int c = 0; c < 3; ++c) edgeSize = std::fmax(edgeSize, std::fabs(p1[c] - p0[c]));
  }
  const int edgeExponent = _curvature::scaleExponent(edgeSize);
  const _curvature::PowerOfTwo edgeScale(-edgeExponent);

  // Polygon normal: the normalised sum of the vertex normals.
  Point<double, 3> N;
  for (size_t k = 0; k < m; ++k) {
    const Point<double, 3> nk = n(k);
    for (int c = 0; c < 3; ++c) N[c] += nk[c];
  }
  const double nn = dot(N, N);
  if (!(nn > 0) || !std::isfinite(nn)) return zero;
  N = scaled(N, 1. / std::sqrt(nn));

  // Tangent frame; the x axis is avoided when the normal is (nearly) parallel to it.
  Point<double, 3> ex, ey;
  ex[0] = 1;
  ey[1] = 1;
  Point<double, 3> T1 = CrossProduct(N, ex);
  if (dot(T1, T1) < 1e-8) T1 = CrossProduct(N, ey);
  T1 = scaled(T1, 1. / std::sqrt(dot(T1, T1)));
  Point<double, 3> T2 = CrossProduct(N, T1);
  T2 = scaled(T2, 1. / std::sqrt(dot(T2, T2)));

  // Edge sums A = sum u u^T and B = sum w u^T; A(r, c) is row r, column c.
  double A[2][2] = {{0, 0}, {0, 0}}, B[2][2] = {{0, 0}, {0, 0}};
  for (size_t k = 0; k < m; ++k) {
    const size_t k1 = (k + 1) % m;
    const Point<double, 3> p0 = p(k), p1 = p(k1), n0 = n(k), n1 = n(k1);
    Point<double, 3> dp, dn;
    for (int c = 0; c < 3; ++c) dp[c] = edgeScale(p1[c] - p0[c]), dn[c] = n1[c] - n0[c];
    const double u[2] = {dot(T1, dp), dot(T2, dp)};
    const double w[2] = {dot(T1, dn), dot(T2, dn)};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) A[r][c] += u[r] * u[c], B[r][c] += w[r] * u[c];
  }

  // S = B A^-1 with the 2 x 2 inverse written out. The edges must span the tangent plane: A is positive
  // semi-definite, and a determinant at rounding level relative to its trace means collinear edges.
  const double det = A[0][0] * A[1][1] - A[0][1] * A[1][0];
  const double trace = A[0][0] + A[1][1];
  if (!(det > 1e-14 * trace * trace)) return zero;
  const double inv = 1. / det;
  const double Ai[2][2] = {{A[1][1] * inv, -A[0][1] * inv}, {-A[1][0] * inv, A[0][0] * inv}};
  double S[2][2];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) S[r][c] = B[r][0] * Ai[0][c] + B[r][1] * Ai[1][c];

  Eigen::Matrix2d Ssym;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) Ssym(r, c) = (S[r][c] + S[c][r]) * 0.5;

  // Eigenvalues ascending, unit eigenvectors with the signs the iterative solver returns.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eigen(Ssym);
  const int which = kMin ? 0 : 1;
  const double lambda = eigen.eigenvalues()[which];
  const Eigen::Vector2d e = eigen.eigenvectors().col(which);

  const double a = e[0] * lambda, b = e[1] * lambda;
  Point<double, 3> out;
  for (int c = 0; c < 3; ++c) out[c] = T1[c] * a + T2[c] * b;
  // S maps position differences to normal differences: undo the two scalings.
  out = _curvature::PowerOfTwo(normalExponent - positionExponent - edgeExponent)(out);
  return _curvature::isFinite(out) ? out : zero;
}

template <class PositionFunction, class NormalFunction>
void estimatePolygonCurvature(std::vector<Point<double, 3>>& output, const PositionFunction& position,
                              const NormalFunction& normal, const std::vector<std::vector<unsigned>>& polygons,
                              bool kMin) {
  output.resize(polygons.size());
  if (polygons.empty()) return;
  const long count = static_cast<long>(polygons.size());
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) output[i] = PolygonCurvatureDirection(polygons[i], position, normal, kMin);
}

}  // namespace Korrin
