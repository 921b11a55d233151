#pragma once
// Multi-indices (sorted tuples of vertex indices, the keys of Lagrange nodes and faces) and binomials.

#include <array>
#include <ostream>
#include <type_traits>

namespace Korrin {

/// Binomial coefficient a over b, exact in unsigned arithmetic: 0 when b > a, 1 when b = 0.
constexpr unsigned int Binomial(unsigned int a, unsigned int b) {
  if (b == 0) return 1;
  if (a == 0) return 0;
  return a * Binomial(a - 1, b - 1) / b;
}

/// Size vertex indices kept in non-increasing order, largest first (Size 1, 2 or 3).
/// The key of a Lagrange node of degree Size (the vertices whose mean is the node, each listed as often as
/// its weight; the node at vertex i is Size copies of i) and of a face (its vertices).
/// Multi-indices built from the same values in any order are equal. `operator<` is lexicographic from
/// entry 0, the order of the ordered maps keyed by them. Prints as "{ 9 , 4 , 4 }".
/// Threads: a plain value.
template <unsigned int Size, class Index = unsigned int>
struct MultiIndex {
  static_assert(Size >= 1, "a multi-index has at least one entry");

  /// All entries zero.
  MultiIndex() : _indices{} {}
  /// MultiIndex<3>(i, j, k): exactly Size integer values, stored sorted.
  template <class... Is,
            std::enable_if_t<sizeof...(Is) == Size && std::conjunction<std::is_integral<std::decay_t<Is>>...>::value,
                             int> = 0>
  MultiIndex(Is... indices) : _indices{static_cast<Index>(indices)...} {
    _sort(_indices.data());
  }
  explicit MultiIndex(const std::array<Index, Size>& indices) : _indices(indices) { _sort(_indices.data()); }
  /// From the Size values at indices[0 .. Size-1] (a C array or a vector's data), in any order.
  explicit MultiIndex(const Index* indices) {
    for (unsigned int i = 0; i < Size; ++i) _indices[i] = indices[i];
    _sort(_indices.data());
  }

  /// Entry i (0 .. Size-1) in the sorted order.
  const Index& operator[](unsigned int i) const { return _indices[i]; }

  /// The dense number of the multi-index among all sorted multi-indices of Size entries:
  /// the sum over j of Binomial(i_j + Size - 1 - j, Size - j). Over vertices 0 .. Dim this maps the
  /// Binomial(Dim + Size, Size) multi-indices onto 0 .. Binomial(Dim + Size, Size) - 1, ordered by
  /// largest entry, then next entry, ascending; it does not depend on Dim.
  unsigned int rank() const {
    std::array<Index, Size> sorted = _indices;
    _sort(sorted.data());
    unsigned int r = 0;
    for (unsigned int j = 0; j < Size; ++j)
      r += Binomial(static_cast<unsigned int>(sorted[j]) + Size - 1 - j, Size - j);
    return r;
  }

  friend bool operator<(const MultiIndex& a, const MultiIndex& b) {
    for (unsigned int i = 0; i < Size; ++i) {
      if (a._indices[i] < b._indices[i]) return true;
      if (b._indices[i] < a._indices[i]) return false;
    }
    return false;
  }
  // Entry by entry: std::array's comparison of these few integers becomes a call to memcmp.
  friend bool operator==(const MultiIndex& a, const MultiIndex& b) {
    for (unsigned int i = 0; i < Size; ++i)
      if (a._indices[i] != b._indices[i]) return false;
    return true;
  }
  friend bool operator!=(const MultiIndex& a, const MultiIndex& b) { return !(a == b); }

  /// "{ ", the entries as unsigned decimals separated by " , ", then " }".
  friend std::ostream& operator<<(std::ostream& stream, const MultiIndex& m) {
    stream << "{ ";
    for (unsigned int i = 0; i < Size; ++i) {
      if (i) stream << " , ";
      stream << m._indices[i];
    }
    return stream << " }";
  }

 private:
  std::array<Index, Size> _indices;

  // Descending insertion sort of at most a few entries.
  static void _sort(Index* v) {
    for (unsigned int i = 1; i < Size; ++i)
      for (unsigned int j = i; j > 0 && v[j - 1] < v[j]; --j) {
        const Index t = v[j];
        v[j] = v[j - 1];
        v[j - 1] = t;
      }
  }
};

}  // namespace Korrin
