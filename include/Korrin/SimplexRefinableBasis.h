#pragma once
// Lagrange elements on the simplex fan of one refinable cell: the cell's element nodes, keyed by
// multi-indices of full-vertex indices and numbered locally, and the cell's local energy matrices (mass,
// gradient, Hessian and Laplacian square norms, and the cross-face gradient difference) in that numbering.
//
// Node keys: the Degree full-vertex indices whose mean is the node, sorted non-increasing (a vertex node is
// the vertex repeated Degree times). Nodes shared by neighbouring simplices share their key and number.
// Nodes are numbered in increasing key order, so the numbering depends only on the set of keys; with the
// full-vertex numbering (vertices, then face centres, then cell centres) the cell's boundary nodes come
// first and, among them, the nodes on its edges.

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/Polynomial.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/UnitSimplex.h"

namespace Korrin {

/// The five terms of a cell's local energy, in the order of their weights.
enum SimplexRefinableEnergyType : unsigned {
  MASS,                            ///< integral of u^2
  GRADIENT_SQUARE_NORM,            ///< integral of |grad u|^2
  HESSIAN_SQUARE_NORM,             ///< integral of the squared Frobenius norm of the Hessian
  LAPLACIAN_SQUARE_NORM,           ///< integral of the squared Laplacian
  CROSS_FACE_GRADIENT_DIFFERENCE,  ///< squared gradient jumps across the fan's facets
  ENERGY_COUNT
};

/// The terms' names, in the same order.
inline const std::string SimplexRefinableEnergyNames[ENERGY_COUNT] = {
    "mass", "gradient square norm", "hessian square norm", "laplacian square norm", "cross-face gradient difference"};

/// Five weights, one per term in the order above; a term counts only when its weight is > 0.
/// A plain record: `SimplexRefinableEnergyWeights w = {0, 0, 0, 0, 1};` (all zero by default).
/// The programs use (0, 0, 0, 0, 1) as primary and (0, 1, 0, 0, 0) as secondary weights.
struct SimplexRefinableEnergyWeights {
  double weights[ENERGY_COUNT] = {};

  double& operator[](unsigned t) { return weights[t]; }
  const double& operator[](unsigned t) const { return weights[t]; }
};

/// Lagrange elements of degree Degree (1, 2, 3) on every simplex of one refinable cell of dimension Dim
/// (1, 2, 3), with the cell's node numbering and local energy matrices.
///   cell   the cell it was built on; not owned, must outlive this object
///   nodes  the bijection between node numbers and node keys
/// An object is built per cell, on the thread that uses it, and is not changed afterwards; all
/// operations are const and allocate their own results.
template <unsigned Dim, unsigned Degree>
struct SimplexRefinableElements {
  static_assert(Dim >= 1 && Dim <= 3, "refinable elements exist in dimensions 1, 2, 3");
  static_assert(Degree >= 1 && Degree <= 3, "refinable elements exist for degrees 1, 2, 3");

  using EnergyType = SimplexRefinableEnergyType;
  using EnergyWeights = SimplexRefinableEnergyWeights;
  static constexpr const std::string (&EnergyNames)[ENERGY_COUNT] = SimplexRefinableEnergyNames;

  /// Nodes per simplex, Binomial(Dim + Degree, Dim).
  static constexpr unsigned ElementNodes = SimplexElements<Dim, Degree>::N;
  using NodeKey = MultiIndex<Degree, unsigned int>;
  /// Key of a facet of a fan simplex: its Dim full-vertex indices, sorted non-increasing.
  using FacetKey = MultiIndex<Dim, unsigned int>;
  using FacetFilter = std::function<bool(FacetKey)>;
  using Metric = SquareMatrix<double, Dim>;
  using ElementMatrix = SquareMatrix<double, ElementNodes>;
  /// An element-matrix function: simplex metric -> element matrix (the integrands of SimplexElements).
  using ElementMatrixFunction = ElementMatrix (*)(const Metric&);

