#pragma once
// Assembly members of SimplexMesh: the element-node table, parallel system-matrix assembly and, in two
// dimensions, the scaling to unit area.

#include <cmath>

namespace Korrin {

template <unsigned Dim, unsigned Degree>
void SimplexMesh<Dim, Degree>::_setElementNodes() {
  SimplexElements<Dim, Degree>::_Initialize();
  const long count = static_cast<long>(simplices.size());
  std::vector<unsigned> table(static_cast<size_t>(count) * ElementNodes);
  // Filled aside and swapped in: while it is being filled, nodeIndex must still search the map.
#pragma omp parallel for schedule(static)
  for (long s = 0; s < count; ++s)
    for (unsigned n = 0; n < ElementNodes; ++n)
      table[static_cast<size_t>(s) * ElementNodes + n] = nodeIndex(_nodeKey(static_cast<unsigned>(s), n));
  _elementNodes.swap(table);
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> SimplexMesh<Dim, Degree>::systemMatrix(ElementMatrixFunction E) const {
  constexpr unsigned K = ElementNodes;
  const long count = static_cast<long>(simplices.size());
  std::vector<Eigen::Triplet<double>> triplets(static_cast<size_t>(count) * K * K);
#pragma omp parallel for schedule(static)
  for (long s = 0; s < count; ++s) {
    unsigned idx[K];
    for (unsigned n = 0; n < K; ++n) idx[n] = nodeIndex(static_cast<unsigned>(s), n);
    const SquareMatrix<double, K> M = E(metrics[static_cast<size_t>(s)]);
    Eigen::Triplet<double>* slot = triplets.data() + static_cast<size_t>(s) * K * K;
    for (unsigned a = 0; a < K; ++a)
      for (unsigned b = 0; b < K; ++b)
        slot[a * K + b] = Eigen::Triplet<double>(static_cast<int>(idx[a]), static_cast<int>(idx[b]), M.coords[a][b]);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(nodeMap.size());
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(triplets.begin(), triplets.end());
  return A;
}

template <unsigned Dim, unsigned Degree>
void SimplexMesh<Dim, Degree>::makeUnitArea() {
  static_assert(Dim == 2, "makeUnitArea scales triangle meshes");
  if (simplices.empty()) return;
  double area = 0;
  for (const SquareMatrix<double, 2>& g : metrics)
    area += std::sqrt(std::fabs(g.coords[0][0] * g.coords[1][1] - g.coords[0][1] * g.coords[1][0])) / 2;
  // An area of zero would turn every metric into infinities and every later matrix into NaNs.
  if (!(area > 0) || !std::isfinite(area))
    KORRIN_ERROR_OUT("Cannot scale a mesh of total area ", area, " to unit area");
  const double scale = std::pow(area, -1.);
  for (SquareMatrix<double, 2>& g : metrics)
    for (unsigned c = 0; c < 2; ++c)
      for (unsigned r = 0; r < 2; ++r) g.coords[c][r] *= scale;
}

}  // namespace Korrin
