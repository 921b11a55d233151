#pragma once
// Solid cell meshes: the fine simplex mesh of a rest shape with one edge matrix per simplex, and the
// prolongations of a scalar hierarchy expanded to vector values of Dim components.
//
// Vector unknowns are numbered node-major: component c (0 .. Dim-1) of node i is entry Dim * i + c.

#include <Eigen/SparseCore>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronCellMesh.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexMesh.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/Timer.h"

namespace Korrin {

/// The operator that applies the m x n matrix A to each of Dim components separately: Dim m x Dim n, entry
/// (Dim r + c, Dim s + c) = A(r, s) for every stored entry of A and c = 0 .. Dim-1 (stored zeros carried).
/// Cost: one triplet list of Dim nnz(A) entries, reserved in advance, and one setFromTriplets.
template <unsigned Dim>
Eigen::SparseMatrix<double> ExpandToComponents(const Eigen::SparseMatrix<double>& A);

/// A `SimplexMesh` of a rest shape plus, per simplex s, the edge matrix whose column k-1 (k = 1 .. Dim) is
/// p(s[k]) - p(s[0]); the metric of s is the Gram matrix of the same edge vectors (edge^T edge).
template <unsigned Dim, unsigned Degree>
struct SolidSimplexMesh : public SimplexMesh<Dim, Degree> {
  using PositionFunction = std::function<Point<double, Dim>(unsigned int)>;

  std::vector<SquareMatrix<double, Dim>> edgeMatrices;

  SolidSimplexMesh() = default;
  ///   simplices  the simplices in full-vertex indices
  ///   positions  full-vertex index -> rest position (called on the calling thread)
  SolidSimplexMesh(const std::vector<SimplexIndex<Dim>>& simplices, const PositionFunction& positions);

  SolidSimplexMesh(const SolidSimplexMesh&) = default;
  SolidSimplexMesh& operator=(const SolidSimplexMesh&) = default;
  /// Moves exchange the simplex-mesh parts and the edge matrices.
  SolidSimplexMesh(SolidSimplexMesh&& other) noexcept { swap(other); }
  SolidSimplexMesh& operator=(SolidSimplexMesh&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(SolidSimplexMesh& other) noexcept {
    SimplexMesh<Dim, Degree>::swap(other);
    edgeMatrices.swap(other.edgeMatrices);
  }
};

/// The fine rest mesh plus the levels of the scalar hierarchy built on the same cells, their prolongations
/// expanded to Dim components: levels[l].prolongation is Dim nodeNum(l+1) x Dim nodeNum(l), its nodeMap the
/// scalar level's. Level index L = levels.size() names the fine mesh, whose node map is the scalar
/// hierarchy's fine node map. nodeNum counts nodes, not components.
template <unsigned Dim, unsigned Degree>
struct HierarchicalSolidSimplexRefinableCellMesh : public SolidSimplexMesh<Dim, Degree> {
  using NodeKey = MultiIndex<Degree>;
  using Level = typename HierarchicalSimplexRefinableCellMesh<Dim, Degree>::Level;
  using EnergyWeights = typename HierarchicalSimplexRefinableCellMesh<Dim, Degree>::EnergyWeights;
  using PositionFunction = typename SolidSimplexMesh<Dim, Degree>::PositionFunction;

  std::vector<Level> levels;

