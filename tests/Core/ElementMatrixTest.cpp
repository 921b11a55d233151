// Element-matrix integrands of SimplexElements: known matrices, an independent reference computed in
// barycentric coordinates, and the identities that hold for every metric.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Korrin/SimplexBasis.h"

namespace {

using Korrin::SimplexElements;
using Korrin::SquareMatrix;

using Matrix = std::vector<std::vector<double>>;  // [i][j]

// Moves a matrix whose size is a template argument into one sized at run time, so that all
// elements share one type for the tables and loops below. The first index stays first.
template <unsigned N>
Matrix toRows(const SquareMatrix<double, N>& m) {
  Matrix rows(N, std::vector<double>(N));
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) rows[i][j] = m(i, j);
  return rows;
}

// Sets the scale of the tolerances. An empty matrix gives 0, and a NaN entry is passed over
// because std::max keeps its first argument when the comparison is false.
double maxAbs(const Matrix& m) {
  double largest = 0;
  for (const auto& row : m)
    for (double x : row) largest = std::max(largest, std::fabs(x));
  return largest;
}

// ----- Independent reference: Lagrange basis in barycentric coordinates, exact monomial integrals -----

// A polynomial in the barycentric coordinates l_0 .. l_Dim of the unit simplex (l_0 = 1 - x_0 - ...,
// l_k = x_(k-1)), as a list of terms. Basis function of the node whose multi-index holds vertex i alpha_i
// times: the product over i and j < alpha_i of (Degree l_i - j) / (j + 1).
struct BarycentricPolynomial {
  struct Term {
    // Four slots serve a tetrahedron's l_0 to l_3; in lower dimensions the spare exponents stay 0
    // and have no effect on products or integrals.
    std::array<unsigned, 4> exponents;
    long double coefficient;
  };
  std::vector<Term> terms;

  // Multiplies term by term without merging like terms. That costs little, as a basis function is
  // a product of Degree two-term factors, so 8 terms for a cubic, and the integral sums over the
  // terms anyway.
  BarycentricPolynomial times(const BarycentricPolynomial& q) const {
    BarycentricPolynomial r;
    for (const Term& a : terms)
      for (const Term& b : q.terms) {
        Term t{{}, a.coefficient * b.coefficient};
        for (unsigned i = 0; i < 4; ++i) t.exponents[i] = a.exponents[i] + b.exponents[i];
        r.terms.push_back(t);
      }
    return r;
  }
  // Treats the coordinates as independent; their link through l_0 is added in derivative(). Terms
  // without l_i drop out, so the derivative of a constant is an empty list, which stands for zero
  // and integrates to 0.
  BarycentricPolynomial derivativeAlongLambda(unsigned i) const {
    BarycentricPolynomial r;
    for (const Term& a : terms)
      if (a.exponents[i] > 0) {
        Term t = a;
        t.coefficient *= a.exponents[i];
        --t.exponents[i];
        r.terms.push_back(t);
      }
    return r;
  }
  // d / dx_a = d / dl_(a+1) - d / dl_0.
  BarycentricPolynomial derivative(unsigned a) const {
    // Moving along x_a changes l_(a+1) by the same amount and l_0 by the opposite one, hence the
    // two parts. For the polynomial l_0 the first part is empty and the second, once negated,
    // gives -1. The index a runs from 0 to Dim - 1.
    BarycentricPolynomial r = derivativeAlongLambda(a + 1), minus = derivativeAlongLambda(0);
    for (Term& t : minus.terms) t.coefficient = -t.coefficient;
    r.terms.insert(r.terms.end(), minus.terms.begin(), minus.terms.end());
    return r;
  }
};

// The largest argument met here is 9, from two cubics on a tetrahedron (6 + 3), and 9! = 362880 is
// exact in long double. 0! and 1! skip the loop and give 1.
long double factorial(unsigned n) {
  long double f = 1;
  for (unsigned k = 2; k <= n; ++k) f *= k;
  return f;
}

// Integral over the unit simplex of dimension dim of a product: l^g integrates to g_0! ... g_dim! / (|g| + dim)!.
long double integrateProduct(const BarycentricPolynomial& p, const BarycentricPolynomial& q, unsigned dim) {
  long double sum = 0;
  for (const auto& a : p.terms)
    for (const auto& b : q.terms) {
      // Worked case: on a segment, l_0 times l_0 has weight 2! and total 2, so it gives 2 / 3! =
      // 1/3, and l_0 times l_1 gives 1 / 3! = 1/6. These are the 2 and the 1 of the linear
      // segment's mass table times 1/6. Unused slots contribute 0! = 1.
      long double weight = 1;
      unsigned total = 0;
      for (unsigned i = 0; i < 4; ++i) {
        weight *= factorial(a.exponents[i] + b.exponents[i]);
        total += a.exponents[i] + b.exponents[i];
      }
      sum += a.coefficient * b.coefficient * weight / factorial(total + dim);
    }
  return sum;
}

