#pragma once
// The fine simplex mesh of a cell mesh: the simplices of every cell's fan, one global node per Lagrange
// node, the node numbering and one metric per simplex.

#include <omp.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/HugePages.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexRefinableCell.h"

namespace Korrin {

/// A point inside one simplex of a `SimplexMesh`: the simplex index and Dim+1 barycentric weights of the
/// simplex's vertices, in `SimplexIndex` order. Only weights 1 .. Dim are read: they are the reference
/// coordinates x_0 .. x_(Dim-1) of the point on the unit simplex; weight 0 is implied and ignored.
template <unsigned Dim>
struct FanSample {
  unsigned simplexIndex = 0;
  double weights[Dim + 1] = {};
};

/// The flat mesh of Dim-simplices (Dim 2 or 3) on which the unknowns of a cell mesh live, with Lagrange
/// nodes of degree Degree (1, 2, 3).
///
/// Node keys: the key of a Lagrange node is the `MultiIndex` of the Degree full-vertex indices whose mean
/// is the node (a vertex repeated Degree times, (a, b) the midpoint of edge ab, ...). Nodes are numbered
/// 0 .. N-1 in increasing key order, so for Degree 1 they are the used vertices in increasing order.
/// Element node n of simplex s is the key of entry n of `SimplexElements<Dim,Degree>::NodeMultiIndices()`
/// with each reference corner m replaced by s[m]; simplices sharing a vertex, edge or face share its nodes.
///
/// Fields (plain public data): `simplices` (as given to `_init`), `nodeMap` (key -> node number, in key
/// order), `metrics` (one per simplex: the Gram matrix of the edge vectors p_k - p_0), `_elementNodes`
/// (empty, or for every simplex s and element node n the node number at s * ElementNodes + n; filled only
/// by the element-node setter of the two-dimensional members).
///
/// Lifecycle: empty after default construction, complete after `_init`, read-only afterwards (the
/// two-dimensional members apart). Node numbers never change once assigned.
/// Threads: `nodeIndex` and `evaluationMatrix` only read and may run concurrently.
template <unsigned Dim, unsigned Degree>
struct SimplexMesh {
  /// Element nodes per simplex, Binomial(Dim + Degree, Dim): 3, 6, 10 for Dim 2 and 4, 10, 20 for Dim 3.
  static constexpr unsigned ElementNodes = Binomial(Dim + Degree, Dim);
  using NodeKey = MultiIndex<Degree>;

  std::vector<SimplexIndex<Dim>> simplices;
  std::map<NodeKey, unsigned> nodeMap;
  std::vector<SquareMatrix<double, Dim>> metrics;
  std::vector<unsigned> _elementNodes;

  SimplexMesh() = default;
  SimplexMesh(const SimplexMesh&) = default;
  SimplexMesh& operator=(const SimplexMesh&) = default;
  /// Moves exchange the members (no element is copied); the source is left with the target's old content.
  SimplexMesh(SimplexMesh&& other) noexcept { swap(other); }
  SimplexMesh& operator=(SimplexMesh&& other) noexcept {
    swap(other);
    return *this;
  }

  /// Exchanges the simplices, node maps, metrics and element-node tables of two meshes without copying.
  /// The element-node table travels with its simplices, so a filled table never describes other simplices.
  void swap(SimplexMesh& other) noexcept {
    simplices.swap(other.simplices);
    nodeMap.swap(other.nodeMap);
    metrics.swap(other.metrics);
    _elementNodes.swap(other._elementNodes);
  }

