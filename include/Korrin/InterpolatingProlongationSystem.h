#pragma once
// Interpolating prolongation of one cell: the values at the cell's free nodes as energy-minimising
// combinations of the values at its coarse nodes, and the hierarchical prolongation of a cell that
// recurses over its faces and edges.

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <Eigen/SparseCore>
#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCell.h"

namespace Korrin {

/// One level of one cell's prolongation: column j of `P` belongs to the node whose key is coarseKeys[j];
/// row r belongs to the cell's element node r (its r-th smallest key).
template <unsigned Degree>
struct CellLevelProlongation {
  Eigen::MatrixXd P;
  std::vector<MultiIndex<Degree>> coarseKeys;
};

/// The prolongation of one cell. The cell's n local nodes are split into the c coarse nodes given by the
/// caller and the f = n - c free nodes (the rest, ascending). Column j of the n x c result P holds, at every
/// local node, the function that is 1 at coarse node j and 0 at the other coarse nodes; at the free nodes
/// its values minimise the primary energy E1 and, within the kernel of E1's free-free block, the secondary
/// energy E2. Optionally each free node's row must sum to 1 (partition of unity) and reproduce the node's
/// position from the coarse nodes' positions (linear precision).
///
/// Unconstrained problems are solved by dense projections on the image and the kernel of E1ff (one LDLT
/// each, shared by all columns). The constraints of a free row touch only that row and have the same
/// coefficients in every row (those of the coarse nodes), so a constrained problem is one particular
/// row per free node plus an orthonormal basis N of the c-vectors the constraints leave free; in those
/// coordinates it is the unconstrained problem with the columns of N as its coarse columns, solved by the
/// same projections. Linear precision holds to rounding on cells of any size, position and warp.
/// Threads: one system per thread; no shared state.
class InterpolatingProlongationSystem {
 public:
  /// Energy weights of one energy; the prolongation takes two, primary then secondary.
  using EnergyWeights = SimplexRefinableEnergyWeights;
  /// Full-vertex index -> position in space, for the linear-precision constraints and the flatness test.
  using PositionFunction = std::function<Point<double, 3>(unsigned int)>;

  /// Pivots of the free-free block of E1 at most this fraction of its largest pivot count as zero. With
  /// exact integrals the directions that are exactly in the kernel of the cross-face energy (the cubic
  /// C1 functions of a planar polygon's fan) show pivots of rounding size, at most 5e-16 relative, which
  /// the LU's default threshold (machine epsilon times the size) can take for image directions and so
  /// lose constants and affine functions. Real pivots reach down continuously from there: with the
  /// fourth power of the warp of a non-planar polygon (3e-10 for a quadrilateral warped by 1e-2), with the
  /// fourth power of a short edge's relative length (5e-10 at 1e-2) and with the cube of a thin cell's
  /// aspect (4e-11 and 8e-12 for a 1 x 1 x 3e-4 box at degrees 2 and 3). Directions below the threshold
  /// are decided by the secondary energy. Keeping the weaker ones (a threshold of 1e-12) lets the primary
  /// energy set large values along barely penalised directions of warped faces: the cubic RMS of the
  /// mixed example mesh grew from 2.1e-2 to 3.0e-1.
  static constexpr double RankThreshold = 1e-10;

  /// Linear precision is imposed in the directions in which the coarse nodes spread by more than this
  /// fraction of their largest spread (singular values of their offsets from their mean). Rounding leaves
  /// about 1e-16 in the other directions of a planar face or a straight edge, while a face warped by a
  /// fraction w of its size spreads by about w in its normal direction.
  static constexpr double LinearPrecisionThreshold = 1e-10;
  /// A free node may lie off the directions the coarse nodes spread in by this fraction of the largest
  /// coordinate (rounding); farther, its position cannot be reproduced and the constrained solve fails.
  static constexpr double ConsistencyTolerance = 1e-8;

