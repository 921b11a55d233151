#pragma once
// The hierarchical cell mesh: the fine simplex mesh of a mesh of refinable cells (polygons or polyhedra)
// and a ladder of coarse node levels, each with its sparse prolongation to the next finer one.

#include <omp.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/InterpolatingProlongationSystem.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/Timer.h"

namespace Korrin {

/// The cells of a cell mesh: a count and a function from cell index (0 .. count-1) to the cell, returned by
/// value (a polygon for Dim 2, a polyhedron for Dim 3). The function is called from several threads at
/// once and must return the same cell every time.
template <unsigned Dim>
struct CellList {
  static_assert(Dim == 2 || Dim == 3, "cell meshes are made of polygons or polyhedra");
  using Cell = std::conditional_t<Dim == 2, Meshes::SimplexRefinablePolygon, Meshes::SimplexRefinablePolyhedron>;

  unsigned count = 0;
  std::function<Cell(unsigned)> cell;

  CellList() = default;
  CellList(unsigned count_, std::function<Cell(unsigned)> cell_) : count(count_), cell(std::move(cell_)) {}
};

/// How a cell mesh is built (the same for every mesh type; each mesh type supplies only its cell list).
///   coarseDim  0 .. Dim: the levels 0 .. coarseDim
///   linear     per-cell prolongations with linear precision on every edge and polygon that is not flat
///              within `epsilon` (epsilon <= 0: none is flat); they read the positions. Otherwise the
///              positions reach the prolongations only through the simplex metrics
///   weights    primary and secondary energy weights of the per-cell prolongations; by default the
///              cross-face gradient difference alone, then the gradient square norm alone
///   verbose    the timers "Got simplicial mesh" and "Got restriction/prolongation" (linear) or
///              "Got prolongation/restriction"
struct CellMeshSettings {
  unsigned coarseDim = 1;
  bool linear = false;
  double epsilon = 0;
  SimplexRefinableEnergyWeights weights[2] = {{{0, 0, 0, 0, 1}}, {{0, 1, 0, 0, 0}}};
  bool verbose = false;

  CellMeshSettings() = default;
  CellMeshSettings(const SimplexRefinableEnergyWeights (&weights_)[2], unsigned coarseDim_, bool verbose_)
      : coarseDim(coarseDim_), weights{weights_[0], weights_[1]}, verbose(verbose_) {}
};

namespace _hierarchy {
template <unsigned Degree>
struct LevelLists;
}  // namespace _hierarchy

/// Simplex mesh of a cell mesh with its levels of coarse nodes (Dim 2 or 3, Degree 1, 2, 3).
///
/// The `SimplexMesh` part is the fine mesh: every cell's fan, in cell order and within a cell in the cell's
/// simplex order, with all Lagrange nodes numbered in key order. `levels[l]` (l = 0 .. coarseDim) holds the
/// nodes of dimension at most l (level 0 the nodes at mesh vertices, level 1 also those inside edges,
/// level 2 also those inside faces), numbered 0 .. n-1 in key order (`nodeMap`), and the sparse
/// nodeNum(l+1) x nodeNum(l) `prolongation` to the next level; the last level's goes to the fine mesh.
/// Level index L = levels.size() names the fine mesh. With coarseDim = Dim the top level is a copy of the
/// fine node numbering and its prolongation the identity.
///
/// Node keys rely on the full-vertex numbering: mesh vertices first, then face centres, then cell centres.
/// Every row of every stored prolongation sums to 1 (weights into a node shared by several cells are
/// divided by their total, which averages the cells' rows).
///
/// Cost: linear in the number of cells: every cell is built twice (once for the fine mesh, once for its
/// prolongation) and its faces and edges are solved inside it; node sets are sorted and merged, and each
/// level is assembled from its weights without a triplet list.
/// Threads: the per-cell loops gather per contiguous run of cells (one per thread for the fine mesh, many
/// more handed out as threads come free for the prolongations) and merge the runs in order (which is cell
/// order), and the sorting, look-up and assembly steps are parallel over independent parts,
/// so the hierarchy is bitwise the same for any thread count. With more than one thread the fine node map
/// is built on a thread of its own while the cells' prolongations run. The cell and position functions are called
/// concurrently. A built hierarchy is read-only.
template <unsigned Dim, unsigned Degree>
struct HierarchicalSimplexRefinableCellMesh : public SimplexMesh<Dim, Degree> {
  static_assert(Dim == 2 || Dim == 3, "hierarchical cell meshes exist for Dim 2 and 3");
  using NodeKey = MultiIndex<Degree>;
  using EnergyWeights = InterpolatingProlongationSystem::EnergyWeights;
  using PositionFunction = InterpolatingProlongationSystem::PositionFunction;

  struct Level {
    Eigen::SparseMatrix<double> prolongation;
    std::map<NodeKey, unsigned> nodeMap;
  };

  std::vector<Level> levels;

