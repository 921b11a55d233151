#pragma once
// Refinable cells: segments, polygons and polyhedra that are cut, virtually, into a fan of simplices
// around one centre vertex.
//
//   SimplexIndex<Dim>             the Dim+1 full-vertex indices of one Dim-simplex
//   SimplexIndexRefinable<Dim>    interface: size(), operator[](i)          (which simplices)
//   SimplexRefinable<Dim>         + metric(i)                                (their Gram matrices)
//   SimplexRefinableCell<Dim>     + faceCount(), face(f), centerIndex()      (Dim 2, 3; Dim 1 is the segment)
//   Meshes::SimplexRefinablePolygon     polygon of n corners: n triangles (v_i, v_(i+1 mod n), centre)
//   Meshes::SimplexRefinablePolyhedron  polyhedron: per face, per face triangle, (triangle, cell centre)
//
// Corners are full-vertex indices: the mesh's vertices, then one index per face centre, then one per cell
// centre. The mesh that owns the cells fixes that numbering and supplies the positions; cells keep only
// indices and the metrics computed from the positions at construction.
//
// None of these types has a virtual destructor: cells are plain values, held in standard vectors and
// never deleted through a base pointer (the concrete cells are final). All operations are const; a
// built cell may be read from several threads at once.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/Polynomial.h"

namespace Korrin {

/// The Dim + 1 full-vertex indices of one Dim-simplex, entry 0 being the corner from which the edge
/// vectors of its metric start. A plain value, all zero by default.
template <unsigned Dim>
struct SimplexIndex {
  unsigned int idx[Dim + 1] = {};

  unsigned int& operator[](unsigned k) { return idx[k]; }
  const unsigned int& operator[](unsigned k) const { return idx[k]; }

  friend bool operator==(const SimplexIndex& a, const SimplexIndex& b) {
    for (unsigned k = 0; k <= Dim; ++k)
      if (a.idx[k] != b.idx[k]) return false;
    return true;
  }
  friend bool operator!=(const SimplexIndex& a, const SimplexIndex& b) { return !(a == b); }
};

/// Gram matrix of the edge vectors from the first corner: g(a-1, b-1) = (p_a - p_0) . (p_b - p_0) for
/// a, b = 1 .. K-1, with the Euclidean dot product of the positions' space (P = 2 or 3).
///   corners  the K corners of a (K-1)-simplex in simplex order (K = 4 for a tetrahedron)
///   returns  (K-1) x (K-1) symmetric matrix; sqrt(det g) / (K-1)! is the simplex's volume
/// Cost: O(K^2 P). Threads: pure.
template <unsigned K, unsigned P>
SquareMatrix<double, K - 1> SimplexMetric(const Point<double, P> (&corners)[K]) {
  static_assert(K >= 2, "a simplex metric needs at least two corners");
  Point<double, P> edges[K - 1];
  for (unsigned a = 1; a < K; ++a) edges[a - 1] = corners[a] - corners[0];
  SquareMatrix<double, K - 1> g;
  for (unsigned a = 0; a + 1 < K; ++a)
    for (unsigned b = 0; b + 1 < K; ++b) g(a, b) = Point<double, P>::Dot(edges[a], edges[b]);
  return g;
}

/// The coefficients of det(M - x I) of a 3 x 3 matrix, entry i being the coefficient of x^i:
/// det(M) - m x + trace(M) x^2 - x^3, m the sum of the principal 2 x 2 minors; the same as
/// SquareMatrix::characteristicPolynomial, which the flatness test uses.
/// Cost: a few dozen polynomial products. Threads: pure.
inline Polynomial::Polynomial<1, 3, double> CharacteristicPolynomial(const SquareMatrix<double, 3>& m);

/// Interface of a set of Dim-simplices given by full-vertex indices.
template <unsigned Dim>
struct SimplexIndexRefinable {
  /// Number of simplices.
  virtual unsigned size() const = 0;
  /// Corners of simplex i (i < size()).
  virtual SimplexIndex<Dim> operator[](unsigned i) const = 0;
};

/// Whether the refinement of a cell lies in a plane (Dim 2) or on a line (Dim 1), for the linear
/// prolongation. Takes the mean m and the scatter S = sum (p - m)(p - m)^T (not normalised) over every
/// corner occurrence of every simplex, in simplex order, and tests the coefficients c_0 .. c_(2-Dim) of
/// det(S - x I) against epsilon (absolute: c_0 grows with the sixth power of the cell's size, c_1 with the
/// fourth). A coefficient that is not a number does not count against flatness.
///   cell       the simplices of an edge (Dim 1) or a polygon (Dim 2)
///   positions  full-vertex index -> Point<double,3>; called twice per corner occurrence
///   epsilon    tolerance; <= 0 switches the test off: false, and positions is never called
/// A cell without simplices is flat for any positive epsilon.
template <unsigned Dim>
bool _IsFlat(const SimplexIndexRefinable<Dim>& cell, const std::function<Point<double, 3>(unsigned int)>& positions,
             double epsilon);

/// A set of simplices with their metrics.
template <unsigned Dim>
struct SimplexRefinable : public SimplexIndexRefinable<Dim> {
  /// Gram matrix of simplex i: g(a-1, b-1) = (p_a - p_0) . (p_b - p_0), p_k the position of corner k.
  virtual SquareMatrix<double, Dim> metric(unsigned i) const = 0;
};

/// A refinable cell of dimension Dim = 2 or 3: the cone from its centre over the fans of its faces.
/// size() and operator[] walk the faces from the first on every call (linear in the face count):
/// simplex i is face f's simplex i' (i' = i minus the sizes of the faces before f) followed by the centre.
/// An index at or beyond size() is outside the contract; it gives zeros followed by the centre index.
template <unsigned Dim>
struct SimplexRefinableCell : public SimplexRefinable<Dim> {
  static_assert(Dim == 2 || Dim == 3, "refinable cells have dimension 1, 2 or 3");