  /// Plain form.
  ///   E1, E2            n x n primary and secondary energies (n = E1.rows())
  ///   coarse            local indices of the coarse nodes, in the column order of P
  ///   partitionOfUnity  impose that every free row sums to 1
  /// Fails: fatal report when E1 and E2 differ in size ("Dimensions don't match: "), a coarse index is
  /// at least n ("Coarse index cannot exceed fine index: ") or repeats an earlier one
  /// ("Duplicated coarse index: ").
  InterpolatingProlongationSystem(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2,
                                  const std::vector<unsigned>& coarse, bool partitionOfUnity);
  /// Positions form: always imposes partition of unity; with positions (n points, one per local node in
  /// local order) also linear precision. Fails as the plain form.
  InterpolatingProlongationSystem(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2,
                                  const std::vector<unsigned>& coarse, const Point<double, 3>* positions);

  /// The n x c prolongation: identity rows at the coarse nodes, the minimisers at the free nodes.
  /// Cost: O(f^3 + f^2 c) either way.
  /// Fails: when the constraints cannot hold (no coarse node; a free position off the line or plane that
  /// the coarse positions span, beyond `ConsistencyTolerance`) it prints the "[EXCEPTION]" report
  /// "Inconsistent constraints: " with the distance and a newline on standard output, then ends with the
  /// fatal report "Failed to solve initial".
  Eigen::MatrixXd prolongation() const;

  /// Hierarchical prolongation of one cell of dimension Dim (1 edge, 2 polygon, 3 polyhedron): for every
  /// level l = 0 .. last = min(coarseDim, Dim-1), records[l] receives the matrix from the cell's level-l
  /// nodes to its level-(l+1) nodes (at the last level: to all element nodes) and the keys of its columns.
  ///   cell, elements    the cell and its element object (built on that cell)
  ///   weights           primary and secondary energy weights
  ///   partitionOfUnity  handed to every prolongation system built without positions
  ///   positions, epsilon (linear form) every edge and polygon that is not flat is solved with partition
  ///                     of unity and linear precision; epsilon <= 0 treats nothing as flat
  ///   records           at least last+1 records (grown if shorter); records above last are left alone
  ///   coarseDim         not for Dim 1, whose result never depends on it
  /// Faces and edges are solved from their own data only, so cells sharing them get the same rows there.
  /// Cost: one element object, two energies and one prolongation system per face and edge visited.
  /// Threads: touches only its arguments and locals; many cells may run at once.
  /// Fails: fatal reports of the key look-ups ("Could not find node multi index: ") and of the systems.
  template <unsigned Dim, unsigned Degree>
  static void _HierarchicalProlongation(const SimplexRefinableCell<Dim>& cell,
                                        const SimplexRefinableElements<Dim, Degree>& elements,
                                        const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                        std::vector<CellLevelProlongation<Degree>>& records, unsigned coarseDim);
  template <unsigned Dim, unsigned Degree>
  static void _HierarchicalProlongation(const SimplexRefinableCell<Dim>& cell,
                                        const SimplexRefinableElements<Dim, Degree>& elements,
                                        const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                        const PositionFunction& positions, double epsilon,
                                        std::vector<CellLevelProlongation<Degree>>& records, unsigned coarseDim);

  /// Interior solve: all element nodes by the given coarse nodes (element-local indices, in the column order
  /// of the result), with the energies confined to the facets inside the cell's fan. The linear form uses
  /// partition of unity and linear precision on an edge or polygon that is not flat; a polyhedron's
  /// interior never uses positions. Returns n x |coarse|, identity rows at the coarse nodes.
  template <unsigned Dim, unsigned Degree>
  static Eigen::MatrixXd _InteriorProlongation(const SimplexRefinableCell<Dim>& cell,
                                               const SimplexRefinableElements<Dim, Degree>& elements,
                                               const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                               const std::vector<unsigned>& coarse);
  template <unsigned Dim, unsigned Degree>
  static Eigen::MatrixXd _InteriorProlongation(const SimplexRefinableCell<Dim>& cell,
                                               const SimplexRefinableElements<Dim, Degree>& elements,
                                               const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                               const PositionFunction& positions, double epsilon,
                                               const std::vector<unsigned>& coarse);