  /// Builds the mesh on an empty object: stores the simplices, calls metric(i) exactly once per simplex
  /// in index order on the calling thread, and numbers every element node of every simplex in key order.
  ///   simplices  T simplices of full-vertex indices
  ///   metric     i -> metric of simplex i (a Dim x Dim Gram matrix)
  /// Cost: O(T * ElementNodes * log) for the keys, gathered in parallel; the map is built in one ordered pass.
  void _init(const std::vector<SimplexIndex<Dim>>& simplices_,
             const std::function<SquareMatrix<double, Dim>(unsigned)>& metric);
  /// As `_init`, taking over the simplices and their metrics (one per simplex) without copying them.
  void _initMoved(std::vector<SimplexIndex<Dim>>&& simplices_, std::vector<SquareMatrix<double, Dim>>&& metrics_);

  /// Number of nodes N.
  size_t nodeNum() const { return nodeMap.size(); }

  /// Node number of a key. Fails: fatal report "Could not find node index: " and the key.
  unsigned nodeIndex(const NodeKey& key) const;
  /// Node number of element node n (0 .. ElementNodes-1) of simplex s: from the element-node table when it
  /// is filled, else by key. Fails as the key form. s and n are not range-checked.
  unsigned nodeIndex(unsigned s, unsigned n) const;
  /// Key of element node n of simplex s.
  NodeKey _nodeKey(unsigned s, unsigned n) const { return _NodeKey(simplices[s], n); }
  static NodeKey _NodeKey(const SimplexIndex<Dim>& simplex, unsigned n);

  /// Sparse S x N matrix mapping node values to values at the samples: row k holds, in the columns of the
  /// element nodes of sample k's simplex, the Lagrange basis functions at the sample's reference point.
  /// Every row has exactly ElementNodes stored entries (zeros included) and sums to 1 up to rounding.
  /// Bit for bit the setFromTriplets of the samples' entries in sample order.
  /// Cost: one basis evaluation and one node look-up per sample and element node, parallel over samples
  /// (static schedule; each sample writes its own slots, so the result does not depend on the thread
  /// count); one parallel transpose.
  /// Fails: as `nodeIndex`. Simplex indices of samples are not range-checked.
  Eigen::SparseMatrix<double> evaluationMatrix(const std::vector<FanSample<Dim>>& samples) const;

  /// Numbers the element nodes of all simplices: the sorted union of their keys, 0 .. N-1 in key order.
  void _setNodeMap();
  /// That sorted union, key n being node n's: gathered per contiguous block of simplices in parallel,
  /// then merged; the same for any thread count.
  std::vector<NodeKey> _sortedNodeKeys() const;
  /// The element-node keys of the simplices first .. first + count - 1, sorted, without duplicates.
  static std::vector<NodeKey> _SortedNodeKeys(const SimplexIndex<Dim>* first, size_t count);

  // Assembly members (bodies in SimplexMesh2D.inl).

  /// An element-matrix function: simplex metric -> ElementNodes x ElementNodes element matrix. Called
  /// from several threads at once, so it must only read shared data.
  using ElementMatrixFunction = std::function<SquareMatrix<double, ElementNodes>(const SquareMatrix<double, Dim>&)>;

  /// Fills `_elementNodes` (simplex s, element node n -> node number at s * ElementNodes + n), so that
  /// `nodeIndex(s, n)` reads a table instead of searching the node map. Call it once the mesh is built.
  /// Cost: the node keys laid out once in key order (O(N)), then one binary search in them per simplex
  /// and element node, parallel over simplices (static schedule).
  /// Fails: fatal report "Could not find node index: " for a key missing from the node map.
  void _setElementNodes();

  /// The N x N matrix assembled from E(metric of s) over all simplices s: entry (a, b) of simplex s's
  /// element matrix (column a, row b of its storage) is added at (node of a, node of b). Bit for bit what
  /// setFromTriplets gives for the triplets of all simplices in simplex order (each simplex's in the order
  /// a, then b), for any thread count: `SystemAssembly`, built for this one matrix (build a
  /// `SystemAssembly` yourself to assemble several matrices of one mesh).
  /// Fails: as `nodeIndex`.
  Eigen::SparseMatrix<double> systemMatrix(ElementMatrixFunction E) const;

