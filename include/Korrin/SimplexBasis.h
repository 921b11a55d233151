#pragma once
// Lagrange elements of degree 1 to 3 on the unit simplex of dimension 1 to 3: the reference tables
// (nodes, basis polynomials, gradients, facet gradients) and the element-matrix integrands (mass,
// gradient, Hessian and Laplacian square norms) of a simplex given by its metric.

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/Polynomial.h"
#include "Korrin/UnitSimplex.h"

namespace Korrin {

/// The reference Lagrange element of degree Degree on the unit simplex of dimension Dim (both 1, 2, 3).
/// A holder of static tables; no instances.
///
/// Nodes: N = Binomial(Dim + Degree, Dim). Node r is keyed by the sorted multi-index of Degree unit-simplex
/// vertices (largest first) whose MultiIndex::rank is r; the node sits at the mean of those vertices. So the
/// node order is: by largest vertex ascending, then by the next. Dim 2, Degree 2:
/// (0,0) (1,0) (1,1) (2,0) (2,1) (2,2). Element node n of a simplex with vertex indices s is keyed by
/// MultiIndex(s[m_0], ..., s[m_(Degree-1)]) for node n's reference multi-index m.
///
/// Tables (built once per (Dim, Degree) on first use, under this pair's own lock; the accessors call
/// _Initialize first, so the first use may come from many threads at once; afterwards reading costs one
/// flag test; the references stay valid for the whole run):
///   NodeMultiIndices()  [N]                 the node keys above
///   Functions()         [N]                 basis polynomial r: 1 at node r, 0 at the other nodes
///   Gradients()         [N][Dim]            d/dx_a of basis polynomial r, degree Degree - 1
///   FacetGradients()    [N][Dim + 1][Dim]   Gradients()[r][a] restricted to facet f of UnitSimplex<Dim>
///                                           (entries w of UnitSimplex::Facets()[f]), as a polynomial in
///                                           the facet's own parameters u: the point v_w0 + u0 (v_w1 - v_w0)
///                                           + u1 (v_w2 - v_w0). Dim 1: the number d/dx at the facet's vertex.
///
/// Element matrices: functions of the simplex metric g alone (g(k, l) = (p_k - p_0).(p_l - p_0), the Gram
/// matrix of the edge vectors from vertex 0, which corresponds to the origin of the unit simplex), each an
/// N x N SquareMatrix whose entry (i, j) couples element node i with node j, symmetric up to rounding.
/// They are plain functions (usable as function pointers) and safe to call from many threads at once.
template <unsigned int Dim, unsigned int Degree>
struct SimplexElements {
  static_assert(Dim >= 1 && Dim <= 3, "simplex elements exist in dimensions 1, 2, 3");
  static_assert(Degree >= 1 && Degree <= 3, "simplex elements exist for degrees 1, 2, 3");

  /// Number of nodes: 2, 3, 4 (Dim 1), 3, 6, 10 (Dim 2), 4, 10, 20 (Dim 3) for Degree 1, 2, 3.
  static constexpr unsigned int N = Binomial(Dim + Degree, Dim);

  using NodeMultiIndex = MultiIndex<Degree, unsigned int>;
  using Function = Polynomial::Polynomial<Dim, Degree, double>;
  using Derivative = Polynomial::Polynomial<Dim, Degree - 1, double>;
  using FacetDerivative = Polynomial::Polynomial<Dim - 1, Degree - 1, double>;
  using Metric = SquareMatrix<double, Dim>;
  using ElementMatrix = SquareMatrix<double, N>;

  static const std::array<NodeMultiIndex, N>& NodeMultiIndices() {
    _Initialize();
    return _nodeMultiIndices();
  }
  static const std::array<Function, N>& Functions() {
    _Initialize();
    return _functions();
  }
  static const std::array<std::array<Derivative, Dim>, N>& Gradients() {
    _Initialize();
    return _gradients();
  }
  static const std::array<std::array<std::array<FacetDerivative, Dim>, Dim + 1>, N>& FacetGradients() {
    _Initialize();
    return _facetGradients();
  }

