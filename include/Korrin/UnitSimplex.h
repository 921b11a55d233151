#pragma once
// The reference simplex of dimension Dim (1, 2, 3): its vertices and its oriented facets.

#include <array>
#include <atomic>
#include <mutex>

#include "Korrin/Geometry.h"

namespace Korrin {

/// Static tables of the unit simplex {x_a >= 0, x_0 + ... + x_(Dim-1) <= 1}; no instances.
///   Vertices()  Dim+1 points: vertex 0 the origin, vertex k the unit vector along axis k-1
///   Facets()    Dim+1 facets of Dim vertex indices: facet i is the facet opposite vertex i, the other
///               vertices ascending with, for odd i, the first two swapped. For Dim 2 and 3, vertex i
///               followed by facet i is an even permutation of 0 .. Dim.
///               Dim 2: (1,2) (2,0) (0,1);  Dim 3: (1,2,3) (2,0,3) (0,1,3) (1,0,2);  Dim 1: {1} {0}
/// Built once per Dim on first use, under this Dim's own lock (which never takes another lock), so the
/// first use may come from many threads at once; afterwards the accessors only test a flag.
/// The references returned stay valid for the whole run.
template <unsigned int Dim>
struct UnitSimplex {
  static_assert(Dim >= 1 && Dim <= 3, "the unit simplex is defined for Dim 1, 2, 3");

  using Facet = std::array<unsigned int, Dim>;

  static const std::array<Point<double, Dim>, Dim + 1>& Vertices() {
    _Initialize();
    return _vertices();
  }
  static const std::array<Facet, Dim + 1>& Facets() {
    _Initialize();
    return _facets();
  }

  /// Builds the tables of this Dim if they are not built yet; returns when they are complete.
  static void _Initialize() {
    // The flag is set only after the tables are complete (release), and read with acquire, so a caller
    // that sees it set also sees the whole tables; callers that find it clear serialise on the lock.
    if (_built().load(std::memory_order_acquire)) return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (_built().load(std::memory_order_relaxed)) return;

    std::array<Point<double, Dim>, Dim + 1>& vertices = _vertices();
    for (unsigned int k = 1; k <= Dim; ++k) vertices[k][k - 1] = 1.0;

    std::array<Facet, Dim + 1>& facets = _facets();
    for (unsigned int i = 0; i <= Dim; ++i) {
      unsigned int n = 0;
      for (unsigned int v = 0; v <= Dim; ++v)
        if (v != i) facets[i][n++] = v;
      if constexpr (Dim >= 2) {
        if (i % 2 == 1) {
          const unsigned int t = facets[i][0];
          facets[i][0] = facets[i][1];
          facets[i][1] = t;
        }
      }
    }
    _built().store(true, std::memory_order_release);
  }

 private:
  static std::array<Point<double, Dim>, Dim + 1>& _vertices() {
    static std::array<Point<double, Dim>, Dim + 1> vertices;
    return vertices;
  }
  static std::array<Facet, Dim + 1>& _facets() {
    static std::array<Facet, Dim + 1> facets{};
    return facets;
  }
  static std::atomic<bool>& _built() {
    static std::atomic<bool> built{false};
    return built;
  }
};

}  // namespace Korrin