  /// Dim 2: scales every metric by 1 / (total area), so that the triangles' areas (sqrt(det g) / 2) sum to
  /// 1 and lengths scale by the square root of that factor. Does nothing on an empty mesh.
  /// Fails: fatal report for a mesh whose total area is zero or not finite.
  void makeUnitArea();
};

/// The assembly of system matrices on one simplex mesh, split into what all matrices of the mesh share
/// (built once here: every simplex's element nodes, which (simplex, element node) pairs hold each node,
/// and the pattern of the assembled matrix) and the numeric assembly of one element-matrix function
/// (`operator()`), so a mass and a stiffness matrix pay for the node look-ups and the pattern once.
///
/// The result of `operator()(E)` is, bit for bit, what Eigen's setFromTriplets gives for the triplets
/// (node of a, node of b, E(metric of s)(a, b)) of all simplices s in simplex order, each simplex's in the
/// order a, then b (entry (a, b) is column a, row b of the element matrix's storage): every entry is the
/// sum of its contributions in that order, the first one taken as it is; stored zeros stay stored; the
/// result is compressed with sorted rows. Each column is assembled by one thread, so the bits do not
/// depend on the thread count.
///   mesh  a built mesh; it must outlive the assembly and not change while the assembly is used
/// Cost: construction one node look-up per simplex and element node (none when the mesh's element-node
///   table is filled), a counting sort of those pairs by node and one sort of each column's rows;
///   `operator()` one call of E per simplex and one addition per element-matrix entry, with room for
///   all simplices' element matrices (simplices x ElementNodes² doubles) during the call (`product` frees
///   them once its columns are computed, before its result is allocated). Parallel over simplices (static
///   schedule) and over columns (small blocks handed out as the threads come free).
/// Threads: OpenMP loops inside; call from outside a parallel region. E is called from several threads.
/// Fails: fatal report "Could not find node index: " and the key for an element node missing from the
///   node map, as `SimplexMesh::nodeIndex`.
template <unsigned Dim, unsigned Degree>
class SystemAssembly {
 public:
  using Mesh = SimplexMesh<Dim, Degree>;
  static constexpr unsigned ElementNodes = Mesh::ElementNodes;

  explicit SystemAssembly(const Mesh& mesh);
  SystemAssembly(const SystemAssembly&) = delete;
  SystemAssembly& operator=(const SystemAssembly&) = delete;

  /// The N x N matrix assembled from E(metric of s) over all simplices s.
  Eigen::SparseMatrix<double> operator()(const typename Mesh::ElementMatrixFunction& E) const;
  /// R times that matrix without forming it: bit for bit `SparseProduct(R, (*this)(E))` (each column of the
  /// assembled matrix is assembled and multiplied at once), and without its memory.
  ///   R  m x N, column-major
  Eigen::SparseMatrix<double> product(const Eigen::SparseMatrix<double>& R,
                                      const typename Mesh::ElementMatrixFunction& E) const;

 private:
  // Every simplex's element matrix E(metric of s), entry (a, b) at s * ElementNodes² + a * ElementNodes + b.
  std::unique_ptr<double[]> _elementMatrices(const typename Mesh::ElementMatrixFunction& E) const;
  // The values of column c (rows _inner[_outer[c] ..]) into values[0 ..]; position: N entries of scratch.
  void _column(const double* elementMatrices, long c, int* position, double* values) const;

