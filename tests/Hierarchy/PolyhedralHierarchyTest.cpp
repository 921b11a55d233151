#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <string>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/Threads.h"
#include "Hierarchy/HierarchyChecks.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace {

using Fixtures::PolyhedralMesh;
using Fixtures::ProgramWeights;
using Korrin::HierarchicalSimplexRefinableCellMesh;

template <unsigned Degree>
HierarchicalSimplexRefinableCellMesh<3, Degree> Plain(const PolyhedralMesh& mesh, unsigned coarseDim) {
  const ProgramWeights weights;
  return HierarchicalSimplexRefinableCellMesh<3, Degree>(mesh.cells(), weights.w, coarseDim, false);
}

template <unsigned Degree>
HierarchicalSimplexRefinableCellMesh<3, Degree> Linear(const PolyhedralMesh& mesh, unsigned coarseDim,
                                                       double epsilon = 0) {
  const ProgramWeights weights;
  return HierarchicalSimplexRefinableCellMesh<3, Degree>(mesh.cells(), mesh.positions, weights.w, coarseDim, epsilon,
                                                         false);
}

template <class T>
class PolyhedralHierarchy : public ::testing::Test {};
template <unsigned P>
struct Degree {
  static constexpr unsigned value = P;
};
using Degrees = ::testing::Types<Degree<1>, Degree<2>, Degree<3>>;
TYPED_TEST_SUITE(PolyhedralHierarchy, Degrees);

// Planar faces (an irregular, sheared hexahedral grid and two prisms): the plain hierarchy keeps its
// invariants and reproduces affine functions at every coarseDim.
TYPED_TEST(PolyhedralHierarchy, PlanarFacesReproduceAffineFunctions) {
  constexpr unsigned D = TypeParam::value;
  const auto grid = Fixtures::HexGrid(2, 2, 1, /*planarJitter=*/0.2, 0, /*shear=*/true);
  const auto prisms = Fixtures::PrismPair(/*shear=*/true);
  for (const PolyhedralMesh* mesh : {grid.get(), prisms.get()}) {
    for (unsigned coarseDim = 0; coarseDim <= 3; ++coarseDim) {
      SCOPED_TRACE(coarseDim);
      const auto h = Plain<D>(*mesh, coarseDim);
      HierarchyChecks::ExpectHierarchyInvariants(h, coarseDim);
      HierarchyChecks::ExpectAffineReproduction(h, mesh->positions, 1e-9);
    }
  }
}

// Warped (non-planar) faces: linear precision on the faces keeps affine functions exact wherever the faces'
// own rows are solved with it (coarseDim >= 1).
TYPED_TEST(PolyhedralHierarchy, LinearPrecisionReproducesAffineFunctionsOnWarpedFaces) {
  constexpr unsigned D = TypeParam::value;
  const auto grid = Fixtures::HexGrid(2, 1, 1, 0, /*warp=*/0.15);
  for (unsigned coarseDim = 1; coarseDim <= 3; ++coarseDim) {
    SCOPED_TRACE(coarseDim);
    const auto h = Linear<D>(*grid, coarseDim);
    HierarchyChecks::ExpectHierarchyInvariants(h, coarseDim);
    HierarchyChecks::ExpectAffineReproduction(h, grid->positions, 1e-9);
  }
}

TEST(PolyhedralHierarchy, WarpedFacesNeedLinearPrecisionForAffineFunctions) {
  // The guard of the test above: without linear precision the warped grid does not reproduce them.
  const auto grid = Fixtures::HexGrid(2, 1, 1, 0, /*warp=*/0.15);
  const auto h = Plain<2>(*grid, 1);
  EXPECT_NONFATAL_FAILURE(HierarchyChecks::ExpectAffineReproduction(h, grid->positions, 1e-9), "worst");
}

TEST(PolyhedralHierarchy, FineSimplicesComeInCellOrder) {
  const auto grid = Fixtures::HexGrid(3, 2, 2, 0.1);
  const auto h = Plain<1>(*grid, 0);
  const auto cells = grid->cells();
  size_t s = 0;
  for (unsigned p = 0; p < cells.count; ++p) {
    const auto cell = cells.cell(p);
    for (unsigned j = 0; j < cell.size(); ++j, ++s) {
      ASSERT_LT(s, h.simplices.size());
      ASSERT_EQ(h.simplices[s], cell[j]);
      ASSERT_EQ(h.metrics[s], cell.metric(j));
    }
  }
  EXPECT_EQ(s, h.simplices.size());
}

TEST(PolyhedralHierarchy, IsBitIdenticalForAnyThreadCount) {
  // The small grid gathers one cell per block; the larger one is assembled in parallel runs of blocks.
  for (const auto& grid : {Fixtures::HexGrid(3, 3, 2, 0, /*warp=*/0.1), Fixtures::HexGrid(7, 6, 5, 0, /*warp=*/0.1)}) {
    const int many = std::max(4, omp_get_num_procs());
    for (const bool linear : {false, true}) {
      SCOPED_TRACE(linear);
      auto build = [&] { return linear ? Linear<2>(*grid, 1) : Plain<2>(*grid, 1); };
      const auto one = Fixtures::WithThreads(1, build);
      const auto all = Fixtures::WithThreads(many, build);
      HierarchyChecks::ExpectSameHierarchy(one, all);
    }
  }
}