  /// Number of faces.
  virtual unsigned faceCount() const = 0;
  /// Face f, a cell of dimension Dim - 1 owned by this cell.
  virtual const SimplexRefinableCell<Dim - 1>& face(unsigned f) const = 0;
  /// Full-vertex index of the centre, the apex of the cone.
  virtual unsigned centerIndex() const = 0;

  /// Sum of the faces' sizes (0 without faces).
  unsigned size() const override {
    unsigned count = 0;
    for (unsigned f = 0; f < faceCount(); ++f) count += face(f).size();
    return count;
  }

  SimplexIndex<Dim> operator[](unsigned i) const override {
    SimplexIndex<Dim> simplex;
    for (unsigned f = 0; f < faceCount(); ++f) {
      const SimplexRefinableCell<Dim - 1>& fc = face(f);
      const unsigned n = fc.size();
      if (i < n) {
        const SimplexIndex<Dim - 1> s = fc[i];
        for (unsigned k = 0; k < Dim; ++k) simplex[k] = s[k];
        break;
      }
      i -= n;
    }
    simplex[Dim] = centerIndex();
    return simplex;
  }

  /// See _IsFlat (defined for Dim 2, the faces of polyhedra).
  bool isFlat(const std::function<Point<double, 3>(unsigned int)>& positions, double epsilon) const {
    return _IsFlat(*this, positions, epsilon);
  }
};

/// The segment: one 1-simplex, its two endpoints in order, with its squared length as metric.
/// Every index gives the same simplex and metric.
template <>
struct SimplexRefinableCell<1> final : public SimplexRefinable<1> {
  SimplexIndex<1> simplex;
  SquareMatrix<double, 1> squaredLength;

  SimplexRefinableCell() = default;
  SimplexRefinableCell(const SimplexIndex<1>& endpoints, double squaredLength_) : simplex(endpoints) {
    squaredLength(0, 0) = squaredLength_;
  }

  unsigned size() const override { return 1; }
  SimplexIndex<1> operator[](unsigned) const override { return simplex; }
  SquareMatrix<double, 1> metric(unsigned) const override { return squaredLength; }

  /// See _IsFlat: an edge is flat for any epsilon above the rounding error of its scatter's coefficients.
  bool isFlat(const std::function<Point<double, 3>(unsigned int)>& positions, double epsilon) const {
    return _IsFlat(*this, positions, epsilon);
  }
};

}  // namespace Korrin

