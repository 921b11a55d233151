/*
 * Checks the nodal basis of SimplexElements on the unit simplex, in one to three dimensions and
 * for degrees one to three. The typed tests put all nine pairs through the same properties: node
 * order, values at the nodes, sums, reproduction of polynomials, and gradients inside and on the
 * facets. The plain tests compare low-degree functions with coefficients worked out by hand. The
 * last test races threads through their first calls and compares their flattened results with a
 * later run on one thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Korrin/SimplexBasis.h"

namespace {

using Korrin::MultiIndex;
using Korrin::Point;
using Korrin::SimplexElements;
using Korrin::SquareMatrix;

template <unsigned D, unsigned P>
struct Element {
  static constexpr unsigned Dim = D, Degree = P;
};
using AllElements = ::testing::Types<Element<1, 1>, Element<1, 2>, Element<1, 3>, Element<2, 1>, Element<2, 2>,
                                     Element<2, 3>, Element<3, 1>, Element<3, 2>, Element<3, 3>>;

// Turns the flat index into one exponent per variable and reads the coefficient through those.
// Callers keep the index below CoefficientCount.
template <unsigned Dim, unsigned Degree>
double coefficient(const Polynomial::Polynomial<Dim, Degree>& p, unsigned index) {
  unsigned e[Dim];
  Polynomial::Polynomial<Dim, Degree>::_SetDegrees(index, e);
  return p._coefficient(e, Degree);
}

// The mean of the listed unit-simplex vertices (vertex 0 the origin, vertex k the unit vector k - 1).
template <unsigned Dim, unsigned Degree>
Point<double, Dim> nodePosition(const MultiIndex<Degree>& m) {
  Point<double, Dim> p;
  // Each entry adds 1/Degree of its vertex, starting from a zero point. Entry 0 is the origin and
  // adds nothing, and the condition also keeps m[e] - 1 from wrapping below zero. In two
  // dimensions {2, 1, 0} of degree 3 adds 1/3 to y, then 1/3 to x, giving (1/3, 1/3).
  for (unsigned e = 0; e < Degree; ++e)
    if (m[e] > 0) p[m[e] - 1] += 1.0 / Degree;
  return p;
}

// A point of the unit simplex, uniformly in barycentric weights.
template <unsigned Dim>
Point<double, Dim> randomPointInSimplex(std::mt19937& rng) {
  // Independent exponential draws divided by their sum are uniformly distributed over the simplex.
  // w[0] is the origin's weight and enters only the sum, so the Dim coordinates are non-negative
  // and add up to at most 1.
  std::exponential_distribution<double> e(1.0);
  double w[Dim + 1], sum = 0;
  for (double& x : w) sum += (x = e(rng));
  Point<double, Dim> p;
  for (unsigned d = 0; d < Dim; ++d) p[d] = w[d + 1] / sum;
  return p;
}

template <class T>
class SimplexElementsTest : public ::testing::Test {
 protected:
  // Named apart from the locals the tests declare from them.
  static constexpr unsigned ElementDim = T::Dim, ElementDegree = T::Degree;
  using ElementsType = SimplexElements<ElementDim, ElementDegree>;
};
TYPED_TEST_SUITE(SimplexElementsTest, AllElements);

TYPED_TEST(SimplexElementsTest, NodesAreTheSortedMultiIndicesInRankOrder) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree;
  // Rows are Dim and columns Degree, both from 1. The entries are the binomials of Dim + Degree
  // over Degree, for example 5 over 3 = 10 for the cubic triangle.
  const unsigned expectedCount[3][3] = {{2, 3, 4}, {3, 6, 10}, {4, 10, 20}};
  ASSERT_EQ(Elements::N, expectedCount[Dim - 1][Degree - 1]);
  const auto& nodes = Elements::NodeMultiIndices();
  for (unsigned r = 0; r < Elements::N; ++r) {
    EXPECT_EQ(nodes[r].rank(), r);
    for (unsigned e = 0; e < Degree; ++e) EXPECT_LE(nodes[r][e], Dim);
    for (unsigned e = 1; e < Degree; ++e) EXPECT_GE(nodes[r][e - 1], nodes[r][e]);
  }
}

TYPED_TEST(SimplexElementsTest, EachBasisFunctionIsOneAtItsNodeAndZeroAtTheOthers) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree;
  const auto& functions = Elements::Functions();
  const auto& nodes = Elements::NodeMultiIndices();
  for (unsigned s = 0; s < Elements::N; ++s) {
    const Point<double, Dim> x = nodePosition<Dim, Degree>(nodes[s]);
    for (unsigned r = 0; r < Elements::N; ++r) EXPECT_NEAR(functions[r](x), r == s ? 1.0 : 0.0, 1e-12) << r << " " << s;
  }
}

TYPED_TEST(SimplexElementsTest, BasisSumsToOneAndGradientsSumToZero) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim;
  std::mt19937 rng(7);
  // Shows the seed beside a failure.
  SCOPED_TRACE(7);
  for (int k = 0; k < 20; ++k) {
    const Point<double, Dim> x = randomPointInSimplex<Dim>(rng);
    double sum = 0, gradientSum[Dim] = {};
    for (unsigned r = 0; r < Elements::N; ++r) {
      sum += Elements::Functions()[r](x);
      for (unsigned a = 0; a < Dim; ++a) gradientSum[a] += Elements::Gradients()[r][a](x);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (unsigned a = 0; a < Dim; ++a) EXPECT_NEAR(gradientSum[a], 0.0, 1e-10);
  }
}

TYPED_TEST(SimplexElementsTest, InterpolationReproducesPolynomialsOfTheElementDegree) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree;
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Random coefficients give a polynomial with terms up to the full element degree. Interpolating
  // it at the nodes is exact, so the 1e-11 below covers rounding alone.
  double c[Polynomial::Polynomial<Dim, Degree>::CoefficientCount];
  for (double& x : c) x = u(rng);
  Polynomial::Polynomial<Dim, Degree> p;
  p._SetCoefficients(c, Degree);
  for (int k = 0; k < 10; ++k) {
    const Point<double, Dim> x = randomPointInSimplex<Dim>(rng);
    double interpolant = 0;
    for (unsigned r = 0; r < Elements::N; ++r)
      interpolant += p(nodePosition<Dim, Degree>(Elements::NodeMultiIndices()[r])) * Elements::Functions()[r](x);
    EXPECT_NEAR(interpolant, p(x), 1e-11);
  }
}

TYPED_TEST(SimplexElementsTest, GradientsMatchDifferenceQuotientsOfTheBasis) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim;
  std::mt19937 rng(17);
  // The central difference errs by about h^2/6 times the third derivative, which is zero up to
  // degree 2 and leaves less than 1e-9 for cubics. Cancellation adds roughly 1e-16/h = 1e-11, so
  // 1e-6 leaves ample room.
  const double h = 1e-5;
  for (int k = 0; k < 5; ++k) {
    const Point<double, Dim> x = randomPointInSimplex<Dim>(rng);
    for (unsigned r = 0; r < Elements::N; ++r)
      for (unsigned a = 0; a < Dim; ++a) {
        Point<double, Dim> plus = x, minus = x;
        plus[a] += h;
        minus[a] -= h;
        const double quotient = (Elements::Functions()[r](plus) - Elements::Functions()[r](minus)) / (2 * h);
        EXPECT_NEAR(Elements::Gradients()[r][a](x), quotient, 1e-6) << r << " " << a;
      }
  }
}

TYPED_TEST(SimplexElementsTest, FacetGradientsAreTheGradientsOnTheFacetParameterisation) {
  using Elements = typename TestFixture::ElementsType;
  constexpr unsigned Dim = TestFixture::ElementDim, Degree = TestFixture::ElementDegree;
  const auto& vertices = Korrin::UnitSimplex<Dim>::Vertices();
  const auto& facets = Korrin::UnitSimplex<Dim>::Facets();
  std::mt19937 rng(19);
  // A facet has at most two parameters here, so a limit of 0.5 keeps their sum within 1 and the
  // point on the facet.
  std::uniform_real_distribution<double> u(0.0, 0.5);
  for (unsigned f = 0; f <= Dim; ++f)
    for (int k = 0; k < 3; ++k) {
      double parameters[Dim] = {};
      // The facet's first listed vertex is the parameter origin and the edges to its other
      // vertices are the axes. For a segment the loop below does not run and x is the facet's
      // vertex itself.
      Point<double, Dim> x = vertices[facets[f][0]];
      for (unsigned m = 0; m + 1 < Dim; ++m) {
        parameters[m] = u(rng);
        x += (vertices[facets[f][m + 1]] - vertices[facets[f][0]]) * parameters[m];
      }
      for (unsigned r = 0; r < Elements::N; ++r)
        for (unsigned a = 0; a < Dim; ++a) {
          const auto& restricted = Elements::FacetGradients()[r][f][a];
          EXPECT_NEAR(restricted._evaluate(parameters, Degree - 1), Elements::Gradients()[r][a](x), 1e-11)
              << r << " " << f << " " << a;
          // Linear functions have constant gradients, so restricting them to a facet must not
          // introduce rounding and exact equality is required.
          if constexpr (Degree == 1) {
            EXPECT_EQ(restricted._evaluate(parameters, 0), Elements::Gradients()[r][a](x));
          }
        }
    }
}

TYPED_TEST(SimplexElementsTest, ElementFunctionsCopiesTheBasis) {
  using Elements = typename TestFixture::ElementsType;
  const auto copy = Elements::ElementFunctions();
  for (unsigned r = 0; r < Elements::N; ++r)
    for (unsigned i = 0; i < Elements::Function::CoefficientCount; ++i)
      EXPECT_EQ(coefficient(copy[r], i), coefficient(Elements::Functions()[r], i));
}

// ----- Known bases -----

template <unsigned Dim, unsigned Degree>
std::vector<double> coefficientList(const Polynomial::Polynomial<Dim, Degree>& p) {
  std::vector<double> c;
  for (unsigned i = 0; i < Polynomial::Polynomial<Dim, Degree>::CoefficientCount; ++i) c.push_back(coefficient(p, i));
  return c;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  // ASSERT leaves this helper on a size mismatch, before the loop could read past the shorter
  // list; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (unsigned i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "coefficient " << i;
}

TEST(SimplexElementsBasis, NodeTablesListTheMultiIndicesByLargestVertexFirst) {
  const auto& nodes22 = SimplexElements<2, 2>::NodeMultiIndices();
  // Nodes without vertex 2 come first: ranks 0 to 2 are the segment's nodes, and vertex 2 first
  // appears at rank 3. In the cubic table below, vertex 3 likewise starts at rank 10, after the
  // ten triangle nodes.
  const std::vector<MultiIndex<2>> expected22 = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (unsigned r = 0; r < 6; ++r) EXPECT_EQ(nodes22[r], expected22[r]) << r;
  const auto& nodes33 = SimplexElements<3, 3>::NodeMultiIndices();
  const std::vector<MultiIndex<3>> expected33 = {
      {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 2, 0}, {2, 2, 1}, {2, 2, 2},
      {3, 0, 0}, {3, 1, 0}, {3, 1, 1}, {3, 2, 0}, {3, 2, 1}, {3, 2, 2}, {3, 3, 0}, {3, 3, 1}, {3, 3, 2}, {3, 3, 3}};
  for (unsigned r = 0; r < 20; ++r) EXPECT_EQ(nodes33[r], expected33[r]) << r;
}

TEST(SimplexElementsBasis, QuadraticSegment) {
  const auto& f = SimplexElements<1, 2>::Functions();
  // With nodes at 0, 1/2 and 1 the functions are (1 - x)(1 - 2x), 4x(1 - x) and x(2x - 1), listed
  // from the constant term up.
  expectNear(coefficientList(f[0]), {1, -3, 2});
  expectNear(coefficientList(f[1]), {0, 4, -4});
  expectNear(coefficientList(f[2]), {0, -1, 2});
  // Facet 0 is the vertex at 1, facet 1 the vertex at 0.
  EXPECT_NEAR(static_cast<double>(SimplexElements<1, 2>::FacetGradients()[0][0][0]), 1.0, 1e-12);
  // The first function's derivative is -3 + 4x, hence 1 at x = 1 and -3 at x = 0. The facet of a
  // segment is a point, so the restricted gradient is a plain number and converts to double.
  EXPECT_NEAR(static_cast<double>(SimplexElements<1, 2>::FacetGradients()[0][1][0]), -3.0, 1e-12);
}

TEST(SimplexElementsBasis, CubicSegmentVertexFunction) {
  // (1 - x)(1 - 3x)(2 - 3x)/2, which vanishes at the nodes 1/3, 2/3 and 1.
  expectNear(coefficientList(SimplexElements<1, 3>::Functions()[0]), {1, -5.5, 9, -4.5});
}

TEST(SimplexElementsBasis, LinearTriangleAndTetrahedron) {
  // Index order (constant, y, x) and (constant, z, y, x).
  const auto& t = SimplexElements<2, 1>::Functions();
  expectNear(coefficientList(t[0]), {1, -1, -1});
  expectNear(coefficientList(t[1]), {0, 0, 1});
  expectNear(coefficientList(t[2]), {0, 1, 0});
  const auto& s = SimplexElements<3, 1>::Functions();
  expectNear(coefficientList(s[0]), {1, -1, -1, -1});
  expectNear(coefficientList(s[1]), {0, 0, 0, 1});
  expectNear(coefficientList(s[2]), {0, 0, 1, 0});
  expectNear(coefficientList(s[3]), {0, 1, 0, 0});
}

TEST(SimplexElementsBasis, QuadraticTriangle) {
  // Index order 1, y, y^2, x, xy, x^2.
  const auto& f = SimplexElements<2, 2>::Functions();
  expectNear(coefficientList(f[0]), {1, -3, 2, -3, 4, 2});
  // 4x(1 - x - y), for the midpoint of vertices 0 and 1. Its x derivative 4 - 8x - 4y becomes -4 +
  // 4u at (1 - u, u), the facet case checked last.
  expectNear(coefficientList(f[1]), {0, 0, 0, 4, -4, -4});
  expectNear(coefficientList(f[4]), {0, 0, 0, 0, 4, 0});
  // d/dx of node 1's function on facet 0 (origin (1, 0), edge (-1, 1)) is -4 + 4u.
  expectNear(coefficientList(SimplexElements<2, 2>::FacetGradients()[1][0][0]), {-4, 4});
}

// ----- Concurrent first use -----

// Many threads make their first calls at once; every thread must get the same complete tables and
// matrices as a later call on one thread. Plain std::threads, so that ThreadSanitizer sees every
// synchronisation (GCC's OpenMP runtime is not instrumented).
template <unsigned Dim, unsigned Degree>
struct Snapshot {
  std::vector<double> values;

  static Snapshot take() {
    using Elements = SimplexElements<Dim, Degree>;
    Snapshot s;
    const auto nodes = Elements::NodeMultiIndices();
    for (const auto& m : nodes) s.values.push_back(m.rank());
    for (const auto& f : Elements::ElementFunctions()) {
      const auto c = coefficientList(f);
      s.values.insert(s.values.end(), c.begin(), c.end());
    }
    for (const auto& node : Elements::FacetGradients())
      for (const auto& facet : node)
        for (const auto& p : facet) {
          double parameters[3] = {0.25, 0.5, 0.125};
          s.values.push_back(p._evaluate(parameters, Degree - 1));
        }
    SquareMatrix<double, Dim> g;
    // With 2 on the diagonal and 0.5 off it, the matrix is symmetric positive definite in each
    // dimension used; for Dim 3 its eigenvalues are 1.5, 1.5 and 3.
    for (unsigned c = 0; c < Dim; ++c)
      for (unsigned r = 0; r < Dim; ++r) g(c, r) = c == r ? 2.0 : 0.5;
    const auto mass = Elements::MassMatrix(g), stiffness = Elements::GradientSquareNormMatrix(g),
               laplacian = Elements::LaplacianSquareNormMatrix(g);
    for (unsigned i = 0; i < Elements::N; ++i)
      for (unsigned j = 0; j < Elements::N; ++j) {
        s.values.push_back(mass(i, j));
        s.values.push_back(stiffness(i, j));
        s.values.push_back(laplacian(i, j));
      }
    return s;
  }
};

struct AllSnapshots {
  Snapshot<1, 1> s11;
  Snapshot<1, 2> s12;
  Snapshot<1, 3> s13;
  Snapshot<2, 1> s21;
  Snapshot<2, 2> s22;
  Snapshot<2, 3> s23;
  Snapshot<3, 1> s31;
  Snapshot<3, 2> s32;
  Snapshot<3, 3> s33;

  // Thread t visits the pairs in a rotated order, so that different pairs are first built concurrently.
  void take(unsigned t) {
    // k + t runs through all nine remainders, so each pair is taken once whatever t is. Thread 3
    // visits 3 to 8, then 0 to 2.
    for (unsigned k = 0; k < 9; ++k) switch ((k + t) % 9) {
        case 0:
          s11 = Snapshot<1, 1>::take();
          break;
        case 1:
          s12 = Snapshot<1, 2>::take();
          break;
        case 2:
          s13 = Snapshot<1, 3>::take();
          break;
        case 3:
          s21 = Snapshot<2, 1>::take();
          break;
        case 4:
          s22 = Snapshot<2, 2>::take();
          break;
        case 5:
          s23 = Snapshot<2, 3>::take();
          break;
        case 6:
          s31 = Snapshot<3, 1>::take();
          break;
        case 7:
          s32 = Snapshot<3, 2>::take();
          break;
        default:
          s33 = Snapshot<3, 3>::take();
          break;
      }
  }
  std::vector<std::vector<double>> all() const {
    return {s11.values, s12.values, s13.values, s21.values, s22.values, s23.values, s31.values, s32.values, s33.values};
  }
};

// Earlier tests in the same process use the same tables, so the calls here are first calls only
// when this test runs in a process of its own.
TEST(SimplexElementsConcurrency, ConcurrentFirstUseBuildsEachTableOnce) {
  // With more threads than pairs, threads 9 to 11 begin at the same pairs as threads 0 to 2, so
  // one pair is also requested by two threads at once.
  constexpr unsigned threadCount = 12;
  // Sized before the threads start: each thread writes its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<AllSnapshots> results(threadCount);
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threadCount) std::this_thread::yield();  // start together
      results[t].take(t);
    });
  for (std::thread& thread : threads) thread.join();

  AllSnapshots later;
  later.take(0);
  const auto expected = later.all();
  for (unsigned t = 0; t < threadCount; ++t) {
    const auto actual = results[t].all();
    for (unsigned k = 0; k < expected.size(); ++k) {
      ASSERT_EQ(actual[k].size(), expected[k].size());
      // Exact equality, because the same tables and the same operations must yield the same bits;
      // a table read half-built would show up as a difference.
      for (unsigned i = 0; i < expected[k].size(); ++i)
        ASSERT_EQ(actual[k][i], expected[k][i]) << "thread " << t << ", pair " << k << ", value " << i;
    }
  }
}

}  // namespace
