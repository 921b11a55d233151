#pragma once
// Cell meshes of a polyhedral mesh for the Poisson solves: the hierarchy of the multigrid path and the
// two-level mesh of the direct path.
//
// These builders live beside `Meshes::PolyhedronMesh` rather than inside it, so that the mesh header stays
// free of the hierarchy and its solvers; the mesh supplies its cell list, the hierarchy builds the rest.

#include <functional>

#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/SimplexRefinableCellMesh.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace Meshes {

/// The cells of the polyhedral mesh: p -> mesh.simplexRefinablePolyhedron(p, positions). The list refers to
/// the mesh and to `positions`, which must outlive it.
inline Korrin::CellList<3> polyhedronCellList(const PolyhedronMesh<unsigned int>& mesh,
                                              const std::function<Korrin::Point<double, 3>(unsigned int)>& positions) {
  return Korrin::CellList<3>(static_cast<unsigned int>(mesh.polyhedra.size()), [&mesh, &positions](unsigned int p) {
    return mesh.simplexRefinablePolyhedron(p, positions);
  });
}

/// The hierarchical cell mesh of the polyhedra: the fine simplex mesh of every polyhedron's fan and the
/// levels 0 .. settings.coarseDim (0 .. 3) of coarse nodes with their prolongations.
///   mesh       the polyhedral mesh; read only, and only while the builder runs
///   positions  full-vertex index -> position (normally mesh.fullVertexPositionFunction), read by the cells
///              from worker threads while the builder runs
///   settings   coarse dimension, linear form and epsilon, energy weights, timers
/// Cost: one parallel pass over the polyhedra for the fine mesh and one for the prolongations.
/// Fails: the fatal reports of the hierarchy construction and of the position function.
template <unsigned Degree>
Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree> hierarchicalSimplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const Korrin::CellMeshSettings& settings) {
  return Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree>(polyhedronCellList(mesh, positions), positions,
                                                                 settings);
}

/// The two-level cell mesh of the polyhedra: the same hierarchy plus `level` = coarseDim, the prolongation
/// `P` from that level to the fine nodes and the restriction `R` = Pᵀ. Arguments as above.
template <unsigned Degree>
Korrin::SimplexRefinableCellMesh<3, Degree> simplexRefinableCellMesh(
    const PolyhedronMesh<unsigned int>& mesh, const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const Korrin::CellMeshSettings& settings) {
  return Korrin::SimplexRefinableCellMesh<3, Degree>(polyhedronCellList(mesh, positions), positions, settings);
}

}  // namespace Meshes
