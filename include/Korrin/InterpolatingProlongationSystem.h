#pragma once
// Interpolating prolongation of one cell: the values at the cell's free nodes as energy-minimising
// combinations of the values at its coarse nodes, and the hierarchical prolongation of a cell that
// recurses over its faces and edges.

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/LU>
#include <Eigen/SparseCore>
#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/LCQO.h"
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
/// each, shared by all columns); constrained ones by `LCQO` on the block-diagonal problem of all columns.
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
  /// Cost: unconstrained O(f^3 + f^2 c); constrained one sparse QR of the (f c + constraints)² KKT system.
  /// Fails: a constrained solve whose optimiser throws prints the exception's text and a newline on
  /// standard output, then ends with the fatal report "Failed to solve initial" (or "Failed to solve
  /// kernel" for the kernel correction).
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
  Eigen::VectorXd _constraintValues;
  Eigen::SparseMatrix<double> _constraints;  // one row per constraint, f c columns (entry i + j f of X)

  /// Checks the arguments of both constructors and returns n.
  static unsigned _Check(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2, const std::vector<unsigned>& coarse);
  void _init(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2, const std::vector<unsigned>& coarse);
  void _setPartitionOfUnity(std::vector<Eigen::Triplet<double>>& triplets) const;
  /// The (blocks x size)² block-diagonal sparse matrix with `blocks` copies of M, exact zeros skipped.
  static Eigen::SparseMatrix<double> _BlockDiagonal(const Eigen::MatrixXd& M, unsigned blocks);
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
