/*
 * Checks the constant vertex and facet tables of the unit simplex in dimensions one to three. The
 * first test has many threads read the tables at their first access. The others pin the entries
 * and then the rule behind them in two and three dimensions: a facet lists the vertices other than
 * its own, in an orientation consistent across the simplex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Korrin/UnitSimplex.h"

namespace {

using Korrin::Point;
using P1 = Point<double, 1>;
using P2 = Point<double, 2>;
using P3 = Point<double, 3>;
using Korrin::UnitSimplex;

// Runs first in this file: with ctest every test runs in its own process, so the tables are unbuilt here.
TEST(UnitSimplex, ConcurrentFirstUseBuildsCompleteTablesOnce) {
  constexpr int threadCount = 16;
  std::atomic<int> ready{0};
  // One int per thread rather than bool: std::vector<bool> packs its elements into shared words,
  // and the threads write their entries without a lock.
  std::vector<int> complete(threadCount, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([t, &ready, &complete] {
      ready.fetch_add(1);
      while (ready.load() < threadCount) std::this_thread::yield();
      bool ok = true;
      // Every thread reads whole tables right after its first access, in a thread-dependent order.
      const auto& f3 = UnitSimplex<3>::Facets();
      ok = ok && f3[0] == std::array<unsigned, 3>{1, 2, 3} && f3[1] == std::array<unsigned, 3>{2, 0, 3} &&
           f3[2] == std::array<unsigned, 3>{0, 1, 3} && f3[3] == std::array<unsigned, 3>{1, 0, 2};
      const auto& v2 = UnitSimplex<2>::Vertices();
      ok = ok && v2[0] == P2(0, 0) && v2[1] == P2(1, 0) && v2[2] == P2(0, 1);
      const auto& v3 = UnitSimplex<3>::Vertices();
      ok = ok && v3[3] == P3(0, 0, 1) && v3[1] == P3(1, 0, 0);
      const auto& f1 = UnitSimplex<1>::Facets();
      ok = ok && f1[0][0] == 1u && f1[1][0] == 0u && UnitSimplex<1>::Vertices()[1][0] == 1.0;
      complete[t] = ok ? 1 : 0;
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(complete[t], 1) << "thread " << t;
}

TEST(UnitSimplex, VerticesAreOriginAndUnitVectors) {
  EXPECT_EQ(UnitSimplex<1>::Vertices()[0], P1(0.0));
  EXPECT_EQ(UnitSimplex<1>::Vertices()[1], P1(1.0));
  const auto& v = UnitSimplex<3>::Vertices();
  EXPECT_EQ(v[0], P3(0, 0, 0));
  EXPECT_EQ(v[1], P3(1, 0, 0));
  EXPECT_EQ(v[2], P3(0, 1, 0));
  EXPECT_EQ(v[3], P3(0, 0, 1));
}

TEST(UnitSimplex, FacetTables) {
  EXPECT_EQ(UnitSimplex<1>::Facets()[0], (std::array<unsigned, 1>{1}));
  EXPECT_EQ(UnitSimplex<1>::Facets()[1], (std::array<unsigned, 1>{0}));
  const auto& f2 = UnitSimplex<2>::Facets();
  EXPECT_EQ(f2[0], (std::array<unsigned, 2>{1, 2}));
  // {2, 0} rather than {0, 2}: 1, 2, 0 is an even permutation, 1, 0, 2 an odd one.
  EXPECT_EQ(f2[1], (std::array<unsigned, 2>{2, 0}));
  EXPECT_EQ(f2[2], (std::array<unsigned, 2>{0, 1}));
  const auto& f3 = UnitSimplex<3>::Facets();
  EXPECT_EQ(f3[0], (std::array<unsigned, 3>{1, 2, 3}));
  EXPECT_EQ(f3[1], (std::array<unsigned, 3>{2, 0, 3}));
  EXPECT_EQ(f3[2], (std::array<unsigned, 3>{0, 1, 3}));
  EXPECT_EQ(f3[3], (std::array<unsigned, 3>{1, 0, 2}));
}

// Facet i is opposite vertex i, and vertex i followed by facet i is an even permutation, so facets are
// consistently oriented.
template <unsigned Dim>
void expectOppositeAndEvenlyOriented() {
  const auto& facets = UnitSimplex<Dim>::Facets();
  for (unsigned i = 0; i <= Dim; ++i) {
    std::vector<unsigned> p = {i};
    p.insert(p.end(), facets[i].begin(), facets[i].end());
    std::vector<unsigned> sorted = p;
    std::sort(sorted.begin(), sorted.end());
    // Sorting to 0..Dim proves that the facet leaves out i and repeats nothing. It is an ASSERT
    // because the parity below has meaning only for a permutation.
    for (unsigned k = 0; k <= Dim; ++k) ASSERT_EQ(sorted[k], k) << "facet " << i << " of Dim " << Dim;
    // Counts the pairs that are out of order; an even count means an even permutation. Facet 1 of
    // the tetrahedron gives 1, 2, 0, 3 with the pairs 1 > 0 and 2 > 0, so 2.
    unsigned inversions = 0;
    for (unsigned a = 0; a <= Dim; ++a)
      for (unsigned b = a + 1; b <= Dim; ++b) inversions += p[a] > p[b];
    EXPECT_EQ(inversions % 2, 0u) << "facet " << i << " of Dim " << Dim;
  }
}

TEST(UnitSimplex, FacetsAreOppositeTheirVertexAndEvenlyOriented) {
  // Dim 1 is left out because it cannot satisfy the rule: vertex 1 followed by its facet {0} has
  // one inversion, and a single entry cannot be reordered.
  expectOppositeAndEvenlyOriented<2>();
  expectOppositeAndEvenlyOriented<3>();
}

}  // namespace