// Reference integrals of one element, and its four matrices for any metric.
template <unsigned Dim, unsigned Degree>
struct Reference {
  static constexpr unsigned N = SimplexElements<Dim, Degree>::N;
  // Kept in the node order of NodeMultiIndices(), which is what lets the reference be compared
  // with SimplexElements entry by entry.
  std::vector<BarycentricPolynomial> phi;
  std::vector<std::vector<BarycentricPolynomial>> first;                // [i][a]
  std::vector<std::vector<std::vector<BarycentricPolynomial>>> second;  // [i][a][b]

  Reference() {
    for (unsigned r = 0; r < N; ++r) {
      const auto& m = SimplexElements<Dim, Degree>::NodeMultiIndices()[r];
      // Counts how often each vertex occurs in the node's multi-index; the counts sum to Degree.
      // For a quadratic node holding vertices 0 and 1 they are 1 and 1, giving the basis function
      // (2 l_0)(2 l_1) = 4 l_0 l_1. A node holding vertex 0 twice gives 2 l_0 (l_0 - 1/2).
      unsigned alpha[4] = {};
      for (unsigned e = 0; e < Degree; ++e) ++alpha[m[e]];
      BarycentricPolynomial p{{{{0, 0, 0, 0}, 1.0L}}};
      for (unsigned i = 0; i <= Dim; ++i)
        for (unsigned j = 0; j < alpha[i]; ++j) {
          BarycentricPolynomial factor;
          std::array<unsigned, 4> e{};
          e[i] = 1;
          factor.terms.push_back({e, static_cast<long double>(Degree) / (j + 1)});
          factor.terms.push_back({{0, 0, 0, 0}, -static_cast<long double>(j) / (j + 1)});
          p = p.times(factor);
        }
      phi.push_back(p);
      first.emplace_back();
      second.emplace_back();
      for (unsigned a = 0; a < Dim; ++a) {
        first[r].push_back(p.derivative(a));
        second[r].emplace_back();
        // Both [a][b] and [b][a] are stored, because the Hessian sum in matrices() runs over all
        // index pairs and so counts mixed derivatives twice.
        for (unsigned b = 0; b < Dim; ++b) second[r][a].push_back(first[r][a].derivative(b));
      }
    }
  }

  // mass, gradient, Hessian and Laplacian matrices for the metric g (entry (c, r) of g is g(c, r)).
  std::array<Matrix, 4> matrices(const SquareMatrix<double, Dim>& g) const {
    // Uses Eigen's determinant and inverse in long double, so that this side does not lean on
    // SquareMatrix for them. The metric must be invertible, which is why the degenerate cases are
    // not compared with this reference.
    Eigen::Matrix<long double, Dim, Dim> G;
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) G(r, c) = g(c, r);
    // The square root of the determinant is the ratio of the simplex's volume to the unit
    // simplex's, and it turns integrals over the unit simplex into integrals over the real one.
    const long double volumeFactor = std::sqrt(G.determinant());
    const Eigen::Matrix<long double, Dim, Dim> I = G.inverse();
    std::array<Matrix, 4> result;
    for (Matrix& m : result) m.assign(N, std::vector<double>(N, 0.0));
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) {
        long double mass = integrateProduct(phi[i], phi[j], Dim), gradient = 0, hessian = 0;
        // The Laplacians of basis functions i and j, built as polynomials first: the sum over a
        // and b has to be complete before the two are multiplied.
        BarycentricPolynomial li, lj;
        for (unsigned a = 0; a < Dim; ++a)
          for (unsigned b = 0; b < Dim; ++b) {
            // Derivatives along the edge coordinates are paired through the inverse metric, which
            // makes the result the ordinary dot product of gradients on the real simplex.
            gradient += I(a, b) * integrateProduct(first[i][a], first[j][b], Dim);
            // Each of the two derivative directions needs its own inverse metric, one pairing a
            // with c and the other b with d.
            for (unsigned c = 0; c < Dim; ++c)
              for (unsigned d = 0; d < Dim; ++d)
                hessian += I(a, c) * I(b, d) * integrateProduct(second[i][a][b], second[j][c][d], Dim);
            for (auto t : second[i][a][b].terms) li.terms.push_back({t.exponents, t.coefficient * I(a, b)});
            for (auto t : second[j][a][b].terms) lj.terms.push_back({t.exponents, t.coefficient * I(a, b)});
          }
        result[0][i][j] = static_cast<double>(volumeFactor * mass);
        result[1][i][j] = static_cast<double>(volumeFactor * gradient);
        result[2][i][j] = static_cast<double>(volumeFactor * hessian);
        result[3][i][j] = static_cast<double>(volumeFactor * integrateProduct(li, lj, Dim));
      }
    return result;
  }
};

