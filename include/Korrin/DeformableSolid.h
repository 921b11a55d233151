#pragma once
// The linear-elastic solid of the two simulators: a body at rest on a solid cell mesh (Dim 2 or 3,
// Lagrange degree 1 to 3), advanced by implicit Euler steps of linear elasticity with locked nodes and a
// constant acceleration (gravity).
//
// Unknowns: the positions of the nodes of the mesh's top level (the coarse level that carries the
// solid's degrees of freedom). Every vector holds Dim entries per top-level node, entry Dim n + c being
// component c of node n; every matrix uses that numbering for rows and columns. All integrals are taken
// over the rest body on the fine simplices and carried to the top level by the mesh's prolongation P
// (restriction R = Pᵀ).
//
// Model: with ε = sym(∇x) - I the strain of the positions x, the elastic energy is linear elasticity's
//   E(x) = ∫ μ |ε|² + (λ/2) (tr ε)²
//        = xᵀ (μ K_s + (λ/2) K_d) x - (2 μ + Dim λ) g·x + Dim (μ + Dim λ/2) |rest body|,
// μ and λ the Lamé parameters of Young's modulus E and Poisson ratio ν (in 2D: plane strain), K_s the
// strain stiffness (∫ |sym ∇u|²), K_d the divergence stiffness (∫ (div u)²), g the gradient integrals
// (g·x = ∫ div x). Density 1: the mass matrix M integrates u·w, the gravity load f integrates the
// acceleration against the basis. One step of length dt solves
//   (M + dt² c (2 μ K_s + λ K_d)) x' = M x + dt M v + dt² c (2 μ + Dim λ) g + dt² c γ f
// with the locked degrees of freedom kept, then v' = (x' - x) / dt.
//
// The mesh type selects the solver (`SolidMeshTraits`):
//   HierarchicalSolidSimplexRefinableCellMesh  multigrid over the mesh's levels, rebuilt at every update;
//                                              top level = the last stored level
//   SolidSimplexRefinableCellMesh              sparse Cholesky factorisation, analysed once and refactored
//                                              at every update; top level = the mesh's `level`

#include <Eigen/SparseCore>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/MGSolver.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SolidSimplexRefinableMesh.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/Timer.h"

namespace Korrin {

/// The factorisation of the direct solids: analysed once, refactored at every rebuild.
using DeformableSolidFactorization = SparseCholesky;

/// What the solid needs of its mesh, for both solid mesh types and both dimensions: the top level, its
/// node map and node count, the prolongation from the top level to the fine mesh, and the solver type.
/// Only these traits read the mesh's level structure; the model and the stepping are written once on top.
template <class Mesh>
struct SolidMeshTraits;

/// The multigrid solid: the top level is the last stored level (the fine mesh when none is stored).
template <unsigned Dim_, unsigned Degree_>
struct SolidMeshTraits<HierarchicalSolidSimplexRefinableCellMesh<Dim_, Degree_>> {
  static constexpr unsigned Dim = Dim_;
  static constexpr unsigned Degree = Degree_;
  static constexpr bool Multigrid = true;
  using Mesh = HierarchicalSolidSimplexRefinableCellMesh<Dim_, Degree_>;
  using NodeMap = std::map<MultiIndex<Degree_>, unsigned>;
  using Solver = MGSolver::DefaultSolver;

  /// Level index of the top level: L - 1 for L stored levels, L (= 0, the fine mesh) when none is stored.
  static unsigned TopLevel(const Mesh& mesh) {
    const unsigned L = static_cast<unsigned>(mesh.levels.size());
    return L ? L - 1 : 0;
  }
  /// The solid's own copy of P(L, L - 1) (the identity when no level is stored); empty for direct meshes.
  static Eigen::SparseMatrix<double> OwnProlongation(const Mesh& mesh) {
    return mesh.P(static_cast<unsigned>(mesh.levels.size()), TopLevel(mesh));
  }
  /// The prolongations of the levels below the top, coarsest first: P(l + 1, l) for l = 0 .. L - 2.
  static std::vector<Eigen::SparseMatrix<double>> LevelProlongations(const Mesh& mesh) {
    std::vector<Eigen::SparseMatrix<double>> prolongations;
    for (unsigned l = 0; l + 1 < mesh.levels.size(); ++l) prolongations.push_back(mesh.levels[l].prolongation);
    return prolongations;
  }
  /// The mesh's stored prolongation from the top level to the fine mesh and its transpose, or null when
  /// the mesh stores none (the solid then keeps its own).
  static const Eigen::SparseMatrix<double>* StoredProlongation(const Mesh&) { return nullptr; }
  static const Eigen::SparseMatrix<double>* StoredRestriction(const Mesh&) { return nullptr; }
};

/// The direct solid: the top level is the mesh's `level` (the fine mesh when it is not below the number of
/// stored levels); the mesh stores the prolongation and the restriction.
template <unsigned Dim_, unsigned Degree_>
struct SolidMeshTraits<SolidSimplexRefinableCellMesh<Dim_, Degree_>> {
  static constexpr unsigned Dim = Dim_;
  static constexpr unsigned Degree = Degree_;
  static constexpr bool Multigrid = false;
  using Mesh = SolidSimplexRefinableCellMesh<Dim_, Degree_>;
  using NodeMap = std::map<MultiIndex<Degree_>, unsigned>;
  using Solver = DeformableSolidFactorization;