namespace Meshes {

/// A polygon refined into the triangle fan around its centre: triangle i is (v_i, v_(i+1 mod n), c).
/// Every polygon becomes exactly n triangles, whatever n (n = 0 gives none; n = 1 one degenerate one).
/// Fields: centre index; one edge (v_i, v_(i+1 mod n)) per corner, in corner order; one metric per
/// triangle. Default construction gives no edges and no metrics.
struct SimplexRefinablePolygon final : public Korrin::SimplexRefinableCell<2> {
  unsigned int center = 0;
  std::vector<Korrin::SimplexRefinableCell<1>> edges;
  std::vector<Korrin::SquareMatrix<double, 2>> metrics;

  SimplexRefinablePolygon() = default;

  /// vertices   the corners as full-vertex indices, in cyclic order
  /// center_    full-vertex index of the polygon's centre
  /// positions  full-vertex index -> Point<double,P> (P = 3 in space, 2 in the plane); not kept, so
  ///            later changes of the positions do not reach the metrics
  /// Cost: n + 1 position calls (each corner once, the centre once), O(n) work.
  template <unsigned P>
  SimplexRefinablePolygon(const std::vector<unsigned int>& vertices, unsigned int center_,
                          const std::function<Korrin::Point<double, P>(unsigned int)>& positions)
      : center(center_) {
    std::vector<Korrin::Point<double, P>> corners(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) corners[i] = positions(vertices[i]);
    _build(vertices, corners, vertices.empty() ? Korrin::Point<double, P>() : positions(center));
  }

  unsigned faceCount() const override { return static_cast<unsigned>(edges.size()); }
  const Korrin::SimplexRefinableCell<1>& face(unsigned f) const override { return edges[f]; }
  unsigned centerIndex() const override { return center; }
  Korrin::SquareMatrix<double, 2> metric(unsigned i) const override { return metrics[i]; }

  // A polygon's simplex i is (v_i, v_(i+1), c): no need to walk the edges.
  unsigned size() const override { return static_cast<unsigned>(edges.size()); }
  Korrin::SimplexIndex<2> operator[](unsigned i) const override {
    Korrin::SimplexIndex<2> s;
    if (i < edges.size()) {
      s[0] = edges[i].simplex[0];
      s[1] = edges[i].simplex[1];
    }
    s[2] = center;
    return s;
  }

  /// Builds edges and metrics from positions already looked up: corners[i] is the position of
  /// vertices[i], centerPosition that of the centre.
  template <unsigned P>
  void _build(const std::vector<unsigned int>& vertices, const std::vector<Korrin::Point<double, P>>& corners,
              const Korrin::Point<double, P>& centerPosition) {
    const size_t n = vertices.size();
    edges.clear();
    edges.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      Korrin::SimplexIndex<1> e;
      e[0] = vertices[i];
      e[1] = vertices[j];
      edges.emplace_back(e, Korrin::Point<double, P>::SquareNorm(corners[i] - corners[j]));
    }
    metrics.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Korrin::Point<double, P> q[3] = {corners[i], corners[(i + 1) % n], centerPosition};
      metrics[i] = Korrin::SimplexMetric(q);
    }
  }
};

/// A polyhedron refined into tetrahedra: for each face, in the order given, for each triangle
/// (v_i, v_(i+1 mod n), c_f) of that face's fan, the tetrahedron (v_i, v_(i+1 mod n), c_f, c_P). The
/// orientation of each face list decides the order of the first two corners of its tetrahedra.
/// Fields: centre index; one SimplexRefinablePolygon per face; one metric per tetrahedron.
struct SimplexRefinablePolyhedron final : public Korrin::SimplexRefinableCell<3> {
  unsigned int center = 0;
  std::vector<SimplexRefinablePolygon> faces;
  std::vector<Korrin::SquareMatrix<double, 3>> metrics;

  SimplexRefinablePolyhedron() = default;

