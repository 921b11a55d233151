#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Korrin/SimplexMesh.h"

namespace {

using Korrin::FanSample;
using Korrin::MultiIndex;
using Korrin::SimplexIndex;
using Korrin::SimplexMesh;
using Korrin::SquareMatrix;

template <unsigned Dim>
SimplexIndex<Dim> Simplex(std::initializer_list<unsigned> corners) {
  SimplexIndex<Dim> s;
  unsigned k = 0;
  for (unsigned c : corners) s[k++] = c;
  return s;
}

template <unsigned Dim, unsigned Degree>
SimplexMesh<Dim, Degree> Mesh(const std::vector<SimplexIndex<Dim>>& simplices) {
  SimplexMesh<Dim, Degree> mesh;
  mesh._init(simplices, [](unsigned) { return SquareMatrix<double, Dim>::Identity(); });
  return mesh;
}

TEST(SimplexMesh, TwoTetrahedraSharingAFaceShareTheirQuadraticNodes) {
  const auto mesh = Mesh<3, 2>({Simplex<3>({0, 1, 2, 3}), Simplex<3>({4, 2, 1, 3})});
  EXPECT_EQ(mesh.nodeNum(), 14u);  // 5 vertices and 9 edges
  // Every element node of both simplices is found, and the shared face's nodes coincide.
  EXPECT_EQ(mesh.nodeIndex(0, 4), mesh.nodeIndex(MultiIndex<2>(2, 1)));
  EXPECT_EQ(mesh.nodeIndex(MultiIndex<2>(2u, 1u)), mesh.nodeIndex(MultiIndex<2>(1u, 2u)));
}

TEST(SimplexMesh, NumbersLinearNodesInIncreasingVertexOrder) {
  const auto mesh = Mesh<3, 1>({Simplex<3>({9, 4, 2, 7})});
  ASSERT_EQ(mesh.nodeNum(), 4u);
  EXPECT_EQ(mesh.nodeIndex(MultiIndex<1>(2u)), 0u);
  EXPECT_EQ(mesh.nodeIndex(MultiIndex<1>(4u)), 1u);
  EXPECT_EQ(mesh.nodeIndex(MultiIndex<1>(7u)), 2u);
  EXPECT_EQ(mesh.nodeIndex(MultiIndex<1>(9u)), 3u);
  // Element node n of the simplex is its n-th corner.
  EXPECT_EQ(mesh.nodeIndex(0, 0), 3u);
  EXPECT_EQ(mesh.nodeIndex(0, 3), 2u);
}

TEST(SimplexMesh, NumbersNodesInKeyOrderWhateverTheSimplexOrder) {
  // Many simplices, so that the keys are gathered by several threads.
  std::mt19937 rng(11);
  std::uniform_int_distribution<unsigned> vertex(0, 400);
  std::vector<SimplexIndex<2>> simplices;
  for (int i = 0; i < 5000; ++i) {
    SimplexIndex<2> s;
    for (unsigned k = 0; k < 3; ++k) s[k] = vertex(rng);
    simplices.push_back(s);
  }
  const auto mesh = Mesh<2, 3>(simplices);
  std::vector<MultiIndex<3>> keys;
  for (const auto& s : simplices)
    for (unsigned n = 0; n < 10; ++n) keys.push_back(SimplexMesh<2, 3>::_NodeKey(s, n));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ASSERT_EQ(mesh.nodeNum(), keys.size());
  unsigned expected = 0;
  for (const auto& node : mesh.nodeMap) {
    EXPECT_EQ(node.first, keys[expected]);
    EXPECT_EQ(node.second, expected);
    ++expected;
  }
}

TEST(SimplexMesh, InitCallsTheMetricOncePerSimplexInOrder) {
  std::vector<unsigned> calls;
  SimplexMesh<2, 1> mesh;
  mesh._init({Simplex<2>({0, 1, 2}), Simplex<2>({1, 3, 2}), Simplex<2>({3, 4, 2})}, [&](unsigned i) {
    calls.push_back(i);
    SquareMatrix<double, 2> g;
    g(0, 0) = i;
    return g;
  });
  EXPECT_EQ(calls, (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(mesh.metrics[2](0, 0), 2.0);
}

TEST(SimplexMeshEvaluation, EmptySampleListGivesZeroRows) {
  const auto mesh = Mesh<2, 2>({Simplex<2>({0, 1, 2})});
  const Eigen::SparseMatrix<double> E = mesh.evaluationMatrix({});
  EXPECT_EQ(E.rows(), 0);
  EXPECT_EQ(E.cols(), 6);
}

TEST(SimplexMeshEvaluation, SampleAtAVertexKeepsZerosAndIgnoresWeightZero) {
  const auto mesh = Mesh<3, 1>({Simplex<3>({5, 6, 7, 8})});
  FanSample<3> atVertex2;
  atVertex2.simplexIndex = 0;
  atVertex2.weights[2] = 1;
  FanSample<3> withWeightZero = atVertex2;
  withWeightZero.weights[0] = 0.7;  // weight 0 is implied by the others and ignored
  const Eigen::SparseMatrix<double> E = mesh.evaluationMatrix({atVertex2, withWeightZero});
  EXPECT_EQ(E.nonZeros(), 8);  // one stored zero per other element node
  for (int row = 0; row < 2; ++row)
    for (int node = 0; node < 4; ++node) EXPECT_EQ(E.coeff(row, node), node == 2 ? 1.0 : 0.0);
}

// The evaluation matrix interpolates: rows sum to 1 and node values of an affine function give its values
// at the samples, for every degree.
template <class T>
class SimplexMeshEvaluationTest : public ::testing::Test {};
template <unsigned D, unsigned P>
struct Element {
  static constexpr unsigned Dim = D, Degree = P;
};
using Elements =
    ::testing::Types<Element<2, 1>, Element<2, 2>, Element<2, 3>, Element<3, 1>, Element<3, 2>, Element<3, 3>>;
TYPED_TEST_SUITE(SimplexMeshEvaluationTest, Elements);

TYPED_TEST(SimplexMeshEvaluationTest, RowsSumToOneAndReproduceAffineFunctions) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  std::mt19937 rng(17);
  SCOPED_TRACE(17);
  std::uniform_real_distribution<double> u(0, 1);
  // A fan of simplices around vertex 0 with random positions.
  const unsigned vertices = 12;
  std::vector<Korrin::Point<double, Dim>> x(vertices);
  for (auto& p : x)
    for (unsigned d = 0; d < Dim; ++d) p[d] = u(rng);
  std::vector<SimplexIndex<Dim>> simplices;
  for (unsigned i = 1; i + Dim < vertices; ++i) {
    SimplexIndex<Dim> s;
    s[0] = 0;
    for (unsigned k = 1; k <= Dim; ++k) s[k] = i + k - 1;
    simplices.push_back(s);
  }
  const auto mesh = Mesh<Dim, Degree>(simplices);
  auto affine = [](const Korrin::Point<double, Dim>& p) {
    double f = 0.5;
    for (unsigned d = 0; d < Dim; ++d) f += (d + 1.5) * p[d];
    return f;
  };
  Eigen::VectorXd values(mesh.nodeNum());
  for (const auto& node : mesh.nodeMap) {
    Korrin::Point<double, Dim> p;
    for (unsigned d = 0; d < Degree; ++d) p += x[node.first[d]];
    values[node.second] = affine(p / static_cast<double>(Degree));
  }
  std::vector<FanSample<Dim>> samples(200);
  std::vector<double> expected;
  for (FanSample<Dim>& sample : samples) {
    sample.simplexIndex = static_cast<unsigned>(rng() % simplices.size());
    double w[Dim + 1], sum = 0;
    for (unsigned k = 0; k <= Dim; ++k) sum += (w[k] = -std::log(u(rng) + 1e-12));
    Korrin::Point<double, Dim> p;
    for (unsigned k = 0; k <= Dim; ++k) {
      sample.weights[k] = w[k] / sum;
      p += x[simplices[sample.simplexIndex][k]] * sample.weights[k];
    }
    expected.push_back(affine(p));
  }
  const Eigen::SparseMatrix<double> E = mesh.evaluationMatrix(samples);
  ASSERT_EQ(E.rows(), 200);
  const Eigen::VectorXd rowSums = E * Eigen::VectorXd::Ones(E.cols());
  const Eigen::VectorXd interpolated = E * values;
  for (int k = 0; k < 200; ++k) {
    EXPECT_NEAR(rowSums[k], 1.0, 1e-12);
    EXPECT_NEAR(interpolated[k], expected[k], 1e-12);
  }
}

TYPED_TEST(SimplexMeshEvaluationTest, IsTheTripletAssemblyBitForBit) {
  // The matrix setFromTriplets makes of the samples' entries in sample order, a degenerate simplex (a
  // vertex twice, so element nodes that share a node and are summed) among the others; enough samples for
  // the parallel transpose.
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  using Fine = SimplexMesh<Dim, Degree>;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<SimplexIndex<Dim>> simplices;
  for (unsigned i = 0; i < 40; ++i) {
    SimplexIndex<Dim> s;
    for (unsigned k = 0; k <= Dim; ++k) s[k] = (i * 7 + k * 3) % 61;
    simplices.push_back(s);
  }
  SimplexIndex<Dim> degenerate = simplices[5];
  degenerate[Dim] = degenerate[0];
  simplices.push_back(degenerate);
  const auto mesh = Mesh<Dim, Degree>(simplices);
  std::vector<FanSample<Dim>> samples(30000);
  for (FanSample<Dim>& sample : samples) {
    sample.simplexIndex = static_cast<unsigned>(rng() % simplices.size());
    for (unsigned k = 0; k <= Dim; ++k) sample.weights[k] = u(rng);
  }
  samples[17].simplexIndex = static_cast<unsigned>(simplices.size() - 1);
  std::vector<Eigen::Triplet<double>> triplets;
  const auto functions = Korrin::SimplexElements<Dim, Degree>::ElementFunctions();
  for (size_t k = 0; k < samples.size(); ++k) {
    Korrin::Point<double, Dim> x;
    for (unsigned d = 0; d < Dim; ++d) x[d] = samples[k].weights[d + 1];
    for (unsigned n = 0; n < Fine::ElementNodes; ++n)
      triplets.emplace_back(static_cast<int>(k), static_cast<int>(mesh.nodeIndex(samples[k].simplexIndex, n)),
                            functions[n](x));
  }
  Eigen::SparseMatrix<double> expected(static_cast<Eigen::Index>(samples.size()),
                                       static_cast<Eigen::Index>(mesh.nodeNum()));
  expected.setFromTriplets(triplets.begin(), triplets.end());
  const Eigen::SparseMatrix<double> E = mesh.evaluationMatrix(samples);
  ASSERT_TRUE(E.isCompressed());
  ASSERT_EQ(E.rows(), expected.rows());
  ASSERT_EQ(E.cols(), expected.cols());
  ASSERT_EQ(E.nonZeros(), expected.nonZeros());
  EXPECT_LT(E.nonZeros(), static_cast<Eigen::Index>(samples.size() * Fine::ElementNodes));  // summed
  EXPECT_TRUE(std::equal(E.outerIndexPtr(), E.outerIndexPtr() + E.cols() + 1, expected.outerIndexPtr()));
  EXPECT_TRUE(std::equal(E.innerIndexPtr(), E.innerIndexPtr() + E.nonZeros(), expected.innerIndexPtr()));
  EXPECT_EQ(std::memcmp(E.valuePtr(), expected.valuePtr(), sizeof(double) * static_cast<size_t>(E.nonZeros())), 0);
}

TEST(SimplexMesh, SwapCarriesTheElementNodeTableWithItsSimplices) {
  auto a = Mesh<2, 1>({Simplex<2>({0, 1, 2})});
  auto b = Mesh<2, 1>({Simplex<2>({10, 11, 12}), Simplex<2>({12, 11, 13})});
  a._elementNodes = {0, 1, 2};
  a = std::move(b);  // a move exchanges the members
  // A table left behind would describe other simplices; without one the key look-up is used.
  EXPECT_TRUE(a._elementNodes.empty());
  EXPECT_EQ(a.simplices.size(), 2u);
  EXPECT_EQ(a.nodeIndex(1, 2), 3u);
  EXPECT_EQ(b._elementNodes.size(), 3u);
  EXPECT_EQ(b.simplices.size(), 1u);
}

TEST(SimplexMeshKeys, SingleEntryKeysSortAndAreFoundAsByTheGeneralSearch) {
  // Vertex keys take a linear path (marked in a table over their range, found at their distance from the
  // first key) where the values are about as many as their range; the result must not depend on the path.
  using Key = MultiIndex<1>;
  std::mt19937 rng(5);
  auto draw = [&](unsigned count, unsigned low, unsigned high) {
    std::uniform_int_distribution<unsigned> value(low, high);
    std::vector<Key> keys;
    for (unsigned i = 0; i < count; ++i) keys.push_back(Key(value(rng)));
    return keys;
  };
  const std::vector<std::vector<Key>> cases = {
      {},
      {Key(7u)},
      draw(3000, 0, 999),                             // dense from 0, each value about three times
      draw(3000, 5000, 5999),                         // dense from an offset
      draw(50, 0, 4000000),                           // spread far wider than their count: sorted
      {Key(0u), Key(2u), Key(3u), Key(3u), Key(6u)},  // gaps: the guessed place holds another key
      {Key(4294967295u), Key(0u), Key(4294967294u)},  // the whole range of the index type
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<Key> expected = cases[c];
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<Key> keys = cases[c];
    Korrin::_simplexMesh::SortUnique(keys);
    EXPECT_EQ(keys, expected) << "case " << c;
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(Korrin::_simplexMesh::SortedPosition(keys, keys[i]), i) << "case " << c << ", key " << keys[i];
  }
}

TEST(SimplexMeshKeysDeathTest, AMissingSingleEntryKeyIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<MultiIndex<1>> keys = {MultiIndex<1>(3u), MultiIndex<1>(4u), MultiIndex<1>(6u)};
  for (unsigned missing : {1u, 5u, 9u})
    EXPECT_EXIT(Korrin::_simplexMesh::SortedPosition(keys, MultiIndex<1>(missing)), ::testing::ExitedWithCode(1),
                "Could not find node index: \\{ " + std::to_string(missing) + " \\}");
}

TEST(SimplexMeshDeathTest, MissingKeyEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto mesh = Mesh<2, 2>({Simplex<2>({0, 1, 2})});
  EXPECT_EXIT(mesh.nodeIndex(MultiIndex<2>(7u, 3u)), ::testing::ExitedWithCode(1),
              "\\[ERROR\\][^\n]*\n[^\n]*nodeIndex[^\n]*\n *Could not find node index: \\{ 7 , 3 \\}");
}

}  // namespace
