#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Hierarchy/HierarchyChecks.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace {

using Lists = Korrin::_hierarchy::LevelLists<2>;

// The level assembly must give, bit for bit, what normalising every weight by its row's total (summed in
// record order) and passing the weights in record order through setFromTriplets gives.
Eigen::SparseMatrix<double> Reference(const std::vector<Lists>& lists, int rows, int columns) {
  std::vector<double> sums(rows, 0.0);
  for (const Lists& list : lists) {
    size_t k = 0;
    for (size_t j = 0; j < list.rowEntries.size(); ++j)
      for (unsigned e = 0; e < list.rowEntries[j]; ++e, ++k) sums[list.rowIndex[j]] += list.entryWeight[k];
  }
  std::vector<Eigen::Triplet<double>> triplets;
  for (const Lists& list : lists) {
    size_t k = 0;
    for (size_t j = 0; j < list.rowEntries.size(); ++j)
      for (unsigned e = 0; e < list.rowEntries[j]; ++e, ++k)
        triplets.emplace_back(list.rowIndex[j], list.columnIndex[list.entryColumn[k]],
                              list.entryWeight[k] / sums[list.rowIndex[j]]);
  }
  Eigen::SparseMatrix<double> P(rows, columns);
  P.setFromTriplets(triplets.begin(), triplets.end());
  return P;
}

TEST(AssembleLevel, EqualsNormalisedTripletAssemblyBitForBit) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> weight(0.01, 1.0);
    const int rows = 3000, columns = 400;
    // Many "cells" per list, each with a few rows of a few weights, rows and columns shared between cells.
    std::vector<Lists> lists(5);
    for (Lists& list : lists)
      for (int cell = 0; cell < 2000; ++cell) {  // enough weights for the parallel path
        const unsigned columnOffset = static_cast<unsigned>(list.columnIndex.size());
        for (int c = 0; c < 6; ++c) list.columnIndex.push_back(static_cast<unsigned>(rng() % columns));
        for (int r = 0; r < 5; ++r) {
          list.rowIndex.push_back(static_cast<unsigned>(rng() % rows));
          const unsigned n = static_cast<unsigned>(rng() % 6);
          for (unsigned e = 0; e < n; ++e) {
            list.entryColumn.push_back(columnOffset + static_cast<unsigned>(rng() % 6));
            list.entryWeight.push_back(weight(rng));
          }
          list.rowEntries.push_back(n);
        }
      }
    const Eigen::SparseMatrix<double> expected = Reference(lists, rows, columns);
    std::map<Korrin::MultiIndex<2>, unsigned> rowMap;
    for (unsigned r = 0; r < rows; ++r) rowMap[Korrin::MultiIndex<2>(r, 0u)] = r;
    std::vector<Lists> copy = lists;
    HierarchyChecks::ExpectIdentical(Korrin::_hierarchy::AssembleLevel(copy, rows, columns, rowMap), expected);
  }
}

TEST(AssembleLevelDeathTest, RowWhoseWeightsSumToZeroIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two cells' weights into node 1 cancel: reported by the node's key instead of dividing by zero.
  const std::map<Korrin::MultiIndex<2>, unsigned> rowMap = {{Korrin::MultiIndex<2>(0u, 0u), 0},
                                                            {Korrin::MultiIndex<2>(1u, 0u), 1}};
  std::vector<Lists> lists(2);
  for (unsigned t = 0; t < 2; ++t) {
    lists[t].rowIndex = {1};
    lists[t].rowEntries = {1};
    lists[t].entryColumn = {0};
    lists[t].entryWeight = {t ? -0.5 : 0.5};
    lists[t].columnIndex = {0};
  }
  EXPECT_EXIT(Korrin::_hierarchy::AssembleLevel(lists, 2, 1, rowMap), ::testing::ExitedWithCode(1),
              "Prolongation weights sum to zero at node: \\{ 1 , 0 \\}");
}

}  // namespace
