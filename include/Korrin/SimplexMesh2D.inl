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
  // A node's number is its key's rank (nodes are numbered in key order), searched in the map's keys.
  // Filled aside and swapped in.
  const std::vector<NodeKey> keys = _simplexMesh::MapKeys(nodeMap);
#pragma omp parallel for schedule(static)
  for (long s = 0; s < count; ++s)
    for (unsigned n = 0; n < ElementNodes; ++n)
      table[static_cast<size_t>(s) * ElementNodes + n] =
          _simplexMesh::SortedPosition(keys, _nodeKey(static_cast<unsigned>(s), n));
  _elementNodes.swap(table);
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> SimplexMesh<Dim, Degree>::systemMatrix(ElementMatrixFunction E) const {
  return SystemAssembly<Dim, Degree>(*this)(E);
}

template <unsigned Dim, unsigned Degree>
SystemAssembly<Dim, Degree>::SystemAssembly(const Mesh& mesh) : _mesh(mesh) {
  constexpr unsigned K = ElementNodes;
  const size_t count = mesh.simplices.size();
  const size_t nodeCount = mesh.nodeMap.size();
  if (count > UINT_MAX / K) KORRIN_ERROR_OUT("Too many simplices for one system matrix: ", count);
  const long pairs = static_cast<long>(count * K);

  // Element nodes: the mesh's table, or each key's position among the keys in order (the node numbers).
  if (!mesh._elementNodes.empty()) {
    _nodes = mesh._elementNodes.data();
  } else {
    SimplexElements<Dim, Degree>::_Initialize();
    const std::vector<typename Mesh::NodeKey> keys = _simplexMesh::MapKeys(mesh.nodeMap);
    _ownNodes.resize(static_cast<size_t>(pairs));
#pragma omp parallel for schedule(static)
    for (long q = 0; q < pairs; ++q)
      _ownNodes[static_cast<size_t>(q)] =
          _simplexMesh::SortedPosition(keys, mesh._nodeKey(static_cast<unsigned>(q / K), static_cast<unsigned>(q % K)));
    _nodes = _ownNodes.data();
  }

  // The pairs grouped by node, in pair order within each node: block b of the pairs counts its pairs per
  // node, the blocks' counts give each block its place in every node's group, and the blocks fill them.
  const long blocks = std::max(1, std::min(omp_get_max_threads(), 16));
  std::vector<std::vector<size_t>> next(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static)
  for (long b = 0; b < blocks; ++b) {
    std::vector<size_t>& counts = next[static_cast<size_t>(b)];
    counts.assign(nodeCount, 0);
    for (long q = pairs * b / blocks; q < pairs * (b + 1) / blocks; ++q) ++counts[_nodes[static_cast<size_t>(q)]];
  }
  _incidenceStart.assign(nodeCount + 1, 0);
  for (size_t c = 0; c < nodeCount; ++c) {
    size_t offset = _incidenceStart[c];
    for (long b = 0; b < blocks; ++b) {
      const size_t n = next[static_cast<size_t>(b)][c];
      next[static_cast<size_t>(b)][c] = offset;
      offset += n;
    }
    _incidenceStart[c + 1] = offset;
  }
  _incidence.resize(static_cast<size_t>(pairs));
#pragma omp parallel for schedule(static)
  for (long b = 0; b < blocks; ++b) {
    std::vector<size_t>& position = next[static_cast<size_t>(b)];
    for (long q = pairs * b / blocks; q < pairs * (b + 1) / blocks; ++q)
      _incidence[position[_nodes[static_cast<size_t>(q)]]++] = static_cast<unsigned>(q);
    std::vector<size_t>().swap(position);
  }

  // The pattern: column c holds the nodes of every simplex that holds c, rows ascending. Columns cost their
  // node's incidences, which differ widely between kinds of nodes that sit together in the node order, so
  // the columns go in many more contiguous blocks than threads, handed out as the threads come free; the
  // blocks are joined in order.
  const long columns = static_cast<long>(nodeCount);
  _outer.assign(nodeCount + 1, 0);
  const long columnBlocks = std::min<long>(columns, _product::BlocksPerThread * omp_get_max_threads());
  std::vector<_memory::LargeVector<int>> blockRows(static_cast<size_t>(columnBlocks));
#pragma omp parallel
  {
    std::vector<int> mark(nodeCount, -1);
#pragma omp for schedule(dynamic, 1)
    for (long b = 0; b < columnBlocks; ++b) {
      _memory::LargeVector<int>& rows = blockRows[static_cast<size_t>(b)];
      for (long c = columns * b / columnBlocks; c < columns * (b + 1) / columnBlocks; ++c) {
        const size_t first = rows.size();
        for (size_t q = _incidenceStart[static_cast<size_t>(c)]; q < _incidenceStart[static_cast<size_t>(c) + 1]; ++q) {
          const unsigned* simplexNodes = _nodes + _incidence[q] / K * K;
          for (unsigned a = 0; a < K; ++a)
            if (mark[simplexNodes[a]] != c) {
              mark[simplexNodes[a]] = static_cast<int>(c);
              rows.push_back(static_cast<int>(simplexNodes[a]));
            }
        }
        std::sort(rows.begin() + static_cast<long>(first), rows.end());
        _outer[static_cast<size_t>(c) + 1] = static_cast<int>(rows.size() - first);
      }
    }
  }
  for (size_t c = 0; c < nodeCount; ++c) _outer[c + 1] += _outer[c];
  _inner.resize(static_cast<size_t>(_outer[nodeCount]));
  std::vector<size_t> blockOffset(blockRows.size() + 1, 0);
  for (size_t b = 0; b < blockRows.size(); ++b) blockOffset[b + 1] = blockOffset[b] + blockRows[b].size();
#pragma omp parallel for schedule(dynamic, 1)
  for (long b = 0; b < columnBlocks; ++b) {
    std::copy(blockRows[static_cast<size_t>(b)].begin(), blockRows[static_cast<size_t>(b)].end(),
              _inner.begin() + static_cast<long>(blockOffset[static_cast<size_t>(b)]));
    _memory::LargeVector<int>().swap(blockRows[static_cast<size_t>(b)]);
  }
}

