// Builds the hierarchical cell mesh of two unit squares side by side and prints the node count of every
// level, then restricts the fine mass matrix to the top level.

#include <cstdio>
#include <functional>
#include <vector>

#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/SimplexBasis.h"

int main() {
  const std::vector<Korrin::Point<double, 2>> vertices = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  const std::vector<std::vector<unsigned>> polygons = {{0, 1, 4, 3}, {1, 2, 5, 4}};
  const Meshes::PolygonMesh<unsigned> mesh(polygons);
  const std::function<Korrin::Point<double, 2>(unsigned)> position = [&](unsigned i) { return vertices[i]; };
  const std::function<Korrin::Point<double, 2>(unsigned)> full = mesh.fullVertexPositionFunction<2>(position, true);

  Korrin::CellMeshSettings settings;
  settings.coarseDim = 1;
  const auto cellMesh = mesh.hierarchicalSimplexRefinableCellMesh<2>(full, settings);
  for (unsigned l = 0; l <= cellMesh.levels.size(); ++l) std::printf("level %u: %zu nodes\n", l, cellMesh.nodeNum(l));

  using Elements = Korrin::SimplexElements<2, 2>;
  const Eigen::SparseMatrix<double> fine = cellMesh.systemMatrix(
      [](const Korrin::SquareMatrix<double, 2>& g) -> Elements::ElementMatrix { return Elements::MassMatrix(g); });
  const Korrin::LevelRestriction<2, 2> restriction(cellMesh, 1);
  const Eigen::SparseMatrix<double> coarse = restriction(fine);
  std::printf("top-level mass matrix: %ld x %ld\n", static_cast<long>(coarse.rows()), static_cast<long>(coarse.cols()));
  return 0;
}
