#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/PolygonGrids.h"
#include "Korrin/InterpolatingProlongationSystem.h"

namespace {

using Fixtures::ProgramWeights;
using Korrin::CellLevelProlongation;
using Korrin::InterpolatingProlongationSystem;
using Korrin::MultiIndex;
using Korrin::SimplexRefinableElements;

template <unsigned Degree>
using Records = std::vector<CellLevelProlongation<Degree>>;

template <unsigned Dim, unsigned Degree>
Records<Degree> CellRecords(const Korrin::SimplexRefinableCell<Dim>& cell, unsigned coarseDim,
                            const InterpolatingProlongationSystem::PositionFunction* positions = nullptr,
                            double epsilon = 0) {
  const SimplexRefinableElements<Dim, Degree> elements(cell, cell.size());
  const ProgramWeights weights;
  Records<Degree> records(Dim);
  if (positions)
    InterpolatingProlongationSystem::_HierarchicalProlongation(cell, elements, weights.w, false, *positions, epsilon,
                                                               records, coarseDim);
  else
    InterpolatingProlongationSystem::_HierarchicalProlongation(cell, elements, weights.w, false, records, coarseDim);
  return records;
}

template <class T>
class CubeCellRecords : public ::testing::Test {};
template <unsigned P>
struct Degree {
  static constexpr unsigned value = P;
};
using Degrees = ::testing::Types<Degree<1>, Degree<2>, Degree<3>>;
TYPED_TEST_SUITE(CubeCellRecords, Degrees);

// Record sizes of one cube (8 corners, 6 quadrilaterals, faces and cell refined about their centres):
// rows x columns per level for coarseDim 0 .. 3, from the node counts of each degree.
TYPED_TEST(CubeCellRecords, HaveTheNodeCountsOfEachLevel) {
  constexpr unsigned D = TypeParam::value;
  // Vertices, edge nodes (level 1), boundary nodes (level 2), all nodes.
  const unsigned counts[3][4] = {{8, 8, 14, 15}, {8, 20, 50, 65}, {8, 32, 110, 175}};
  const unsigned* n = counts[D - 1];
  const auto cube = Fixtures::HexGrid(1, 1, 1);
  const auto cell = cube->mesh.simplexRefinablePolyhedron(0, cube->positions);
  const SimplexRefinableElements<3, D> elements(cell, cell.size());
  ASSERT_EQ(elements.size(), n[3]);
  const std::vector<std::vector<std::pair<unsigned, unsigned>>> expected = {{{n[3], n[0]}},
                                                                            {{n[1], n[0]}, {n[3], n[1]}},
                                                                            {{n[1], n[0]}, {n[2], n[1]}, {n[3], n[2]}},
                                                                            {{n[1], n[0]}, {n[2], n[1]}, {n[3], n[2]}}};
  for (unsigned coarseDim = 0; coarseDim <= 3; ++coarseDim) {
    SCOPED_TRACE(coarseDim);
    const Records<D> records = CellRecords<3, D>(cell, coarseDim);
    for (unsigned l = 0; l < 3; ++l) {
      SCOPED_TRACE(l);
      if (l >= expected[coarseDim].size()) {
        EXPECT_EQ(records[l].P.size(), 0);
        EXPECT_TRUE(records[l].coarseKeys.empty());
        continue;
      }
      const Eigen::MatrixXd& P = records[l].P;
      EXPECT_EQ(P.rows(), expected[coarseDim][l].first);
      EXPECT_EQ(P.cols(), expected[coarseDim][l].second);
      const std::vector<MultiIndex<D>>& keys = records[l].coarseKeys;
      ASSERT_EQ(keys.size(), static_cast<size_t>(P.cols()));
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      // Rows are the cell's first element nodes; a row whose node is a column node is an identity row.
      for (Eigen::Index r = 0; r < P.rows(); ++r) {
        EXPECT_NEAR(P.row(r).sum(), 1.0, 1e-10);
        const MultiIndex<D>& key = elements.nodes.indexToMultiIndex[r];
        const auto it = std::lower_bound(keys.begin(), keys.end(), key);
        if (it == keys.end() || *it != key) continue;
        for (Eigen::Index c = 0; c < P.cols(); ++c) EXPECT_EQ(P(r, c), c == it - keys.begin() ? 1.0 : 0.0);
      }
    }
  }
}

// Row of a node as (column key -> weight), exact zeros left out.
template <unsigned D>
std::map<MultiIndex<D>, double> Row(const CellLevelProlongation<D>& record, Eigen::Index r) {
  std::map<MultiIndex<D>, double> row;
  for (Eigen::Index c = 0; c < record.P.cols(); ++c)
    if (record.P(r, c) != 0) row[record.coarseKeys[c]] = record.P(r, c);
  return row;
}

// Two cells sharing a face compute the rows of the face's nodes from the face alone, so they agree (up to
// the rounding of the face's fan order when the cells list the face in opposite orientations). The faces
// are planar but irregular; on warped faces the cubic energies have eigenvalues near 1e-9 of their scale,
// which amplify that rounding to about 1e-8.
TYPED_TEST(CubeCellRecords, CellsSharingAFaceGiveTheSameRowsOnIt) {
  constexpr unsigned D = TypeParam::value;
  for (const bool sameOrientation : {false, true}) {
    SCOPED_TRACE(sameOrientation);
    const auto mesh = Fixtures::TwoCubes(sameOrientation, /*planarJitter=*/0.2, 0, /*shear=*/true);
    const unsigned nV = mesh->vertexCount();
    const unsigned sharedFace = mesh->mesh.polyhedra[1][0].first;
    ASSERT_EQ(sharedFace, mesh->mesh.polyhedra[0][1].first);
    std::vector<unsigned> onFace = mesh->mesh.faces[sharedFace];
    onFace.push_back(nV + sharedFace);
    auto isOnFace = [&](const MultiIndex<D>& key) {
      for (unsigned d = 0; d < D; ++d)
        if (std::find(onFace.begin(), onFace.end(), key[d]) == onFace.end()) return false;
      return true;
    };
    const auto cellA = mesh->mesh.simplexRefinablePolyhedron(0, mesh->positions);
    const auto cellB = mesh->mesh.simplexRefinablePolyhedron(1, mesh->positions);
    const SimplexRefinableElements<3, D> elementsA(cellA, cellA.size()), elementsB(cellB, cellB.size());
    for (unsigned coarseDim = 0; coarseDim <= 2; ++coarseDim) {
      SCOPED_TRACE(coarseDim);
      const Records<D> a = CellRecords<3, D>(cellA, coarseDim), b = CellRecords<3, D>(cellB, coarseDim);
      unsigned compared = 0;
      for (unsigned l = 0; l <= coarseDim; ++l)
        for (Eigen::Index r = 0; r < a[l].P.rows(); ++r) {
          const MultiIndex<D>& key = elementsA.nodes.indexToMultiIndex[r];
          if (!isOnFace(key)) continue;
          const auto rowA = Row(a[l], r);
          const auto rowB = Row(b[l], elementsB.nodes.fromMultiIndex(key));
          ASSERT_EQ(rowA.size(), rowB.size());
          for (const auto& [column, weight] : rowA) {
            EXPECT_TRUE(isOnFace(column));
            ASSERT_EQ(rowB.count(column), 1u);
            EXPECT_NEAR(rowB.at(column), weight, 1e-12);
          }
          ++compared;
        }
      EXPECT_GT(compared, 0u);
    }
  }
}

TEST(EdgeRecords, LinearEdgeIsAPermutationInVertexOrder) {
  Korrin::SimplexIndex<1> ends;
  ends[0] = 7;
  ends[1] = 5;
  const Korrin::SimplexRefinableCell<1> edge(ends, 4.0);
  const Records<1> records = CellRecords<1, 1>(edge, 0);
  // Rows in key order (5, 7), columns in vertex order (7, 5).
  ASSERT_EQ(records[0].coarseKeys, (std::vector<MultiIndex<1>>{MultiIndex<1>(7u), MultiIndex<1>(5u)}));
  const Eigen::Matrix2d expected = (Eigen::Matrix2d() << 0, 1, 1, 0).finished();
  EXPECT_EQ(records[0].P, Eigen::MatrixXd(expected));
}

TEST(EdgeRecords, CubicEdgeInterpolatesLinearly) {
  Korrin::SimplexIndex<1> ends;
  ends[0] = 2;
  ends[1] = 9;
  const Korrin::SimplexRefinableCell<1> edge(ends, 2.25);
  const Records<3> records = CellRecords<1, 3>(edge, 0);
  // Nodes {2,2,2}, {9,2,2}, {9,9,2}, {9,9,9}: at 0, 1/3, 2/3, 1 along the edge.
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(records[0].P(r, 0), 1 - r / 3.0, 1e-12);
    EXPECT_NEAR(records[0].P(r, 1), r / 3.0, 1e-12);
  }
}