template <unsigned Dim, unsigned Degree>
std::array<Matrix, 4> integrands(const SquareMatrix<double, Dim>& g) {
  using E = SimplexElements<Dim, Degree>;
  // The order mass, gradient, Hessian, Laplacian is an index shared by Reference::matrices,
  // integrandNames, the powers and warnings tables and KnownCase, so a change here has to be made
  // in all of them.
  return {toRows(E::MassMatrix(g)), toRows(E::GradientSquareNormMatrix(g)), toRows(E::HessianSquareNormMatrix(g)),
          toRows(E::LaplacianSquareNormMatrix(g))};
}

const char* const integrandNames[4] = {"mass", "gradient", "hessian", "laplacian"};

template <unsigned Dim>
SquareMatrix<double, Dim> randomMetric(std::mt19937& rng) {
  // A^T A + 0.1 I with entries of A in [-1, 1]: symmetric positive definite.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double a[Dim][Dim];
  for (auto& row : a)
    for (double& x : row) x = u(rng);
  SquareMatrix<double, Dim> g;
  for (unsigned c = 0; c < Dim; ++c)
    for (unsigned r = 0; r < Dim; ++r) {
      // The 0.1 on the diagonal keeps every eigenvalue at about 0.1 or more, so the metric stays
      // far enough from singular to be inverted accurately, whatever A is.
      double s = c == r ? 0.1 : 0.0;
      for (unsigned k = 0; k < Dim; ++k) s += a[k][c] * a[k][r];
      g(c, r) = s;
    }
  return g;
}

// ----- All nine elements -----

template <unsigned D, unsigned P>
struct Element {
  static constexpr unsigned Dim = D, Degree = P;
};
using AllElements = ::testing::Types<Element<1, 1>, Element<1, 2>, Element<1, 3>, Element<2, 1>, Element<2, 2>,
                                     Element<2, 3>, Element<3, 1>, Element<3, 2>, Element<3, 3>>;

template <class T>
class ElementMatrixTest : public ::testing::Test {
 protected:
  // Named apart from the locals the tests declare from them.
  static constexpr unsigned ElementDim = T::Dim, ElementDegree = T::Degree,
                            NodeCount = SimplexElements<ElementDim, ElementDegree>::N;

  // Three metrics for the identities: a random SPD one per seed.
  static std::vector<SquareMatrix<double, ElementDim>> metrics() {
    std::vector<SquareMatrix<double, ElementDim>> g;
    for (unsigned seed : {1u, 2u, 3u}) {
      // A fresh engine per seed makes each metric independent of the others in the list. Other
      // standard libraries may draw other numbers from the same seed, so tests must not rely on
      // particular entries.
      std::mt19937 rng(seed);
      g.push_back(randomMetric<ElementDim>(rng));
    }
    return g;
  }
};
TYPED_TEST_SUITE(ElementMatrixTest, AllElements);

TYPED_TEST(ElementMatrixTest, MatchesTheBarycentricReferenceForTheReferenceAndRandomMetrics) {
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree;
  const Reference<Dim, Degree> reference;
  std::vector<SquareMatrix<double, Dim>> metrics = TestFixture::metrics();
  // Goes in front, so that index m of a random metric equals its seed, which the trace message
  // below relies on.
  metrics.insert(metrics.begin(), SquareMatrix<double, Dim>::Identity());
  for (unsigned m = 0; m < metrics.size(); ++m) {
    SCOPED_TRACE(m == 0 ? std::string("reference metric") : "random metric, seed " + std::to_string(m));
    const auto expected = reference.matrices(metrics[m]);
    const auto actual = integrands<Dim, Degree>(metrics[m]);
    for (unsigned k = 0; k < 4; ++k) {
      // Relative to the largest entry, with the 1 keeping an absolute floor of 1e-10 for matrices
      // that are all zero, such as the Hessian of a linear element.
      const double tolerance = 1e-10 * (1 + maxAbs(expected[k]));
      for (unsigned i = 0; i < TestFixture::NodeCount; ++i)
        for (unsigned j = 0; j < TestFixture::NodeCount; ++j)
          ASSERT_NEAR(actual[k][i][j], expected[k][i][j], tolerance)
              << integrandNames[k] << " (" << i << ", " << j << ")";
    }
  }
}

