#pragma once
// Cell meshes of a polyhedral mesh for the Poisson solves: the hierarchy of the multigrid path and the
// two-level mesh of the direct path.
//
// These builders live beside `Meshes::PolyhedronMesh` rather than inside it, so that the mesh header stays
// free of the hierarchy and its solvers; they take the mesh as their first argument.

#include <functional>

#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCellMesh.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace Meshes {

/// The hierarchical cell mesh of the polyhedra: the fine simplex mesh of every polyhedron's fan and the
/// levels 0 .. coarseDim of coarse nodes with their prolongations.
///   mesh        the polyhedral mesh; read only, and only while the builder runs
///   positions   full-vertex index -> position (normally mesh.fullVertexPositionFunction); the builder keeps
///               its own copy, which the cells read from worker threads
///   primary, secondary  the energy weights of the per-cell prolongations
///   coarseDim   0 .. 3
///   linear      prolongations with linear precision on cells and faces that are not flat within
///               `epsilon` (which is read only then); otherwise the positions reach the prolongations only
///               through the simplex metrics
///   verbose     the timers "Got simplicial mesh" and "Got restriction/prolongation" (linear) or
///               "Got prolongation/restriction"
/// Cost: one parallel pass over the polyhedra for the fine mesh and one for the prolongations.
/// Fails: the fatal reports of the hierarchy construction and of the position function.
template <unsigned Degree>
Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree> hierarchicalSimplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, std::function<Korrin::Point<double, 3>(unsigned int)> positions,
    const Korrin::SimplexRefinableEnergyWeights& primary, const Korrin::SimplexRefinableEnergyWeights& secondary,
    unsigned int coarseDim, bool linear, double epsilon, bool verbose);

/// The two-level cell mesh of the polyhedra: the same hierarchy plus `level` = coarseDim, the prolongation
/// `P` from that level to the fine nodes and the restriction `R` = Pᵀ. Arguments as above.
template <unsigned Degree>
Korrin::SimplexRefinableCellMesh<3, Degree> simplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, std::function<Korrin::Point<double, 3>(unsigned int)> positions,
    const Korrin::SimplexRefinableEnergyWeights& primary, const Korrin::SimplexRefinableEnergyWeights& secondary,
    unsigned int coarseDim, bool linear, double epsilon, bool verbose);

// ---------------------------------------------------------------------------------------------------------

namespace _polyhedronCellMesh {
// The cells refer to the builder's copy of the positions, which outlives the construction.
inline Korrin::CellList<3> cellList(const PolyhedronMesh<unsigned int>& mesh,
                                    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions) {
  return Korrin::CellList<3>(
      static_cast<unsigned int>(mesh.polyhedra.size()),
      [&mesh, &positions](unsigned int p) { return mesh.simplexRefinablePolyhedron(p, positions); });
}
}  // namespace _polyhedronCellMesh

template <unsigned Degree>
Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree> hierarchicalSimplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, std::function<Korrin::Point<double, 3>(unsigned int)> positions,
    const Korrin::SimplexRefinableEnergyWeights& primary, const Korrin::SimplexRefinableEnergyWeights& secondary,
    unsigned int coarseDim, bool linear, double epsilon, bool verbose) {
  const Korrin::CellList<3> cells = _polyhedronCellMesh::cellList(mesh, positions);
  const Korrin::SimplexRefinableEnergyWeights weights[2] = {primary, secondary};
  Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree> cellMesh;
  cellMesh._initSimplicialMesh(cells, verbose);
  if (linear)
    cellMesh._initLinearProlongations(cells, weights, positions, epsilon, coarseDim, verbose);
  else
    cellMesh._initProlongations(cells, weights, coarseDim, verbose);
  return cellMesh;
}

template <unsigned Degree>
Korrin::SimplexRefinableCellMesh<3, Degree> simplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, std::function<Korrin::Point<double, 3>(unsigned int)> positions,
    const Korrin::SimplexRefinableEnergyWeights& primary, const Korrin::SimplexRefinableEnergyWeights& secondary,
    unsigned int coarseDim, bool linear, double epsilon, bool verbose) {
  const Korrin::CellList<3> cells = _polyhedronCellMesh::cellList(mesh, positions);
  const Korrin::SimplexRefinableEnergyWeights weights[2] = {primary, secondary};
  Korrin::SimplexRefinableCellMesh<3, Degree> cellMesh;
  cellMesh._init(cells, weights, positions, epsilon, coarseDim, linear, verbose);
  return cellMesh;
}

}  // namespace Meshes
