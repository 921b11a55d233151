/*
 * Checks the per-element matrices of the solid (mass, strain and divergence stiffness, load)
 * against values known in closed form, without building a mesh or a solid. A random edge matrix E
 * and corner p0 give a simplex; the solid's static functions turn E into matrices, the helpers
 * here turn E and p0 into node positions, and the two meet in quadratic forms wᵀ K w of fields
 * sampled at those nodes. Further tests pin the linear reference integrals, the volume factor and
 * the result for singular simplices. The matrices are indexed column first, m(c, r), and column c
 * of E is the edge from corner 0 to corner c + 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "Korrin/DeformableSolid.h"
#include "Korrin/UnitSimplex.h"
#include "Solid/SolidFixtures.h"

namespace {

using Korrin::Point;
using Korrin::SquareMatrix;

template <unsigned Dim>
SquareMatrix<double, Dim> RandomEdgeMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  for (;;) {
    SquareMatrix<double, Dim> E;
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) E(c, r) = u(rng);
    // Redraws until the simplex is clearly non-degenerate, since the inverse of E grows as the
    // determinant shrinks and its rounding would outgrow the callers' tolerances.
    if (std::fabs(E.determinant()) > 0.1) return E;
  }
}

/// The world positions of the element nodes of the simplex p0 + E ξ.
template <unsigned Dim, unsigned Degree>
std::vector<Point<double, Dim>> ElementNodePositions(const Point<double, Dim>& p0, const SquareMatrix<double, Dim>& E) {
  const auto& keys = Korrin::SimplexElements<Dim, Degree>::NodeMultiIndices();
  const auto& corners = Korrin::UnitSimplex<Dim>::Vertices();
  std::vector<Point<double, Dim>> x;
  for (const auto& key : keys) {
    Point<double, Dim> xi;
    // A key lists Degree corner indices, repeats allowed, and the node is their mean: at degree 2,
    // {0, 0} is corner 0 and {0, 1} the midpoint of that edge. The sum relies on a new Point being
    // zero.
    for (unsigned d = 0; d < Degree; ++d) xi += corners[key[d]];
    x.push_back(p0 + E * (xi / static_cast<double>(Degree)));
  }
  return x;
}

// Swaps the indices on the way, from the column-first (c, r) to Eigen's (r, c); without the swap
// every product with a vector would use the transpose.
template <unsigned N>
Eigen::MatrixXd Dense(const SquareMatrix<double, N>& m) {
  Eigen::MatrixXd d(N, N);
  for (unsigned r = 0; r < N; ++r)
    for (unsigned c = 0; c < N; ++c) d(r, c) = m(c, r);
  return d;
}

/// The table of element properties, one case per (Dim, Degree), on random non-degenerate simplices.
template <unsigned Dim, unsigned Degree>
void CheckElementMatrices() {
  SCOPED_TRACE("Dim " + std::to_string(Dim) + ", Degree " + std::to_string(Degree));
  using Solid = Korrin::DeformableSolid<Dim, Degree, Korrin::SolidSimplexRefinableCellMesh<Dim, Degree>>;
  constexpr unsigned n = Solid::ElementNodes, k = Solid::ElementDoFs;
  // A fixed seed per case, such as 203 for cubic triangles, so a failure repeats with the same
  // simplices.
  std::mt19937 rng(100 * Dim + Degree);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 5; ++trial) {
    const SquareMatrix<double, Dim> E = RandomEdgeMatrix<Dim>(rng);
    Point<double, Dim> p0;
    for (unsigned c = 0; c < Dim; ++c) p0[c] = u(rng);
    const double volume = std::fabs(E.determinant()) / (Dim == 2 ? 2 : 6);
    typename Solid::ElementMatrix massMatrix, strainMatrix, divergenceMatrix;
    Solid::_elementMatrices(E, massMatrix, strainMatrix, divergenceMatrix);
    const Eigen::MatrixXd M = Dense(massMatrix), Ks = Dense(strainMatrix), Kd = Dense(divergenceMatrix);
    // The reference integrals of higher degrees carry rounding (sums of monomial integrals with
    // cancellation): about 1e-13 relative at degree 2 and 1e-11 at degree 3.
    const double eps = Degree == 1 ? 1e-13 : Degree == 2 ? 1e-11 : 1e-9;
    const double scale = Ks.cwiseAbs().maxCoeff();
    EXPECT_LT((M - M.transpose()).cwiseAbs().maxCoeff(), eps * M.cwiseAbs().maxCoeff());
    EXPECT_LT((Ks - Ks.transpose()).cwiseAbs().maxCoeff(), eps * scale);
    EXPECT_LT((Kd - Kd.transpose()).cwiseAbs().maxCoeff(), eps * scale);

    const std::vector<Point<double, Dim>> x = ElementNodePositions<Dim, Degree>(p0, E);
    // Samples f at the nodes, with component c of node a at index Dim a + c, the layout of the
    // element matrices. The fields used below are constant or linear, which elements of every
    // degree reproduce exactly, so the identities hold up to rounding.
    auto field = [&](const std::function<Point<double, Dim>(const Point<double, Dim>&)>& f) {
      Eigen::VectorXd w(k);
      for (unsigned a = 0; a < n; ++a)
        for (unsigned c = 0; c < Dim; ++c) w[Dim * a + c] = f(x[a])[c];
      return w;
    };
    // Constant fields and infinitesimal rotations carry no strain; constants and rotations no divergence.
    Point<double, Dim> t;
    SquareMatrix<double, Dim> W, G;
    for (unsigned c = 0; c < Dim; ++c) t[c] = u(rng);
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) {
        // Fills one side of the diagonal only, so that subtracting the transpose leaves a skew
        // matrix. In 2D with the draw w, W p = (w y, -w x), whose symmetric gradient and
        // divergence are both zero.
        W(c, r) = r < c ? u(rng) : 0;
        G(c, r) = u(rng);
      }
    W = W - W.transpose();
    const Eigen::VectorXd constant = field([&](const Point<double, Dim>&) { return t; });
    const Eigen::VectorXd rotation = field([&](const Point<double, Dim>& p) { return W * p; });
    const double tol = eps * scale;
    EXPECT_LT(std::fabs(constant.dot(Ks * constant)), tol);
    EXPECT_LT(std::fabs(constant.dot(Kd * constant)), tol);
    EXPECT_LT((Ks * constant).cwiseAbs().maxCoeff(), tol);
    EXPECT_LT((Kd * constant).cwiseAbs().maxCoeff(), tol);
    EXPECT_LT(std::fabs(rotation.dot(Ks * rotation)), tol);
    EXPECT_LT(std::fabs(rotation.dot(Kd * rotation)), tol);
    // The rotation is a nonzero field, so the zero energies above are not trivially met.
    EXPECT_GT(rotation.dot(M * rotation), 0);
    // Patch test: u = G x gives |e| |sym G|² and |e| (tr G)².
    const Eigen::VectorXd linear = field([&](const Point<double, Dim>& p) { return G * p; });
    double symmetric = 0, size = 0;
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) {
        symmetric += std::pow((G(c, r) + G(r, c)) / 2, 2);
        // |G|² sets the tolerance because the expected values can come near zero, as (tr G)² does
        // for a nearly traceless G. For G with a single off-diagonal 1, the symmetric part has two
        // entries 1/2, so the strain form gives |e| / 2 and the divergence form 0.
        size += G(c, r) * G(c, r);
      }
    EXPECT_NEAR(linear.dot(Ks * linear), volume * symmetric, eps * volume * size);
    EXPECT_NEAR(linear.dot(Kd * linear), volume * std::pow(G.trace(), 2), eps * volume * size);
    // The mass integrates u·w: its entries of one component sum to |e|, the components do not couple.
    for (unsigned c = 0; c < Dim; ++c) {
      double total = 0;
      for (unsigned a = 0; a < n; ++a)
        for (unsigned b = 0; b < n; ++b) {
          // The shape functions sum to one at every point, so the double sum over a and b is the
          // integral of 1, at every degree.
          total += M(Dim * a + c, Dim * b + c);
          for (unsigned d = 0; d < Dim; ++d)
            if (d != c) {
              // Compared exactly, as no rounding may leak between components. A failure leaves
              // this function, but the remaining cases of the table still run.
              ASSERT_EQ(M(Dim * a + c, Dim * b + d), 0);
            }
        }
      EXPECT_NEAR(total, volume, eps * volume);
    }
    // The load of a constant vector g is ∫ φ_a g: B g sums to |e| g per component.
    const Korrin::Matrix<double, Dim, k> B = Solid::_elementForceMatrix(E);
    for (unsigned c = 0; c < Dim; ++c) {
      double total = 0;
      for (unsigned r = 0; r < k; ++r) total += B(c, r);
      EXPECT_NEAR(total, volume, eps * volume);
    }
  }
}

TEST(DeformableSolidElements, TableOverDimensionAndDegree) {
  CheckElementMatrices<2, 1>();
  CheckElementMatrices<2, 2>();
  CheckElementMatrices<2, 3>();
  CheckElementMatrices<3, 1>();
  CheckElementMatrices<3, 2>();
  CheckElementMatrices<3, 3>();
}

TEST(DeformableSolidElements, ReferenceIntegralsOfLinearElements) {
  const auto& t3 = Korrin::SimplexMetricTerms<3, 1>::_InitReferenceIntegrals();
  for (unsigned a = 0; a < 4; ++a) {
    // The unit tetrahedron has volume 1/6, shared equally by four functions. Products integrate to
    // volume / 20, doubled for a = b. The gradient of function 0 is -1 in each direction, and
    // function l + 1 is the coordinate l itself.
    EXPECT_NEAR(t3.valueIntegrals[a], 1.0 / 24, 1e-16);
    for (unsigned b = 0; b < 4; ++b) EXPECT_NEAR(t3.productIntegrals[a][b], a == b ? 1.0 / 60 : 1.0 / 120, 1e-16);
    for (unsigned l = 0; l < 3; ++l)
      EXPECT_NEAR(t3.derivativeIntegrals[a][l], a == 0 ? -1.0 / 6 : (a == l + 1 ? 1.0 / 6 : 0), 1e-16);
  }
  const auto& t2 = Korrin::SimplexMetricTerms<2, 1>::_InitReferenceIntegrals();
  for (unsigned a = 0; a < 3; ++a) {
    EXPECT_NEAR(t2.valueIntegrals[a], 1.0 / 6, 1e-16);
    for (unsigned b = 0; b < 3; ++b) EXPECT_NEAR(t2.productIntegrals[a][b], a == b ? 1.0 / 12 : 1.0 / 24, 1e-16);
  }
}

TEST(DeformableSolidElements, VolumeFactorIsTheJacobian) {
  // E = 2 I: the simplex is 2^Dim times the unit simplex, and so is its mass.
  SquareMatrix<double, 3> E3 = SquareMatrix<double, 3>::Identity() * 2.0;
  // The factor is |det E| = 2³ = 8, not the volume 8/6. The extra parentheses keep the macro from
  // splitting its argument at the template's comma.
  EXPECT_EQ((Korrin::SimplexMetricTerms<3, 2>(E3).volumeFactor), 8.0);
  SquareMatrix<double, 2> E2 = SquareMatrix<double, 2>::Identity() * 2.0;
  EXPECT_EQ((Korrin::SimplexMetricTerms<2, 1>(E2).volumeFactor), 4.0);
  // Orientation does not matter, nor does a rotation.
  SquareMatrix<double, 2> flipped = E2;
  flipped(0, 0) = -2;
  EXPECT_EQ((Korrin::SimplexMetricTerms<2, 1>(flipped).volumeFactor), 4.0);
  using Solid = Korrin::DeformableSolid<3, 2, Korrin::SolidSimplexRefinableCellMesh<3, 2>>;
  std::mt19937 rng(4);
  const SquareMatrix<double, 3> E = RandomEdgeMatrix<3>(rng);
  SquareMatrix<double, 3> Q;  // rotation by 0.7 about z
  Q(0, 0) = std::cos(0.7), Q(0, 1) = std::sin(0.7), Q(1, 0) = -std::sin(0.7), Q(1, 1) = std::cos(0.7), Q(2, 2) = 1;
  Solid::ElementMatrix m1, m2, k, d;
  Solid::_elementMatrices(E, m1, k, d);
  // The mass depends on E only through |det E|, which a rotation keeps; k and d are scratch here.
  Solid::_elementMatrices(Q * E, m2, k, d);
  EXPECT_LT((Dense(m1) - Dense(m2)).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(DeformableSolidElements, SingularSimplicesWarnAndContributeNothing) {
  using Solid2 = Korrin::DeformableSolid<2, 2, Korrin::SolidSimplexRefinableCellMesh<2, 2>>;
  using Solid3 = Korrin::DeformableSolid<3, 1, Korrin::SolidSimplexRefinableCellMesh<3, 1>>;
  SquareMatrix<double, 2> flat2;  // a triangle whose corners lie on one line
  // The edges are (1, 1) and (2, 2), so the determinant 1·2 - 2·1 is exactly zero.
  flat2(0, 0) = 1, flat2(0, 1) = 1, flat2(1, 0) = 2, flat2(1, 1) = 2;
  SquareMatrix<double, 3> flat3;  // first two corners coincide
  flat3(1, 1) = 1, flat3(2, 2) = 1;
  testing::internal::CaptureStderr();
  Solid2::ElementMatrix m2, k2, d2;
  Solid2::_elementMatrices(flat2, m2, k2, d2);
  Solid3::ElementMatrix m3, k3, d3;
  Solid3::_elementMatrices(flat3, m3, k3, d3);
  const std::string warnings = testing::internal::GetCapturedStderr();
  // One warning per call, although each call fills three matrices.
  EXPECT_EQ(warnings, "[WARNING] Failed to invert matrix\n[WARNING] Failed to invert matrix\n");
  for (const Eigen::MatrixXd& m : {Dense(m2), Dense(k2), Dense(d2)}) {
    // Checked before the maximum, because a NaN could slip through the comparisons of maxCoeff.
    EXPECT_TRUE(m.allFinite());
    EXPECT_EQ(m.cwiseAbs().maxCoeff(), 0);
  }
  for (const Eigen::MatrixXd& m : {Dense(m3), Dense(k3), Dense(d3)}) EXPECT_EQ(m.cwiseAbs().maxCoeff(), 0);
}

}  // namespace
