#pragma once
// The convergence test of the Poisson programs on a cell mesh of any kind: the node positions and the
// boundary nodes from the full vertices, the cell mesh (the hierarchy for multigrid, the two-level mesh for
// the direct solve) and the solve with its result line. The programs differ only in the mesh they read,
// which supplies its cell list, full-vertex positions and boundary vertices.

#include <functional>
#include <set>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/PoissonSolve.h"
#include "Korrin/SimplexRefinableCellMesh.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace Korrin {

/// Settings of the convergence test (the programs' options).
struct PoissonConvergenceSettings {
  CellMeshSettings cells;  ///< coarse dimension, linear form, epsilon, energy weights, hierarchy timers
  bool multigrid = false;  ///< the hierarchy and the multigrid solve, else the direct solve
  unsigned vCycles = 3;    ///< V-cycles of the multigrid solve
  unsigned gsIters = 5;    ///< Gauss-Seidel sweeps before and after each coarse correction
  PoissonOutput output;    ///< the solve's output switches

  /// The settings of the options both convergence programs take (the counts checked not negative);
  /// `fullVerbose` implies `verbose`, which also prints the hierarchy's timers.
  static PoissonConvergenceSettings FromOptions(int coarseDim, bool multigrid, int vCycles, int gsIters, bool verbose,
                                                bool fullVerbose) {
    PoissonConvergenceSettings s;
    s.cells.coarseDim = static_cast<unsigned>(coarseDim);
    s.cells.verbose = verbose || fullVerbose;
    s.multigrid = multigrid;
    s.vCycles = static_cast<unsigned>(vCycles);
    s.gsIters = static_cast<unsigned>(gsIters);
    s.output.verbose = verbose || fullVerbose;
    s.output.fullVerbose = fullVerbose;
    return s;
  }
};

/// Solves -Δu = -ΔF with u = F on the boundary on the cells' fans and prints the result line; returns the
/// printed RMS error.
///   cells                the mesh's cell list (it may refer to fullVertexPositions)
///   fullVertexPositions  full-vertex index -> position; node positions are the means of their key's
///   boundaryVertices     full-vertex indices on the boundary: a node is a boundary node when all the
///                        vertices of its key are
///   F                    the exact solution, a scalar expression of Dim variables
/// Fails: the reports of the cell-mesh construction and of the solve.
template <unsigned Dim, unsigned Degree, class Function>
double ExecutePoissonConvergence(const CellList<Dim>& cells,
                                 const std::function<Point<double, Dim>(unsigned)>& fullVertexPositions,
                                 const std::set<unsigned>& boundaryVertices, const Function& F,
                                 const PoissonConvergenceSettings& settings) {
  using Key = MultiIndex<Degree>;
  const std::function<Point<double, Dim>(Key)> nodePositionFunction = [&fullVertexPositions](Key key) {
    if (Degree == 1) return fullVertexPositions(key[0]);
    Point<double, Dim> p;
    for (unsigned d = 0; d < Degree; ++d) p += fullVertexPositions(key[d]);
    return p * (Degree == 2 ? 0.5 : 1. / 3);
  };
  const std::function<bool(Key)> isBoundaryNode = [&boundaryVertices](Key key) {
    for (unsigned d = 0; d < Degree; ++d)
      if (boundaryVertices.find(key[d]) == boundaryVertices.end()) return false;
    return true;
  };
  // Only positions in space reach the linear form of the prolongations.
  typename HierarchicalSimplexRefinableCellMesh<Dim, Degree>::PositionFunction positions;
  if constexpr (Dim == 3) positions = fullVertexPositions;

  // The construction and the solve are phases of their own: each prints its repeated warnings (a
  // degenerate cell fails many small inverses) once, with their count, when it ends.
  if (settings.multigrid) {
    const HierarchicalSimplexRefinableCellMesh<Dim, Degree> cellMesh = [&] {
      WarningDigest warnings;
      return HierarchicalSimplexRefinableCellMesh<Dim, Degree>(cells, positions, settings.cells);
    }();
    WarningDigest warnings;
    return ExecuteMultigrid<Dim, Degree>(cellMesh, nodePositionFunction, F, isBoundaryNode, settings.vCycles,
                                         settings.gsIters, settings.output);
  }
  const SimplexRefinableCellMesh<Dim, Degree> cellMesh = [&] {
    WarningDigest warnings;
    return SimplexRefinableCellMesh<Dim, Degree>(cells, positions, settings.cells);
  }();
  WarningDigest warnings;
  return ExecuteDirect<Dim, Degree>(cellMesh, nodePositionFunction, F, isBoundaryNode, settings.output);
}

}  // namespace Korrin
