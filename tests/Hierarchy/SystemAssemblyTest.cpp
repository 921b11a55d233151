// The system-matrix assembly of a simplex mesh against the triplet assembly it replaces: the same bits
// (entry sums in triplet order, stored zeros, the pattern), for any thread count, with and without the
// element-node table, and the product R A without forming A.

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "Fixtures/SparseBits.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexMesh.h"

namespace {

using Matrix = Eigen::SparseMatrix<double>;

// The assembly as it was done before: every simplex's K x K triplets in simplex order through
// setFromTriplets.
template <unsigned Dim, unsigned Degree>
Matrix TripletAssembly(const Korrin::SimplexMesh<Dim, Degree>& mesh,
                       const typename Korrin::SimplexMesh<Dim, Degree>::ElementMatrixFunction& E) {
  constexpr unsigned K = Korrin::SimplexMesh<Dim, Degree>::ElementNodes;
  std::vector<Eigen::Triplet<double>> triplets;
  for (unsigned s = 0; s < mesh.simplices.size(); ++s) {
    // The element matrix depends on the simplex through its metric alone, so it is computed once
    // and then spread over K x K triplets. Its coords[a][b] belongs to the row of node a and the
    // column of node b.
    const auto M = E(mesh.metrics[s]);
    for (unsigned a = 0; a < K; ++a)
      for (unsigned b = 0; b < K; ++b)
        triplets.emplace_back(int(mesh.nodeIndex(mesh._nodeKey(s, a))), int(mesh.nodeIndex(mesh._nodeKey(s, b))),
                              M.coords[a][b]);
  }
  const Eigen::Index n = Eigen::Index(mesh.nodeNum());
  Matrix A(n, n);
  A.setFromTriplets(triplets.begin(), triplets.end());
  return A;
}

// Random symmetric positive metrics, and element matrices with values of all magnitudes and signs, exact
// zeros and negative zeros among them, so that the order of every sum shows in its bits.
template <unsigned Dim>
std::vector<Korrin::SquareMatrix<double, Dim>> RandomMetrics(size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Korrin::SquareMatrix<double, Dim>> metrics(count);
  for (auto& g : metrics) {
    Korrin::SquareMatrix<double, Dim> e;
    // Diagonal entries fall in [1, 3) and the others in [-1, 1), which makes a nearly singular e
    // unlikely.
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) e.coords[c][r] = u(rng) + (c == r ? 2 : 0);
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) {
        // Entries (c, r) and (r, c) add the same products in the same order, so the metric is
        // symmetric down to the last bit.
        double d = 0;
        for (unsigned k = 0; k < Dim; ++k) d += e.coords[c][k] * e.coords[r][k];
        g.coords[c][r] = d;
      }
  }
  return metrics;
}

template <unsigned Dim, unsigned Degree>
typename Korrin::SimplexMesh<Dim, Degree>::ElementMatrixFunction Scrambled() {
  constexpr unsigned K = Korrin::SimplexMesh<Dim, Degree>::ElementNodes;
  return [](const Korrin::SquareMatrix<double, Dim>& g) {
    Korrin::SquareMatrix<double, K> M = Korrin::SimplexElements<Dim, Degree>::GradientSquareNormMatrix(g);
    for (unsigned a = 0; a < K; ++a)
      for (unsigned b = 0; b < K; ++b) {
        // The choice depends on position and is not symmetric. For K = 3 the values of k are 0, 3,
        // 6 in row 0, then 7, 10, 2, then 3, 6, 9, so an assembly that swaps a and b gives
        // different entries.
        const unsigned k = (a * 7 + b * 3) % 11;
        if (k == 0) M.coords[a][b] = 0.0;
        // A negative zero survives only if it is copied: adding it to a sum that starts at 0.0
        // gives positive zero, which a bitwise comparison notices.
        if (k == 1) M.coords[a][b] = -0.0;
        // A double carries about 16 digits, so adding ordinary values to terms near 1e17 loses
        // digits, and how many depends on the order.
        if (k == 2) M.coords[a][b] *= 1e17;
        if (k == 3) M.coords[a][b] = -M.coords[a][b] * 1e-9;
      }
    return M;
  };
}

struct MeshCase {
  std::string name;
  unsigned vertices;  // random simplices over this many vertices
  unsigned simplices;
  bool degenerate;        // a few simplices repeat a vertex
  bool elementNodeTable;  // the mesh's element-node table is filled
};

// Lets the test framework print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const MeshCase& c) { return out << c.name; }