  /// Completes the prolongation of a polygon or polyhedron whose boundary rows are known: row j of B (b x c)
  /// gives boundary node q[j] by the c coarse values; the interior nodes (those not in q, ascending) are
  /// solved by the energy minimisation with the boundary held at B, through a change of variables to
  /// (coarse values, interior values). Returns n x c: B's rows at q (copied unchanged), solved rows
  /// elsewhere. The linear form takes positions and epsilon and does not use them.
  /// Fails: fatal report "Dimensional mismatch: " when q and B differ in length.
  template <unsigned Dim, unsigned Degree>
  static Eigen::MatrixXd _BoundaryProlongation(const SimplexRefinableCell<Dim>& cell,
                                               const SimplexRefinableElements<Dim, Degree>& elements,
                                               const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                               const std::vector<unsigned>& q, const Eigen::MatrixXd& B);
  template <unsigned Dim, unsigned Degree>
  static Eigen::MatrixXd _BoundaryProlongation(const SimplexRefinableCell<Dim>& cell,
                                               const SimplexRefinableElements<Dim, Degree>& elements,
                                               const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                               const PositionFunction& positions, double epsilon,
                                               const std::vector<unsigned>& q, const Eigen::MatrixXd& B);

 private:
  unsigned _c = 0, _f = 0;
  std::vector<unsigned> _coarseIndices, _freeIndices;
  Eigen::MatrixXd _E1ff, _E2ff;
  Eigen::VectorXd _E1fc, _E2fc;  // entry i + j f: coupling of free node i with coarse node j
  bool _hasKernel = false, _hasImage = false;
  Eigen::MatrixXd _kernel, _image;
  bool _unconstrained = true;
  // Constrained form: the rows X(i, :) that satisfy the constraints are _particular.row(i) + z^T N^T for
  // every z, N = _nullBasis (c x m, orthonormal columns).
  Eigen::MatrixXd _particular;
  Eigen::MatrixXd _nullBasis;
  double _inconsistency = 0;  // the distance of a free position from what the coarse ones reach (0: none)

  /// Checks the arguments of both constructors and returns n.
  static unsigned _Check(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2, const std::vector<unsigned>& coarse);
  /// Checks that the coarse indices are distinct and below n.
  static void _CheckCoarse(unsigned n, const std::vector<unsigned>& coarse);
  /// The prolongation when every one of the n nodes is coarse (an edge at degree 1): what `prolongation()`
  /// gives without free nodes, the identity rows, found without the energies.
  static Eigen::MatrixXd _AllCoarse(unsigned n, const std::vector<unsigned>& coarse);
  void _init(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2, const std::vector<unsigned>& coarse);
  /// Partition of unity and, with positions, linear precision on every free row.
  void _setConstraints(const Point<double, 3>* positions);
  static void _Orthonormalise(Eigen::MatrixXd& basis);
  template <unsigned Dim, unsigned Degree, bool Linear>
  static void _hierarchical(const SimplexRefinableCell<Dim>& cell,
                            const SimplexRefinableElements<Dim, Degree>& elements, const EnergyWeights (&weights)[2],
                            bool partitionOfUnity, const PositionFunction* positions, double epsilon,
                            std::vector<CellLevelProlongation<Degree>>& records, unsigned coarseDim);
  template <unsigned Dim, unsigned Degree>
  static Eigen::MatrixXd _boundary(const SimplexRefinableCell<Dim>& cell,
                                   const SimplexRefinableElements<Dim, Degree>& elements,
                                   const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                   const std::vector<unsigned>& q, const Eigen::MatrixXd& B);
};

}  // namespace Korrin

#include "Korrin/InterpolatingProlongationSystem.inl"