// With every node coarse (an edge at degree 1, or a polygon given its centre) the interior solve skips the
// energies: the same matrix, bit for bit, as the system built from them, for any column order; bad coarse
// lists stay fatal.
template <unsigned Dim>
void ExpectAllCoarseAsTheSystem(const Korrin::SimplexRefinableCell<Dim>& cell,
                                const SimplexRefinableElements<Dim, 1>& elements, const std::vector<unsigned>& q) {
  const ProgramWeights weights;
  const auto filter = Korrin::_prolongation::InteriorFacetFilter<Dim>(Korrin::_prolongation::CenterIndex(cell));
  const Eigen::MatrixXd E1 = elements.energy(weights.w[0], filter), E2 = elements.energy(weights.w[1], filter);
  const Eigen::MatrixXd expected = InterpolatingProlongationSystem(E1, E2, q, false).prolongation();
  EXPECT_EQ(InterpolatingProlongationSystem::_InteriorProlongation(cell, elements, weights.w, false, q), expected);
  const InterpolatingProlongationSystem::PositionFunction positions = [](unsigned) {
    return Korrin::Point<double, 3>();
  };
  EXPECT_EQ(InterpolatingProlongationSystem::_InteriorProlongation(cell, elements, weights.w, false, positions, 0.0, q),
            expected);
}

