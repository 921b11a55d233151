#pragma once
// Polygon meshes: polygons over compactly numbered vertices, the full-vertex numbering of their fan
// refinement, and the cell meshes built on it.
//
// Full-vertex numbering of a mesh with nV (compact) vertices and nP polygons:
//   0 .. nV-1    the mesh's vertices: the input vertices used by some polygon, in increasing input order
//   nV + p       the centre of polygon p
// Fan triangle k of polygon p is (v_k, v_(k+1 mod n), nV + p), v being the polygon's compact indices.

#include <algorithm>
#include <functional>
#include <type_traits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCell.h"
#include "Korrin/SimplexRefinableCellMesh.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/SolidSimplexRefinableMesh.h"

namespace Meshes {

/// A polygon mesh whose used vertices are numbered compactly (Index: the system uses unsigned int).
///   vertices   entry i: the input index of compact vertex i; strictly increasing
///   polygons   one per input polygon, in input order (empty ones included), in compact indices
/// Threads: a built mesh is only read; every member is const and may be called concurrently.
template <class Index>
struct PolygonMesh {
  std::vector<Index> vertices;
  std::vector<std::vector<Index>> polygons;

  PolygonMesh() = default;
  /// Renumbers the vertices the polygons use (input indices) compactly in increasing order; an input
  /// vertex used by no polygon gets no compact index. Cost: O(total corners) when the input indices are
  /// dense, O(total corners x log) otherwise.
  explicit PolygonMesh(const std::vector<std::vector<Index>>& inputPolygons);

  /// Polygon p in input vertex indices.
  std::vector<Index> polygon(unsigned p) const;

  /// Full-vertex index -> position (Dim 2 or 3): below nV the input vertex's position, then the centre of
  /// the polygon, computed at each call (least-squares centre with `leastSquares`, the boundary centre
  /// otherwise). Keeps a reference to the mesh, which must outlive it, and its own copy of
  /// `vertexPositions`. Safe to call concurrently.
  /// Fails: fatal report "Bad index: " and i - nV - nP for an index past the centres; the centres'
  /// reports (a polygon of zero perimeter, for instance).
  template <unsigned Dim>
  std::function<Korrin::Point<double, Dim>(unsigned int)> fullVertexPositionFunction(
      const std::function<Korrin::Point<double, Dim>(unsigned int)>& vertexPositions, bool leastSquares) const;

  /// The refinable cell of polygon p: its compact indices (full-vertex indices), centre nV + p, metrics from
  /// the full-vertex positions.
  template <unsigned Dim>
  SimplexRefinablePolygon simplexRefinablePolygon(
      unsigned p, const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions) const;

  /// The hierarchical cell mesh of the polygons (Degree 1, 2, 3): the fine mesh of every polygon's fan, in
  /// polygon order, and the levels 0 .. settings.coarseDim (0 .. 2) with their prolongations.
  ///   fullVertexPositions  full-vertex positions (Dim 2 or 3), read by the cells from worker threads while
  ///                        the builder runs
  ///   settings             coarse dimension, energy weights, timers; the linear form needs Dim 3
  /// Fails: the reports of the hierarchy construction and of the position function.
  template <unsigned Degree, unsigned Dim>
  Korrin::HierarchicalSimplexRefinableCellMesh<2, Degree> hierarchicalSimplexRefinableCellMesh(
      const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions,
      const Korrin::CellMeshSettings& settings) const {
    return Korrin::HierarchicalSimplexRefinableCellMesh<2, Degree>(
        _cellList<Dim>(fullVertexPositions), _linearPositions<Dim>(fullVertexPositions), settings);
  }

  /// The two-level cell mesh: the same hierarchy plus `level` = coarseDim, `P` from that level to the fine
  /// nodes and `R` = P's transpose. Arguments as above.
  template <unsigned Degree, unsigned Dim>
  Korrin::SimplexRefinableCellMesh<2, Degree> simplexRefinableCellMesh(
      const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions,
      const Korrin::CellMeshSettings& settings) const {
    return Korrin::SimplexRefinableCellMesh<2, Degree>(_cellList<Dim>(fullVertexPositions),
                                                       _linearPositions<Dim>(fullVertexPositions), settings);
  }

  /// The hierarchical solid mesh of the polygons (Degree 1, 2, 3) in the plane: `_init` on an empty mesh
  /// with the cells of `simplexRefinablePolygon`, levels 0 .. coarseDim with the energy-minimising
  /// prolongations (a planar solid mesh has no linear-precision form) expanded to two components.
  ///   fullVertexPositions  full-vertex rest positions; the builder keeps its own copy, which the cells
  ///                        read from worker threads
  ///   weights              primary and secondary energy weights of the prolongation
  /// Fails: the reports of the hierarchy construction and of the position function.
  template <unsigned Degree>
  Korrin::HierarchicalSolidSimplexRefinableCellMesh<2, Degree> hierarchicalSolidSimplexRefinableCellMesh(
      std::function<Korrin::Point<double, 2>(unsigned int)> fullVertexPositions,
      const Korrin::SimplexRefinableEnergyWeights (&weights)[2], unsigned coarseDim) const {
    Korrin::HierarchicalSolidSimplexRefinableCellMesh<2, Degree> solid;
    solid._init(_cellList<2>(fullVertexPositions), fullVertexPositions, weights, coarseDim, false, 0.);
    return solid;
  }