  const Mesh& _mesh;
  // s * ElementNodes + n -> node of element node n of simplex s: the mesh's table, or _ownNodes.
  const unsigned* _nodes = nullptr;
  _memory::LargeVector<unsigned> _ownNodes;
  std::vector<size_t> _incidenceStart;        // node c holds the pairs _incidence[_incidenceStart[c] ..]
  _memory::LargeVector<unsigned> _incidence;  // s * ElementNodes + n, grouped by node, ascending within a node
  std::vector<int> _outer;                    // the assembled matrix's compressed column pattern
  _memory::LargeVector<int> _inner;
};

// ---------------------------------------------------------------------------------------------------------

namespace _simplexMesh {
/// Below this many keys a sorting or merging step runs on the calling thread: waking the team would cost
/// more than the work.
constexpr size_t ParallelThreshold = 1 << 15;

/// Sorted union of sorted, duplicate-free lists, merged pairwise in parallel; consumes the lists.
template <class Key>
std::vector<Key> MergeSortedUnique(std::vector<std::vector<Key>>& lists) {
  if (lists.empty()) return {};
  size_t total = 0;
  for (const std::vector<Key>& list : lists) total += list.size();
  while (lists.size() > 1) {
    const long pairs = static_cast<long>(lists.size() / 2);
    std::vector<std::vector<Key>> merged(static_cast<size_t>(pairs) + lists.size() % 2);
#pragma omp parallel for schedule(static) if (total > ParallelThreshold)
    for (long p = 0; p < pairs; ++p) {
      std::vector<Key>& a = lists[static_cast<size_t>(2 * p)];
      std::vector<Key>& b = lists[static_cast<size_t>(2 * p + 1)];
      std::vector<Key>& out = merged[static_cast<size_t>(p)];
      out.reserve(a.size() + b.size());
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      std::vector<Key>().swap(a);
      std::vector<Key>().swap(b);
    }
    if (lists.size() % 2) merged.back().swap(lists.back());
    lists.swap(merged);
  }
  return std::move(lists.front());
}

/// Sorts and removes duplicates in place.
template <class Key>
void SortUnique(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

/// The same for keys of one entry (the nodes of degree 1, vertices): where their values span a range not
/// much wider than their count, as a mesh's vertex numbers do, they are marked in a table over the range and
/// read back in order, in linear time; otherwise sorted.
template <class Index>
void SortUnique(std::vector<MultiIndex<1, Index>>& keys) {
  if (keys.empty()) return;
  Index low = keys.front()[0], high = low;
  for (const MultiIndex<1, Index>& key : keys) low = std::min(low, key[0]), high = std::max(high, key[0]);
  const unsigned long long range = static_cast<unsigned long long>(high - low) + 1;
  if (range > 4 * static_cast<unsigned long long>(keys.size()) + 1024) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return;
  }
  std::vector<unsigned char> present(static_cast<size_t>(range), 0);
  for (const MultiIndex<1, Index>& key : keys) present[static_cast<size_t>(key[0] - low)] = 1;
  size_t count = 0;
  for (size_t v = 0; v < present.size(); ++v)
    if (present[v]) keys[count++] = MultiIndex<1, Index>(static_cast<Index>(low + static_cast<Index>(v)));
  keys.resize(count);
}

/// An ordered map numbering sorted, duplicate-free keys 0, 1, 2, ... (one ordered pass, no searches).
template <class Key>
std::map<Key, unsigned> NumberedMap(const std::vector<Key>& sortedKeys) {
  std::map<Key, unsigned> map;
  unsigned index = 0;
  for (const Key& key : sortedKeys) map.emplace_hint(map.end(), key, index++);
  return map;
}

/// The keys of a numbering map in key order, which is number order for a map made by NumberedMap (as the
/// meshes' node maps are): laid out in one array, the keys are searched more kindly to the caches than the
/// map's tree.
template <class Key>
std::vector<Key> MapKeys(const std::map<Key, unsigned>& map) {
  std::vector<Key> keys;
  keys.reserve(map.size());
  for (const auto& node : map) keys.push_back(node.first);
  return keys;
}

/// Position of a key in a sorted, duplicate-free key list: its number where the list is a node map's keys.
/// Fails: fatal report "Could not find node index: " and the key.
template <class Key>
unsigned SortedPosition(const std::vector<Key>& sortedKeys, const Key& key) {
  const auto it = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), key);
  if (it == sortedKeys.end() || *it != key) KORRIN_ERROR_OUT("Could not find node index: ", key);
  return static_cast<unsigned>(it - sortedKeys.begin());
}