TYPED_TEST(ElementMatrixTest, IdentitiesHoldForAnyMetric) {
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree, N = TestFixture::NodeCount;
  // The tables come from a monomial Vandermonde inverse and exact integrals of degree-2 Degree products,
  // evaluated in double precision; for cubic tetrahedra that leaves relative errors near 1e-10.
  const double tolerance = Degree == 3 ? 1e-9 : 1e-12;
  for (const auto& g : TestFixture::metrics()) {
    const auto m = integrands<Dim, Degree>(g);
    // The volume of the real simplex: tgamma(Dim + 1) is Dim!, and the unit simplex has volume 1 /
    // Dim!, for example 1/6 for a tetrahedron.
    const double volume = std::sqrt(g.determinant()) / std::tgamma(Dim + 1.0);
    double massSum = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const double scale = maxAbs(m[k]);
      for (unsigned i = 0; i < N; ++i) {
        double rowSum = 0;
        for (unsigned j = 0; j < N; ++j) {
          EXPECT_NEAR(m[k][i][j], m[k][j][i], tolerance * scale)
              << integrandNames[k] << " symmetric at " << i << ", " << j;
          rowSum += m[k][i][j];
        }
        // The basis functions add up to 1, so all mass entries together integrate 1 over the
        // simplex and give its volume. For the unit segment with linear functions this is (2 + 1 +
        // 1 + 2) / 6 = 1.
        if (k == 0) {
          massSum += rowSum;
        } else {
          // Constants have no derivatives: gradient, Hessian and Laplacian rows sum to zero.
          EXPECT_NEAR(rowSum, 0.0, tolerance * scale) << integrandNames[k] << " row " << i;
        }
      }
    }
    EXPECT_NEAR(massSum, volume, tolerance * volume);
    if constexpr (Degree == 1) {
      for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) {
          EXPECT_EQ(m[2][i][j], 0.0);
          EXPECT_EQ(m[3][i][j], 0.0);
        }
    }
    // With one coordinate the Hessian has a single entry, which is also the Laplacian, so the two
    // matrices must agree.
    if constexpr (Dim == 1) {
      for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) EXPECT_NEAR(m[2][i][j], m[3][i][j], 1e-12 * (1 + maxAbs(m[2])));
    }
  }
}

TYPED_TEST(ElementMatrixTest, ScalingTheSimplexScalesEachMatrixByItsPower) {
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree, N = TestFixture::NodeCount;
  const SquareMatrix<double, Dim> g = TestFixture::metrics()[0];
  const auto m = integrands<Dim, Degree>(g);
  // g -> s^2 g: mass by s^Dim, gradient by s^(Dim-2), Hessian and Laplacian by s^(Dim-4).
  const int powers[4] = {int(Dim), int(Dim) - 2, int(Dim) - 4, int(Dim) - 4};
  for (const double s : {2.0, 0.5, 1.7}) {
    SCOPED_TRACE(s);
    const auto scaled = integrands<Dim, Degree>(g * (s * s));
    // Powers of two scale every floating-point step exactly, so those results are bitwise scaled.
    const bool exact = s != 1.7;
    for (unsigned k = 0; k < 4; ++k) {
      // For s = 2 on a segment the Hessian factor is 2^-3 = 1/8, itself a power of two, so
      // multiplying the expected value by it loses nothing. With 1.7 the steps round, so that case
      // gets a tolerance.
      const double factor = std::pow(s, powers[k]);
      for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) {
          if (exact)
            EXPECT_EQ(scaled[k][i][j], m[k][i][j] * factor) << integrandNames[k] << " (" << i << ", " << j << ")";
          else
            EXPECT_NEAR(scaled[k][i][j], m[k][i][j] * factor, 1e-12 * factor * (1 + maxAbs(m[k])))
                << integrandNames[k] << " (" << i << ", " << j << ")";
        }
    }
  }
}

// Degenerate simplices: a segment of length zero, a triangle and a tetrahedron with two equal edge vectors.
template <unsigned Dim>
SquareMatrix<double, Dim> degenerateMetric() {
  // Relies on a new SquareMatrix being all zeros: for Dim 1 nothing is written to it, and for Dim
  // 3 the entries joining the third edge to the others are left as they are. With edges 0 and 1
  // equal, their block has determinant 1 * 1 - 1 * 1 = 0, free of rounding.
  SquareMatrix<double, Dim> g;
  if constexpr (Dim >= 2) {
    g(0, 0) = g(0, 1) = g(1, 0) = g(1, 1) = 1;
    if constexpr (Dim == 3) g(2, 2) = 1;
  }
  return g;
}

int countWarnings(const std::string& text) {
  const std::string warning = "[WARNING] Failed to invert matrix\n";
  int count = 0;
  for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
  return count;
}