  static unsigned TopLevel(const Mesh& mesh) { return mesh.level; }
  static Eigen::SparseMatrix<double> OwnProlongation(const Mesh&) { return {}; }
  static std::vector<Eigen::SparseMatrix<double>> LevelProlongations(const Mesh&) { return {}; }
  static const Eigen::SparseMatrix<double>* StoredProlongation(const Mesh& mesh) { return &mesh.prolongation; }
  static const Eigen::SparseMatrix<double>* StoredRestriction(const Mesh& mesh) { return &mesh.restriction; }
};

/// The per-simplex terms of the element integrals, from the rest edge matrix E (column k-1 is p_k - p_0,
/// so ξ -> p_0 + E ξ maps the unit simplex onto the simplex), and the reference integrals over the unit
/// simplex they combine with.
///   volumeFactor      s = |det E|, the Jacobian of the map (integrals over the simplex are s times
///                     integrals over the unit simplex)
///   inverseProducts   [i][t] has A(j, i) A(m, t) in row m, column j, A = E⁻¹ (∂ξ_l/∂x_i = A(l, i))
///   inverseColumns    [i] is column i of A
/// A singular E (an exactly zero pivot of the inverse, or a zero 2 x 2 determinant) prints "[WARNING]
/// Failed to invert matrix" once and gives s = 0 and A = 0: the simplex contributes nothing.
/// Threads: construction is safe from many threads; the reference tables are built once on first use.
template <unsigned Dim, unsigned Degree>
struct SimplexMetricTerms {
  static constexpr unsigned N = SimplexElements<Dim, Degree>::N;

  /// Integrals over the unit simplex (volume 1/Dim!) of the Lagrange basis φ_a of `SimplexElements`:
  ///   valueIntegrals[a]                  ∫ φ_a
  ///   productIntegrals[a][b]             ∫ φ_a φ_b
  ///   derivativeIntegrals[a][l]          ∫ ∂_l φ_a
  ///   derivativeProductIntegrals[a][b]   ∫ (∂_l φ_a)(∂_m φ_b) in row m, column l
  struct ReferenceIntegrals {
    double valueIntegrals[N];
    double productIntegrals[N][N];
    double derivativeIntegrals[N][Dim];
    SquareMatrix<double, Dim> derivativeProductIntegrals[N][N];
  };

  double volumeFactor = 0;
  SquareMatrix<double, Dim> inverseProducts[Dim][Dim];
  Point<double, Dim> inverseColumns[Dim];

  explicit SimplexMetricTerms(const SquareMatrix<double, Dim>& E);
  /// The terms of a simplex whose volume factor s and inverse A are known (no inversion, no warning).
  static SimplexMetricTerms _FromInverse(double s, const SquareMatrix<double, Dim>& A);

  /// The reference tables, filled exactly once (the first caller fills them, concurrent first callers
  /// wait); read without locks afterwards.
  static const ReferenceIntegrals& _InitReferenceIntegrals();