  /// Node number <-> node key, numbered in increasing key order. The keys are held once, sorted: a key's
  /// number is its rank, found by binary search (a cell has a few dozen nodes at most, and a map would
  /// allocate one tree node per key for every cell of the mesh).
  struct NodeMultiIndex_Index {
    std::vector<NodeKey> indexToMultiIndex;  ///< node number -> key, strictly increasing

    NodeMultiIndex_Index() = default;
    /// The keys of every element node of simplices 0 .. simplexCount-1 of the cell.
    /// Cost: O(K log K) for K = simplexCount * ElementNodes.
    NodeMultiIndex_Index(const SimplexIndexRefinable<Dim>& cell, unsigned simplexCount);

    /// Number of nodes.
    unsigned size() const { return static_cast<unsigned>(indexToMultiIndex.size()); }
    /// The node number of a key, O(log size()). Fails: fatal report "node multi-index not in map: " and
    /// the key for a key that no simplex of the cell has.
    unsigned fromMultiIndex(const NodeKey& key) const;
  };

  const SimplexRefinableCell<Dim>* cell;
  NodeMultiIndex_Index nodes;

  /// Numbers the nodes of all of the cell's simplices (cell.size() of them).
  explicit SimplexRefinableElements(const SimplexRefinableCell<Dim>& cell);
  /// Numbers the nodes of the cell's first simplexCount simplices.
  SimplexRefinableElements(const SimplexRefinableCell<Dim>& cell, unsigned simplexCount);

  /// Number of nodes of the cell.
  unsigned size() const { return nodes.size(); }

  /// Key of element node r (reference order of SimplexElements::NodeMultiIndices) of a simplex.
  static NodeKey _NodeKey(const SimplexIndex<Dim>& simplex, unsigned r);

  /// Node positions, in node order: the mean of the positions of the key's entries (with multiplicity).
  ///   positions  full-vertex index -> Point<double,P>; called once per key entry, in node and entry order
  template <unsigned P>
  std::vector<Point<double, P>> nodePositions(std::function<Point<double, P>(unsigned int)> positions) const;

  /// The local energy matrix: the sum over the terms k with weights[k] > 0 (zero, negative and NaN
  /// weights skip the term) of weights[k] times the term's matrix; terms 0 .. 3 are systemMatrix of the
  /// mass, gradient, Hessian and Laplacian integrands, term 4 the cross-face gradient difference with the
  /// filter.
  ///   returns  N x N symmetric, N = size(), in node numbering
  /// Cost: one assembly per term with a positive weight.
  Eigen::MatrixXd energy(const EnergyWeights& weights, FacetFilter filter) const;

  /// The fan's assembled matrix of an element-matrix function: per simplex, F(metric) added at the
  /// simplex's node numbers. Returns N x N.
  Eigen::MatrixXd systemMatrix(ElementMatrixFunction F) const;

  /// The cross-face gradient difference over every facet (boundary facets of the cell included).
  virtual Eigen::MatrixXd crossFaceGradientDifferenceAll() const;

  /// The matrix of E(u) = sum over the counted facets F of the integral over F of |grad u_A - grad u_B|^2,
  /// u_A, u_B the restrictions of u to the two simplices sharing F. A facet counts when filter(key) is
  /// true; filter is called once per facet of every simplex, simplices in order, facets in order. A
  /// counted facet with one simplex contributes 1/sqrt(2) (Dim 2) or 1/2 (Dim 3) of the integral of
  /// |grad u|^2 over it. Dim 1: the zero matrix, the filter is not called.
  ///   returns  N x N symmetric positive semi-definite; zero on functions affine on the cell when the
  ///            counted facets are those inside the fan of a planar cell
  /// Fails: an empty filter throws std::bad_function_call. Degenerate simplices give NaN (not detected).
  Eigen::MatrixXd crossFaceGradientDifference(FacetFilter filter) const;

