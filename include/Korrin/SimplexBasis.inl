#pragma once
// Bodies of SimplexElements (declared in SimplexBasis.h).

namespace Korrin {

// ----- Lagrange element tables -----

template <unsigned int Dim, unsigned int Degree>
void SimplexElements<Dim, Degree>::_Initialize() {
  // The flag is set (release) only once every table is complete, and tested with acquire, so a caller
  // that finds it set sees the whole tables without taking the lock.
  if (_built().load(std::memory_order_acquire)) return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (_built().load(std::memory_order_relaxed)) return;

  // Node keys: every non-increasing tuple of Degree vertices of 0 .. Dim, stored at its rank.
  std::array<NodeMultiIndex, N>& nodes = _nodeMultiIndices();
  for (unsigned int i = 0; i <= Dim; ++i) {
    if constexpr (Degree == 1) {
      const NodeMultiIndex m(i);
      nodes[m.rank()] = m;
    } else {
      for (unsigned int j = 0; j <= i; ++j) {
        if constexpr (Degree == 2) {
          const NodeMultiIndex m(i, j);
          nodes[m.rank()] = m;
        } else {
          for (unsigned int k = 0; k <= j; ++k) {
            const NodeMultiIndex m(i, j, k);
            nodes[m.rank()] = m;
          }
        }
      }
    }
  }

  // Node positions: the mean of the listed vertices.
  const std::array<Point<double, Dim>, Dim + 1>& vertices = UnitSimplex<Dim>::Vertices();
  std::array<Point<double, Dim>, N> positions;
  for (unsigned int r = 0; r < N; ++r) {
    Point<double, Dim> p;
    for (unsigned int e = 0; e < Degree; ++e) p += vertices[nodes[r][e]];
    positions[r] = p * (1.0 / Degree);
  }

  // Vandermonde matrix: row k, column j (stored at coords[j][k]) is monomial j at node k.
  SquareMatrix<double, N> vandermonde;
  for (unsigned int j = 0; j < N; ++j) {
    unsigned int degrees[Dim];
    Function::_SetDegrees(j, degrees);
    for (unsigned int k = 0; k < N; ++k) {
      double value = 1.0;
      for (unsigned int c = 0; c < Dim; ++c) value *= std::pow(positions[k][c], static_cast<double>(degrees[c]));
      vandermonde.coords[j][k] = value;
    }
  }

  // Basis: column r of the inverse holds the coefficients of basis polynomial r, in index order. These
  // node sets always give an invertible matrix.
  bool success;
  const SquareMatrix<double, N> inverse = vandermonde.inverse(success);
  std::array<Function, N>& functions = _functions();
  for (unsigned int r = 0; r < N; ++r) {
    functions[r] = Function();
    functions[r]._SetCoefficients(inverse.coords[r], Degree);
  }

  std::array<std::array<Derivative, Dim>, N>& gradients = _gradients();
  for (unsigned int r = 0; r < N; ++r)
    for (unsigned int a = 0; a < Dim; ++a) gradients[r][a] = functions[r].d(a);

  // Facet maps: Dim - 1 edge vectors from the facet's first vertex, then that vertex as origin.
  const std::array<std::array<unsigned int, Dim>, Dim + 1>& facets = UnitSimplex<Dim>::Facets();
  Point<double, Dim> maps[Dim + 1][Dim];
  for (unsigned int f = 0; f <= Dim; ++f) {
    for (unsigned int k = 0; k + 1 < Dim; ++k) maps[f][k] = vertices[facets[f][k + 1]] - vertices[facets[f][0]];
    maps[f][Dim - 1] = vertices[facets[f][0]];
  }

  std::array<std::array<std::array<FacetDerivative, Dim>, Dim + 1>, N>& facetGradients = _facetGradients();
  for (unsigned int r = 0; r < N; ++r)
    for (unsigned int f = 0; f <= Dim; ++f)
      for (unsigned int a = 0; a < Dim; ++a) facetGradients[r][f][a] = gradients[r][a].composeAffine(maps[f]);

  _built().store(true, std::memory_order_release);
}

// ----- Element-matrix integrands -----

template <unsigned int Dim, unsigned int Degree>
double SimplexElements<Dim, Degree>::_sqrtDeterminant(const Metric& g) {
  // Only a negative determinant is clamped: a NaN metric must stay NaN rather than pass for a
  // degenerate simplex.
  const double determinant = g.determinant();
  return determinant < 0 ? 0.0 : std::sqrt(determinant);
}

template <unsigned int Dim, unsigned int Degree>
const typename SimplexElements<Dim, Degree>::ElementMatrix& SimplexElements<Dim, Degree>::_massReference() {
  // A function-local static: built exactly once, thread-safely; later callers read it without a lock.
  static const ElementMatrix reference = [] {
    const std::array<Function, N>& functions = Functions();
    ElementMatrix r;
    for (unsigned int i = 0; i < N; ++i)
      for (unsigned int j = 0; j < N; ++j) r(i, j) = (functions[i] * functions[j]).integrateUnitSimplex();
    return r;
  }();
  return reference;
}

template <unsigned int Dim, unsigned int Degree>
const std::array<double, SimplexElements<Dim, Degree>::_gradientReferenceSize>&
SimplexElements<Dim, Degree>::_gradientReference() {
  static const std::array<double, _gradientReferenceSize> reference = [] {
    const std::array<std::array<Derivative, Dim>, N>& gradients = Gradients();
    std::array<double, _gradientReferenceSize> t{};
    for (unsigned int i = 0; i < N; ++i)
      for (unsigned int j = 0; j < N; ++j)
        for (unsigned int a = 0; a < Dim; ++a)
          for (unsigned int b = 0; b < Dim; ++b)
            t[((i * Dim + a) * Dim + b) * N + j] = (gradients[i][a] * gradients[j][b]).integrateUnitSimplex();
    return t;
  }();
  return reference;
}

template <unsigned int Dim, unsigned int Degree>
typename SimplexElements<Dim, Degree>::ElementMatrix SimplexElements<Dim, Degree>::MassMatrix(const Metric& g) {
  const ElementMatrix& reference = _massReference();
  const double scale = _sqrtDeterminant(g);
  ElementMatrix m;
  for (unsigned int i = 0; i < N; ++i)
    for (unsigned int j = 0; j < N; ++j) m(i, j) = reference(i, j) * scale;
  return m;
}

template <unsigned int Dim, unsigned int Degree>
typename SimplexElements<Dim, Degree>::ElementMatrix SimplexElements<Dim, Degree>::GradientSquareNormMatrix(
    const Metric& g) {
  const std::array<double, _gradientReferenceSize>& reference = _gradientReference();
  bool success;
  const Metric gInverse = g.inverse(success);
  const double scale = _sqrtDeterminant(g);
  ElementMatrix m;
  for (unsigned int i = 0; i < N; ++i) {
    // Entry (i, j) is trace(T_ij g^-1) times sqrt(det g), where diagonal entry d of the product is the
    // sum over k of T_ij(k, d) g^-1(d, k). The loops run over all j at once (the table keeps j
    // innermost), with each entry's own sums in the same order.
    double trace[N] = {};
    for (unsigned int d = 0; d < Dim; ++d) {
      double diagonal[N] = {};
      for (unsigned int k = 0; k < Dim; ++k) {
        const double* t = &reference[((i * Dim + k) * Dim + d) * N];
        const double w = gInverse(d, k);
        for (unsigned int j = 0; j < N; ++j) diagonal[j] += t[j] * w;
      }
      for (unsigned int j = 0; j < N; ++j) trace[j] += diagonal[j];
    }
    for (unsigned int j = 0; j < N; ++j) m(i, j) = trace[j] * scale;
  }
  return m;
}

template <unsigned int Dim, unsigned int Degree>
typename SimplexElements<Dim, Degree>::ElementMatrix SimplexElements<Dim, Degree>::HessianSquareNormMatrix(
    const Metric& g) {
  using Second = Polynomial::Polynomial<Dim, Polynomial::DerivativeDegree(Degree - 1), double>;
  const std::array<Function, N>& functions = Functions();
  std::array<SquareMatrix<Second, Dim>, N> hessians;
  for (unsigned int i = 0; i < N; ++i) hessians[i] = Function::metricHessian(functions[i], g);

  // Each term is an integral under g, sqrt(det g) times the integral over the unit simplex.
  const double scale = _sqrtDeterminant(g);
  ElementMatrix m;
  for (unsigned int i = 0; i < N; ++i)
    for (unsigned int j = 0; j < N; ++j) {
      double sum = 0;
      for (unsigned int p = 0; p < Dim; ++p)
        for (unsigned int q = 0; q < Dim; ++q)
          for (unsigned int r = 0; r < Dim; ++r)
            for (unsigned int s = 0; s < Dim; ++s)
              sum += scale * (hessians[i](p, q) * hessians[j](r, s)).integrateUnitSimplex() * g(p, r) * g(q, s);
      m(i, j) = sum;
    }
  return m;
}

template <unsigned int Dim, unsigned int Degree>
typename SimplexElements<Dim, Degree>::ElementMatrix SimplexElements<Dim, Degree>::LaplacianSquareNormMatrix(
    const Metric& g) {
  using Second = Polynomial::Polynomial<Dim, Polynomial::DerivativeDegree(Degree - 1), double>;
  const std::array<Function, N>& functions = Functions();
  std::array<Second, N> laplacians;
  for (unsigned int i = 0; i < N; ++i) {
    const Point<Derivative, Dim> v = Function::metricGradient(functions[i], g);
    Second laplacian;
    for (unsigned int a = 0; a < Dim; ++a) laplacian += v[a].d(a);
    laplacians[i] = laplacian;
  }
  const double scale = _sqrtDeterminant(g);
  ElementMatrix m;
  for (unsigned int i = 0; i < N; ++i)
    for (unsigned int j = 0; j < N; ++j) m(i, j) = scale * (laplacians[i] * laplacians[j]).integrateUnitSimplex();
  return m;
}

}  // namespace Korrin