TEST(InteriorProlongation, AllNodesCoarseGiveWhatTheSystemGives) {
  const ProgramWeights weights;
  Korrin::SimplexIndex<1> ends;
  ends[0] = 4, ends[1] = 1;
  const Korrin::SimplexRefinableCell<1> edge(ends, 1.5);
  const SimplexRefinableElements<1, 1> edgeElements(edge, edge.size());
  ExpectAllCoarseAsTheSystem(edge, edgeElements, {0, 1});
  ExpectAllCoarseAsTheSystem(edge, edgeElements, {1, 0});

  const auto polygons = Fixtures::MixedPolygonGrid(2);
  const auto cells = polygons->cells();
  for (unsigned p = 0; p < cells.count; ++p) {
    SCOPED_TRACE(p);
    const auto cell = cells.cell(p);
    const SimplexRefinableElements<2, 1> elements(cell, cell.size());
    std::vector<unsigned> q(elements.size());
    for (unsigned i = 0; i < elements.size(); ++i) q[i] = elements.size() - 1 - i;
    ExpectAllCoarseAsTheSystem(cell, elements, q);
  }

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InterpolatingProlongationSystem::_InteriorProlongation(edge, edgeElements, weights.w, false, {1, 1}),
              ::testing::ExitedWithCode(1), "Duplicated coarse index: 1 , 0 ->1");
  EXPECT_EXIT(InterpolatingProlongationSystem::_InteriorProlongation(edge, edgeElements, weights.w, false, {0, 2}),
              ::testing::ExitedWithCode(1), "Coarse index cannot exceed fine index: 2 >= 2");
}

// With the boundary rows the identity, the boundary solve is the direct solve from the boundary nodes.
TEST(BoundaryProlongation, IdentityBoundaryRowsGiveTheInteriorSolve) {
  const auto polygons = Fixtures::MixedPolygonGrid(3);
  const auto cells = polygons->cells();
  for (unsigned p = 0; p < cells.count; ++p) {
    SCOPED_TRACE(p);
    const auto cell = cells.cell(p);
    const SimplexRefinableElements<2, 2> elements(cell, cell.size());
    const ProgramWeights weights;
    const unsigned b = elements.size() - 1;  // every node but the centre
    std::vector<unsigned> q(b);
    for (unsigned i = 0; i < b; ++i) q[i] = i;
    const Eigen::MatrixXd direct =
        InterpolatingProlongationSystem::_InteriorProlongation(cell, elements, weights.w, false, q);
    const Eigen::MatrixXd viaBoundary = InterpolatingProlongationSystem::_BoundaryProlongation(
        cell, elements, weights.w, false, q, Eigen::MatrixXd::Identity(b, b));
    ASSERT_EQ(direct.rows(), viaBoundary.rows());
    ASSERT_EQ(direct.cols(), viaBoundary.cols());
    EXPECT_LT((direct - viaBoundary).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(BoundaryProlongationDeathTest, MismatchedBoundaryRowsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto polygons = Fixtures::MixedPolygonGrid(1);
  const auto cell = polygons->cells().cell(0);
  const SimplexRefinableElements<2, 1> elements(cell, cell.size());
  const ProgramWeights weights;
  EXPECT_EXIT(InterpolatingProlongationSystem::_BoundaryProlongation(cell, elements, weights.w, false, {0, 1, 2},
                                                                     Eigen::MatrixXd::Identity(2, 2)),
              ::testing::ExitedWithCode(1), "Dimensional mismatch: 2 != 3");
}

// On a cell whose faces are flat, the linear variant with a positive tolerance takes the plain path.
TEST(LinearCellRecords, EqualThePlainOnesWhenEveryFaceIsFlat) {
  const auto grid = Fixtures::HexGrid(1, 1, 1, 0.2, 0, /*shear=*/true);
  const auto cell = grid->mesh.simplexRefinablePolyhedron(0, grid->positions);
  for (unsigned coarseDim = 0; coarseDim <= 2; ++coarseDim) {
    const Records<2> plain = CellRecords<3, 2>(cell, coarseDim);
    const Records<2> linear = CellRecords<3, 2>(cell, coarseDim, &grid->positions, 1e-8);
    for (unsigned l = 0; l <= coarseDim; ++l) {
      EXPECT_EQ(plain[l].P, linear[l].P);
      EXPECT_EQ(plain[l].coarseKeys, linear[l].coarseKeys);
    }
  }
}

}  // namespace
