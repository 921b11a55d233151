#pragma once
// Bodies of SimplexRefinableElements (declared in SimplexRefinableBasis.h).

namespace Korrin {

// ----- Nodes -----

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::NodeKey SimplexRefinableElements<Dim, Degree>::_NodeKey(
    const SimplexIndex<Dim>& simplex, unsigned r) {
  const MultiIndex<Degree, unsigned int>& reference = SimplexElements<Dim, Degree>::NodeMultiIndices()[r];
  unsigned int corners[Degree];
  for (unsigned e = 0; e < Degree; ++e) corners[e] = simplex[reference[e]];
  return NodeKey(corners);
}

template <unsigned Dim, unsigned Degree>
SimplexRefinableElements<Dim, Degree>::NodeMultiIndex_Index::NodeMultiIndex_Index(
    const SimplexIndexRefinable<Dim>& cell, unsigned simplexCount) {
  SimplexElements<Dim, Degree>::_Initialize();
  // The numbering is the order of the keys; sorting the list of all keys gives it without a map insert
  // per element node.
  std::vector<NodeKey> keys;
  keys.reserve(static_cast<size_t>(simplexCount) * ElementNodes);
  for (unsigned s = 0; s < simplexCount; ++s) {
    const SimplexIndex<Dim> simplex = cell[s];
    for (unsigned r = 0; r < ElementNodes; ++r) keys.push_back(_NodeKey(simplex, r));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  indexToMultiIndex = std::move(keys);
}

template <unsigned Dim, unsigned Degree>
unsigned SimplexRefinableElements<Dim, Degree>::NodeMultiIndex_Index::fromMultiIndex(const NodeKey& key) const {
  const typename std::vector<NodeKey>::const_iterator it =
      std::lower_bound(indexToMultiIndex.begin(), indexToMultiIndex.end(), key);
  if (it == indexToMultiIndex.end() || *it != key) KORRIN_ERROR_OUT("node multi-index not in map: ", key);
  return static_cast<unsigned>(it - indexToMultiIndex.begin());
}

template <unsigned Dim, unsigned Degree>
SimplexRefinableElements<Dim, Degree>::SimplexRefinableElements(const SimplexRefinableCell<Dim>& cell_)
    : SimplexRefinableElements(cell_, cell_.size()) {}

template <unsigned Dim, unsigned Degree>
SimplexRefinableElements<Dim, Degree>::SimplexRefinableElements(const SimplexRefinableCell<Dim>& cell_,
                                                                unsigned simplexCount)
    : cell(&cell_), nodes(cell_, simplexCount) {}

template <unsigned Dim, unsigned Degree>
template <unsigned P>
std::vector<Point<double, P>> SimplexRefinableElements<Dim, Degree>::nodePositions(
    std::function<Point<double, P>(unsigned int)> positions) const {
  std::vector<Point<double, P>> result(nodes.size());
  for (unsigned k = 0; k < nodes.size(); ++k) {
    const NodeKey& key = nodes.indexToMultiIndex[k];
    Point<double, P> p;
    for (unsigned e = 0; e < Degree; ++e) p += positions(key[e]);
    result[k] = p * (1. / Degree);
  }
  return result;
}

// ----- Energies -----

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd SimplexRefinableElements<Dim, Degree>::systemMatrix(ElementMatrixFunction F) const {
  const unsigned n = nodes.size();
  Eigen::MatrixXd R = Eigen::MatrixXd::Zero(n, n);
  const unsigned count = cell->size();
  unsigned nodeNumbers[ElementNodes];
  for (unsigned s = 0; s < count; ++s) {
    const ElementMatrix M = F(cell->metric(s));
    const SimplexIndex<Dim> simplex = (*cell)[s];
    for (unsigned r = 0; r < ElementNodes; ++r) nodeNumbers[r] = nodes.fromMultiIndex(_NodeKey(simplex, r));
    // Entry (c, r) of M is column c, row r: row t and column r of M go to row n_t and column n_r.
    for (unsigned r = 0; r < ElementNodes; ++r)
      for (unsigned t = 0; t < ElementNodes; ++t) R(nodeNumbers[t], nodeNumbers[r]) += M(r, t);
  }
  return R;
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd SimplexRefinableElements<Dim, Degree>::energy(const EnergyWeights& weights, FacetFilter filter) const {
  const unsigned n = nodes.size();
  const ElementMatrixFunction integrands[4] = {
      &SimplexElements<Dim, Degree>::MassMatrix, &SimplexElements<Dim, Degree>::GradientSquareNormMatrix,
      &SimplexElements<Dim, Degree>::HessianSquareNormMatrix, &SimplexElements<Dim, Degree>::LaplacianSquareNormMatrix};
  auto term = [&](unsigned k) { return k < 4 ? systemMatrix(integrands[k]) : crossFaceGradientDifference(filter); };
  unsigned positive = 0;
  for (unsigned k = 0; k < ENERGY_COUNT; ++k) positive += weights[k] > 0;
  if (positive == 1) {
    // One term: scaled in place, the same values as added to a zero matrix (the programs' energies).
    for (unsigned k = 0; k < ENERGY_COUNT; ++k)
      if (weights[k] > 0) {
        Eigen::MatrixXd E = term(k);
        E *= weights[k];
        return E;
      }
  }
  Eigen::MatrixXd E = Eigen::MatrixXd::Zero(n, n);
  for (unsigned k = 0; k < ENERGY_COUNT; ++k)
    if (weights[k] > 0) E += weights[k] * term(k);
  return E;
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd SimplexRefinableElements<Dim, Degree>::crossFaceGradientDifferenceAll() const {
  return crossFaceGradientDifference([](FacetKey) { return true; });
}

template <unsigned Dim, unsigned Degree>
const typename SimplexRefinableElements<Dim, Degree>::_CrossFaceTables&
SimplexRefinableElements<Dim, Degree>::_CrossFaceReference() {
  static const _CrossFaceTables tables = [] {
    _CrossFaceTables t{};
    if constexpr (Dim >= 2) {
      const std::array<std::array<std::array<FacetPolynomial, Dim>, Dim + 1>, ElementNodes>& R =
          SimplexElements<Dim, Degree>::FacetGradients();
      FaceOrder o;
      for (unsigned k = 0; k < Dim; ++k) o[k] = k;
      do {
        const unsigned oi = _OrderIndex(o);
        const FaceParameterMap map = _faceParameterMap(o);
        Polynomial::Polynomial<Dim - 1, 1, double> u[Dim - 1];
        for (unsigned m = 0; m + 1 < Dim; ++m) {
          unsigned exponents[Dim - 1] = {};
          u[m]._coefficient(exponents, 1) = map.b[m];
          for (unsigned k = 0; k + 1 < Dim; ++k) {
            exponents[k] = 1;
            u[m]._coefficient(exponents, 1) = map.A[k][m];
            exponents[k] = 0;
          }
        }
        for (unsigned n = 0; n < ElementNodes; ++n)
          for (unsigned j = 0; j <= Dim; ++j)
            for (unsigned b = 0; b < Dim; ++b) {
              // The map permutes barycentric coordinates, so the composition is exact.
              const FacetPolynomial Q = R[n][j][b].template compose<Dim - 1>(u, Degree - 1);
              bool nonZero = false;
              for (unsigned m = 0; m < FacetCoefficients; ++m) {
                unsigned exponents[Dim - 1];
                FacetPolynomial::_SetDegrees(m, exponents);
                const double c = Q._coefficient(exponents, Degree - 1);
                t.gradients[n][j][oi][b][m] = c;
                nonZero = nonZero || c != 0;
              }
              t.nonZero[n][j][oi][b] = nonZero;
            }
      } while (std::next_permutation(o.begin(), o.end()));

      // Gram matrix of the facet monomials: the integral of t^(e_m + e_n) over the unit simplex of
      // dimension Dim - 1, as an integer weight over a common scale.
      constexpr unsigned ProductDegree = 2 * (Degree - 1), Base = ProductDegree + 1;
      const auto& integrals = Polynomial::UnitSimplexMonomialIntegrals<Dim - 1, ProductDegree>();
      for (unsigned m = 0; m < FacetCoefficients; ++m)
        for (unsigned l = 0; l < FacetCoefficients; ++l) {
          unsigned em[Dim - 1], el[Dim - 1], index = 0;
          FacetPolynomial::_SetDegrees(m, em);
          FacetPolynomial::_SetDegrees(l, el);
          for (unsigned c = 0; c + 1 < Dim; ++c) index = index * Base + em[c] + el[c];
          t.gram[m][l] = integrals.weights[index];
        }
      t.gramScale = integrals.scale;
    }
    return t;
  }();
  return tables;
}

template <unsigned Dim, unsigned Degree>
unsigned SimplexRefinableElements<Dim, Degree>::_OrderIndex(const FaceOrder& o) {
  // Lehmer code: the rank of each entry among the entries after it.
  unsigned index = 0;
  for (unsigned k = 0; k < Dim; ++k) {
    unsigned smaller = 0;
    for (unsigned l = k + 1; l < Dim; ++l) smaller += o[l] < o[k];
    index = index * (Dim - k) + smaller;
  }
  return index;
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd SimplexRefinableElements<Dim, Degree>::crossFaceGradientDifference(FacetFilter filter) const {
  const unsigned n = nodes.size();
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(n, n);
  if constexpr (Dim == 1) {
    (void)filter;
    return result;
  } else {
    const std::vector<FacetKey> facetKeys = _facetKeys();
    std::vector<_CrossFaceSimplex> simplices;
    std::vector<_FacetSide> sides;
    std::vector<unsigned> sideStart;
    std::vector<SquareMatrix<double, Dim - 1>> metricSums;
    _countFacets(filter, facetKeys, simplices, sides, sideStart, metricSums);
    std::vector<_FacetJump> jumps;
    std::vector<_WeightedJump> weighted;
    for (size_t F = 0; F < facetKeys.size(); ++F) {
      const _FacetSide *first = sides.data() + sideStart[F], *end = sides.data() + sideStart[F + 1];
      if (first == end) continue;
      _facetJumps(first, end, simplices, jumps);
      // A facet shared by two consistently oriented simplices has one frame in space on both sides, and
      // the elements are continuous across it, so the tangential components of every jump vanish
      // identically (they hold rounding only): only the normal component is integrated there.
      const bool tangentialVanish = end - first == 2 && simplices[first[0].first].even[first[0].second] !=
                                                            simplices[first[1].first].even[first[1].second];
      _addFacetEnergy(std::sqrt(metricSums[F].determinant()), tangentialVanish ? Dim - 1 : 0, jumps, weighted, result);
    }
    return result;
  }
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FacetKey SimplexRefinableElements<Dim, Degree>::_facetKey(
    const SimplexIndex<Dim>& s, unsigned j) {
  const std::array<std::array<unsigned int, Dim>, Dim + 1>& facets = UnitSimplex<Dim>::Facets();
  unsigned int corners[Dim];
  for (unsigned k = 0; k < Dim; ++k) corners[k] = s[facets[j][k]];
  return FacetKey(corners);
}

template <unsigned Dim, unsigned Degree>
std::vector<typename SimplexRefinableElements<Dim, Degree>::FacetKey>
SimplexRefinableElements<Dim, Degree>::_facetKeys() const {
  const unsigned count = cell->size();
  std::vector<FacetKey> facetKeys;
  facetKeys.reserve(static_cast<size_t>(count) * (Dim + 1));
  for (unsigned i = 0; i < count; ++i) {
    const SimplexIndex<Dim> s = (*cell)[i];
    for (unsigned j = 0; j <= Dim; ++j) facetKeys.push_back(_facetKey(s, j));
  }
  std::sort(facetKeys.begin(), facetKeys.end());
  facetKeys.erase(std::unique(facetKeys.begin(), facetKeys.end()), facetKeys.end());
  return facetKeys;
}

template <unsigned Dim, unsigned Degree>
void SimplexRefinableElements<Dim, Degree>::_countFacets(const FacetFilter& filter,
                                                         const std::vector<FacetKey>& facetKeys,
                                                         std::vector<_CrossFaceSimplex>& simplices,
                                                         std::vector<_FacetSide>& sides,
                                                         std::vector<unsigned>& sideStart,
                                                         std::vector<SquareMatrix<double, Dim - 1>>& metricSums) const {
  const unsigned count = cell->size();
  simplices.assign(count, _CrossFaceSimplex());
  metricSums.assign(facetKeys.size(), SquareMatrix<double, Dim - 1>());
  // The counted sides in simplex order with their facet numbers, then grouped by facet number (a
  // counting sort, which keeps the simplex order within each facet).
  std::vector<std::pair<unsigned, _FacetSide>> counted;
  counted.reserve(static_cast<size_t>(count) * (Dim + 1));
  for (unsigned i = 0; i < count; ++i) {
    const SimplexIndex<Dim> s = (*cell)[i];
    const Metric g = cell->metric(i);
    _CrossFaceSimplex& data = simplices[i];
    for (unsigned k = 0; k < ElementNodes; ++k) data.nodeNumbers[k] = nodes.fromMultiIndex(_NodeKey(s, k));
    for (unsigned j = 0; j <= Dim; ++j) {
      const FacetKey key = _facetKey(s, j);
      if (!filter(key)) continue;
      const FaceOrder o = _faceOrder(s, j);
      data.frames[j] = _facetFrame(g, s, j);
      data.orders[j] = _OrderIndex(o);
      data.even[j] = _parityCount(o) % 2 == 0;
      const unsigned F =
          static_cast<unsigned>(std::lower_bound(facetKeys.begin(), facetKeys.end(), key) - facetKeys.begin());
      counted.emplace_back(F, _FacetSide(i, j));
      metricSums[F] += _facetMetric(g, s, j) * 0.5;
    }
  }
  sideStart.assign(facetKeys.size() + 1, 0);
  for (const auto& c : counted) ++sideStart[c.first + 1];
  for (size_t F = 0; F < facetKeys.size(); ++F) sideStart[F + 1] += sideStart[F];
  sides.resize(counted.size());
  std::vector<unsigned> next(sideStart.begin(), sideStart.end() - 1);
  for (const auto& c : counted) sides[next[c.first]++] = c.second;
}

template <unsigned Dim, unsigned Degree>
void SimplexRefinableElements<Dim, Degree>::_facetJumps(const _FacetSide* first, const _FacetSide* end,
                                                        const std::vector<_CrossFaceSimplex>& simplices,
                                                        std::vector<_FacetJump>& jumps) {
  const _CrossFaceTables& reference = _CrossFaceReference();
  jumps.clear();
  for (const _FacetSide* side = first; side != end; ++side) {
    const _CrossFaceSimplex& data = simplices[side->first];
    const unsigned j = side->second, oi = data.orders[j];
    const double sign = data.even[j] ? 1.0 : -1.0;
    for (unsigned k = 0; k < ElementNodes; ++k) {
      const unsigned node = data.nodeNumbers[k];
      size_t at = 0;
      while (at < jumps.size() && jumps[at].node != node) ++at;
      if (at == jumps.size()) jumps.push_back(_FacetJump{node, {}});
      _FacetJump& jump = jumps[at];
      // The derivative along frame vector F_e is F_e . (reference gradient), restricted to the facet.
      for (unsigned e = 0; e < Dim; ++e) {
        double value[FacetCoefficients] = {};
        for (unsigned b = 0; b < Dim; ++b) {
          if (!reference.nonZero[k][j][oi][b]) continue;
          const double w = data.frames[j][e][b];
          const double* c = reference.gradients[k][j][oi][b];
          for (unsigned m = 0; m < FacetCoefficients; ++m) value[m] += w * c[m];
        }
        for (unsigned m = 0; m < FacetCoefficients; ++m) jump.J[e][m] += sign * value[m];
      }
    }
  }
  // Ascending node number fixes the order of the sums into the result.
  std::sort(jumps.begin(), jumps.end(), [](const _FacetJump& a, const _FacetJump& b) { return a.node < b.node; });
}

template <unsigned Dim, unsigned Degree>
void SimplexRefinableElements<Dim, Degree>::_addFacetEnergy(double sigma, unsigned firstComponent,
                                                            const std::vector<_FacetJump>& jumps,
                                                            std::vector<_WeightedJump>& weighted,
                                                            Eigen::MatrixXd& result) {
  const _CrossFaceTables& reference = _CrossFaceReference();
  // The integral of J_p[e] J_q[e] over the facet's parameter domain is J_p[e]^T G J_q[e] with G the
  // Gram matrix of the monomials; Y = G J, accumulated in extended precision.
  weighted.resize(jumps.size());
  for (size_t p = 0; p < jumps.size(); ++p)
    for (unsigned e = firstComponent; e < Dim; ++e)
      for (unsigned l = 0; l < FacetCoefficients; ++l) {
        long double y = 0;
        for (unsigned m = 0; m < FacetCoefficients; ++m) y += reference.gram[l][m] * jumps[p].J[e][m];
        weighted[p][e][l] = y;
      }
  for (size_t p = 0; p < jumps.size(); ++p)
    for (size_t q = p; q < jumps.size(); ++q) {
      long double sum = 0;
      for (unsigned e = firstComponent; e < Dim; ++e)
        for (unsigned l = 0; l < FacetCoefficients; ++l) sum += weighted[p][e][l] * jumps[q].J[e][l];
      const double value = sigma * static_cast<double>(sum / reference.gramScale);
      result(jumps[p].node, jumps[q].node) += value;
      if (q != p) result(jumps[q].node, jumps[p].node) += value;
    }
}

// ----- Face gradients and facet metrics -----

template <unsigned Dim, unsigned Degree>
template <class Less>
typename SimplexRefinableElements<Dim, Degree>::FaceOrder SimplexRefinableElements<Dim, Degree>::_faceOrder(Less less) {
  FaceOrder sorted;
  for (unsigned k = 0; k < Dim; ++k) sorted[k] = k;
  std::sort(sorted.begin(), sorted.end(), less);
  FaceOrder o;
  for (unsigned r = 0; r < Dim; ++r) o[sorted[r]] = r;
  return o;
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FaceOrder SimplexRefinableElements<Dim, Degree>::_faceOrder(
    const SimplexIndex<Dim>& s, unsigned j) {
  const std::array<unsigned int, Dim>& q = UnitSimplex<Dim>::Facets()[j];
  return _faceOrder([&](unsigned k, unsigned l) { return s[q[k]] < s[q[l]]; });
}

template <unsigned Dim, unsigned Degree>
unsigned SimplexRefinableElements<Dim, Degree>::_parityCount(const FaceOrder& o) {
  unsigned c = 0;
  for (unsigned k = 0; k < Dim; ++k)
    for (unsigned l = k + 1; l < Dim; ++l)
      if (o[k] < o[l]) ++c;
  return c;
}

template <unsigned Dim, unsigned Degree>
void SimplexRefinableElements<Dim, Degree>::_orthonormalFrame(Point<double, Dim> (&v)[Dim], const Metric& g) {
  for (unsigned i = 0; i < Dim; ++i) {
    for (unsigned k = 0; k < i; ++k) {
      const double d = Point<double, Dim>::Dot(g * v[k], v[i]);
      v[i] -= v[k] * d;
    }
    const double n = Point<double, Dim>::Dot(g * v[i], v[i]);
    v[i] = v[i] * (1. / std::sqrt(n));
  }
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FaceParameterMap
SimplexRefinableElements<Dim, Degree>::_faceParameterMap(const FaceOrder& o) {
  FaceParameterMap map;
  for (unsigned m = 0; m + 1 < Dim; ++m) {
    const unsigned r = o[m + 1];
    if (r == 0) {
      // u_m = mu_0 = 1 - sum of t
      for (unsigned k = 0; k + 1 < Dim; ++k) map.A[k][m] = -1.;
      map.b[m] = 1.;
    } else {
      // u_m = mu_r = t_(r-1)
      map.A[r - 1][m] = 1.;
      map.b[m] = 0.;
    }
  }
  return map;
}

namespace _refinableElements {
// e_a^T g e_b for e_a = X_(q_a) - X_(q_0) on the unit simplex, from the entries of g alone:
// gamma(q_a, q_b) - gamma(q_a, q_0) - gamma(q_0, q_b) + gamma(q_0, q_0), gamma(v, w) = g(v-1, w-1) for
// v, w >= 1; terms with a vertex 0 are left out.
template <unsigned Dim>
double facetEdgeProduct(const SquareMatrix<double, Dim>& g, unsigned qa, unsigned qb, unsigned q0) {
  double value = 0;
  bool started = false;
  auto add = [&](unsigned v, unsigned w, double sign) {
    if (v == 0 || w == 0) return;
    const double term = sign * g(v - 1, w - 1);
    value = started ? value + term : term;
    started = true;
  };
  add(qa, qb, 1.);
  add(qa, q0, -1.);
  add(q0, qb, -1.);
  add(q0, q0, 1.);
  return value;
}
}  // namespace _refinableElements

template <unsigned Dim, unsigned Degree>
SquareMatrix<double, 2> SimplexRefinableElements<Dim, Degree>::_faceMetric(const SquareMatrix<double, 3>& g,
                                                                           const unsigned int (&q)[3]) {
  SquareMatrix<double, 2> G;
  for (unsigned a = 1; a < 3; ++a)
    for (unsigned b = 1; b < 3; ++b) G(a - 1, b - 1) = _refinableElements::facetEdgeProduct<3>(g, q[a], q[b], q[0]);
  return G;
}

template <unsigned Dim, unsigned Degree>
SquareMatrix<double, Dim - 1> SimplexRefinableElements<Dim, Degree>::_facetMetric(const Metric& g,
                                                                                  const SimplexIndex<Dim>& s,
                                                                                  unsigned j) {
  static_assert(Dim == 2 || Dim == 3, "facet metrics are defined for triangles and tetrahedra");
  const std::array<std::array<unsigned int, Dim>, Dim + 1>& facets = UnitSimplex<Dim>::Facets();
  SquareMatrix<double, Dim - 1> G;
  if constexpr (Dim == 2) {
    G(0, 0) = _refinableElements::facetEdgeProduct<2>(g, facets[j][1], facets[j][1], facets[j][0]);
  } else {
    const unsigned int q[3] = {facets[j][0], facets[j][1], facets[j][2]};
    G = _faceMetric(g, q);
  }
  const FaceParameterMap map = _faceParameterMap(_faceOrder(s, j));
  SquareMatrix<double, Dim - 1> L;  // column k is A[k]
  for (unsigned k = 0; k + 1 < Dim; ++k)
    for (unsigned m = 0; m + 1 < Dim; ++m) L(k, m) = map.A[k][m];
  return (L.transpose() * G) * L;
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FaceMetrics SimplexRefinableElements<Dim, Degree>::_faceMetrics(
    const Metric& g, const SimplexIndex<Dim>& s) {
  FaceMetrics metrics;
  for (unsigned j = 0; j <= Dim; ++j) metrics[j] = _facetMetric(g, s, j);
  return metrics;
}

template <unsigned Dim, unsigned Degree>
std::array<Point<double, Dim>, Dim> SimplexRefinableElements<Dim, Degree>::_facetFrame(const Metric& g,
                                                                                       const SimplexIndex<Dim>& s,
                                                                                       unsigned j) {
  static_assert(Dim == 2 || Dim == 3, "face frames are defined for triangles and tetrahedra");
  const std::array<Point<double, Dim>, Dim + 1>& X = UnitSimplex<Dim>::Vertices();
  const std::array<std::array<unsigned int, Dim>, Dim + 1>& facets = UnitSimplex<Dim>::Facets();
  const FaceOrder o = _faceOrder(s, j);
  unsigned perm[Dim];
  for (unsigned k = 0; k < Dim; ++k) perm[o[k]] = k;
  Point<double, Dim> W[Dim + 1];
  for (unsigned r = 0; r < Dim; ++r) W[r] = X[facets[j][perm[r]]];
  W[Dim] = X[j];
  Point<double, Dim> F[Dim];
  for (unsigned m = 0; m < Dim; ++m) F[m] = W[m + 1] - W[0];
  _orthonormalFrame(F, g);
  if (_parityCount(o) % 2 == 0) F[Dim - 1] = -F[Dim - 1];
  std::array<Point<double, Dim>, Dim> frame;
  for (unsigned e = 0; e < Dim; ++e) frame[e] = F[e];
  return frame;
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FaceFrames SimplexRefinableElements<Dim, Degree>::_faceFrames(
    const Metric& g, const SimplexIndex<Dim>& s) {
  FaceFrames frames;
  for (unsigned j = 0; j <= Dim; ++j) frames[j] = _facetFrame(g, s, j);
  return frames;
}

template <unsigned Dim, unsigned Degree>
typename SimplexRefinableElements<Dim, Degree>::FaceGradients SimplexRefinableElements<Dim, Degree>::_faceGradients(
    const Metric& g, const SimplexIndex<Dim>& s) {
  static_assert(Dim == 2 || Dim == 3, "face gradients are defined for triangles and tetrahedra");
  const std::array<std::array<std::array<FacetPolynomial, Dim>, Dim + 1>, ElementNodes>& R =
      SimplexElements<Dim, Degree>::FacetGradients();
  // The derivative along F_e is F_e . grad phi in reference coordinates: the frame's own components,
  // with no inverse of g (raising the gradient by g^-1 and lowering F_e by g is the same value, with
  // rounding that grows with the condition of g).
  const FaceFrames frames = _faceFrames(g, s);
  FaceGradients table;
  for (unsigned n = 0; n < ElementNodes; ++n)
    for (unsigned j = 0; j <= Dim; ++j)
      for (unsigned e = 0; e < Dim; ++e) {
        FacetPolynomial value;
        for (unsigned b = 0; b < Dim; ++b) value += R[n][j][b] * frames[j][e][b];
        table[n][j][e] = value;
      }
  return table;
}

}  // namespace Korrin
