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

  // Basis: with barycentric coordinates l_0 = 1 - x_0 - ... - x_(Dim-1) and l_v = x_(v-1), and alpha_v the
  // number of times vertex v appears in node r's multi-index, basis function r is the product over v and
  // k < alpha_v of (Degree l_v - k) / (k + 1): it vanishes at every other node of the lattice and is 1 at
  // node r. The product of the numerators has small integer coefficients and is formed exactly; dividing
  // each coefficient once by the product of the alpha_v! then gives every coefficient correctly rounded
  // (exactly, for the coefficients of these elements, which are multiples of 1/2). Solving the Vandermonde
  // system of the node positions instead leaves rounding of up to 1e-14 in the cubic coefficients, which
  // the element matrices would carry.
  std::array<Polynomial::Polynomial<Dim, 1, double>, Dim + 1> lambda;
  {
    unsigned int degrees[Dim] = {};
    lambda[0]._coefficient(degrees, 1) = 1.0;
    for (unsigned int a = 0; a < Dim; ++a) {
      degrees[a] = 1;
      lambda[0]._coefficient(degrees, 1) = -1.0;
      lambda[a + 1]._coefficient(degrees, 1) = 1.0;
      degrees[a] = 0;
    }
  }
  std::array<Function, N>& functions = _functions();
  for (unsigned int r = 0; r < N; ++r) {
    unsigned int alpha[Dim + 1] = {};
    for (unsigned int e = 0; e < Degree; ++e) ++alpha[nodes[r][e]];
    Function numerator(1.0);
    double denominator = 1.0;
    for (unsigned int v = 0; v <= Dim; ++v)
      for (unsigned int k = 0; k < alpha[v]; ++k) {
        Polynomial::Polynomial<Dim, 1, double> factor = lambda[v] * static_cast<double>(Degree);
        factor -= Polynomial::Polynomial<Dim, 1, double>(static_cast<double>(k));
        // The product has degree at most Degree: the factors number Degree in all.
        numerator = Function(numerator * factor);
        denominator *= k + 1;
      }
    Function basis;
    for (unsigned int index = 0; index < Function::CoefficientCount; ++index) {
      unsigned int degrees[Dim];
      Function::_SetDegrees(index, degrees);
      basis._coefficient(degrees, Degree) = numerator._coefficient(degrees, Degree) / denominator;
    }
    functions[r] = basis;
  }

  const std::array<Point<double, Dim>, Dim + 1>& vertices = UnitSimplex<Dim>::Vertices();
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
      for (unsigned int j = 0; j < N; ++j)
        r(i, j) = Polynomial::IntegrateProductUnitSimplex(functions[i], functions[j]);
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
            t[((i * Dim + a) * Dim + b) * N + j] =
                Polynomial::IntegrateProductUnitSimplex(gradients[i][a], gradients[j][b]);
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
              sum += scale * Polynomial::IntegrateProductUnitSimplex(hessians[i](p, q), hessians[j](r, s)) * g(p, r) *
                     g(q, s);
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
    for (unsigned int j = 0; j < N; ++j)
      m(i, j) = scale * Polynomial::IntegrateProductUnitSimplex(laplacians[i], laplacians[j]);
  return m;
}

}  // namespace Korrin