/// The same for keys of one entry: where the keys are consecutive values (the vertices of a mesh), a key
/// sits at its distance from the first, which is looked at before searching.
template <class Index>
unsigned SortedPosition(const std::vector<MultiIndex<1, Index>>& sortedKeys, const MultiIndex<1, Index>& key) {
  if (!sortedKeys.empty() && !(key < sortedKeys.front())) {
    const auto guess = static_cast<unsigned long long>(key[0] - sortedKeys.front()[0]);
    if (guess < sortedKeys.size() && sortedKeys[static_cast<size_t>(guess)] == key) return static_cast<unsigned>(guess);
  }
  const auto it = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), key);
  if (it == sortedKeys.end() || *it != key) KORRIN_ERROR_OUT("Could not find node index: ", key);
  return static_cast<unsigned>(it - sortedKeys.begin());
}
}  // namespace _simplexMesh

template <unsigned Dim, unsigned Degree>
typename SimplexMesh<Dim, Degree>::NodeKey SimplexMesh<Dim, Degree>::_NodeKey(const SimplexIndex<Dim>& simplex,
                                                                              unsigned n) {
  const MultiIndex<Degree>& reference = SimplexElements<Dim, Degree>::NodeMultiIndices()[n];
  unsigned indices[Degree];
  for (unsigned d = 0; d < Degree; ++d) indices[d] = simplex[reference[d]];
  return NodeKey(indices);
}

template <unsigned Dim, unsigned Degree>
void SimplexMesh<Dim, Degree>::_init(const std::vector<SimplexIndex<Dim>>& simplices_,
                                     const std::function<SquareMatrix<double, Dim>(unsigned)>& metric) {
  simplices = simplices_;
  metrics.resize(simplices.size());
  for (size_t i = 0; i < simplices.size(); ++i) metrics[i] = metric(static_cast<unsigned>(i));
  _setNodeMap();
}

template <unsigned Dim, unsigned Degree>
void SimplexMesh<Dim, Degree>::_initMoved(std::vector<SimplexIndex<Dim>>&& simplices_,
                                          std::vector<SquareMatrix<double, Dim>>&& metrics_) {
  simplices = std::move(simplices_);
  metrics = std::move(metrics_);
  _setNodeMap();
}

template <unsigned Dim, unsigned Degree>
void SimplexMesh<Dim, Degree>::_setNodeMap() {
  nodeMap = _simplexMesh::NumberedMap(_sortedNodeKeys());
}

template <unsigned Dim, unsigned Degree>
std::vector<typename SimplexMesh<Dim, Degree>::NodeKey> SimplexMesh<Dim, Degree>::_sortedNodeKeys() const {
  SimplexElements<Dim, Degree>::_Initialize();
  // Each thread sorts the keys of one contiguous block of simplices; the sorted union of the blocks is the
  // same set whatever the number of threads.
  const long count = static_cast<long>(simplices.size());
  std::vector<std::vector<NodeKey>> lists(static_cast<size_t>(omp_get_max_threads()));
#pragma omp parallel if (static_cast <size_t>(count) * ElementNodes > _simplexMesh::ParallelThreshold)
  {
    const long threads = omp_get_num_threads(), t = omp_get_thread_num();
    const long begin = count * t / threads, end = count * (t + 1) / threads;
    lists[static_cast<size_t>(t)] = _SortedNodeKeys(simplices.data() + begin, static_cast<size_t>(end - begin));
  }
  return _simplexMesh::MergeSortedUnique(lists);
}