  // ----- Face gradients and facet metrics of one simplex (Dim 2 and 3) -----
  // Facet j of a simplex with full-vertex indices s is UnitSimplex<Dim>::Facets()[j] = (q_0, .., q_(Dim-1)).
  // Its own parameters u run along the listed vertices (X_(q_0) + sum u_m (X_(q_(m+1)) - X_(q_0))), its
  // canonical parameters t along the vertices in ascending full-vertex order, so that every simplex sharing
  // the facet places t on the same points of space.

  using FacetPolynomial = Polynomial::Polynomial<Dim - 1, Degree - 1, double>;
  /// [element node][facet][frame component]: derivative of the node's basis function along frame vector
  /// e of the facet, a polynomial in the facet's own parameters.
  using FaceGradients = std::array<std::array<Point<FacetPolynomial, Dim>, Dim + 1>, ElementNodes>;
  /// One metric per facet, in canonical parameters.
  using FaceMetrics = std::array<SquareMatrix<double, Dim - 1>, Dim + 1>;
  /// Facet order o: o[k] is the rank of facet position k by full-vertex index.
  using FaceOrder = std::array<unsigned, Dim>;
  /// The affine map t -> u = t_0 A[0] + .. + t_(Dim-2) A[Dim-2] + b (Dim 2: u = a t + b with a = A[0][0]).
  struct FaceParameterMap {
    Point<double, Dim - 1> A[Dim - 1];
    Point<double, Dim - 1> b;
  };

  /// Ranks of the facet positions 0 .. Dim-1 under `less` (strict, no ties): sort the positions with it
  /// and give the r-th the rank r.
  template <class Less>
  static FaceOrder _faceOrder(Less less);
  /// The facet order of facet j of simplex s (positions compared by full-vertex index).
  static FaceOrder _faceOrder(const SimplexIndex<Dim>& s, unsigned j);
  /// Modified Gram-Schmidt under g, in place; a zero vector gives non-finite coordinates.
  static void _orthonormalFrame(Point<double, Dim> (&v)[Dim], const Metric& g);
  /// The map from canonical to own parameters: u_m = mu_(o[m+1]), mu the canonical barycentric coordinates.
  static FaceParameterMap _faceParameterMap(const FaceOrder& o);
  /// Own-parameter metric of the triangle (q_0, q_1, q_2) of a tetrahedron with metric g.
  static SquareMatrix<double, 2> _faceMetric(const SquareMatrix<double, 3>& g, const unsigned int (&q)[3]);
  /// Canonical-parameter metric of every facet; equal (up to rounding) for the simplices sharing a facet.
  static FaceMetrics _faceMetrics(const Metric& g, const SimplexIndex<Dim>& s);
  /// The same for facet j alone (entry j of `_faceMetrics`).
  static SquareMatrix<double, Dim - 1> _facetMetric(const Metric& g, const SimplexIndex<Dim>& s, unsigned j);
  /// The face gradient table. The frame of facet j: F_0 .. F_(Dim-2) span the facet in ascending
  /// full-vertex order, F_(Dim-1) is its unit normal under g, pointing toward the opposite vertex when the
  /// parity count of the facet order is odd and away from it when even, so that consistently oriented
  /// neighbours get the same frame in space. A singular g gives zero (Dim 3) or non-finite values.
  static FaceGradients _faceGradients(const Metric& g, const SimplexIndex<Dim>& s);
  /// Number of position pairs k < l with o[k] < o[l].
  static unsigned _parityCount(const FaceOrder& o);
  /// [facet][e]: the orthonormal frame of each facet in reference coordinates (F_0 .. F_(Dim-2) along the
  /// facet in ascending full-vertex order, F_(Dim-1) the unit normal with the sign of _faceGradients).
  using FaceFrames = std::array<std::array<Point<double, Dim>, Dim>, Dim + 1>;
  static FaceFrames _faceFrames(const Metric& g, const SimplexIndex<Dim>& s);
  /// The frame of facet j alone (entry j of `_faceFrames`).
  static std::array<Point<double, Dim>, Dim> _facetFrame(const Metric& g, const SimplexIndex<Dim>& s, unsigned j);
  /// Number of a facet order among the Dim! orders (its Lehmer code).
  static unsigned _OrderIndex(const FaceOrder& o);