 private:
  SimplexMetricTerms() = default;
  void _setInverse(const SquareMatrix<double, Dim>& A);
};

/// Lock flags in the compact vertex numbering of a mesh whose compact vertex j is input vertex
/// vertices[j]: entry j is inputFlags[vertices[j]], false when that index is past the flags.
template <class Index>
std::vector<bool> CompactVertexFlags(const std::vector<bool>& inputFlags, const std::vector<Index>& vertices);

/// The elastic solid (see the file comment). Dim and Degree must be those of Mesh; the last parameter is
/// 0 in every instance.
///
/// Lifecycle: the constructor assembles everything that stays fixed (mass, stiffnesses, gradient
/// integrals, gravity load, all on the top level) and sets the rest positions; it leaves the solid
/// dirty. Changing `youngsModulus`, `poissonRatio`, `timeStep`, `forceScale` or the locks needs a
/// rebuild, which the next `advance` makes: it remembers what its system was built from and rebuilds
/// when that differs, `dirty` or not (setting `dirty` forces a rebuild). Moving a locked node (writing
/// `positions`) refreshes `lockedRHS` at the next `advance` without a rebuild. `vCycles`, `gsIters` and
/// `verbose` take effect at the next solve. The mesh is referred to, not owned, and must outlive the
/// solid. Not copyable.
/// Threads: call from one thread; the assembly, the products and the multigrid relaxation run OpenMP
/// loops inside, whose results do not depend on the thread count.
template <unsigned Dim, unsigned Degree, class Mesh, int Variant = 0>
struct DeformableSolid {
  using Traits = SolidMeshTraits<Mesh>;
  static_assert(Traits::Dim == Dim && Traits::Degree == Degree, "the mesh must have the solid's Dim and Degree");
  static_assert(Dim == 2 || Dim == 3, "solids exist in the plane and in space");
  static constexpr bool Multigrid = Traits::Multigrid;
  /// Element nodes per simplex and local degrees of freedom per simplex.
  static constexpr unsigned ElementNodes = SimplexElements<Dim, Degree>::N;
  static constexpr unsigned ElementDoFs = Dim * ElementNodes;
  using SparseMatrix = Eigen::SparseMatrix<double>;
  using NodeKey = MultiIndex<Degree>;
  using NodeMap = typename Traits::NodeMap;
  using Solver = typename Traits::Solver;
  using PositionFunction = std::function<Point<double, Dim>(unsigned int)>;
  using ElementMatrix = SquareMatrix<double, ElementDoFs>;

  // Fields, public; the owner writes those marked (owner).
  double gravityScale = 1.0;                     ///< γ, factor on the gravity load in each step (owner)
  unsigned int vCycles = 1;                      ///< V-cycles per multigrid solve (owner)
  unsigned int gsIters = 5;                      ///< Gauss-Seidel post-smoothing sweeps per level (owner)
  bool verbose = false;                          ///< the multigrid solver's own reports (owner)
  const Mesh* mesh = nullptr;                    ///< the solid mesh, not owned
  double timeStep = 1e-6;                        ///< dt (owner)
  double mu = 0;                                 ///< Lamé μ, from youngsModulus and poissonRatio at every rebuild
  double lambda = 0;                             ///< Lamé λ, likewise
  double forceScale = 1.0;                       ///< c, scale of the elastic and external forces against inertia
  double youngsModulus = 1e10;                   ///< E (owner)
  double poissonRatio = 0.25;                    ///< ν (owner)
  SparseMatrix constrainedSystem;                ///< `system` with identity rows and columns at locked DoFs
  SparseMatrix system;                           ///< M + dt² c (2 μ K_s + λ K_d)
  SparseMatrix mass;                             ///< M = R M_fine P
  SparseMatrix strainStiffness;                  ///< K_s = R K_s,fine P
  SparseMatrix divergenceStiffness;              ///< K_d = R K_d,fine P
  SparseMatrix restriction;                      ///< multigrid: Pᵀ; direct: empty (the mesh stores it)
  SparseMatrix prolongation;                     ///< multigrid: P from the top level to the fine mesh; direct: empty
  std::vector<SparseMatrix> levelProlongations;  ///< multigrid: P(l + 1, l), l = 0 .. L - 2; direct: empty
  Eigen::VectorXd gradientIntegrals;             ///< g: g·x = ∫ div x over the rest body
  Eigen::VectorXd gravityForce;                  ///< f: the load of the constructor's acceleration, density 1
  Eigen::VectorXd positions;                     ///< x (owner)
  Eigen::VectorXd velocities;                    ///< v
  std::unique_ptr<Solver> solver;                ///< null until the first rebuild
  std::vector<bool> locked;                      ///< one bit per top-level node
  Eigen::VectorXd lockedRHS;                     ///< -A(free, locked) x(locked), zero at locked DoFs
  unsigned int vertexCount = 0;                  ///< the mesh's (compact) vertex count (owner)
  bool dirty = true;                             ///< rebuild before the next step (owner)