  /// A copy of the N basis polynomials (take it once, outside inner loops).
  static std::array<Function, N> ElementFunctions() { return Functions(); }

  /// Builds all tables of this (Dim, Degree) if they are not built yet and returns when they are complete.
  /// Threads: callers that arrive during the build wait for it; none sees a partial table. Takes this
  /// pair's lock and, inside it, the unit simplex's lock (the only nesting of locks).
  static void _Initialize();

  /// Mass matrix: entry (i, j) is the integral over the simplex of phi_i phi_j, that is sqrt(det g) times
  /// the reference integral over the unit simplex. Entries add up to the volume sqrt(det g) / Dim!.
  /// Cost: one determinant, N^2 multiplications (the reference matrix is built once per process).
  /// A degenerate simplex (det g = 0, or slightly negative from rounding) gives the zero matrix.
  static ElementMatrix MassMatrix(const Metric& g);

  /// Stiffness matrix: entry (i, j) is the integral of the g-inner product of the gradients of phi_i and
  /// phi_j: sqrt(det g) times the sum over a, b of g^-1(b, a) times the reference integral of
  /// d_a phi_i d_b phi_j. Rows sum to zero. Cost: one inverse of g and N^2 traces of Dim x Dim products.
  /// A singular g warns once ("[WARNING] Failed to invert matrix") and gives the zero matrix.
  static ElementMatrix GradientSquareNormMatrix(const Metric& g);

  /// Entry (i, j) is the integral of the Frobenius inner product, under g, of the Hessians of phi_i and
  /// phi_j. Zero for Degree 1. Computed from the polynomials on every call: N metric Hessians (one
  /// inverse of g each, so a singular g warns N times and gives zero) and N^2 Dim^4 exact integrals.
  static ElementMatrix HessianSquareNormMatrix(const Metric& g);

  /// Entry (i, j) is the integral of the product of the Laplacians, under g, of phi_i and phi_j. Zero for
  /// Degree 1; equal to the Hessian matrix in Dim 1. Cost: N metric gradients (one inverse of g each) and
  /// N^2 exact integrals.
  static ElementMatrix LaplacianSquareNormMatrix(const Metric& g);

  /// Reference tables of the mass and gradient integrands, built once on first use (thread-safe) from the
  /// exact integrals of the basis products, each entry within a few ulp of its exact rational value.
  /// Mass: entry (i, j) is the integral over the unit simplex of phi_i phi_j.
  static const ElementMatrix& _massReference();
  /// Gradient: the integral of d_a phi_i d_b phi_j at ((i * Dim + a) * Dim + b) * N + j.
  static constexpr unsigned int _gradientReferenceSize = N * Dim * Dim * N;
  static const std::array<double, _gradientReferenceSize>& _gradientReference();

 private:
  static std::array<NodeMultiIndex, N>& _nodeMultiIndices() {
    static std::array<NodeMultiIndex, N> table;
    return table;
  }
  static std::array<Function, N>& _functions() {
    static std::array<Function, N> table;
    return table;
  }
  static std::array<std::array<Derivative, Dim>, N>& _gradients() {
    static std::array<std::array<Derivative, Dim>, N> table;
    return table;
  }
  static std::array<std::array<std::array<FacetDerivative, Dim>, Dim + 1>, N>& _facetGradients() {
    static std::array<std::array<std::array<FacetDerivative, Dim>, Dim + 1>, N> table;
    return table;
  }
  static std::atomic<bool>& _built() {
    static std::atomic<bool> built{false};
    return built;
  }

  // sqrt(det g), taking a determinant that rounding made negative as zero (a NaN stays NaN).
  static double _sqrtDeterminant(const Metric& g);
};

}  // namespace Korrin

#include "Korrin/SimplexBasis.inl"