  HierarchicalSolidSimplexRefinableCellMesh() = default;
  HierarchicalSolidSimplexRefinableCellMesh(const HierarchicalSolidSimplexRefinableCellMesh&) = default;
  HierarchicalSolidSimplexRefinableCellMesh& operator=(const HierarchicalSolidSimplexRefinableCellMesh&) = default;
  /// Moves exchange the solid simplex meshes and the level lists.
  HierarchicalSolidSimplexRefinableCellMesh(HierarchicalSolidSimplexRefinableCellMesh&& other) noexcept { swap(other); }
  HierarchicalSolidSimplexRefinableCellMesh& operator=(HierarchicalSolidSimplexRefinableCellMesh&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(HierarchicalSolidSimplexRefinableCellMesh& other) noexcept {
    SolidSimplexMesh<Dim, Degree>::swap(other);
    levels.swap(other.levels);
  }

  /// Builds the whole mesh on a default-constructed object, under three verbose timers: "Got solid simplex
  /// mesh" (the rest mesh of all cells' simplices, cell order then simplex order), "Got simplex refinable
  /// cell mesh" (the scalar hierarchy, verbose, whose own timers print inside), "Expanded solid prolongation
  /// and node map".
  ///   cells      the cell list (called concurrently)
  ///   positions  full-vertex index -> rest position (called concurrently by the linear hierarchy)
  ///   weights    primary and secondary energy weights
  ///   coarseDim  0 .. Dim
  ///   linear, epsilon  Dim 3: the linear scalar hierarchy with this flatness tolerance, else the plain one;
  ///                    Dim 2 always builds the plain one and ignores both
  /// Fails: the reports of the scalar hierarchy.
  void _init(const CellList<Dim>& cells, const PositionFunction& positions, const EnergyWeights (&weights)[2],
             unsigned coarseDim, bool linear, double epsilon);

  /// Dim nodeNum(out) x Dim nodeNum(in): identity for out = in, the transpose of P(in, out) for out < in,
  /// otherwise the product of the stored prolongations of levels out-1 down to in (finest leftmost).
  /// Fails: fatal report "Output prolongation level exceeded: " / "Input prolongation level exceeded: ".
  Eigen::SparseMatrix<double> P(unsigned out, unsigned in) const;

  /// Node index (not component) of a key within the level; the fine rest mesh for level L and above.
  /// Fails: fatal report "Could not find node index: " and the key.
  unsigned nodeIndex(unsigned level, const NodeKey& key) const;
  using SimplexMesh<Dim, Degree>::nodeIndex;

  /// Node count of the level (the fine mesh's for level L and above).
  size_t nodeNum(unsigned level) const {
    return level < levels.size() ? levels[level].nodeMap.size() : this->nodeMap.size();
  }
  using SimplexMesh<Dim, Degree>::nodeNum;
};

/// The hierarchical solid mesh plus its top level, the prolongation from it to the fine mesh and its
/// transpose, for the direct solvers.
template <unsigned Dim, unsigned Degree>
struct SolidSimplexRefinableCellMesh : public HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree> {
  using Base = HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>;

  /// The top level, coarseDim.
  unsigned level = 0;
  /// P(level+1, level): Dim (fine nodes) x Dim (nodes of the top level).
  Eigen::SparseMatrix<double> prolongation;
  /// P(level, level+1), the transpose of `prolongation`.
  Eigen::SparseMatrix<double> restriction;

  SolidSimplexRefinableCellMesh() = default;
  /// `_init` with the same arguments, then level, prolongation and restriction.
  SolidSimplexRefinableCellMesh(const CellList<Dim>& cells, const typename Base::PositionFunction& positions,
                                const typename Base::EnergyWeights (&weights)[2], unsigned coarseDim, bool linear,
                                double epsilon) {
    Base::_init(cells, positions, weights, coarseDim, linear, epsilon);
    level = coarseDim;
    prolongation = Base::P(level + 1, level);
    restriction = Base::P(level, level + 1);
  }
};

}  // namespace Korrin

namespace Meshes {

/// The hierarchical solid mesh of a polyhedral mesh: `_init` on an empty mesh with the cells p ->
/// mesh.simplexRefinablePolyhedron(p, positions) for every polyhedron. It lives beside the mesh type, as the
/// other cell-mesh builders do, so that the mesh header stays free of the hierarchy.
///   positions  full-vertex index -> rest position (normally mesh.fullVertexPositionFunction); the builder
///              keeps its own copy, which the cells read from worker threads
///   others     as for `_init`
template <unsigned Degree>
Korrin::HierarchicalSolidSimplexRefinableCellMesh<3, Degree> hierarchicalSolidSimplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, std::function<Korrin::Point<double, 3>(unsigned int)> positions,
    const Korrin::SimplexRefinableEnergyWeights (&weights)[2], unsigned coarseDim, bool linear, double epsilon) {
  Korrin::HierarchicalSolidSimplexRefinableCellMesh<3, Degree> solid;
  solid._init(polyhedronCellList(mesh, positions), positions, weights, coarseDim, linear, epsilon);
  return solid;
}

}  // namespace Meshes

namespace Korrin {

// ---------------------------------------------------------------------------------------------------------

template <unsigned Dim>
Eigen::SparseMatrix<double> ExpandToComponents(const Eigen::SparseMatrix<double>& A) {
  Eigen::SparseMatrix<double> result(Dim * A.rows(), Dim * A.cols());
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(Dim) * static_cast<size_t>(A.nonZeros()));
  for (Eigen::Index s = 0; s < A.outerSize(); ++s)
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, s); it; ++it)
      for (unsigned c = 0; c < Dim; ++c)
        triplets.emplace_back(static_cast<int>(Dim * it.row() + c), static_cast<int>(Dim * s + c), it.value());
  result.setFromTriplets(triplets.begin(), triplets.end());
  return result;
}