  /// faceVertices  each face's corners (full-vertex indices) in the orientation the polyhedron gives it
  /// center_       full-vertex index of the polyhedron's centre
  /// faceCenters   faceCenters[j]: full-vertex index of the centre of face j (one per face list)
  /// positions     full-vertex index -> Point<double,3>; not kept
  /// Each distinct corner, face centre and the cell centre is looked up once per construction (the
  /// position function is pure, so this gives the metrics that one call per tetrahedron corner gives).
  /// Cost: O(total corners) position calls and work.
  SimplexRefinablePolyhedron(const std::vector<std::vector<unsigned int>>& faceVertices, unsigned int center_,
                             const std::vector<unsigned int>& faceCenters,
                             const std::function<Korrin::Point<double, 3>(unsigned int)>& positions)
      : center(center_) {
    using Point3 = Korrin::Point<double, 3>;
    faces.resize(faceVertices.size());
    size_t total = 0;
    for (const std::vector<unsigned int>& f : faceVertices) total += f.size();
    metrics.resize(total);
    if (total == 0) {
      for (size_t j = 0; j < faceVertices.size(); ++j) faces[j].center = faceCenters[j];
      return;
    }
    const Point3 cellCenter = positions(center);
    std::vector<Point3> corners;
    size_t t = 0;
    for (size_t j = 0; j < faceVertices.size(); ++j) {
      const std::vector<unsigned int>& vertices = faceVertices[j];
      const size_t n = vertices.size();
      corners.resize(n);
      for (size_t i = 0; i < n; ++i) corners[i] = positions(vertices[i]);
      const Point3 faceCenter = n ? positions(faceCenters[j]) : Point3();
      faces[j].center = faceCenters[j];
      faces[j]._build(vertices, corners, faceCenter);
      for (size_t i = 0; i < n; ++i, ++t) {
        const Point3 q[4] = {corners[i], corners[(i + 1) % n], faceCenter, cellCenter};
        metrics[t] = Korrin::SimplexMetric(q);
      }
    }
  }

  /// The sum of the faces' sizes, kept as the number of metrics.
  unsigned size() const override { return static_cast<unsigned>(metrics.size()); }
  unsigned faceCount() const override { return static_cast<unsigned>(faces.size()); }
  const Korrin::SimplexRefinableCell<2>& face(unsigned f) const override { return faces[f]; }
  unsigned centerIndex() const override { return center; }
  Korrin::SquareMatrix<double, 3> metric(unsigned i) const override { return metrics[i]; }
};

}  // namespace Meshes

// ---------------------------------------------------------------------------------------------------------

namespace Korrin {

inline Polynomial::Polynomial<1, 3, double> CharacteristicPolynomial(const SquareMatrix<double, 3>& m) {
  return m.characteristicPolynomial();
}

template <unsigned Dim>
bool _IsFlat(const SimplexIndexRefinable<Dim>& cell, const std::function<Point<double, 3>(unsigned int)>& positions,
             double epsilon) {
  static_assert(Dim == 1 || Dim == 2, "the flatness test is for edges and polygons");
  if (epsilon <= 0) return false;

  const unsigned n = cell.size();
  Point<double, 3> mean;
  for (unsigned i = 0; i < n; ++i) {
    const SimplexIndex<Dim> s = cell[i];
    for (unsigned k = 0; k <= Dim; ++k) mean += positions(s[k]);
  }
  if (n) mean *= 1. / (n * (Dim + 1));

  SquareMatrix<double, 3> scatter;
  for (unsigned i = 0; i < n; ++i) {
    const SimplexIndex<Dim> s = cell[i];
    for (unsigned k = 0; k <= Dim; ++k) {
      const Point<double, 3> d = positions(s[k]) - mean;
      for (unsigned c = 0; c < 3; ++c)
        for (unsigned r = 0; r < 3; ++r) scatter(c, r) += d[r] * d[c];
    }
  }

  const Polynomial::Polynomial<1, 3, double> chi = scatter.characteristicPolynomial();
  for (unsigned k = 0; k + Dim <= 2; ++k) {
    const unsigned e[1] = {k};
    if (epsilon < std::abs(chi._coefficient(e, 3))) return false;
  }
  return true;
}

}  // namespace Korrin
