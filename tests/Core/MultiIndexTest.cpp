/*
 * Checks that a multi-index keeps its entries sorted from the largest down, and that comparison,
 * printing and rank build on that order. Since the input order is lost on construction, the same
 * entries in another order are the same key, which the map test relies on. The rank tests list the
 * sorted multi-indices of a range in order and compare each rank with the position in the list.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "Korrin/MultiIndex.h"

namespace {

using Korrin::MultiIndex;

TEST(MultiIndex, StoresEntriesLargestFirstWhateverTheInputOrder) {
  const MultiIndex<3> m(1u, 3u, 2u);
  EXPECT_EQ(m[0], 3u);
  EXPECT_EQ(m[1], 2u);
  EXPECT_EQ(m[2], 1u);
  // The entries may also come from a plain array, a std::array or a pointer, each in its own
  // order.
  const unsigned values[3] = {2, 1, 3};
  EXPECT_EQ(MultiIndex<3>(values), m);
  EXPECT_EQ(MultiIndex<3>(std::array<unsigned, 3>{3, 1, 2}), m);
  const std::vector<unsigned> vector = {1, 2, 3};
  EXPECT_EQ(MultiIndex<3>(vector.data()), m);
  EXPECT_EQ(MultiIndex<2>(4, 4), MultiIndex<2>(4u, 4u));
}

TEST(MultiIndex, ComparesLexicographicallyFromTheFirstEntry) {
  // The first entries tie at 3, so the second ones decide: 2 is less than 3.
  EXPECT_TRUE(MultiIndex<3>(3u, 2u, 1u) < MultiIndex<3>(3u, 3u, 0u));
  EXPECT_FALSE(MultiIndex<3>(3u, 3u, 0u) < MultiIndex<3>(3u, 2u, 1u));
  const MultiIndex<2> m(2u, 2u);
  EXPECT_FALSE(m < m);
  EXPECT_EQ(m, m);
  EXPECT_NE(MultiIndex<2>(2u, 1u), m);
  // Unsigned comparison: the largest index sorts last.
  EXPECT_TRUE(MultiIndex<1>(0u) < MultiIndex<1>(4000000000u));
}

TEST(MultiIndex, PrintsEntriesInBraces) {
  std::ostringstream s;
  s << MultiIndex<1>(7u) << '|' << MultiIndex<2>(1u, 3u) << '|' << MultiIndex<3>(4u, 9u, 4u);
  EXPECT_EQ(s.str(), "{ 7 }|{ 3 , 1 }|{ 9 , 4 , 4 }");
}

TEST(Binomial, SmallValues) {
  EXPECT_EQ(Korrin::Binomial(5, 2), 10u);
  // There is no way to choose 3 out of 2, so the result is 0.
  EXPECT_EQ(Korrin::Binomial(2, 3), 0u);
  EXPECT_EQ(Korrin::Binomial(0, 0), 1u);
  EXPECT_EQ(Korrin::Binomial(4, 0), 1u);
  EXPECT_EQ(Korrin::Binomial(6, 3), 20u);
  // Pascal's rule. Both loops start at 1 because a - 1 and b - 1 are unsigned and would wrap round
  // at 0; for b = a the last term is 0.
  for (unsigned a = 1; a < 12; ++a)
    for (unsigned b = 1; b <= a; ++b)
      EXPECT_EQ(Korrin::Binomial(a, b), Korrin::Binomial(a - 1, b - 1) + Korrin::Binomial(a - 1, b));
}

TEST(MultiIndexRank, KnownValues) {
  // The last of the 20 sorted triples over 0 .. 3, counted from 0.
  EXPECT_EQ(MultiIndex<3>(3u, 3u, 3u).rank(), 19u);
  EXPECT_EQ(MultiIndex<2>(2u, 0u).rank(), 3u);
  EXPECT_EQ(MultiIndex<2>(0u, 2u).rank(), 3u);
  EXPECT_EQ(MultiIndex<1>(0u).rank(), 0u);
  EXPECT_EQ(MultiIndex<1>(5u).rank(), 5u);
}

// All sorted multi-indices of Size entries over 0 .. maxIndex, in the order "largest entry ascending,
// then the next entry ascending": the lexicographic order of the entries read from the first.
template <unsigned Size>
std::vector<MultiIndex<Size>> sortedMultiIndices(unsigned maxIndex) {
  std::vector<MultiIndex<Size>> all;
  // Starts from all zeros, the first tuple in the order.
  std::array<unsigned, Size> e{};
  while (true) {
    all.push_back(MultiIndex<Size>(e));
    // Looks from the back for an entry that can still grow: the first one is limited by maxIndex,
    // the others by the entry before them. It is signed because it reaches -1 when no entry can
    // grow, which ends the loop.
    int k = Size - 1;  // next non-increasing tuple in lexicographic order
    while (k >= 0 && e[k] == (k == 0 ? maxIndex : e[k - 1])) --k;
    if (k < 0) break;
    // Raises that entry and resets those after it: with two entries, 1, 1 becomes 2, 0.
    ++e[k];
    for (unsigned j = k + 1; j < Size; ++j) e[j] = 0;
  }
  return all;
}

template <class T>
class MultiIndexRankTest : public ::testing::Test {};
// Carries the number of entries as a type for the typed tests.
template <unsigned S>
struct SizeOf {
  static constexpr unsigned value = S;
};
using RankSizes = ::testing::Types<SizeOf<1>, SizeOf<2>, SizeOf<3>>;
TYPED_TEST_SUITE(MultiIndexRankTest, RankSizes);

TYPED_TEST(MultiIndexRankTest, NumbersSortedMultiIndicesDenselyInOrderForEveryVertexRange) {
  constexpr unsigned Size = TypeParam::value;
  for (unsigned dim = 0; dim <= 4; ++dim) {
    const std::vector<MultiIndex<Size>> all = sortedMultiIndices<Size>(dim);
    // For three entries over 0 .. 4 that makes Binomial(7, 3) = 35.
    ASSERT_EQ(all.size(), Korrin::Binomial(dim + Size, Size));
    // The rank takes no range, so a multi-index has to keep its number as the range grows.
    for (unsigned r = 0; r < all.size(); ++r) EXPECT_EQ(all[r].rank(), r) << all[r] << " over 0 .. " << dim;
  }
}

TEST(MultiIndexRank, OrderOfSizeTwoOverFourVertices) {
  // Written out by hand, independent of the generator above.
  const std::vector<MultiIndex<2>> expected = {{0u, 0u}, {1u, 0u}, {1u, 1u}, {2u, 0u}, {2u, 1u},
                                               {2u, 2u}, {3u, 0u}, {3u, 1u}, {3u, 2u}, {3u, 3u}};
  for (unsigned r = 0; r < expected.size(); ++r) EXPECT_EQ(expected[r].rank(), r);
}

TEST(MultiIndex, OrdersKeysOfAnOrderedMap) {
  std::map<MultiIndex<2>, int> nodes;
  nodes[MultiIndex<2>(0u, 5u)] = 1;
  // Overwrites the value 1, so two keys remain.
  nodes[MultiIndex<2>(5u, 0u)] = 2;  // the same key
  nodes[MultiIndex<2>(2u, 2u)] = 3;
  ASSERT_EQ(nodes.size(), 2u);
  // The first entries decide: 2 comes before 5.
  EXPECT_EQ(nodes.begin()->first, MultiIndex<2>(2u, 2u));
  EXPECT_EQ(nodes.rbegin()->second, 2);
}

}  // namespace