template <unsigned Dim, unsigned Degree>
std::vector<typename SimplexMesh<Dim, Degree>::NodeKey> SimplexMesh<Dim, Degree>::_SortedNodeKeys(
    const SimplexIndex<Dim>* first, size_t count) {
  SimplexElements<Dim, Degree>::_Initialize();
  std::vector<NodeKey> keys;
  keys.reserve(count * ElementNodes);
  for (size_t s = 0; s < count; ++s)
    for (unsigned n = 0; n < ElementNodes; ++n) keys.push_back(_NodeKey(first[s], n));
  _simplexMesh::SortUnique(keys);
  return keys;
}

template <unsigned Dim, unsigned Degree>
unsigned SimplexMesh<Dim, Degree>::nodeIndex(const NodeKey& key) const {
  const auto it = nodeMap.find(key);
  if (it == nodeMap.end()) KORRIN_ERROR_OUT("Could not find node index: ", key);
  return it->second;
}

template <unsigned Dim, unsigned Degree>
unsigned SimplexMesh<Dim, Degree>::nodeIndex(unsigned s, unsigned n) const {
  if (!_elementNodes.empty()) return _elementNodes[static_cast<size_t>(s) * ElementNodes + n];
  return nodeIndex(_nodeKey(s, n));
}

template <unsigned Dim, unsigned Degree>
Eigen::SparseMatrix<double> SimplexMesh<Dim, Degree>::evaluationMatrix(
    const std::vector<FanSample<Dim>>& samples) const {
  using StorageIndex = Eigen::SparseMatrix<double>::StorageIndex;
  constexpr unsigned K = ElementNodes;
  const long count = static_cast<long>(samples.size());
  if (static_cast<unsigned long long>(count) * K > static_cast<unsigned long long>(INT_MAX))
    KORRIN_ERROR_OUT("Too many samples for one evaluation matrix: ", count);
  // Made as its transpose, whose column k holds sample k's element nodes and values (an element node met
  // twice, in a degenerate simplex, summed into its first place, as setFromTriplets sums duplicates), then
  // transposed: each node's samples come out in sample order, as setFromTriplets leaves them.
  Eigen::SparseMatrix<double> T(static_cast<Eigen::Index>(nodeMap.size()), count);
  T.resizeNonZeros(static_cast<Eigen::Index>(count * K));
  StorageIndex* outer = T.outerIndexPtr();
  StorageIndex* inner = T.innerIndexPtr();
  double* values = T.valuePtr();
  const auto functions = SimplexElements<Dim, Degree>::ElementFunctions();
  bool merged = false;
#pragma omp parallel for schedule(static) reduction(|| : merged)
  for (long k = 0; k < count; ++k) {
    const FanSample<Dim>& sample = samples[static_cast<size_t>(k)];
    Point<double, Dim> x;
    for (unsigned d = 0; d < Dim; ++d) x[d] = sample.weights[d + 1];
    StorageIndex* rows = inner + k * K;
    double* v = values + k * K;
    unsigned size = 0;
    for (unsigned n = 0; n < K; ++n) {
      const auto node = static_cast<StorageIndex>(nodeIndex(sample.simplexIndex, n));
      const double value = functions[n](x);
      unsigned m = 0;
      while (m < size && rows[m] != node) ++m;
      if (m < size) {
        v[m] += value;
      } else {
        rows[size] = node;
        v[size++] = value;
      }
    }
    outer[k + 1] = static_cast<StorageIndex>(size);
    if (size < K) merged = true;
  }
  outer[0] = 0;
  if (!merged) {
    for (long k = 0; k < count; ++k) outer[k + 1] = static_cast<StorageIndex>((k + 1) * K);
  } else {
    // Only with degenerate simplices: the shorter columns moved together.
    for (long k = 0; k < count; ++k) {
      const StorageIndex size = outer[k + 1];
      std::copy(inner + k * K, inner + k * K + size, inner + outer[k]);
      std::copy(values + k * K, values + k * K + size, values + outer[k]);
      outer[k + 1] = outer[k] + size;
    }
    T.data().resize(outer[count]);
  }
  return SparseTranspose(T);
}

}  // namespace Korrin

#include "Korrin/SimplexMesh2D.inl"