template <unsigned Dim, unsigned Degree>
Korrin::SimplexMesh<Dim, Degree> RandomMesh(const MeshCase& c, std::mt19937& rng) {
  std::uniform_int_distribution<unsigned> vertex(0, c.vertices - 1);
  std::vector<Korrin::SimplexIndex<Dim>> simplices(c.simplices);
  for (unsigned s = 0; s < c.simplices; ++s)
    for (unsigned k = 0; k <= Dim; ++k) {
      unsigned v;
      // A corner is drawn again while it repeats an earlier one of the same simplex. In degenerate
      // cases every fifth simplex may keep a repeat. The loop can end only if there are at least
      // Dim + 1 vertices, and the smallest case has exactly the 4 that a tetrahedron needs.
      do v = vertex(rng);
      while ([&] {
        for (unsigned j = 0; j < k; ++j)
          if (simplices[s][j] == v) return !(c.degenerate && s % 5 == 0);
        return false;
      }());
      simplices[s][k] = v;
    }
  Korrin::SimplexMesh<Dim, Degree> mesh;
  // The metrics are independent of the corners. The callback below refers to this vector, so it
  // has to outlive the call to _init.
  const auto metrics = RandomMetrics<Dim>(c.simplices, rng);
  mesh._init(simplices, [&metrics](unsigned i) { return metrics[i]; });
  if (c.elementNodeTable) mesh._setElementNodes();
  return mesh;
}

template <unsigned Dim, unsigned Degree>
void ExpectSameBitsAsTriplets(const MeshCase& c) {
  SCOPED_TRACE(testing::Message() << "Dim " << Dim << ", Degree " << Degree);
  // The seeds are 15, 16 and 17 for triangles and 22, 23 and 24 for tetrahedra, so each
  // combination gets its own repeatable mesh.
  std::mt19937 rng(7 * Dim + Degree);
  const auto mesh = RandomMesh<Dim, Degree>(c, rng);
  const auto E = Scrambled<Dim, Degree>();
  const Matrix expected = TripletAssembly(mesh, E);
  // A restriction-like R with a few entries per column.
  std::vector<Eigen::Triplet<double>> r;
  std::uniform_real_distribution<double> u(-1, 1);
  // The lower bound of 1 keeps the modulus in the loop below valid on very small meshes.
  const int coarse = std::max(1, int(mesh.nodeNum() / 3));
  // The three rows of a column can coincide. With coarse = 1 they are all row 0, and
  // setFromTriplets adds the values up.
  for (int j = 0; j < int(mesh.nodeNum()); ++j)
    for (int k = 0; k < 3; ++k) r.emplace_back((j + 17 * k) % coarse, j, u(rng));
  Matrix R(coarse, Eigen::Index(mesh.nodeNum()));
  R.setFromTriplets(r.begin(), r.end());
  const Matrix expectedProduct = R * expected;

  // The thread count is global to the process. The loop uses expectations that do not return
  // early, so the restoring call after it is reached even when a comparison fails.
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    // The assembly object is built after the thread count is set, so its constructor is tested
    // under that count as well as its two operations.
    const Korrin::SystemAssembly<Dim, Degree> assembly(mesh);
    EXPECT_TRUE(Fixtures::BitwiseEqual(assembly(E), expected)) << threads << " threads";
    EXPECT_TRUE(Fixtures::BitwiseEqual(mesh.systemMatrix(E), expected)) << threads << " threads";
    EXPECT_TRUE(Fixtures::BitwiseEqual(assembly.product(R, E), expectedProduct)) << threads << " threads";
  }
  omp_set_num_threads(saved);
}

class SystemAssemblyTest : public testing::TestWithParam<MeshCase> {};

TEST_P(SystemAssemblyTest, EqualsTheTripletAssemblyAndItsProductBitForBit) {
  ExpectSameBitsAsTriplets<2, 1>(GetParam());
  ExpectSameBitsAsTriplets<2, 2>(GetParam());
  ExpectSameBitsAsTriplets<2, 3>(GetParam());
  ExpectSameBitsAsTriplets<3, 1>(GetParam());
  ExpectSameBitsAsTriplets<3, 2>(GetParam());
  ExpectSameBitsAsTriplets<3, 3>(GetParam());
}

// Sixty simplices over 12 vertices give long sums per entry, while 150 over 400 share few nodes.
// The repeated-corner cases send several entries of one element matrix to the same place, with and
// without the table.
INSTANTIATE_TEST_SUITE_P(Meshes, SystemAssemblyTest,
                         testing::Values(MeshCase{"OneSimplex", 4, 1, false, false},
                                         MeshCase{"ManySharedNodes", 12, 60, false, false},
                                         MeshCase{"SparseMesh", 400, 150, false, true},
                                         MeshCase{"RepeatedCorners", 10, 40, true, false},
                                         MeshCase{"RepeatedCornersWithTable", 10, 40, true, true}),
                         [](const testing::TestParamInfo<MeshCase>& param) { return param.param.name; });

TEST(SystemAssembly, EmptyMeshGivesAnEmptyMatrix) {
  const Korrin::SimplexMesh<3, 2> mesh;
  const Korrin::SystemAssembly<3, 2> assembly(mesh);
  const Matrix A = assembly(&Korrin::SimplexElements<3, 2>::MassMatrix);
  EXPECT_EQ(A.rows(), 0);
  EXPECT_EQ(A.cols(), 0);
  // A 5 x 0 matrix times the empty system matrix must still have 5 rows.
  EXPECT_EQ(assembly.product(Matrix(5, 0), &Korrin::SimplexElements<3, 2>::MassMatrix).rows(), 5);
}

}  // namespace