// The constructors build the fine node map beside the cells' prolongations, which find the fine nodes in
// the sorted keys meanwhile; the steps called one by one find them through the finished map.
TEST(PolyhedralHierarchy, TheStepsOneByOneGiveTheConstructorsHierarchy) {
  const auto grid = Fixtures::HexGrid(3, 3, 2, 0, /*warp=*/0.1);
  const ProgramWeights weights;
  for (const int threads : {1, std::max(4, omp_get_num_procs())}) {
    SCOPED_TRACE(threads);
    for (const bool linear : {false, true}) {
      SCOPED_TRACE(linear);
      const auto built =
          Fixtures::WithThreads(threads, [&] { return linear ? Linear<2>(*grid, 1) : Plain<2>(*grid, 1); });
      const auto steps = Fixtures::WithThreads(threads, [&] {
        HierarchicalSimplexRefinableCellMesh<3, 2> h;
        h._initSimplicialMesh(grid->cells(), false);
        if (linear)
          h._initLinearProlongations(grid->cells(), weights.w, grid->positions, 0.0, 1, false);
        else
          h._initProlongations(grid->cells(), weights.w, 1, false);
        return h;
      });
      HierarchyChecks::ExpectSameHierarchy(built, steps);
    }
  }
}

// The pieces handed to the work beside the allocation are, in piece order, the gathered simplices in
// result order, whether threads have many cells, one or none.
TEST(PolyhedralHierarchy, GatheredPiecesCoverTheSimplicesInOrder) {
  for (const auto& grid : {Fixtures::HexGrid(1, 1, 1), Fixtures::HexGrid(3, 3, 2)}) {
    for (const int threads : {1, 3, std::max(4, omp_get_num_procs())}) {
      SCOPED_TRACE(threads);
      std::vector<std::vector<Korrin::SimplexIndex<3>>> pieces(
          static_cast<size_t>(Korrin::_hierarchy::GatherPieces * threads));
      const auto simplices = Fixtures::WithThreads(threads, [&] {
        return Korrin::_hierarchy::GatherSimplices<3>(
            grid->cells(), nullptr, [&](size_t p, const Korrin::SimplexIndex<3>* first, size_t count) {
              pieces.at(p).assign(first, first + count);
            });
      });
      std::vector<Korrin::SimplexIndex<3>> joined;
      for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
      EXPECT_EQ(joined, simplices);
      EXPECT_EQ(simplices, Plain<1>(*grid, 0).simplices);
    }
  }
}

TEST(PolyhedralHierarchy, TimersNameTheSteps) {
  const auto cube = Fixtures::HexGrid(1, 1, 1);
  const ProgramWeights weights;
  testing::internal::CaptureStdout();
  { HierarchicalSimplexRefinableCellMesh<3, 1> h(cube->cells(), weights.w, 1, true); }
  const std::string plain = testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain.find("Got simplicial mesh: "), 0u);
  EXPECT_NE(plain.find("\nGot prolongation/restriction: "), std::string::npos);
  testing::internal::CaptureStdout();
  { HierarchicalSimplexRefinableCellMesh<3, 1> h(cube->cells(), cube->positions, weights.w, 1, 0.0, true); }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nGot restriction/prolongation: "), std::string::npos);
}

TEST(PolyhedralHierarchy, MovingKeepsTheMesh) {
  const auto cube = Fixtures::HexGrid(1, 1, 1);
  auto h = Plain<2>(*cube, 2);
  const auto copy = h;
  HierarchicalSimplexRefinableCellMesh<3, 2> moved(std::move(h));
  HierarchyChecks::ExpectSameHierarchy(copy, moved);
  EXPECT_TRUE(h.levels.empty());
  EXPECT_TRUE(h.simplices.empty());
}

TEST(PolyhedralHierarchyDeathTest, LevelsBeyondTheFineMeshAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto cube = Fixtures::HexGrid(1, 1, 1);
  const auto h = Plain<1>(*cube, 2);
  EXPECT_EXIT(h.P(4, 0), ::testing::ExitedWithCode(1), "Output prolongation level exceeded: 4 >= 3");
  EXPECT_EXIT(h.P(0, 4), ::testing::ExitedWithCode(1), "Input prolongation level exceeded: 4 >= 3");
  // The cell centre is a node of the fine mesh only.
  const Korrin::MultiIndex<1> centre(cube->vertexCount() + 6u);
  const Korrin::SimplexMesh<3, 1>& fine = h;
  EXPECT_EQ(h.nodeIndex(3, centre), fine.nodeIndex(centre));
  EXPECT_EXIT(h.nodeIndex(2, centre), ::testing::ExitedWithCode(1),
              "\\[ERROR\\][^\n]*\n *Korrin::[^\n]*[nN]odeIndex\n *Could not find node index: \\{ 14 \\}");
}

// A fatal report while the fine node map is still being built on its own thread ends the process with the
// report and status 1 (no crash of the unfinished thread).
TEST(PolyhedralHierarchyDeathTest, AReportWhileTheNodeMapIsBuiltEndsWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto grid = Fixtures::HexGrid(7, 6, 5);
  Korrin::CellMeshSettings settings;
  settings.linear = true;
  const Korrin::InterpolatingProlongationSystem::PositionFunction none;
  const int many = std::max(4, omp_get_num_procs());
  EXPECT_EXIT(Fixtures::WithThreads(
                  many, [&] { return HierarchicalSimplexRefinableCellMesh<3, 2>(grid->cells(), none, settings); }),
              ::testing::ExitedWithCode(1), "Linear prolongations need positions in space");
}

TEST(PolyhedralHierarchyDeathTest, CoarseDimensionAboveTheCellDimensionIsRefusedUpFront) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto cube = Fixtures::HexGrid(1, 1, 1);
  EXPECT_EXIT(Plain<1>(*cube, 4), ::testing::ExitedWithCode(1), "Coarse dimension exceeds the cell dimension: 4 > 3");
}

}  // namespace
