#pragma once
// The two-level cell mesh of the direct solvers: a hierarchical cell mesh, one chosen coarse level, the
// prolongation from that level to the fine nodes and its transpose.

#include <Eigen/SparseCore>
#include <cstdint>
#include <utility>

#include "Korrin/SimplexRefinableMesh.h"

namespace Korrin {

/// A `HierarchicalSimplexRefinableCellMesh` (Dim 2 or 3, Degree 1, 2, 3) plus
///   level  the coarse level the direct solve works on (= coarseDim)
///   P      prolongation from the nodes of `level` to the fine nodes: the hierarchy's P(level + 1, level),
///          nodeNum(fine) x nodeNum(level); the stored prolongation of the last level, since the hierarchy
///          has exactly coarseDim + 1 levels
///   R      the restriction P(level, level + 1), the transpose of P
/// The member `P` hides the hierarchy's function of the same name; call it as
/// `HierarchicalSimplexRefinableCellMesh<Dim, Degree>::P(out, in)`.
/// Default construction gives an empty mesh. Built once by `_init` (or a mesh's builder), moved (never
/// copied) into its owner and only read afterwards. Threads: read-only use is safe from any thread.
template <unsigned Dim, unsigned Degree>
struct SimplexRefinableCellMesh : public HierarchicalSimplexRefinableCellMesh<Dim, Degree> {
  using Base = HierarchicalSimplexRefinableCellMesh<Dim, Degree>;
  using EnergyWeights = typename Base::EnergyWeights;
  using PositionFunction = typename Base::PositionFunction;

  unsigned level = 0;
  Eigen::SparseMatrix<double> P;
  Eigen::SparseMatrix<double> R;

  SimplexRefinableCellMesh() = default;
  /// The two-level mesh the settings describe (see `_init`).
  SimplexRefinableCellMesh(const CellList<Dim>& cells, const PositionFunction& positions,
                           const CellMeshSettings& settings) {
    _init(cells, positions, settings);
  }
  SimplexRefinableCellMesh(const SimplexRefinableCellMesh&) = default;
  SimplexRefinableCellMesh& operator=(const SimplexRefinableCellMesh&) = default;
  /// Moves exchange the contents (no matrix or map is copied).
  SimplexRefinableCellMesh(SimplexRefinableCellMesh&& other) noexcept { swap(other); }
  SimplexRefinableCellMesh& operator=(SimplexRefinableCellMesh&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(SimplexRefinableCellMesh& other) noexcept {
    Base::swap(other);
    std::swap(level, other.level);
    P.swap(other.P);
    R.swap(other.R);
  }

  /// Fills an empty mesh: the hierarchy's one build path (`HierarchicalSimplexRefinableCellMesh::_build`),
  /// then `level` = settings.coarseDim, `P` and `R`.
  ///   cells      the cell list; the cell function is called from several threads at once
  ///   positions  full-vertex positions, read only for the linear form
  /// Fails: the reports of the hierarchy construction (a coarseDim above Dim among them).
  void _init(const CellList<Dim>& cells, const PositionFunction& positions, const CellMeshSettings& settings) {
    Base::_build(cells, &positions, settings);
    _setLevel(settings.coarseDim);
  }

  /// Sets `level` and forms `P` and `R` from the levels built (R as P's parallel transpose, not from a
  /// second copy of the level's prolongation).
  void _setLevel(unsigned coarseDim) {
    level = coarseDim;
    P = Base::P(level + 1, level);
    R = SparseTranspose(P);
  }

  /// Node count of `level`: its node map's size, or the fine node count when `level` is not below the
  /// number of levels.
  std::uint64_t nodeNum() const {
    return level < this->levels.size() ? this->levels[level].nodeMap.size() : this->nodeMap.size();
  }
  /// The node count of any level, as in the hierarchy.
  size_t nodeNum(unsigned l) const { return Base::nodeNum(l); }
};

}  // namespace Korrin