template <unsigned Dim, unsigned Degree>
SolidSimplexMesh<Dim, Degree>::SolidSimplexMesh(const std::vector<SimplexIndex<Dim>>& simplexList,
                                                const PositionFunction& positions) {
  SimplexMesh<Dim, Degree>::_init(simplexList, [&](unsigned i) {
    Point<double, Dim> corners[Dim + 1];
    for (unsigned k = 0; k <= Dim; ++k) corners[k] = positions(simplexList[i][k]);
    return SimplexMetric(corners);
  });
  edgeMatrices.resize(simplexList.size());
  for (size_t s = 0; s < simplexList.size(); ++s) {
    const Point<double, Dim> origin = positions(simplexList[s][0]);
    for (unsigned k = 1; k <= Dim; ++k) {
      const Point<double, Dim> edge = positions(simplexList[s][k]) - origin;
      for (unsigned r = 0; r < Dim; ++r) edgeMatrices[s](k - 1, r) = edge[r];
    }
  }
}

template <unsigned Dim, unsigned Degree>
void HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>::_init(const CellList<Dim>& cells,
                                                                   const PositionFunction& positions,
                                                                   const EnergyWeights (&weights)[2],
                                                                   unsigned coarseDim, bool linear, double epsilon) {
  {
    ScopedTimer timer("Got solid simplex mesh", true);
    SolidSimplexMesh<Dim, Degree> mesh(_hierarchy::GatherSimplices<Dim>(cells, nullptr), positions);
    SolidSimplexMesh<Dim, Degree>::swap(mesh);
  }
  HierarchicalSimplexRefinableCellMesh<Dim, Degree> scalar;
  {
    ScopedTimer timer("Got simplex refinable cell mesh", true);
    if constexpr (Dim == 3) {
      if (linear)
        scalar = HierarchicalSimplexRefinableCellMesh<Dim, Degree>(cells, positions, weights, coarseDim, epsilon, true);
      else
        scalar = HierarchicalSimplexRefinableCellMesh<Dim, Degree>(cells, weights, coarseDim, true);
    } else {
      (void)linear;
      (void)epsilon;
      scalar = HierarchicalSimplexRefinableCellMesh<Dim, Degree>(cells, weights, coarseDim, true);
    }
  }
  {
    ScopedTimer timer("Expanded solid prolongation and node map", true);
    levels.resize(scalar.levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      levels[i].prolongation = ExpandToComponents<Dim>(scalar.levels[i].prolongation);
      levels[i].nodeMap.swap(scalar.levels[i].nodeMap);  // the scalar hierarchy is discarded
    }
  }
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>::P(unsigned out, unsigned in) const {
  return _hierarchy::LadderP(levels, out, in, [this](unsigned l) { return Dim * nodeNum(l); });
}

template <unsigned Dim, unsigned Degree>
unsigned HierarchicalSolidSimplexRefinableCellMesh<Dim, Degree>::nodeIndex(unsigned level, const NodeKey& key) const {
  return _hierarchy::LadderNodeIndex(levels, level, key,
                                     [this](const NodeKey& k) { return SimplexMesh<Dim, Degree>::nodeIndex(k); });
}

}  // namespace Korrin