TYPED_TEST(ElementMatrixTest, DegenerateSimplexGivesZeroMatricesWithOneWarningPerInversion) {
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree, N = TestFixture::NodeCount;
  using E = SimplexElements<Dim, Degree>;
  // Called ahead of the first capture, so that nothing it writes can enter the warning counts.
  E::_Initialize();
  const SquareMatrix<double, Dim> g = degenerateMetric<Dim>();
  const std::function<SquareMatrix<double, N>(const SquareMatrix<double, Dim>&)> functions[4] = {
      E::MassMatrix, E::GradientSquareNormMatrix, E::HessianSquareNormMatrix, E::LaplacianSquareNormMatrix};
  // The mass matrix needs the determinant alone, so no inversion and no warning. The gradient
  // matrix inverts once, and the two second-derivative matrices N times each, which is 10 warnings
  // for a quadratic tetrahedron.
  const int warnings[4] = {0, 1, int(N), int(N)};
  for (unsigned k = 0; k < 4; ++k) {
    ::testing::internal::CaptureStderr();
    const auto m = functions[k](g);
    // Ends the capture begun above, so it has to run in each pass before the next one begins. The
    // exact comparison with 0 that follows rules out infinities or NaNs from dividing by a zero
    // determinant.
    EXPECT_EQ(countWarnings(::testing::internal::GetCapturedStderr()), warnings[k]) << integrandNames[k];
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) EXPECT_EQ(m(i, j), 0.0) << integrandNames[k];
  }
}

// A metric of NaNs (from corrupted positions) must show in every matrix, not pass for a degenerate
// simplex: only a determinant that rounding made negative is taken as zero.
TYPED_TEST(ElementMatrixTest, NanMetricGivesNanMatrices) {
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree, N = TestFixture::NodeCount;
  SquareMatrix<double, Dim> g;
  for (unsigned c = 0; c < Dim; ++c)
    for (unsigned r = 0; r < Dim; ++r) g(c, r) = std::nan("");
  // Linear elements are held to this too, although their Hessian and Laplacian matrices are zero
  // for a finite metric: the NaN must not be hidden by zero derivatives.
  const auto m = integrands<Dim, Degree>(g);
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j)
        EXPECT_TRUE(std::isnan(m[k][i][j])) << integrandNames[k] << " (" << i << ", " << j << ")";
}

// ----- Known matrices for the reference metric -----

struct KnownCase {
  std::string name;
  unsigned dim, degree;
  std::array<Matrix, 4> expected;  // mass, gradient, Hessian, Laplacian; an empty matrix is not checked
  std::array<double, 4> scales;    // every listed entry of matrix k is multiplied by scales[k]
  double tolerance = 1e-12;        // absolute, per entry

  friend void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }
};

// The tables give dim and degree as run-time values, while the elements need them as template
// arguments, so each pair is packed into a two-digit key: 23 is the cubic triangle.
std::array<Matrix, 4> identityIntegrands(unsigned dim, unsigned degree) {
  // Dispatch to the instance with the identity metric.
  switch (dim * 10 + degree) {
    case 11:
      return integrands<1, 1>(SquareMatrix<double, 1>::Identity());
    case 12:
      return integrands<1, 2>(SquareMatrix<double, 1>::Identity());
    case 13:
      return integrands<1, 3>(SquareMatrix<double, 1>::Identity());
    case 21:
      return integrands<2, 1>(SquareMatrix<double, 2>::Identity());
    case 22:
      return integrands<2, 2>(SquareMatrix<double, 2>::Identity());
    case 23:
      return integrands<2, 3>(SquareMatrix<double, 2>::Identity());
    case 31:
      return integrands<3, 1>(SquareMatrix<double, 3>::Identity());
    case 32:
      return integrands<3, 2>(SquareMatrix<double, 3>::Identity());
    // Stands for 33, and takes in any pair without a case of its own; the size check in the test
    // would then report a table of another size.
    default:
      return integrands<3, 3>(SquareMatrix<double, 3>::Identity());
  }
}

class KnownElementMatrixTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownElementMatrixTest, MatchesTheKnownEntries) {
  const KnownCase& c = GetParam();
  const auto actual = identityIntegrands(c.dim, c.degree);
  for (unsigned k = 0; k < 4; ++k) {
    const Matrix& expected = c.expected[k];
    // An empty matrix means no expectation, unlike zeros(n), which demands n by n zeros.
    if (expected.empty()) continue;
    // Must stop the test on a mismatch, as the loops index actual with the size of expected and
    // could run past its end.
    ASSERT_EQ(actual[k].size(), expected.size()) << integrandNames[k];
    for (unsigned i = 0; i < expected.size(); ++i)
      for (unsigned j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(actual[k][i][j], expected[i][j] * c.scales[k], c.tolerance)
            << integrandNames[k] << " (" << i << ", " << j << ")";
  }
}

Matrix zeros(unsigned n) { return Matrix(n, std::vector<double>(n, 0.0)); }

// On the unit segment the three second derivatives are the constants 4, -8 and 4, in the order
// end, midpoint, end; the entries are their products, for example 4 * -8 = -32.
const Matrix quadraticSegmentSecond = {{16, -32, 16}, {-32, 64, -32}, {16, -32, 16}};

// Node order of the quadratic triangle: vertex 0, edge 01, vertex 1, edge 02, edge 12, vertex 2. The mass
// entries are those of the classical table (area / 180) * (6 on vertices, 32 on edges, -1 between vertices,
// -4 from a vertex to the opposite edge, 16 between edges, 0 from a vertex to its own edges).
const Matrix quadraticTriangleMass = {{6, 0, -1, 0, -4, -1},  {0, 32, 0, 16, 16, -4}, {-1, 0, 6, -4, 0, -1},
                                      {0, 16, -4, 32, 16, 0}, {-4, 16, 0, 16, 32, 0}, {-1, -4, -1, 0, 0, 6}};

// The gradients on the unit tetrahedron are (-1, -1, -1) for vertex 0 and the unit vectors for the
// others, so the dot products are 3, -1, 1 and 0. The scale 1/6 applied later is the volume.
const Matrix linearTetrahedronGradient = {{3, -1, -1, -1}, {-1, 1, 0, 0}, {-1, 0, 1, 0}, {-1, 0, 0, 1}};

// The scales follow from the unit simplex. For the quadratic triangle the area is 1/2, so the
// classical factor area / 180 becomes 1/360. For linear elements the gradient scale is the volume:
// 1, 1/2 and 1/6. Where a Matrix{} stands, the derivative matrices are left to the second table
// below.
INSTANTIATE_TEST_SUITE_P(
    ReferenceMetric, KnownElementMatrixTest,
    ::testing::Values(
        KnownCase{"LinearSegment",
                  1,
                  1,
                  {Matrix{{2, 1}, {1, 2}}, Matrix{{1, -1}, {-1, 1}}, zeros(2), zeros(2)},
                  {1.0 / 6, 1, 1, 1}},
        KnownCase{"QuadraticSegment",
                  1,
                  2,
                  {Matrix{{4, 2, -1}, {2, 16, 2}, {-1, 2, 4}}, Matrix{{7, -8, 1}, {-8, 16, -8}, {1, -8, 7}},
                   quadraticSegmentSecond, quadraticSegmentSecond},
                  {1.0 / 30, 1.0 / 3, 1, 1}},
        KnownCase{"CubicSegment",
                  1,
                  3,
                  {Matrix{{128, 99, -36, 19}, {99, 648, -81, -36}, {-36, -81, 648, 99}, {19, -36, 99, 128}},
                   Matrix{{148, -189, 54, -13}, {-189, 432, -297, 54}, {54, -297, 432, -189}, {-13, 54, -189, 148}},
                   Matrix{}, Matrix{}},
                  {1.0 / 1680, 1.0 / 40, 1, 1}},
        KnownCase{
            "LinearTriangle",
            2,
            1,
            {Matrix{{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, Matrix{{2, -1, -1}, {-1, 1, 0}, {-1, 0, 1}}, zeros(3), zeros(3)},
            {1.0 / 24, 0.5, 1, 1}},
        KnownCase{
            "QuadraticTriangle", 2, 2, {quadraticTriangleMass, Matrix{}, Matrix{}, Matrix{}}, {1.0 / 360, 1, 1, 1}},
        KnownCase{"LinearTetrahedron",
                  3,
                  1,
                  {Matrix{{2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 2}}, linearTetrahedronGradient, zeros(4),
                   zeros(4)},
                  {1.0 / 120, 1.0 / 6, 1, 1}}),
    [](const ::testing::TestParamInfo<KnownCase>& testInfo) { return testInfo.param.name; });

// Exact values (rational, computed from the barycentric form of the basis) for the higher degrees: the
// derivative matrices of the quadratic triangle and the cubic segment, and every matrix of the cubic
// triangle and the quadratic tetrahedron. Entries reach a few hundred, hence the looser tolerance.
INSTANTIATE_TEST_SUITE_P(
    HigherDegreeReferenceMetric, KnownElementMatrixTest,
    ::testing::Values(
        KnownCase{"QuadraticTriangleDerivatives",
                  2,
                  2,
                  {Matrix{},
                   Matrix{{6, -4, 1, -4, 0, 1},
                          {-4, 16, -4, 0, -8, 0},
                          {1, -4, 3, 0, 0, 0},
                          {-4, 0, 0, 16, -8, -4},
                          {0, -8, 0, -8, 16, 0},
                          {1, 0, 0, -4, 0, 3}},
                   Matrix{{32, -32, 8, -32, 16, 8},
                          {-32, 48, -16, 16, -16, 0},
                          {8, -16, 8, 0, 0, 0},
                          {-32, 16, 0, 48, -16, -16},
                          {16, -16, 0, -16, 16, 0},
                          {8, 0, 0, -16, 0, 8}},
                   Matrix{{32, -32, 16, -32, 0, 16},
                          {-32, 32, -16, 32, 0, -16},
                          {16, -16, 8, -16, 0, 8},
                          {-32, 32, -16, 32, 0, -16},
                          {0, 0, 0, 0, 0, 0},
                          {16, -16, 8, -16, 0, 8}}},
                  {1, 1.0 / 6, 1, 1}},
        KnownCase{
            "CubicSegmentSecondDerivatives",
            1,
            3,
            {Matrix{}, Matrix{},
             Matrix{{162, -405, 324, -81}, {-405, 1134, -1053, 324}, {324, -1053, 1134, -405}, {-81, 324, -405, 162}},
             Matrix{{162, -405, 324, -81}, {-405, 1134, -1053, 324}, {324, -1053, 1134, -405}, {-81, 324, -405, 162}}},
            {1, 1, 0.5, 0.5},
            1e-10},
        KnownCase{"CubicTriangle",
                  2,
                  3,
                  {Matrix{{76, 18, 0, 11, 18, 36, 27, 0, 27, 11},
                          {18, 540, -189, 0, 270, 162, -135, -135, -54, 27},
                          {0, -189, 540, 18, -135, 162, 270, -54, -135, 27},
                          {11, 0, 18, 76, 27, 36, 18, 27, 0, 11},
                          {18, 270, -135, 27, 540, 162, -54, -189, -135, 0},
                          {36, 162, 162, 36, 162, 1944, 162, 162, 162, 36},
                          {27, -135, 270, 18, -54, 162, 540, -135, -189, 0},
                          {0, -135, -54, 27, -189, 162, -135, 540, 270, 18},
                          {27, -54, -135, 0, -135, 162, -189, 270, 540, 18},
                          {11, 27, 27, 11, 0, 36, 0, 18, 18, 76}},
                   Matrix{{68, -51, 30, -7, -51, 0, -6, 30, -6, -7},
                          {-51, 270, -135, 27, 0, -162, 27, 0, 27, -3},
                          {30, -135, 270, -54, 0, 0, -135, 0, 27, -3},
                          {-7, 27, -54, 34, -3, 0, 3, -3, 3, 0},
                          {-51, 0, 0, -3, 270, -162, 27, -135, 27, 27},
                          {0, -162, 0, 0, -162, 648, -162, 0, -162, 0},
                          {-6, 27, -135, 3, 27, -162, 270, 27, -54, 3},
                          {30, 0, 0, -3, -135, 0, 27, 270, -135, -54},
                          {-6, 27, 27, 3, 27, -162, -54, -135, 270, 3},
                          {-7, -3, -3, 0, 27, 0, 3, -54, 3, 34}},
                   Matrix{{648, -972, 486, -81, -972, 972, -243, 486, -243, -81},
                          {-972, 2754, -1701, 324, 810, -2430, 729, -81, 648, -81},
                          {486, -1701, 1620, -405, -81, 486, -405, 0, 0, 0},
                          {-81, 324, -405, 162, -81, 162, -81, 0, 0, 0},
                          {-972, 810, -81, -81, 2754, -2430, 648, -1701, 729, 324},
                          {972, -2430, 486, 162, -2430, 5832, -1620, 486, -1620, 162},
                          {-243, 729, -405, -81, 648, -1620, 972, 0, 0, 0},
                          {486, -81, 0, 0, -1701, 486, 0, 1620, -405, -405},
                          {-243, 648, 0, 0, 729, -1620, 0, -405, 972, -81},
                          {-81, -81, 0, 0, 324, 162, 0, -405, -81, 162}},
                   Matrix{{648, -972, 648, -162, -972, 648, -162, 648, -162, -162},
                          {-972, 2268, -1458, 486, 1296, -2268, 324, -486, 810, 0},
                          {648, -1458, 1134, -405, -486, 648, 81, 162, -405, 81},
                          {-162, 486, -405, 162, 0, -162, -81, 81, 162, -81},
                          {-972, 1296, -486, 0, 2268, -2268, 810, -1458, 324, 486},
                          {648, -2268, 648, -162, -2268, 5832, -1458, 648, -1458, -162},
                          {-162, 324, 81, -81, 810, -1458, 486, -405, 243, 162},
                          {648, -486, 162, 81, -1458, 648, -405, 1134, 81, -405},
                          {-162, 810, -405, 162, 324, -1458, 243, 81, 486, -81},
                          {-162, 0, 81, -81, 486, -162, 162, -405, -81, 162}}},
                  {1.0 / 13440, 1.0 / 80, 1.0 / 8, 1.0 / 8},
                  1e-10},
        KnownCase{"QuadraticTetrahedron",
                  3,
                  2,
                  {Matrix{{6, -4, 1, -4, -6, 1, -4, -6, -6, 1},
                          {-4, 32, -4, 16, 16, -6, 16, 16, 8, -6},
                          {1, -4, 6, -6, -4, 1, -6, -4, -6, 1},
                          {-4, 16, -6, 32, 16, -4, 16, 8, 16, -6},
                          {-6, 16, -4, 16, 32, -4, 8, 16, 16, -6},
                          {1, -6, 1, -4, -4, 6, -6, -6, -4, 1},
                          {-4, 16, -6, 16, 8, -6, 32, 16, 16, -4},
                          {-6, 16, -4, 8, 16, -6, 16, 32, 16, -4},
                          {-6, 8, -6, 16, 16, -4, 16, 16, 32, -4},
                          {1, -6, 1, -6, -6, 1, -4, -4, -4, 6}},
                   Matrix{{9, -6, 1, -6, 2, 1, -6, 2, 2, 1},
                          {-6, 24, -4, 4, -8, 1, 4, -8, -8, 1},
                          {1, -4, 3, 1, -1, 0, 1, -1, 0, 0},
                          {-6, 4, 1, 24, -8, -4, 4, -8, -8, 1},
                          {2, -8, -1, -8, 16, -1, -8, 4, 4, 0},
                          {1, 1, 0, -4, -1, 3, 1, 0, -1, 0},
                          {-6, 4, 1, 4, -8, 1, 24, -8, -8, -4},
                          {2, -8, -1, -8, 4, 0, -8, 16, 4, -1},
                          {2, -8, 0, -8, 4, -1, -8, 4, 16, -1},
                          {1, 1, 0, 1, 0, 0, -4, -1, -1, 3}},
                   Matrix{{72, -48, 8, -48, 16, 8, -48, 16, 16, 8},
                          {-48, 64, -16, 16, -16, 0, 16, -16, 0, 0},
                          {8, -16, 8, 0, 0, 0, 0, 0, 0, 0},
                          {-48, 16, 0, 64, -16, -16, 16, 0, -16, 0},
                          {16, -16, 0, -16, 16, 0, 0, 0, 0, 0},
                          {8, 0, 0, -16, 0, 8, 0, 0, 0, 0},
                          {-48, 16, 0, 16, 0, 0, 64, -16, -16, -16},
                          {16, -16, 0, 0, 0, 0, -16, 16, 0, 0},
                          {16, 0, 0, -16, 0, 0, -16, 0, 16, 0},
                          {8, 0, 0, 0, 0, 0, -16, 0, 0, 8}},
                   Matrix{{72, -48, 24, -48, 0, 24, -48, 0, 0, 24},
                          {-48, 32, -16, 32, 0, -16, 32, 0, 0, -16},
                          {24, -16, 8, -16, 0, 8, -16, 0, 0, 8},
                          {-48, 32, -16, 32, 0, -16, 32, 0, 0, -16},
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {24, -16, 8, -16, 0, 8, -16, 0, 0, 8},
                          {-48, 32, -16, 32, 0, -16, 32, 0, 0, -16},
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {24, -16, 8, -16, 0, 8, -16, 0, 0, 8}}},
                  {1.0 / 2520, 1.0 / 30, 1.0 / 3, 1.0 / 3},
                  1e-10}),
    [](const ::testing::TestParamInfo<KnownCase>& testInfo) { return testInfo.param.name; });

TEST(ElementMatrixScaling, SegmentOfLengthTwoHasAnEighthOfTheQuadraticHessian) {
  SquareMatrix<double, 1> g;
  // A squared length of 4, so the segment is 2 long. The volume factor is sqrt(4) = 2 and the
  // inverse metric 1/4 enters twice, which gives 2 / 16 = 1/8; the middle entry 64 becomes 8.
  g(0, 0) = 4;
  const auto h = SimplexElements<1, 2>::HessianSquareNormMatrix(g);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(h(i, j), quadraticSegmentSecond[i][j] / 8, 1e-12);
}

}  // namespace