template <unsigned Dim, unsigned Degree>
std::unique_ptr<double[]> SystemAssembly<Dim, Degree>::_elementMatrices(
    const typename Mesh::ElementMatrixFunction& E) const {
  constexpr unsigned K = ElementNodes;
  const long count = static_cast<long>(_mesh.simplices.size());
  // Left uninitialised: the parallel loop touches every slot (and its pages) first.
  std::unique_ptr<double[]> elementMatrices(new double[static_cast<size_t>(count) * K * K]);
  _memory::AdviseHugePages(elementMatrices.get(), static_cast<size_t>(count) * K * K * sizeof(double));
#pragma omp parallel for schedule(static)
  for (long s = 0; s < count; ++s) {
    const SquareMatrix<double, K> M = E(_mesh.metrics[static_cast<size_t>(s)]);
    double* slot = elementMatrices.get() + static_cast<size_t>(s) * K * K;
    for (unsigned a = 0; a < K; ++a)
      for (unsigned b = 0; b < K; ++b) slot[a * K + b] = M.coords[a][b];
  }
  return elementMatrices;
}

template <unsigned Dim, unsigned Degree>
void SystemAssembly<Dim, Degree>::_column(const double* elementMatrices, long c, int* position, double* values) const {
  constexpr unsigned K = ElementNodes;
  const int begin = _outer[static_cast<size_t>(c)];
  // -0.0 + v == v for every v (also for v = ±0), so starting each sum at -0.0 takes the first contribution
  // as it is, as the triplets' summation does.
  for (int p = begin; p < _outer[static_cast<size_t>(c) + 1]; ++p) {
    position[_inner[static_cast<size_t>(p)]] = p - begin;
    values[p - begin] = -0.0;
  }
  // The simplices holding c in order; within one simplex its entries (a, b) with b a node of c in the order
  // a, then b (a degenerate simplex may hold c more than once).
  const size_t end = _incidenceStart[static_cast<size_t>(c) + 1];
  for (size_t q = _incidenceStart[static_cast<size_t>(c)]; q < end;) {
    const unsigned s = _incidence[q] / K;
    size_t groupEnd = q + 1;
    while (groupEnd < end && _incidence[groupEnd] / K == s) ++groupEnd;
    const unsigned* simplexNodes = _nodes + static_cast<size_t>(s) * K;
    const double* slot = elementMatrices + static_cast<size_t>(s) * K * K;
    for (unsigned a = 0; a < K; ++a) {
      double& value = values[position[simplexNodes[a]]];
      for (size_t g = q; g < groupEnd; ++g) value += slot[a * K + _incidence[g] % K];
    }
    q = groupEnd;
  }
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> SystemAssembly<Dim, Degree>::operator()(
    const typename Mesh::ElementMatrixFunction& E) const {
  const long columns = static_cast<long>(_incidenceStart.size()) - 1;
  const std::unique_ptr<double[]> elementMatrices = _elementMatrices(E);
  Eigen::SparseMatrix<double> A(columns, columns);
  if (columns == 0) return A;
  A.resizeNonZeros(static_cast<Eigen::Index>(_inner.size()));
  _memory::AdviseHugePages(A.innerIndexPtr(), _inner.size() * sizeof(int));
  _memory::AdviseHugePages(A.valuePtr(), _inner.size() * sizeof(double));
  std::copy(_outer.begin(), _outer.end(), A.outerIndexPtr());
  int* inner = A.innerIndexPtr();
  double* values = A.valuePtr();
#pragma omp parallel
  {
    std::vector<int> position(static_cast<size_t>(columns));
    // Columns cost their node's incidences, which differ widely between kinds of nodes that sit together in
    // the node order: handed out in small blocks. Each column is written in place, whoever computes it.
#pragma omp for schedule(dynamic, 512)
    for (long c = 0; c < columns; ++c) {
      const int begin = _outer[static_cast<size_t>(c)];
      std::copy(_inner.begin() + begin, _inner.begin() + _outer[static_cast<size_t>(c) + 1], inner + begin);
      _column(elementMatrices.get(), c, position.data(), values + begin);
    }
  }
  return A;
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> SystemAssembly<Dim, Degree>::product(const Eigen::SparseMatrix<double>& R,
                                                                 const typename Mesh::ElementMatrixFunction& E) const {
  using StorageIndex = Eigen::SparseMatrix<double>::StorageIndex;
  const long columns = static_cast<long>(_incidenceStart.size()) - 1;
  if (R.cols() != columns)
    KORRIN_ERROR_OUT("Product dimensions do not match: ", R.cols(), " columns against ", columns, " rows");
  std::unique_ptr<double[]> elementMatrices = _elementMatrices(E);
  int widest = 0;
  for (long c = 0; c < columns; ++c)
    widest = std::max(widest, _outer[static_cast<size_t>(c) + 1] - _outer[static_cast<size_t>(c)]);
  // Each thread's column source, with its scratch: the positions of a column's rows and the column's values.
  const auto makeColumns = [&] {
    return [this, &elementMatrices, position = std::vector<int>(static_cast<size_t>(columns)),
            column = std::vector<double>(static_cast<size_t>(widest)),
            &R](Eigen::Index c, _product::ColumnProducts& products) mutable {
      _column(elementMatrices.get(), static_cast<long>(c), position.data(), column.data());
      const int begin = _outer[static_cast<size_t>(c)], end = _outer[static_cast<size_t>(c) + 1];
      return products.append(R, [&](const auto& visit) {
        for (int p = begin; p < end; ++p)
          visit(static_cast<StorageIndex>(_inner[static_cast<size_t>(p)]), column[p - begin]);
      });
    };
  };
  // The element matrices go once the columns are made, so that the product's result can take their memory.
  return _product::ColumnwiseProduct(R, columns, makeColumns, [&elementMatrices] { elementMatrices.reset(); });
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