  /// Reference data of the cross-face term, built once per (Dim, Degree): for element node n, facet j,
  /// facet order oi and reference axis b, the coefficients (in _SetDegrees order) of the facet gradient
  /// d_b phi_n on facet j in the canonical parameters of that order, whether any is non-zero, and the
  /// Gram matrix of the facet monomials over the unit simplex of dimension Dim - 1 as integer weights over
  /// gramScale.
  static constexpr unsigned FacetCoefficients = FacetPolynomial::CoefficientCount;
  static constexpr unsigned FaceOrders = Dim == 3 ? 6 : Dim == 2 ? 2 : 1;
  struct _CrossFaceTables {
    double gradients[ElementNodes][Dim + 1][FaceOrders][Dim][FacetCoefficients];
    bool nonZero[ElementNodes][Dim + 1][FaceOrders][Dim];
    long double gram[FacetCoefficients][FacetCoefficients];
    long double gramScale;
  };
  static const _CrossFaceTables& _CrossFaceReference();

  // ----- Steps of crossFaceGradientDifference (Dim 2 and 3) -----
  /// What one simplex of the fan brings to its counted facets: its node numbers, the frames of its
  /// facets and, per counted facet, its facet order (Lehmer code) and whether its parity count is even.
  struct _CrossFaceSimplex {
    unsigned nodeNumbers[ElementNodes];
    FaceFrames frames;
    unsigned orders[Dim + 1];
    bool even[Dim + 1];
  };
  /// One simplex side of a facet: (simplex, facet of the simplex).
  using _FacetSide = std::pair<unsigned, unsigned>;
  /// Jump of one node on one facet: per frame component, the coefficients of the difference of the
  /// one-sided derivatives along the frame vector, in the facet's canonical parameters t.
  struct _FacetJump {
    unsigned node;
    double J[Dim][FacetCoefficients];
  };
  /// A jump times the Gram matrix of the facet monomials, in extended precision.
  using _WeightedJump = std::array<std::array<long double, FacetCoefficients>, Dim>;

  /// Key of facet j of simplex s: its full-vertex indices, sorted.
  static FacetKey _facetKey(const SimplexIndex<Dim>& s, unsigned j);
  /// All facets of all simplices, counted or not, in increasing key order (the facet numbering).
  std::vector<FacetKey> _facetKeys() const;
  /// Per simplex its `_CrossFaceSimplex` (frames of its counted facets only); per facet number F the
  /// sides that count it, sides[sideStart[F]] .. sides[sideStart[F+1] - 1] in simplex order, and the sum
  /// of half their facet metrics. Calls the filter once per facet of every simplex, in order.
  void _countFacets(const FacetFilter& filter, const std::vector<FacetKey>& facetKeys,
                    std::vector<_CrossFaceSimplex>& simplices, std::vector<_FacetSide>& sides,
                    std::vector<unsigned>& sideStart, std::vector<SquareMatrix<double, Dim - 1>>& metricSums) const;
  /// The jumps of one counted facet (its sides first .. end - 1), in ascending node number.
  static void _facetJumps(const _FacetSide* first, const _FacetSide* end,
                          const std::vector<_CrossFaceSimplex>& simplices, std::vector<_FacetJump>& jumps);
  /// Adds sigma times the integrals of J_p[e] J_q[e], e from firstComponent on, at (p, q) and (q, p).
  static void _addFacetEnergy(double sigma, unsigned firstComponent, const std::vector<_FacetJump>& jumps,
                              std::vector<_WeightedJump>& weighted, Eigen::MatrixXd& result);
};

}  // namespace Korrin

#include "Korrin/SimplexRefinableBasis.inl"