  HierarchicalSimplexRefinableCellMesh() = default;
  /// Linear form: the per-cell prolongations impose linear precision on every edge and polygon that is not
  /// flat within epsilon (epsilon <= 0: none is flat).
  ///   cells       the cell list
  ///   positions   full-vertex index -> position (called concurrently)
  ///   weights     primary and secondary energy weights
  ///   coarseDim   0 .. Dim; the number of levels is coarseDim + 1
  ///   verbose     print the timers "Got simplicial mesh" and "Got restriction/prolongation"
  /// Fails: fatal report for coarseDim above Dim, and the reports of the per-cell prolongations.
  HierarchicalSimplexRefinableCellMesh(const CellList<Dim>& cells, const PositionFunction& positions,
                                       const EnergyWeights (&weights)[2], unsigned coarseDim, double epsilon,
                                       bool verbose);
  /// Plain form (timer "Got prolongation/restriction"); no positions reach the prolongations.
  HierarchicalSimplexRefinableCellMesh(const CellList<Dim>& cells, const EnergyWeights (&weights)[2],
                                       unsigned coarseDim, bool verbose);
  /// The form the settings choose; `positions` is read only for the linear form.
  HierarchicalSimplexRefinableCellMesh(const CellList<Dim>& cells, const PositionFunction& positions,
                                       const CellMeshSettings& settings) {
    _build(cells, &positions, settings);
  }

  HierarchicalSimplexRefinableCellMesh(const HierarchicalSimplexRefinableCellMesh&) = default;
  HierarchicalSimplexRefinableCellMesh& operator=(const HierarchicalSimplexRefinableCellMesh&) = default;
  /// Moves exchange the simplex-mesh parts and the level lists.
  HierarchicalSimplexRefinableCellMesh(HierarchicalSimplexRefinableCellMesh&& other) noexcept { swap(other); }
  HierarchicalSimplexRefinableCellMesh& operator=(HierarchicalSimplexRefinableCellMesh&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(HierarchicalSimplexRefinableCellMesh& other) noexcept {
    SimplexMesh<Dim, Degree>::swap(other);
    levels.swap(other.levels);
  }

  /// The one build path of every cell mesh: the fine mesh, then the levels (linear or plain, as the
  /// settings say; positions may be null for the plain form). The fine node map is built while the cells'
  /// prolongations run.
  void _build(const CellList<Dim>& cells, const PositionFunction* positions, const CellMeshSettings& settings);
  /// Builds the fine mesh from the cells' fans (one parallel pass over the cells, merged in cell order).
  void _initSimplicialMesh(const CellList<Dim>& cells, bool verbose);
  /// Builds the levels with the linear per-cell prolongation. Needs the fine mesh.
  void _initLinearProlongations(const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                const PositionFunction& positions, double epsilon, unsigned coarseDim, bool verbose);
  void _initLinearProlongations(const CellList<Dim>& cells, const EnergyWeights (&weights)[2],
                                const PositionFunction& positions, double epsilon, unsigned coarseDim, bool verbose) {
    _initLinearProlongations(cells, weights, false, positions, epsilon, coarseDim, verbose);
  }
  /// Builds the levels with the plain per-cell prolongation. Needs the fine mesh.
  void _initProlongations(const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
                          unsigned coarseDim, bool verbose);
  void _initProlongations(const CellList<Dim>& cells, const EnergyWeights (&weights)[2], unsigned coarseDim,
                          bool verbose) {
    _initProlongations(cells, weights, false, coarseDim, verbose);
  }

  /// Map from level `in` to level `out` (L = levels.size() is the fine mesh), nodeNum(out) x nodeNum(in):
  /// the identity for out = in, the transpose of P(in, out) for out < in, otherwise the product of the
  /// stored prolongations of levels out-1 down to in (finest leftmost). Returns a new matrix.
  /// Fails: fatal report "Output prolongation level exceeded: " / "Input prolongation level exceeded: "
  /// for a level above L.
  Eigen::SparseMatrix<double> P(unsigned out, unsigned in) const;

  /// Index of the node with that key within the level (within the fine mesh for level L and above).
  /// Fails: fatal report "Could not find node index: " and the key.
  unsigned nodeIndex(unsigned level, const NodeKey& key) const;
  using SimplexMesh<Dim, Degree>::nodeIndex;

  /// Node count of the level (the fine mesh's for level L and above).
  size_t nodeNum(unsigned level) const {
    return level < levels.size() ? levels[level].nodeMap.size() : this->nodeMap.size();
  }
  using SimplexMesh<Dim, Degree>::nodeNum;

 private:
  // The fine simplices and metrics from the cells' fans (timer "Got simplicial mesh"), the node map left
  // empty; returns the sorted keys of the fine nodes.
  std::vector<NodeKey> _initFineSimplices(const CellList<Dim>& cells, bool verbose);
  // The levels. fineKeys: the fine nodes' sorted keys; fineMap: the fine node map being built from them,
  // taken into the mesh once the cells are done (null: the mesh has its map already).
  template <bool Linear>
  void _initLevels(const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
                   const PositionFunction* positions, double epsilon, unsigned coarseDim, bool verbose,
                   const std::vector<NodeKey>& fineKeys, std::future<std::map<NodeKey, unsigned>>* fineMap);
  // Every cell's per-level prolongation, gathered per level and block of cells (levels 0 .. last); the last
  // level's rows are found in the fine keys.
  template <bool Linear>
  std::vector<std::vector<_hierarchy::LevelLists<Degree>>> _gatherCellLevels(
      const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
      const PositionFunction* positions, double epsilon, unsigned coarseDim, unsigned last,
      const std::vector<NodeKey>& fineKeys) const;
};

}  // namespace Korrin

#include "Korrin/SimplexRefinableMesh.inl"