  /// The positions the linear form reads: only positions in space serve (none for planar positions, so a
  /// linear build of a planar mesh is refused by the hierarchy).
  template <unsigned Dim>
  static std::function<Korrin::Point<double, 3>(unsigned int)> _linearPositions(
      const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions) {
    if constexpr (Dim == 3)
      return fullVertexPositions;
    else
      return {};
  }

  /// The polygon cells, referring to this mesh and to `fullVertexPositions` (both must outlive the list).
  template <unsigned Dim>
  Korrin::CellList<2> _cellList(
      const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions) const {
    return Korrin::CellList<2>(static_cast<unsigned>(polygons.size()), [this, &fullVertexPositions](unsigned p) {
      return simplexRefinablePolygon<Dim>(p, fullVertexPositions);
    });
  }
};

// ---------------------------------------------------------------------------------------------------------

template <class Index>
PolygonMesh<Index>::PolygonMesh(const std::vector<std::vector<Index>>& inputPolygons) {
  size_t corners = 0;
  Index largest = 0;
  bool negative = false;
  for (const std::vector<Index>& polygon : inputPolygons) {
    corners += polygon.size();
    for (Index v : polygon) {
      largest = std::max(largest, v);
      if constexpr (std::is_signed_v<Index>) negative = negative || v < 0;
    }
  }
  polygons.resize(inputPolygons.size());
  if (corners == 0) return;
  // Input indices of meshes are dense, so a table over them is the quick way to number them; a file
  // with a few huge indices gets the sorted list instead, so that no table is sized by an index.
  if (!negative && static_cast<unsigned long long>(largest) < 4ULL * corners + 1024) {
    const Index unused = static_cast<Index>(-1);
    std::vector<Index> compact(static_cast<size_t>(largest) + 1, unused);
    for (const std::vector<Index>& polygon : inputPolygons)
      for (Index v : polygon) compact[static_cast<size_t>(v)] = 0;
    for (size_t v = 0; v < compact.size(); ++v)
      if (compact[v] != unused) {
        compact[v] = static_cast<Index>(vertices.size());
        vertices.push_back(static_cast<Index>(v));
      }
    for (size_t p = 0; p < inputPolygons.size(); ++p) {
      polygons[p].resize(inputPolygons[p].size());
      for (size_t k = 0; k < inputPolygons[p].size(); ++k)
        polygons[p][k] = compact[static_cast<size_t>(inputPolygons[p][k])];
    }
  } else {
    vertices.reserve(corners);
    for (const std::vector<Index>& polygon : inputPolygons)
      vertices.insert(vertices.end(), polygon.begin(), polygon.end());
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    vertices.shrink_to_fit();
    for (size_t p = 0; p < inputPolygons.size(); ++p) {
      polygons[p].resize(inputPolygons[p].size());
      for (size_t k = 0; k < inputPolygons[p].size(); ++k)
        polygons[p][k] = static_cast<Index>(std::lower_bound(vertices.begin(), vertices.end(), inputPolygons[p][k]) -
                                            vertices.begin());
    }
  }
}

template <class Index>
std::vector<Index> PolygonMesh<Index>::polygon(unsigned p) const {
  std::vector<Index> input(polygons[p].size());
  for (size_t k = 0; k < input.size(); ++k) input[k] = vertices[static_cast<size_t>(polygons[p][k])];
  return input;
}

template <class Index>
template <unsigned Dim>
std::function<Korrin::Point<double, Dim>(unsigned int)> PolygonMesh<Index>::fullVertexPositionFunction(
    const std::function<Korrin::Point<double, Dim>(unsigned int)>& vertexPositions, bool leastSquares) const {
  // The vertex function is copied, not referenced, so that a temporary passed here cannot dangle.
  return [this, vertexPositions, leastSquares](unsigned int i) -> Korrin::Point<double, Dim> {
    const size_t nV = vertices.size(), nP = polygons.size();
    if (i < nV) return vertexPositions(static_cast<unsigned int>(vertices[i]));
    const size_t q = i - nV;
    if (q >= nP) KORRIN_ERROR_OUT("Bad index: ", static_cast<unsigned int>(q - nP));
    const auto centre = [&](const std::vector<unsigned int>& input) {
      return leastSquares ? LeastSquaresPolygonCenter<Dim>(input, vertexPositions)
                          : BoundaryPolygonCenter<Dim>(input, vertexPositions);
    };
    if constexpr (std::is_same_v<Index, unsigned int>) {
      return centre(polygon(static_cast<unsigned>(q)));
    } else {
      const std::vector<Index> corners = polygon(static_cast<unsigned>(q));
      return centre(std::vector<unsigned int>(corners.begin(), corners.end()));
    }
  };
}

template <class Index>
template <unsigned Dim>
SimplexRefinablePolygon PolygonMesh<Index>::simplexRefinablePolygon(
    unsigned p, const std::function<Korrin::Point<double, Dim>(unsigned int)>& fullVertexPositions) const {
  const unsigned int centre = static_cast<unsigned int>(vertices.size() + p);
  if constexpr (std::is_same_v<Index, unsigned int>) {
    return SimplexRefinablePolygon(polygons[p], centre, fullVertexPositions);
  } else {
    const std::vector<unsigned int> corners(polygons[p].begin(), polygons[p].end());
    return SimplexRefinablePolygon(corners, centre, fullVertexPositions);
  }
}

}  // namespace Meshes