  /// Assembles the solid on `mesh_` (kept by address) and sets every node to the mean rest position of
  /// its key's vertices, velocities zero.
  ///   vertexCount_   number of (compact) mesh vertices, full-vertex indices 0 .. vertexCount_-1
  ///   restPositions  full-vertex index -> rest position; used only here
  ///   gravity        the constant acceleration of `gravityForce`
  ///   verbose_       prints the timer "Got deformable solid system matrices"; the field `verbose`
  ///                  stays false
  /// Fails: the mesh's own reports; a singular rest simplex warns (see SimplexMetricTerms).
  DeformableSolid(const Mesh& mesh_, unsigned int vertexCount_, PositionFunction restPositions,
                  Point<double, Dim> gravity, bool verbose_);
  DeformableSolid(const DeformableSolid&) = delete;
  DeformableSolid& operator=(const DeformableSolid&) = delete;

  /// One implicit-Euler step. Rebuilds first when dirty, when there is no solver yet or when the material,
  /// the time step or the locks differ from those of the last rebuild, and then writes the rebuild's
  /// seconds to times[0] (left alone otherwise); writes the solve's seconds to times[1]. Locked nodes keep
  /// their positions exactly, whatever the solver settings (an inexact multigrid solve may move them; the
  /// step puts them back). dt = 0 leaves the velocities unchanged.
  ///
  /// The multigrid solve is inexact: with few V-cycles (the viewers' default is one) the total energy
  /// ½ vᵀ M v + c E(x) of a free body can rise slightly from one step to the next, where the exact
  /// implicit step never lets it rise.
  void advance(double* times);

  /// The rebuild: μ and λ from E and ν, `system`, `lockedRHS`, `constrainedSystem` and the solver.
  /// Fails: the factorisation failure report of `CheckFactorization` (SparseCholesky.h) when the direct
  /// factorisation fails, for instance on a system that is not definite; the multigrid solver's own reports.
  void _updateSystem();
  /// lockedRHS = -A(free, locked) x(locked) from `system`, `locked` and `positions`. `advance` calls it
  /// itself when a locked node has moved since.
  void _updateLockedRHS();

  /// Locks the top-level nodes whose key vertices are all flagged: flags[j] belongs to full-vertex index j
  /// (compact vertex j); indices past the flags (face and cell centres among them) are free. Sets `dirty`.
  void setLocked(const std::vector<bool>& flags);

  /// Every top-level node gets the mean of F over its key's full-vertex indices; velocities zero. Neither
  /// `dirty` nor `lockedRHS` changes.
  ///   F  any callable unsigned int -> Point<double, Dim>
  template <class PositionFunctor>
  void setPositions(const PositionFunctor& F);

  /// The elastic energy E(positions) with the current μ and λ.
  double energy() const;

  // The top level, for the owner's drawing and picking.

  /// Level index of the top level in the mesh (the mesh's nodeIndex(level, key) reads the fine map for a
  /// level past the stored ones).
  unsigned topLevel() const { return Traits::TopLevel(*mesh); }
  /// The top level's node map (key -> node, in key order).
  const NodeMap& nodeMap() const;
  /// Number N of top-level nodes.
  size_t nodeCount() const { return nodeMap().size(); }
  /// The top-level node at vertex v (the key of Degree copies of v). Fails: fatal report "Could not find
  /// node index: " and the key when the level has no such node.
  unsigned vertexNode(unsigned int v) const;
  /// P: Dim (fine nodes) x Dim N, top-level positions to fine-node positions.
  const SparseMatrix& fineProlongation() const;
  /// R = Pᵀ.
  const SparseMatrix& fineRestriction() const;

  // Assembly, static: everything below depends only on the mesh.

