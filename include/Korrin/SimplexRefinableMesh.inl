#pragma once
// Bodies of SimplexRefinableMesh.h.

namespace Korrin {

namespace _hierarchy {
/// Below this many keys a look-up or sorting step runs on the calling thread: waking the team would cost
/// more than the work.
constexpr size_t ParallelThreshold = 1 << 15;

/// What one block of cells gathers for one level, cell after cell: the cells' column keys, their row nodes
/// and, row after row, the non-zero weights of each row with the position of their column key.
template <unsigned Degree>
struct LevelLists {
  std::vector<MultiIndex<Degree>> columnKeys;
  std::vector<MultiIndex<Degree>> rowKeys;  // rows below the last level: keys of nodes of the next level
  std::vector<unsigned> rowIndex;           // resolved row indices (at the last level: fine indices)
  std::vector<unsigned> rowEntries;         // number of weights of each row
  std::vector<unsigned> entryColumn;        // per weight: position in columnKeys / columnIndex
  std::vector<double> entryWeight;
  std::vector<unsigned> columnIndex;  // resolved column indices
};

/// `_simplexMesh::NumberedMap` of the keys on a thread of its own where there are several OpenMP threads
/// (else at get(), on the calling thread). The keys must stay alive and unchanged until get() returns.
template <class Key>
std::future<std::map<Key, unsigned>> NumberedMapAhead(const std::vector<Key>& sortedKeys) {
  const auto number = [&sortedKeys] { return _simplexMesh::NumberedMap(sortedKeys); };
  if (omp_get_max_threads() > 1) {
    try {
      return std::async(std::launch::async, number);
    } catch (const std::system_error&) {
      // No thread to be had: numbered at get(), as below.
    }
  }
  return std::async(std::launch::deferred, number);
}

/// Runs of consecutive lists, one per thread (one when not parallel, none without lists): run r holds the
/// lists start(r) .. start(r + 1) - 1.
struct ListRuns {
  ListRuns(long lists_, bool parallel)
      : lists(lists_), runs(std::min<long>(lists_, parallel ? omp_get_max_threads() : 1)) {}
  long start(long run) const { return lists * run / runs; }
  long lists, runs;
};

/// A level's weights grouped by row node: row r's column indices and weights are column[p] and value[p]
/// for p in rowStart[r] .. rowStart[r + 1), in block order (which is cell order).
struct RowGroups {
  std::vector<size_t> rowStart;
  std::unique_ptr<int[]> column;
  std::unique_ptr<double[]> value;
};

/// Groups the blocks' resolved weights by row, keeping the block order within every row; releases the
/// lists' weights. The lists are counted and placed in as many runs of consecutive lists as threads (one
/// counter per row and run), so the memory does not grow with the number of blocks.
template <unsigned Degree>
RowGroups GroupByRow(std::vector<LevelLists<Degree>>& lists, long rowCount, size_t weightCount, bool parallel) {
  const ListRuns listRuns(static_cast<long>(lists.size()), parallel);
  const long runs = listRuns.runs;
  // next[run][r]: where the run's next weight of row r goes.
  std::vector<std::vector<size_t>> next(static_cast<size_t>(runs));
#pragma omp parallel for schedule(static) if (parallel)
  for (long run = 0; run < runs; ++run) {
    std::vector<size_t>& count = next[run];
    count.assign(static_cast<size_t>(rowCount), 0);
    for (long t = listRuns.start(run); t < listRuns.start(run + 1); ++t) {
      const LevelLists<Degree>& list = lists[t];
      for (size_t j = 0; j < list.rowEntries.size(); ++j) count[list.rowIndex[j]] += list.rowEntries[j];
    }
  }
  RowGroups groups;
  groups.rowStart.resize(static_cast<size_t>(rowCount) + 1);
  _product::PartOffsets(next, static_cast<size_t>(rowCount), groups.rowStart.data(), parallel);
  // Left uninitialised: the parallel fill below touches every slot (and its pages) first.
  groups.column.reset(new int[weightCount]);
  groups.value.reset(new double[weightCount]);
  _memory::AdviseHugePages(groups.column.get(), weightCount * sizeof(int));
  _memory::AdviseHugePages(groups.value.get(), weightCount * sizeof(double));
#pragma omp parallel for schedule(static) if (parallel)
  for (long run = 0; run < runs; ++run) {
    std::vector<size_t>& position = next[run];
    for (long t = listRuns.start(run); t < listRuns.start(run + 1); ++t) {
      LevelLists<Degree>& list = lists[t];
      size_t k = 0;
      for (size_t j = 0; j < list.rowEntries.size(); ++j) {
        size_t& p = position[list.rowIndex[j]];
        for (unsigned e = 0; e < list.rowEntries[j]; ++e, ++k, ++p) {
          groups.column[p] = static_cast<int>(list.columnIndex[list.entryColumn[k]]);
          groups.value[p] = list.entryWeight[k];
        }
      }
      std::vector<unsigned>().swap(list.entryColumn);
      std::vector<double>().swap(list.entryWeight);
    }
    std::vector<size_t>().swap(position);
  }
  return groups;
}

/// Per row, in place: the sum of its weights in order, every weight divided by it, the weights sorted by
/// column (stably: equal columns keep their order) and those of equal columns added in order. Returns the
/// rows' merged entry counts; `zeroRow` is the first row whose weights sum to zero, or -1.
inline std::vector<size_t> NormaliseRows(RowGroups& groups, long rowCount, bool parallel, long& zeroRow) {
  int* column = groups.column.get();
  double* value = groups.value.get();
  std::vector<size_t> rowSize(static_cast<size_t>(rowCount), 0);
  zeroRow = -1;
#pragma omp parallel for schedule(static) if (parallel)
  for (long r = 0; r < rowCount; ++r) {
    const size_t begin = groups.rowStart[r], end = groups.rowStart[r + 1];
    if (begin == end) continue;
    double sum = 0;
    for (size_t p = begin; p < end; ++p) sum += value[p];
    if (sum == 0) {
#pragma omp critical(KorrinZeroRow)
      if (zeroRow < 0 || r < zeroRow) zeroRow = r;
      continue;
    }
    for (size_t p = begin; p < end; ++p) value[p] /= sum;
    for (size_t p = begin + 1; p < end; ++p) {
      const int c = column[p];
      const double v = value[p];
      size_t q = p;
      for (; q > begin && column[q - 1] > c; --q) {
        column[q] = column[q - 1];
        value[q] = value[q - 1];
      }
      column[q] = c;
      value[q] = v;
    }
    size_t out = begin;
    for (size_t p = begin + 1; p < end; ++p)
      if (column[p] == column[out])
        value[out] += value[p];
      else {
        ++out;
        column[out] = column[p];
        value[out] = value[p];
      }
    rowSize[r] = out + 1 - begin;
  }
  return rowSize;
}

/// The rows x columns matrix of the merged rows, stored by columns: block b of the rows counts its entries
/// per column, so that the blocks fill their parts of every column at once, rows ascending within each.
inline Eigen::SparseMatrix<double> StoreByColumns(const RowGroups& groups, const std::vector<size_t>& rowSize,
                                                  Eigen::Index rows, Eigen::Index columns, bool parallel) {
  const long rowCount = static_cast<long>(rows);
  Eigen::SparseMatrix<double> P(rows, columns);
  const long blocks = parallel ? omp_get_max_threads() : 1;
  std::vector<std::vector<int>> blockNext(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<int>& count = blockNext[b];
    count.assign(static_cast<size_t>(columns), 0);
    for (long r = rowCount * b / blocks; r < rowCount * (b + 1) / blocks; ++r)
      for (size_t p = groups.rowStart[r]; p < groups.rowStart[r] + rowSize[r]; ++p) ++count[groups.column[p]];
  }
  int* outer = P.outerIndexPtr();
  _product::PartOffsets(blockNext, static_cast<size_t>(columns), outer, parallel);
  P.resizeNonZeros(outer[columns]);
  _memory::AdviseHugePages(P.innerIndexPtr(), static_cast<size_t>(outer[columns]) * sizeof(int));
  _memory::AdviseHugePages(P.valuePtr(), static_cast<size_t>(outer[columns]) * sizeof(double));
  int* inner = P.innerIndexPtr();
  double* values = P.valuePtr();
#pragma omp parallel for schedule(static) if (parallel)
  for (long b = 0; b < blocks; ++b) {
    std::vector<int>& position = blockNext[b];
    for (long r = rowCount * b / blocks; r < rowCount * (b + 1) / blocks; ++r)
      for (size_t p = groups.rowStart[r]; p < groups.rowStart[r] + rowSize[r]; ++p) {
        const int q = position[groups.column[p]]++;
        inner[q] = static_cast<int>(r);
        values[q] = groups.value[p];
      }
  }
  return P;
}

/// Normalises and assembles one level from the blocks' resolved lists, taken in block order (which is
/// cell order): every weight is divided by the total of the weights into its row node, so every row sums to
/// 1 and a node shared by several cells gets the average of their rows; weights meeting in one entry add
/// up in that order. This is what a triplet list of all weights in that order gives through
/// setFromTriplets, built without the triplets and in parallel over rows: the weights are first grouped by
/// row, each row keeping the block order, so every row's sum and every entry's sum are formed in the same
/// order as by one thread. The lists' weights are released.
///   rows, columns  the level's matrix size (rows: the next level's nodes, or the fine nodes)
///   rowMap         the map numbering the rows, to name a node in a report
/// Cost: O(weights + threads x (rows + columns)) memory and work, parallel. Result independent of the
/// thread count.
/// Fails: fatal report "Prolongation weights sum to zero at node: " and the node's key, instead of a
/// division by zero.
template <unsigned Degree>
Eigen::SparseMatrix<double> AssembleLevel(std::vector<LevelLists<Degree>>& lists, Eigen::Index rows,
                                          Eigen::Index columns, const std::map<MultiIndex<Degree>, unsigned>& rowMap) {
  size_t weightCount = 0;
  for (const LevelLists<Degree>& list : lists) weightCount += list.entryWeight.size();
  const bool parallel = weightCount > ParallelThreshold;
  RowGroups groups = GroupByRow(lists, static_cast<long>(rows), weightCount, parallel);
  long zeroRow = -1;
  const std::vector<size_t> rowSize = NormaliseRows(groups, static_cast<long>(rows), parallel, zeroRow);
  if (zeroRow >= 0)
    for (const auto& node : rowMap)
      if (node.second == static_cast<unsigned>(zeroRow))
        KORRIN_ERROR_OUT("Prolongation weights sum to zero at node: ", node.first);
  return StoreByColumns(groups, rowSize, rows, columns, parallel);
}

/// Reserves room for a block of cells like its first one (perCell elements each), so that its buffer
/// rarely grows; capped, so that an unusually large first cell cannot reserve a huge buffer.
template <class T>
void ReserveForBlock(std::vector<T>& buffer, size_t perCell, long blockSize) {
  constexpr size_t cap = (size_t(1) << 28) / sizeof(T);
  buffer.reserve(std::min(cap, perCell * static_cast<size_t>(blockSize)));
}

/// Reserves room in every list for a block of cells like the first cell gathered into it.
template <unsigned Degree>
void ReserveForBlock(LevelLists<Degree>& list, long blockSize) {
  ReserveForBlock(list.columnKeys, list.columnKeys.size(), blockSize);
  ReserveForBlock(list.rowKeys, list.rowKeys.size(), blockSize);
  ReserveForBlock(list.rowIndex, list.rowIndex.size(), blockSize);
  ReserveForBlock(list.rowEntries, list.rowEntries.size(), blockSize);
  ReserveForBlock(list.entryColumn, list.entryColumn.size(), blockSize);
  ReserveForBlock(list.entryWeight, list.entryWeight.size(), blockSize);
}

/// Appends one cell's matrix of one level to its block's lists: its column keys, its rows (the keys of the
/// cell's first element nodes; with `fineKeys`, the sorted keys of the fine nodes, the last level's, their
/// fine indices at once) and, row after row, its non-zero weights with their columns' positions in the list.
template <unsigned Degree>
void AppendCellLevel(LevelLists<Degree>& list, const CellLevelProlongation<Degree>& record,
                     const std::vector<MultiIndex<Degree>>& nodeKeys, const std::vector<MultiIndex<Degree>>* fineKeys) {
  const Eigen::MatrixXd& M = record.P;
  const unsigned columnOffset = static_cast<unsigned>(list.columnKeys.size());
  list.columnKeys.insert(list.columnKeys.end(), record.coarseKeys.begin(), record.coarseKeys.end());
  for (Eigen::Index r = 0; r < M.rows(); ++r) {
    if (fineKeys)
      list.rowIndex.push_back(_simplexMesh::SortedPosition(*fineKeys, nodeKeys[static_cast<size_t>(r)]));
    else
      list.rowKeys.push_back(nodeKeys[static_cast<size_t>(r)]);
    unsigned nonZeros = 0;
    for (Eigen::Index c = 0; c < M.cols(); ++c)
      if (M(r, c) != 0) {
        list.entryColumn.push_back(columnOffset + static_cast<unsigned>(c));
        list.entryWeight.push_back(M(r, c));
        ++nonZeros;
      }
    list.rowEntries.push_back(nonZeros);
  }
}

/// The sorted union of the blocks' column keys of one level: the keys of each run of consecutive lists
/// (as many runs as threads) sorted apart, then merged.
template <unsigned Degree>
std::vector<MultiIndex<Degree>> LevelNodeKeys(const std::vector<LevelLists<Degree>>& lists) {
  size_t keyCount = 0;
  for (const LevelLists<Degree>& list : lists) keyCount += list.columnKeys.size();
  const bool parallel = keyCount > ParallelThreshold;
  const ListRuns listRuns(static_cast<long>(lists.size()), parallel);
  std::vector<std::vector<MultiIndex<Degree>>> sorted(static_cast<size_t>(listRuns.runs));
#pragma omp parallel for schedule(static) if (parallel)
  for (long run = 0; run < listRuns.runs; ++run) {
    std::vector<MultiIndex<Degree>>& keys = sorted[static_cast<size_t>(run)];
    for (long t = listRuns.start(run); t < listRuns.start(run + 1); ++t)
      keys.insert(keys.end(), lists[static_cast<size_t>(t)].columnKeys.begin(),
                  lists[static_cast<size_t>(t)].columnKeys.end());
    _simplexMesh::SortUnique(keys);
  }
  return _simplexMesh::MergeSortedUnique(sorted);
}

/// Resolves every column key of the lists to its position in `columnKeys` and, with `rowKeys`, every row
/// key to its position there; releases the keys.
template <unsigned Degree>
void ResolveLevelLists(std::vector<LevelLists<Degree>>& lists, const std::vector<MultiIndex<Degree>>& columnKeys,
                       const std::vector<MultiIndex<Degree>>* rowKeys) {
  const long listCount = static_cast<long>(lists.size());
  size_t keyCount = 0;
  for (const LevelLists<Degree>& list : lists) keyCount += list.columnKeys.size() + list.rowKeys.size();
#pragma omp parallel for schedule(static) if (keyCount > ParallelThreshold)
  for (long t = 0; t < listCount; ++t) {
    LevelLists<Degree>& list = lists[static_cast<size_t>(t)];
    list.columnIndex.resize(list.columnKeys.size());
    for (size_t j = 0; j < list.columnKeys.size(); ++j)
      list.columnIndex[j] = _simplexMesh::SortedPosition(columnKeys, list.columnKeys[j]);
    std::vector<MultiIndex<Degree>>().swap(list.columnKeys);
    if (rowKeys) {
      list.rowIndex.resize(list.rowKeys.size());
      for (size_t j = 0; j < list.rowKeys.size(); ++j)
        list.rowIndex[j] = _simplexMesh::SortedPosition(*rowKeys, list.rowKeys[j]);
      std::vector<MultiIndex<Degree>>().swap(list.rowKeys);
    }
  }
}

/// The identity as a sparse matrix.
inline Eigen::SparseMatrix<double> Identity(Eigen::Index n) {
  Eigen::SparseMatrix<double> I(n, n);
  I.setIdentity();
  return I;
}

// The level ladder shared by the scalar and the solid hierarchies: levels[l].prolongation maps level l to
// level l+1 (the last one to the fine mesh, level L = levels.size()) and levels[l].nodeMap numbers level l.

/// Map from level `in` to level `out`: identity (of size identitySize(out)) for out = in, the transpose of
/// the map from out to in for out < in, otherwise the product of the stored prolongations, finest leftmost.
template <class Level, class IdentitySize>
Eigen::SparseMatrix<double> LadderP(const std::vector<Level>& levels, unsigned out, unsigned in,
                                    const IdentitySize& identitySize) {
  const unsigned L = static_cast<unsigned>(levels.size());
  if (out > L) KORRIN_ERROR_OUT("Output prolongation level exceeded: ", out, " >= ", L);
  if (in > L) KORRIN_ERROR_OUT("Input prolongation level exceeded: ", in, " >= ", L);
  if (out < in) return SparseTranspose(LadderP(levels, in, out, identitySize));
  if (out == in) return Identity(static_cast<Eigen::Index>(identitySize(out)));
  Eigen::SparseMatrix<double> product = levels[in].prolongation;
  for (unsigned k = in + 1; k < out; ++k) product = levels[k].prolongation * product;
  return product;
}

/// Index of the key within the level; fineIndex(key) for level L and above.
template <class Level, class Key, class FineIndex>
unsigned LadderNodeIndex(const std::vector<Level>& levels, unsigned level, const Key& key, const FineIndex& fineIndex) {
  if (level >= levels.size()) return fineIndex(key);
  const auto it = levels[level].nodeMap.find(key);
  if (it == levels[level].nodeMap.end()) KORRIN_ERROR_OUT("Could not find node index: ", key);
  return it->second;
}

/// What `GatherSimplices` does beside the allocation of its result by default: nothing.
struct NoPieceWork {
  template <unsigned Dim>
  void operator()(size_t, const SimplexIndex<Dim>*, size_t) const {}
};

/// Pieces per thread of the simplices that `GatherSimplices` hands to its piece work.
constexpr long GatherPieces = 4;

/// All cells' simplices in cell order and, within a cell, in the cell's simplex order, with their metrics
/// when `metrics` is given. Static schedule: thread t takes the t-th contiguous block of cells, so
/// concatenating the per-thread buffers in thread order gives the cell order for any thread count. Each
/// cell is built once. While one thread allocates the result (serial work: the vectors are zeroed), the
/// threads call pieceWork(p, first, count) on the pieces p = 0 .. GatherPieces * threads - 1 of the gathered
/// simplices, handed out as they come free: piece p is a contiguous run of the simplices, and the pieces
/// in order are all the simplices in result order.
template <unsigned Dim, class PieceWork = NoPieceWork>
std::vector<SimplexIndex<Dim>> GatherSimplices(const CellList<Dim>& cells,
                                               std::vector<SquareMatrix<double, Dim>>* metrics,
                                               const PieceWork& pieceWork = PieceWork()) {
  const long count = static_cast<long>(cells.count);
  const size_t maxThreads = static_cast<size_t>(omp_get_max_threads());
  std::vector<size_t> offsets(maxThreads + 1, 0), sizes(maxThreads, 0);
  std::vector<const SimplexIndex<Dim>*> gathered(maxThreads, nullptr);
  std::vector<SimplexIndex<Dim>> simplices;
  if (metrics) metrics->clear();
#pragma omp parallel
  {
    // Filled locally, then copied to the thread's place in the result: neighbouring threads' vector headers
    // would share cache lines.
    std::vector<SimplexIndex<Dim>> localSimplices;
    std::vector<SquareMatrix<double, Dim>> localMetrics;
    const long threads = omp_get_num_threads(), blockSize = (count + threads - 1) / threads;
#pragma omp for schedule(static)
    for (long i = 0; i < count; ++i) {
      const typename CellList<Dim>::Cell cell = cells.cell(static_cast<unsigned>(i));
      const unsigned size = cell.size();
      if (localSimplices.empty()) {
        ReserveForBlock(localSimplices, size, blockSize);
        if (metrics) ReserveForBlock(localMetrics, size, blockSize);
      }
      for (unsigned j = 0; j < size; ++j) {
        localSimplices.push_back(cell[j]);
        if (metrics) localMetrics.push_back(cell.metric(j));
      }
    }
    const size_t t = static_cast<size_t>(omp_get_thread_num());
    sizes[t] = localSimplices.size();
    gathered[t] = localSimplices.data();
#pragma omp barrier
#pragma omp single nowait
    {
      for (size_t k = 0; k < sizes.size(); ++k) offsets[k + 1] = offsets[k] + sizes[k];
      simplices.resize(offsets.back());
      if (metrics) metrics->resize(offsets.back());
    }
#pragma omp for schedule(dynamic, 1)
    for (long p = 0; p < GatherPieces * threads; ++p) {
      const size_t owner = static_cast<size_t>(p / GatherPieces), k = static_cast<size_t>(p % GatherPieces);
      const size_t first = sizes[owner] * k / GatherPieces, end = sizes[owner] * (k + 1) / GatherPieces;
      pieceWork(static_cast<size_t>(p), gathered[owner] + first, end - first);
    }
    std::copy(localSimplices.begin(), localSimplices.end(), simplices.begin() + static_cast<long>(offsets[t]));
    if (metrics) std::copy(localMetrics.begin(), localMetrics.end(), metrics->begin() + static_cast<long>(offsets[t]));
  }
  return simplices;
}
}  // namespace _hierarchy

template <unsigned Dim, unsigned Degree>
HierarchicalSimplexRefinableCellMesh<Dim, Degree>::HierarchicalSimplexRefinableCellMesh(
    const CellList<Dim>& cells, const PositionFunction& positions, const EnergyWeights (&weights)[2],
    unsigned coarseDim, double epsilon, bool verbose) {
  CellMeshSettings settings(weights, coarseDim, verbose);
  settings.linear = true;
  settings.epsilon = epsilon;
  _build(cells, &positions, settings);
}

template <unsigned Dim, unsigned Degree>
HierarchicalSimplexRefinableCellMesh<Dim, Degree>::HierarchicalSimplexRefinableCellMesh(
    const CellList<Dim>& cells, const EnergyWeights (&weights)[2], unsigned coarseDim, bool verbose) {
  _build(cells, nullptr, CellMeshSettings(weights, coarseDim, verbose));
}

template <unsigned Dim, unsigned Degree>
void HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_build(const CellList<Dim>& cells,
                                                               const PositionFunction* positions,
                                                               const CellMeshSettings& settings) {
  // The fine node map is built beside the cells' prolongations (on a thread of its own where there are
  // several), which find the fine nodes in the sorted keys meanwhile: a key's position there is its number.
  const std::vector<NodeKey> fineKeys = _initFineSimplices(cells, settings.verbose);
  std::future<std::map<NodeKey, unsigned>> fineMap = _hierarchy::NumberedMapAhead(fineKeys);
  if (settings.linear) {
    if (!positions || !*positions) KORRIN_ERROR_OUT("Linear prolongations need positions in space");
    _initLevels<true>(cells, settings.weights, false, positions, settings.epsilon, settings.coarseDim, settings.verbose,
                      fineKeys, &fineMap);
  } else {
    _initLevels<false>(cells, settings.weights, false, nullptr, 0.0, settings.coarseDim, settings.verbose, fineKeys,
                       &fineMap);
  }
}

template <unsigned Dim, unsigned Degree>
void HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_initSimplicialMesh(const CellList<Dim>& cells, bool verbose) {
  ScopedTimer timer("Got simplicial mesh", verbose);
  this->nodeMap = _simplexMesh::NumberedMap(_initFineSimplices(cells, false));
}

template <unsigned Dim, unsigned Degree>
std::vector<typename HierarchicalSimplexRefinableCellMesh<Dim, Degree>::NodeKey>
HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_initFineSimplices(const CellList<Dim>& cells, bool verbose) {
  ScopedTimer timer("Got simplicial mesh", verbose);
  // The node keys of the pieces of the simplices are sorted while the simplices are laid out; the sorted
  // union of the pieces' keys is the same whatever the number of threads.
  std::vector<std::vector<NodeKey>> pieceKeys(static_cast<size_t>(_hierarchy::GatherPieces * omp_get_max_threads()));
  const auto sortKeys = [&pieceKeys](size_t p, const SimplexIndex<Dim>* first, size_t count) {
    pieceKeys[p] = SimplexMesh<Dim, Degree>::_SortedNodeKeys(first, count);
  };
  SimplexMesh<Dim, Degree> mesh;
  mesh.simplices = _hierarchy::GatherSimplices(cells, &mesh.metrics, sortKeys);
  std::vector<NodeKey> keys = _simplexMesh::MergeSortedUnique(pieceKeys);
  SimplexMesh<Dim, Degree>::swap(mesh);
  return keys;
}

template <unsigned Dim, unsigned Degree>
void HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_initLinearProlongations(
    const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
    const PositionFunction& positions, double epsilon, unsigned coarseDim, bool verbose) {
  _initLevels<true>(cells, weights, partitionOfUnity, &positions, epsilon, coarseDim, verbose,
                    _simplexMesh::MapKeys(this->nodeMap), nullptr);
}

template <unsigned Dim, unsigned Degree>
void HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_initProlongations(const CellList<Dim>& cells,
                                                                           const EnergyWeights (&weights)[2],
                                                                           bool partitionOfUnity, unsigned coarseDim,
                                                                           bool verbose) {
  _initLevels<false>(cells, weights, partitionOfUnity, nullptr, 0.0, coarseDim, verbose,
                     _simplexMesh::MapKeys(this->nodeMap), nullptr);
}

template <unsigned Dim, unsigned Degree>
template <bool Linear>
void HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_initLevels(
    const CellList<Dim>& cells, const EnergyWeights (&weights)[2], bool partitionOfUnity,
    const PositionFunction* positions, double epsilon, unsigned coarseDim, bool verbose,
    const std::vector<NodeKey>& fineKeys, std::future<std::map<NodeKey, unsigned>>* fineMap) {
  // Refused up front: there are no nodes of dimension above Dim, so such levels could never be filled.
  if (coarseDim > Dim) KORRIN_ERROR_OUT("Coarse dimension exceeds the cell dimension: ", coarseDim, " > ", Dim);
  ScopedTimer timer(Linear ? "Got restriction/prolongation" : "Got prolongation/restriction", verbose);

  levels.resize(coarseDim + 1);
  const unsigned last = std::min(coarseDim, Dim - 1);  // the last level filled from the cells
  std::vector<std::vector<_hierarchy::LevelLists<Degree>>> lists =
      _gatherCellLevels<Linear>(cells, weights, partitionOfUnity, positions, epsilon, coarseDim, last, fineKeys);
  if (fineMap) this->nodeMap = fineMap->get();

  // Level node sets: the union of all cells' column keys, numbered in key order.
  std::vector<std::vector<NodeKey>> levelKeys(last + 1);
  for (unsigned l = 0; l <= last; ++l) {
    levelKeys[l] = _hierarchy::LevelNodeKeys(lists[l]);
    levels[l].nodeMap = _simplexMesh::NumberedMap(levelKeys[l]);
  }
  if (coarseDim == Dim) {
    levels[Dim].nodeMap = this->nodeMap;
    levels[Dim].prolongation = _hierarchy::Identity(static_cast<Eigen::Index>(this->nodeMap.size()));
  }

  // Columns are found in level l, rows in level l+1 (the last level's rows are fine indices already).
  for (unsigned l = 0; l <= last; ++l)
    _hierarchy::ResolveLevelLists(lists[l], levelKeys[l], l < last ? &levelKeys[l + 1] : nullptr);

  for (unsigned l = 0; l <= last; ++l)
    levels[l].prolongation = _hierarchy::AssembleLevel(lists[l], static_cast<Eigen::Index>(nodeNum(l + 1)),
                                                       static_cast<Eigen::Index>(nodeNum(l)),
                                                       l < last ? levels[l + 1].nodeMap : this->nodeMap);
}

template <unsigned Dim, unsigned Degree>
template <bool Linear>
std::vector<std::vector<_hierarchy::LevelLists<Degree>>>
HierarchicalSimplexRefinableCellMesh<Dim, Degree>::_gatherCellLevels(const CellList<Dim>& cells,
                                                                     const EnergyWeights (&weights)[2],
                                                                     bool partitionOfUnity,
                                                                     const PositionFunction* positions, double epsilon,
                                                                     unsigned coarseDim, unsigned last,
                                                                     const std::vector<NodeKey>& fineKeys) const {
  using Lists = _hierarchy::LevelLists<Degree>;
  // lists[l][b]: level l, block b of the cells. The cells go in contiguous blocks, many more than threads,
  // handed out as the threads come free: cells with faces on the domain's boundary cost more than inner
  // ones and sit together at the ends of the cell order, so one share per thread kept the threads of the
  // middle shares waiting. Taken in block order, the lists are in cell order for any thread count.
  const long count = static_cast<long>(cells.count);
  const long blocks = std::max<long>(1, std::min<long>(count, _product::BlocksPerThread * omp_get_max_threads()));
  std::vector<std::vector<Lists>> lists(last + 1, std::vector<Lists>(static_cast<size_t>(blocks)));
#pragma omp parallel
  {
    // Gathered locally and handed over per block: neighbouring blocks' list headers share cache lines.
    std::vector<Lists> local(last + 1);
#pragma omp for schedule(dynamic, 1)
    for (long b = 0; b < blocks; ++b) {
      const long first = count * b / blocks, end = count * (b + 1) / blocks;
      for (long i = first; i < end; ++i) {
        const typename CellList<Dim>::Cell cell = cells.cell(static_cast<unsigned>(i));
        const SimplexRefinableElements<Dim, Degree> elements(cell, cell.size());
        std::vector<CellLevelProlongation<Degree>> records(Dim);
        if constexpr (Linear)
          InterpolatingProlongationSystem::_HierarchicalProlongation(cell, elements, weights, partitionOfUnity,
                                                                     *positions, epsilon, records, coarseDim);
        else
          InterpolatingProlongationSystem::_HierarchicalProlongation(cell, elements, weights, partitionOfUnity, records,
                                                                     coarseDim);
        for (unsigned l = 0; l <= last; ++l)
          _hierarchy::AppendCellLevel(local[l], records[l], elements.nodes.indexToMultiIndex,
                                      l < last ? nullptr : &fineKeys);
        if (i == first)
          for (Lists& list : local) _hierarchy::ReserveForBlock(list, end - first);
      }
      for (unsigned l = 0; l <= last; ++l) lists[l][static_cast<size_t>(b)] = std::exchange(local[l], Lists());
    }
  }
  return lists;
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> HierarchicalSimplexRefinableCellMesh<Dim, Degree>::P(unsigned out, unsigned in) const {
  return _hierarchy::LadderP(levels, out, in, [this](unsigned l) { return nodeNum(l); });
}

template <unsigned Dim, unsigned Degree>
unsigned HierarchicalSimplexRefinableCellMesh<Dim, Degree>::nodeIndex(unsigned level, const NodeKey& key) const {
  return _hierarchy::LadderNodeIndex(levels, level, key,
                                     [this](const NodeKey& k) { return SimplexMesh<Dim, Degree>::nodeIndex(k); });
}

}  // namespace Korrin