  /// The fine mass, strain-stiffness and divergence-stiffness matrices, Dim N_f x Dim N_f each.
  static void _systemMatrices(const Mesh& mesh, SparseMatrix& massMatrix, SparseMatrix& strain,
                              SparseMatrix& divergence);
  /// Direct meshes: the same restricted to the top level with the mesh's P and R.
  static void _coarseSystemMatrices(const Mesh& mesh, SparseMatrix& massMatrix, SparseMatrix& strain,
                                    SparseMatrix& divergence);
  /// Fine gradient integrals: entry Dim n + c = ∫ ∂φ_n/∂x_c.
  static Eigen::VectorXd _gradientIntegrals(const Mesh& mesh);
  /// Fine gravity load: entry Dim n + c = ∫ φ_n gravity_c.
  static Eigen::VectorXd _gravityForce(const Mesh& mesh, Point<double, Dim> gravity);

  /// The element mass, strain-stiffness and divergence-stiffness matrices of the simplex with rest edge
  /// matrix E; entry (Dim a + i, Dim b + j) (row, column) couples component i of element node a with
  /// component j of node b:
  ///   mass        δ_ij ∫ φ_a φ_b
  ///   strain      ½ (∫ ∂_j φ_a ∂_i φ_b + δ_ij ∫ ∇φ_a·∇φ_b)
  ///   divergence  ∫ ∂_i φ_a ∂_j φ_b
  static void _elementMatrices(const SquareMatrix<double, Dim>& E, ElementMatrix& massMatrix, ElementMatrix& strain,
                               ElementMatrix& divergence);
  /// B with B g the element load of the constant vector g: B(Dim a + c, c') = δ_cc' ∫ φ_a.
  static Korrin::Matrix<double, Dim, ElementDoFs> _elementForceMatrix(const SquareMatrix<double, Dim>& E);
  /// The same from the simplex's volume factor s (`SimplexMetricTerms::volumeFactor`).
  static Korrin::Matrix<double, Dim, ElementDoFs> _elementForceMatrix(double volumeFactor);

  /// The Dim x Dim blocks (i, j) at element rows Dim a + i and columns Dim b + j of the three element
  /// matrices; `_elementMatrices` is made of these.
  static void _elementBlock(const SimplexMetricTerms<Dim, Degree>& terms, unsigned a, unsigned b,
                            double massBlock[Dim][Dim], double strainBlock[Dim][Dim], double divergenceBlock[Dim][Dim]);

 private:
  // Row-major copies of the top-level matrices for the products of every step and every energy: the
  // products run in parallel over rows and give, entry by entry, what the column-major product gives
  // (each entry summed over its columns in increasing order).
  Eigen::SparseMatrix<double, Eigen::RowMajor> _massRows, _strainRows, _divergenceRows;
  double _massTotal = 0;  // the sum of the entries of M·1, Dim times the rest volume

  // What the current system was built from; a rebuild is due when one of them differs from its field.
  struct _BuildInputs {
    double youngsModulus, poissonRatio, timeStep, forceScale;
    std::vector<bool> locked;
  };
  std::unique_ptr<_BuildInputs> _built;  // null before the first rebuild
  Eigen::VectorXd _lockedRHSPositions;   // the positions that `lockedRHS` was computed from
  bool _systemIsStale() const;
  bool _lockedNodesMoved() const;

  enum class _Kind { Mass, Strain, Divergence };
  // Volume factor and inverse of every rest simplex's edge matrix, computed once (a singular simplex
  // warns once and gets 0 for both).
  struct _RestSimplices {
    std::vector<double> volumeFactors;                // s = |det E|
    std::vector<SquareMatrix<double, Dim>> inverses;  // A = E⁻¹
  };
  static _RestSimplices _restSimplices(const Mesh& mesh);
  struct _FineStructure;
  static _FineStructure _fineStructure(const Mesh& mesh, _RestSimplices rest);
  static Eigen::VectorXd _gradientIntegrals(const Mesh& mesh, const _RestSimplices& rest);
  static Eigen::VectorXd _gravityForce(const Mesh& mesh, const _RestSimplices& rest, Point<double, Dim> gravity);
  template <_Kind kind>
  static SparseMatrix _fineMatrix(const _FineStructure& structure);
  template <_Kind kind>
  static void _block(const SimplexMetricTerms<Dim, Degree>& terms, unsigned a, unsigned b, double block[Dim][Dim]);
  static SparseMatrix _restrict(const SparseMatrix& R, const SparseMatrix& A, const SparseMatrix& P);
  /// 2 μ + Dim λ: the factor of the gradient integrals in the energy's linear term.
  double _linearFactor() const { return (mu + mu) + Dim * lambda; }
  void _setLame();
};

}  // namespace Korrin

#include "Korrin/DeformableSolid.inl"
