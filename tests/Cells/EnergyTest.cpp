// Local energy matrices of refinable cells: the assembled element integrands, the cross-face gradient
// difference and the face gradients and facet metrics it is built from.

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "CellFixtures.h"
#include "Korrin/SimplexRefinableBasis.h"  // first: the header compiles alone

namespace {

using namespace CellFixtures;
using Korrin::MultiIndex;
using Korrin::SimplexIndex;
using Korrin::SimplexRefinableElements;
using Korrin::SimplexRefinableEnergyWeights;
using Korrin::SquareMatrix;

// Checks the energy matrices assembled over a cell's simplices: mass, gradient and
// second-derivative terms, and the cross-face term that measures gradient jumps over facets. The
// builders make tilted polygon fans and polyhedron fans, and sample turns a function in space into
// nodal values u, so that u . E u is its energy. Typed suites repeat a body over dimensions and
// degrees through tag types such as this one. The later tests check the static face helpers on
// small cases, and crossFaceByPolynomials combines them into a second computation of the
// cross-face matrix.
template <unsigned D, unsigned P>
struct Element {
  static constexpr unsigned Dim = D, Degree = P;
};
// Carries a degree alone, for suites whose bodies pick the dimension themselves.
template <unsigned P>
struct DegreeTag {
  static constexpr unsigned Degree = P;
};

// ----- Test cells -----

// A planar polygon cell in space (a tilted plane), with its fan positions.
struct PolygonCell {
  std::vector<Point3> points;  // corners 0 .. n-1, then the centre
  Meshes::SimplexRefinablePolygon cell;
};

// The order of steps matters: the centre is computed from the corners, appended as point n, and
// then the fan is built from all n + 1 points.
PolygonCell tiltedPolygon(unsigned n, unsigned seed) {
  PolygonCell c;
  // An affine map of the plane, so the corners stay coplanar; (1, 0) goes to (1.2, 1.5, 0).
  for (const Point3& q : convexPolygon(n, seed)) c.points.emplace_back(q[0] + 0.2, 0.5 * q[0] - 0.3 * q[1] + 1., q[1]);
  std::vector<unsigned int> corners;
  for (unsigned i = 0; i < n; ++i) corners.push_back(i);
  c.points.push_back(Meshes::LeastSquaresPolygonCenter(corners, positionsOf<3>(c.points)));
  // positionsOf copies its list, so a second call is needed: the copy made for the centre held the
  // corners alone.
  c.cell = Meshes::SimplexRefinablePolygon(corners, n, positionsOf<3>(c.points));
  return c;
}

// One polyhedron with its fan; the name labels failures in loops over the cells.
struct PolyhedronCell {
  std::string name;
  Positions3 positions;  // full-vertex positions
  Meshes::SimplexRefinablePolyhedron cell;
};

// The order of the list is relied on elsewhere: entry 5, the affine image of the cube, is picked
// by number in MeasuredCell<3> and in the thread test.
std::vector<PolyhedronCell> polyhedronCells() {
  std::vector<PolyhedronCell> cells;
  for (const Solid& s : {cube(), tetrahedron(), prism(), pyramid(), octahedron(), affineImage(cube(), 1),
                         affineImage(prism(), 2), affineImage(pyramid(), 3), affineImage(octahedron(), 4)}) {
    // The mesh is kept alive by the position function, which refers to it.
    auto mesh = std::make_shared<Mesh>(meshOf(s));
    const Positions3 full = mesh->fullVertexPositionFunction(positionsOf<3>(s.vertices), true);
    const Positions3 positions = [mesh, full](unsigned int i) { return full(i); };
    cells.push_back({s.name, positions, mesh->simplexRefinablePolyhedron(0, positions)});
  }
  return cells;
}

// Values at the nodes of a polynomial in space of total degree <= Degree with random coefficients.
template <unsigned Degree>
std::function<double(const Point3&)> randomPolynomial(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  // Twenty monomials span the cubics in three variables: 1 + 3 + 6 + 10. Lower degrees read the
  // first 4 or 10, but all are drawn, so the generator advances equally.
  double c[20];
  for (double& x : c) x = u(rng);
  return [=](const Point3& p) {
    const double x = p[0], y = p[1], z = p[2];
    double v = c[0] + c[1] * x + c[2] * y + c[3] * z;
    if (Degree >= 2) v += c[4] * x * x + c[5] * y * y + c[6] * z * z + c[7] * x * y + c[8] * y * z + c[9] * x * z;
    if (Degree >= 3)
      v += c[10] * x * x * x + c[11] * y * y * y + c[12] * z * z * z + c[13] * x * x * y + c[14] * x * y * y +
           c[15] * y * y * z + c[16] * y * z * z + c[17] * x * x * z + c[18] * x * z * z + c[19] * x * y * z;
    return v;
  };
}

template <unsigned Dim, unsigned Degree>
Eigen::VectorXd sample(const SimplexRefinableElements<Dim, Degree>& elements, const Positions3& positions,
                       const std::function<double(const Point3&)>& f) {
  // Value i belongs to node i. For a polynomial of at most the element degree these values
  // represent it exactly, which the vanishing tests depend on.
  const std::vector<Point3> p = elements.nodePositions(positions);
  Eigen::VectorXd values(p.size());
  for (size_t i = 0; i < p.size(); ++i) values[i] = f(p[i]);
  return values;
}

// The facet filter of the prolongation: facets that contain the cell's centre.
template <unsigned Dim>
std::function<bool(MultiIndex<Dim>)> interiorFacets(unsigned int center) {
  // With centre 4, the key {4, 2} passes and {2, 1} does not. Fan simplices meet at the facets
  // that pass; the others lie on the cell's boundary.
  return [center](MultiIndex<Dim> key) {
    for (unsigned k = 0; k < Dim; ++k)
      if (key[k] == center) return true;
    return false;
  };
}

void expectSymmetricPositiveSemiDefinite(const Eigen::MatrixXd& E) {
  // Without this a zero matrix would meet both bounds below. A failed ASSERT leaves this helper
  // only, not the calling test.
  ASSERT_GT(E.norm(), 0.);
  EXPECT_LE((E - E.transpose()).norm(), 1e-13 * E.norm());
  // The solver reads one triangle of its argument, so the matrix is symmetrised first to let both
  // halves count.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(0.5 * (E + E.transpose()));
  // Constants have zero energy, so a zero eigenvalue is expected, and rounding may push it
  // slightly below zero.
  EXPECT_GE(eigen.eigenvalues().minCoeff(), -1e-10 * E.norm());
}

// ----- Assembled integrands and weights -----

template <class E>
class CellEnergy : public ::testing::Test {};
using PolygonAndPolyhedronElements =
    ::testing::Types<Element<2, 1>, Element<2, 2>, Element<2, 3>, Element<3, 1>, Element<3, 2>, Element<3, 3>>;
TYPED_TEST_SUITE(CellEnergy, PolygonAndPolyhedronElements);

// A cell of the element's dimension with its positions and its measure (area or volume).
template <unsigned Dim>
struct MeasuredCell;
template <>
struct MeasuredCell<2> {
  PolygonCell polygon = tiltedPolygon(5, 7);
  const Meshes::SimplexRefinablePolygon& cell() const { return polygon.cell; }
  // The function holds its own copy of the points and may outlive this object.
  Positions3 positions() const { return positionsOf<3>(polygon.points); }
  double measure() const {
    double area = 0;
    // The metric holds the dot products of two edge vectors, so the root of its determinant is
    // twice the triangle's area; the identity gives 1/2.
    for (unsigned i = 0; i < polygon.cell.size(); ++i) area += std::sqrt(polygon.cell.metric(i).determinant()) / 2;
    return area;
  }
};
template <>
struct MeasuredCell<3> {
  // Copied out of a temporary list; the copied position function keeps the mesh alive.
  PolyhedronCell polyhedron = polyhedronCells()[5];  // the affine image of the cube
  const Meshes::SimplexRefinablePolyhedron& cell() const { return polyhedron.cell; }
  Positions3 positions() const { return polyhedron.positions; }
  double measure() const {
    // |det A| of the affine map: the volume of the parallelepiped spanned at vertex 0.
    const Point3 o = positions()(0), a = positions()(1) - o, b = positions()(2) - o, c = positions()(4) - o;
    // The triple product is the volume only if vertices 1, 2 and 4 are the neighbours of vertex 0.
    return std::abs(Korrin::Dot(Korrin::CrossProduct(a, b), c));
  }
};

TYPED_TEST(CellEnergy, WeightsSelectAndScaleTheTerms) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  const MeasuredCell<Dim> c;
  const SimplexRefinableElements<Dim, Degree> elements(c.cell());
  const unsigned n = elements.size();
  const auto all = [](MultiIndex<Dim>) { return true; };

  EXPECT_EQ(elements.energy(SimplexRefinableEnergyWeights{}, all), Eigen::MatrixXd::Zero(n, n));
  // A negative weight switches its term off instead of subtracting it.
  EXPECT_EQ(elements.energy({-1, 0, 0, 0, 0}, all), Eigen::MatrixXd::Zero(n, n));
  // NaN must switch the term off too; multiplied in, it would fill the matrix with NaN.
  EXPECT_EQ(elements.energy({NAN, 0, 0, 0, -2}, all), Eigen::MatrixXd::Zero(n, n));

  const Eigen::MatrixXd M = elements.systemMatrix(&Korrin::SimplexElements<Dim, Degree>::MassMatrix);
  const Eigen::MatrixXd K = elements.systemMatrix(&Korrin::SimplexElements<Dim, Degree>::GradientSquareNormMatrix);
  // Weight 0 scales the mass matrix and weight 1 the gradient matrix. Doubling is exact in binary,
  // so equality holds to the last bit.
  EXPECT_EQ(elements.energy({2, 0, 0, 0, 0}, all), 2 * M);
  EXPECT_EQ(elements.energy({0, 1, 0, 0, 0}, all), K);
  const Eigen::MatrixXd C = elements.crossFaceGradientDifferenceAll();
  const Eigen::MatrixXd mixed = elements.energy({1, 0.5, 0, 0, 3}, all);
  // Weight 4 scales the cross-face term. This sum of three scaled matrices can round differently,
  // hence the tolerance.
  EXPECT_LE((mixed - (M + 0.5 * K + 3 * C)).norm(), 1e-14 * mixed.norm());
}

TYPED_TEST(CellEnergy, MassSumsToTheMeasureAndStiffnessIntegratesAffineGradients) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  const MeasuredCell<Dim> c;
  const SimplexRefinableElements<Dim, Degree> elements(c.cell());
  // The braces pass an empty facet filter, which would throw if called; the cross-face weight is
  // zero here, so no facet needs to be asked about.
  const Eigen::MatrixXd M = elements.energy({1, 0, 0, 0, 0}, {});
  const Eigen::MatrixXd K = elements.energy({0, 1, 0, 0, 0}, {});
  // The degree-3 reference integrals carry relative errors near 1e-11, hence the loose tolerances; a
  // misplaced entry would be off by O(1).
  EXPECT_NEAR(M.sum(), c.measure(), 1e-9 * c.measure());
  // The basis functions sum to one, so row sums apply the matrix to the constant 1, whose gradient
  // is zero. For the same reason the sum of M is the integral of 1.
  EXPECT_LE(K.rowwise().sum().norm(), 1e-10 * K.norm());

  // For u = a . x: the integral of |grad u|^2 is |a_tangent|^2 times the measure.
  Point3 a(0.3, -1.1, 0.7);
  if (Dim == 2) {
    // Project onto the polygon's plane: normal of the first triangle.
    const SimplexIndex<Dim> s = c.cell()[0];
    Point3 q[3];
    for (unsigned k = 0; k < 3; ++k) q[k] = c.positions()(s[k]);
    Point3 normal = Korrin::CrossProduct(q[1] - q[0], q[2] - q[0]);
    normal = normal / Korrin::Length(normal);
    // The gradient on a polygon cell lies in its plane, so the normal part of a adds no energy. In
    // a polyhedron the whole vector counts.
    a = a - normal * Korrin::Dot(a, normal);
  }
  // The added constant 2 must not change the gradient energy.
  const Eigen::VectorXd u = sample(elements, c.positions(), [&](const Point3& p) { return Korrin::Dot(a, p) + 2.; });
  EXPECT_NEAR(u.dot(K * u), Korrin::SquareNorm(a) * c.measure(), 1e-7 * Korrin::SquareNorm(a) * c.measure());
  // Both sides are the integral of u, one computed through the rows and one through the columns of
  // M.
  EXPECT_NEAR(u.dot(M * Eigen::VectorXd::Ones(u.size())), (M * u).sum(), 1e-12);
}

TYPED_TEST(CellEnergy, SecondDerivativeTermsVanishForLinearElements) {
  constexpr unsigned Dim = TypeParam::Dim, Degree = TypeParam::Degree;
  const MeasuredCell<Dim> c;
  const SimplexRefinableElements<Dim, Degree> elements(c.cell());
  const Eigen::MatrixXd H = elements.energy({0, 0, 1, 0, 0}, {});
  const Eigen::MatrixXd L = elements.energy({0, 0, 0, 1, 0}, {});
  // A linear function has zero second derivatives on each simplex, so both matrices must be
  // exactly zero at degree 1.
  if (Degree == 1) {
    EXPECT_EQ(H.norm(), 0.);
    EXPECT_EQ(L.norm(), 0.);
  } else {
    expectSymmetricPositiveSemiDefinite(H);
    expectSymmetricPositiveSemiDefinite(L);
    // Constants lie in the kernel, as they do for the gradient term.
    EXPECT_LE(H.rowwise().sum().norm(), 1e-10 * H.norm());
  }
}

TEST(CellEnergy, SegmentsHaveNoCrossFaceTerm) {
  // The second argument is the squared length, so 4 stands for a segment of length 2.
  const Korrin::SimplexRefinableCell<1> segment(SimplexIndex<1>{{3, 8}}, 4.);
  int calls = 0;
  // Answers true to each call, so if the filter were asked, the facet would count and the matrix
  // could not stay zero unnoticed.
  const auto counting = [&](MultiIndex<1>) { return ++calls > 0; };
  EXPECT_EQ((SimplexRefinableElements<1, 2>(segment).crossFaceGradientDifference(counting)),
            Eigen::MatrixXd::Zero(3, 3));
  EXPECT_EQ((SimplexRefinableElements<1, 3>(segment).energy({0, 0, 0, 0, 1}, counting)), Eigen::MatrixXd::Zero(4, 4));
  // The filter is not consulted at all for a segment, even with the cross-face weight set to 1.
  EXPECT_EQ(calls, 0);
  // Its mass matrix is the segment's: length 2, degree 1: (2/6) [[2, 1], [1, 2]].
  const Eigen::MatrixXd M = SimplexRefinableElements<1, 1>(segment).energy({1, 0, 0, 0, 0}, counting);
  EXPECT_NEAR(M(0, 0), 2. / 3, 1e-15);
  EXPECT_NEAR(M(0, 1), 1. / 3, 1e-15);
}

// ----- Cross-face gradient difference -----

TEST(CrossFaceGradientDifference, ExactMatricesOfTheUnitSquareAtDegreeOne) {
  const std::vector<Point3> points = {{0., 0., 0.}, {1., 0., 0.}, {1., 1., 0.}, {0., 1., 0.}, {0.5, 0.5, 0.}};
  const Meshes::SimplexRefinablePolygon square({0, 1, 2, 3}, 4, positionsOf<3>(points));
  const SimplexRefinableElements<2, 1> elements(square);

  // Across the spoke to corner k the normal derivative jumps by sqrt(2) (2 u_c - u_(k-1) - u_(k+1)) over a
  // length 1/sqrt(2): E = 2 sqrt(2) ((2 u_c - u_1 - u_3)^2 + (2 u_c - u_0 - u_2)^2).
  auto outer = [](const Eigen::VectorXd& w) -> Eigen::MatrixXd { return w * w.transpose(); };
  Eigen::VectorXd w1(5), w2(5);
  // Holds 2 u_c - u_1 - u_3, which serves the spokes to corners 0 and 2; the next vector serves
  // the spokes to corners 1 and 3.
  w1 << 0, -1, 0, -1, 2;
  w2 << -1, 0, -1, 0, 2;
  // One spoke gives (sqrt(2) w)^2 / sqrt(2) = sqrt(2) w^2, and two spokes share each vector, hence
  // the factor 2 sqrt(2).
  const Eigen::MatrixXd interior = 2 * std::sqrt(2.) * (outer(w1) + outer(w2));
  const Eigen::MatrixXd E = elements.crossFaceGradientDifference(interiorFacets<2>(4));
  EXPECT_LE((E - interior).norm(), 1e-14 * interior.norm()) << E;

  // Every boundary edge (k, k+1) of triangle k adds 1/sqrt(2) of |grad u|^2 there, which is
  // (u_(k+1) - u_k)^2 + (2 u_c - u_k - u_(k+1))^2.
  Eigen::MatrixXd boundary = Eigen::MatrixXd::Zero(5, 5);
  for (int k = 0; k < 4; ++k) {
    Eigen::VectorXd along = Eigen::VectorXd::Zero(5), across = Eigen::VectorXd::Zero(5);
    // The modulo closes the ring: edge 3 runs from corner 3 to corner 0.
    along[(k + 1) % 4] = 1;
    along[k] = -1;
    // Fills the whole vector, so it has to come before the two corner entries are set.
    across << 0, 0, 0, 0, 2;
    across[k] = -1;
    across[(k + 1) % 4] = -1;
    // The edge has length 1, but a facet's metric is the sum of half the metric from each side.
    // With one side it is 0.5, and its root is the 1/sqrt(2) used here.
    boundary += (outer(along) + outer(across)) / std::sqrt(2.);
  }
  const Eigen::MatrixXd all = elements.crossFaceGradientDifferenceAll();
  EXPECT_LE((all - interior - boundary).norm(), 1e-14 * all.norm()) << all;
}

TEST(CrossFaceGradientDifference, FilterSeesEveryFacetOfEverySimplexInOrder) {
  const PolygonCell c = tiltedPolygon(4, 3);
  const SimplexRefinableElements<2, 2> elements(c.cell);
  std::vector<MultiIndex<2>> seen;
  // Records each key and then declines the facet, so the matrix stays zero while the whole
  // sequence of calls is seen.
  const Eigen::MatrixXd E = elements.crossFaceGradientDifference([&](MultiIndex<2> key) {
    seen.push_back(key);
    return false;
  });
  EXPECT_EQ(E.norm(), 0.);
  // Four triangles with three facets each. A spoke shared by two triangles is asked about twice,
  // once from each side.
  ASSERT_EQ(seen.size(), 4u * 3);
  // Triangle 1 is (1, 2, centre 4): facets (2, 4), (4, 1), (1, 2).
  EXPECT_EQ(seen[3], (MultiIndex<2>{4, 2}));
  // Facet j lies opposite vertex j, and the key lists the larger index first whatever the facet's
  // own direction.
  EXPECT_EQ(seen[4], (MultiIndex<2>{4, 1}));
  EXPECT_EQ(seen[5], (MultiIndex<2>{2, 1}));
}

template <class E>
class CrossFaceProperties : public ::testing::Test {};
using AllDegrees = ::testing::Types<DegreeTag<1>, DegreeTag<2>, DegreeTag<3>>;
TYPED_TEST_SUITE(CrossFaceProperties, AllDegrees);

TYPED_TEST(CrossFaceProperties, VanishesOnPolynomialsOverPlanarPolygons) {
  constexpr unsigned Degree = TypeParam::Degree;
  // A fixed seed gives the same polynomials on each run.
  std::mt19937 rng(41);
  for (unsigned n = 3; n <= 7; ++n) {
    SCOPED_TRACE(n);
    const PolygonCell c = tiltedPolygon(n, n);
    const SimplexRefinableElements<2, Degree> elements(c.cell);
    // Limited to the spokes: on a boundary edge there is no second side to cancel the gradient, so
    // a polynomial would keep some energy there.
    const Eigen::MatrixXd E = elements.crossFaceGradientDifference(interiorFacets<2>(n));
    expectSymmetricPositiveSemiDefinite(E);
    const Eigen::MatrixXd all = elements.crossFaceGradientDifferenceAll();
    expectSymmetricPositiveSemiDefinite(all);
    // A constant has no gradient on either side, so it vanishes with the boundary edges counted as
    // well.
    EXPECT_LE(all.rowwise().sum().norm(), 1e-12 * all.norm());  // constants
    for (int trial = 0; trial < 3; ++trial) {
      const Eigen::VectorXd u = sample(elements, positionsOf<3>(c.points), randomPolynomial<Degree>(rng));
      EXPECT_LE((E * u).norm(), 1e-11 * E.norm() * u.norm());
    }
    // A function with a kink across the spokes is penalised.
    const Eigen::VectorXd kink =
        sample(elements, positionsOf<3>(c.points), [&](const Point3& p) { return Korrin::Length(p - c.points[n]); });
    // The lower bound is relative to the size of E and u, so a value that is merely rounding noise
    // does not pass.
    EXPECT_GT(kink.dot(E * kink), 1e-6 * E.norm() * kink.squaredNorm());
  }
}

TYPED_TEST(CrossFaceProperties, VanishesOnPolynomialsOverPolyhedra) {
  constexpr unsigned Degree = TypeParam::Degree;
  std::mt19937 rng(43);
  for (const PolyhedronCell& c : polyhedronCells()) {
    SCOPED_TRACE(c.name);
    const SimplexRefinableElements<3, Degree> elements(c.cell);
    // The polyhedron's centre index is a full-vertex index, numbered after the vertices and the
    // face centres, and so can be compared with key entries.
    const Eigen::MatrixXd E = elements.crossFaceGradientDifference(interiorFacets<3>(c.cell.centerIndex()));
    expectSymmetricPositiveSemiDefinite(E);
    EXPECT_LE(elements.crossFaceGradientDifferenceAll().rowwise().sum().norm(),
              1e-12 * elements.crossFaceGradientDifferenceAll().norm());
    for (int trial = 0; trial < 2; ++trial) {
      const Eigen::VectorXd u = sample(elements, c.positions, randomPolynomial<Degree>(rng));
      EXPECT_LE((E * u).norm(), 1e-11 * E.norm() * u.norm());
    }
  }
}

TEST(CrossFaceGradientDifference, VanishesOnPolynomialsOverCellsOfAMeshWithAReversedFace) {
  // The second cube of the file uses the shared face with orientation false: its fan over that face
  // runs the other way round and must still be consistently oriented.
  std::vector<Mesh::Polyhedron> polyhedra;
  Faces faces;
  std::vector<Point3> vertices;
  Mesh::ReadOVM(dataPath("two-cubes.ovm"), polyhedra, faces, vertices);
  const Mesh mesh(polyhedra, faces);
  // One position function serves both cells, so the shared face has one centre for the two fans.
  const Positions3 positions = mesh.fullVertexPositionFunction(positionsOf<3>(vertices), true);
  std::mt19937 rng(47);
  // Cell 0 uses the shared face as stored and cell 1 uses it reversed, so both directions are
  // covered.
  for (unsigned p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const Meshes::SimplexRefinablePolyhedron cell = mesh.simplexRefinablePolyhedron(p, positions);
    const SimplexRefinableElements<3, 2> elements(cell);
    const Eigen::MatrixXd E = elements.crossFaceGradientDifference(interiorFacets<3>(cell.centerIndex()));
    expectSymmetricPositiveSemiDefinite(E);
    const Eigen::VectorXd u = sample(elements, positions, randomPolynomial<2>(rng));
    EXPECT_LE((E * u).norm(), 1e-11 * E.norm() * u.norm());
  }
}

TEST(CrossFaceGradientDifference, IsTheSameWhenComputedOnSeveralThreadsAtOnce) {
  // Each thread builds its own elements object on a shared cell, as the hierarchy construction does.
  const std::vector<PolyhedronCell> cells = polyhedronCells();
  const PolyhedronCell& c = cells[5];
  const Eigen::MatrixXd serial = SimplexRefinableElements<3, 2>(c.cell).crossFaceGradientDifferenceAll();
  // Sized before the threads start, so no element moves; thread t writes element t alone and
  // otherwise just reads the shared cell.
  std::vector<Eigen::MatrixXd> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back(
        [&, t] { results[t] = SimplexRefinableElements<3, 2>(c.cell).crossFaceGradientDifferenceAll(); });
  // Joining first makes the results complete and visible to this thread before they are read.
  for (std::thread& thread : threads) thread.join();
  // Exact agreement is required, since each thread performs the same operations on the same input.
  for (const Eigen::MatrixXd& r : results) EXPECT_EQ((r - serial).norm(), 0.);
}

// The cross-face term built as the algorithm reads: per counted facet, the signed face gradients of
// both sides composed into canonical parameters and summed per node as polynomials, then every pair of
// nodes integrated as a product of polynomials. The library builds the same matrix from precomputed
// reference integrals; both must agree to rounding.
template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd crossFaceByPolynomials(const SimplexRefinableElements<Dim, Degree>& elements,
                                       const std::function<bool(MultiIndex<Dim>)>& filter) {
  using E = SimplexRefinableElements<Dim, Degree>;
  using Jump = Korrin::Point<typename E::FacetPolynomial, Dim>;
  // facets[j][k] is the local number, within the simplex, of corner k of facet j.
  const auto& facets = Korrin::UnitSimplex<Dim>::Facets();
  // Facet key, then node number, then the jump as one polynomial per frame direction. The two
  // simplices at a facet meet in the same entry through the key.
  std::map<MultiIndex<Dim>, std::map<unsigned, Jump>> jumps;
  std::map<MultiIndex<Dim>, SquareMatrix<double, Dim - 1>> metricSums;
  for (unsigned i = 0; i < elements.cell->size(); ++i) {
    const SimplexIndex<Dim> s = (*elements.cell)[i];
    const auto T = E::_faceGradients(elements.cell->metric(i), s);
    const auto M = E::_faceMetrics(elements.cell->metric(i), s);
    for (unsigned j = 0; j <= Dim; ++j) {
      unsigned int corners[Dim];
      for (unsigned k = 0; k < Dim; ++k) corners[k] = s[facets[j][k]];
      const MultiIndex<Dim> key(corners);
      if (!filter(key)) continue;
      const auto o = E::_faceOrder(s, j);
      const auto map = E::_faceParameterMap(o);
      // Two sides with equal metrics add up to the full metric; a facet with a single side keeps
      // half.
      metricSums[key] += M[j] * 0.5;
      // The facet's own parameters written as linear polynomials of the canonical ones: u_m = b[m]
      // + sum over k of A[k][m] t_k.
      Polynomial::Polynomial<Dim - 1, 1, double> u[Dim - 1];
      for (unsigned m = 0; m + 1 < Dim; ++m) {
        unsigned exponents[Dim - 1] = {};
        u[m]._coefficient(exponents, 1) = map.b[m];
        for (unsigned k = 0; k + 1 < Dim; ++k) {
          exponents[k] = 1;
          u[m]._coefficient(exponents, 1) = map.A[k][m];
          // Back to the constant's exponents, so that the next k addresses a purely linear term.
          exponents[k] = 0;
        }
      }
      // Runs over all nodes of the simplex, since a basis function that is zero on the facet can
      // still have a gradient there.
      for (unsigned k = 0; k < E::ElementNodes; ++k) {
        Jump& J = jumps[key][elements.nodes.fromMultiIndex(E::_NodeKey(s, k))];
        for (unsigned e = 0; e < Dim; ++e) {
          // Composition puts both sides into the same variables, without which their coefficients
          // could not be added. Degree - 1 suffices because these are gradients.
          const auto Q = T[k][j][e].template compose<Dim - 1>(u, Degree - 1);
          // Both sides use the same frame, so one must be subtracted. Consistently oriented
          // neighbours list a shared facet in opposite order: on the square the spoke to corner 1
          // is (1, 4) in one triangle and (4, 1) in the next, one even and one odd.
          if (E::_parityCount(o) % 2 == 0)
            J[e] += Q;
          else
            J[e] -= Q;
        }
      }
    }
  }
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(elements.size(), elements.size());
  for (const auto& facet : jumps) {
    // Converts integrals over the unit simplex to the facet: the length for an edge, twice the
    // area for a triangle, whose unit simplex has area 1/2.
    const double sigma = std::sqrt(metricSums[facet.first].determinant());
    for (const auto& p : facet.second)
      for (const auto& q : facet.second)
        for (unsigned e = 0; e < Dim; ++e)
          result(p.first, q.first) += sigma * (p.second[e] * q.second[e]).integrateUnitSimplex();
  }
  return result;
}

template <unsigned Dim, unsigned Degree>
void expectCrossFaceMatchesPolynomials(const SimplexRefinableElements<Dim, Degree>& elements, unsigned center) {
  // Runs once with interior facets and once with all of them, so facets with a single side are
  // compared too.
  for (const auto& filter :
       {interiorFacets<Dim>(center), std::function<bool(MultiIndex<Dim>)>([](MultiIndex<Dim>) { return true; })}) {
    const Eigen::MatrixXd fast = elements.crossFaceGradientDifference(filter);
    const Eigen::MatrixXd reference = crossFaceByPolynomials(elements, filter);
    EXPECT_EQ((fast - fast.transpose()).norm(), 0.);  // built symmetric
    // Compared entry by entry against the largest entry, so one wrong small entry is not hidden in
    // a norm.
    EXPECT_LE((fast - reference).cwiseAbs().maxCoeff(), 1e-13 * reference.cwiseAbs().maxCoeff());
  }
}

TYPED_TEST(CrossFaceProperties, MatchesTheProductOfJumpPolynomialsOnPolygonsAndPolyhedra) {
  constexpr unsigned Degree = TypeParam::Degree;
  for (unsigned n : {3u, 5u, 8u}) {
    SCOPED_TRACE(n);
    // The centre of an n-gon is point n, which is also the index passed to the filter.
    const PolygonCell c = tiltedPolygon(n, n + 2);
    expectCrossFaceMatchesPolynomials(SimplexRefinableElements<2, Degree>(c.cell), n);
  }
  for (const PolyhedronCell& c : polyhedronCells()) {
    SCOPED_TRACE(c.name);
    expectCrossFaceMatchesPolynomials(SimplexRefinableElements<3, Degree>(c.cell), c.cell.centerIndex());
  }
}

// ----- Face gradients and facet metrics -----

TEST(FaceOrder, RanksFacetPositionsByFullVertexIndex) {
  using E2 = SimplexRefinableElements<2, 1>;
  using E3 = SimplexRefinableElements<3, 1>;
  auto order2 = [](unsigned a, unsigned b) {
    // The predicate receives positions and compares the vertex indices found there; the result
    // gives the rank of each position, so (7, 3) yields {1, 0}.
    const unsigned v[2] = {a, b};
    return E2::_faceOrder([&](unsigned k, unsigned l) { return v[k] < v[l]; });
  };
  EXPECT_EQ(order2(7, 3), (E2::FaceOrder{1, 0}));
  EXPECT_EQ(order2(5, 9), (E2::FaceOrder{0, 1}));
  const unsigned v[3] = {20, 30, 10};
  const E3::FaceOrder o = E3::_faceOrder([&](unsigned k, unsigned l) { return v[k] < v[l]; });
  // 20 ranks second, 30 last and 10 first, which gives ranks 1, 2 and 0.
  EXPECT_EQ(o, (E3::FaceOrder{1, 2, 0}));
  // u_0 = t_1, u_1 = 1 - t_0 - t_1.
  const E3::FaceParameterMap map = E3::_faceParameterMap(o);
  EXPECT_EQ(map.A[0], (Korrin::Point<double, 2>(0., -1.)));
  EXPECT_EQ(map.A[1], (Korrin::Point<double, 2>(1., -1.)));
  EXPECT_EQ(map.b, (Korrin::Point<double, 2>(0., 1.)));
}

TEST(FaceParameterMap, SendsCanonicalVerticesToTheirOwnPositions) {
  // Canonical vertex r (t = 0 or the unit vector r-1) goes to the own point of the position ranked r.
  using E3 = SimplexRefinableElements<3, 1>;
  // All six orders of three positions.
  const std::vector<E3::FaceOrder> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const Korrin::Point<double, 2> own[3] = {{0., 0.}, {1., 0.}, {0., 1.}};
  for (const E3::FaceOrder& o : orders) {
    const E3::FaceParameterMap map = E3::_faceParameterMap(o);
    for (unsigned position = 0; position < 3; ++position) {
      const unsigned r = o[position];
      Korrin::Point<double, 2> t;
      if (r > 0) t[r - 1] = 1;
      // For the order {1, 2, 0}, position 0 has rank 1, so t = (1, 0) and u = (0, -1) + (0, 1) =
      // (0, 0), its own corner.
      const Korrin::Point<double, 2> u = map.A[0] * t[0] + map.A[1] * t[1] + map.b;
      EXPECT_EQ(u, own[position]) << o[0] << o[1] << o[2];
    }
  }
  using E2 = SimplexRefinableElements<2, 1>;
  // On an edge the swapped order is u = 1 - t, which runs the segment backwards.
  EXPECT_EQ(E2::_faceParameterMap({1, 0}).A[0][0], -1.);
  EXPECT_EQ(E2::_faceParameterMap({1, 0}).b[0], 1.);
}

TEST(OrthonormalFrame, GramSchmidtUnderTheMetric) {
  SquareMatrix<double, 2> g;
  g(0, 0) = 4;
  g(1, 1) = 1;
  Korrin::Point<double, 2> v[2] = {{1., 0.}, {1., 1.}};
  // Works in place. The first vector has length sqrt(4) = 2 and becomes (0.5, 0). Its product with
  // (1, 1) is 4 * 0.5 = 2, so the second becomes (1, 1) - 2 (0.5, 0) = (0, 1), already of length
  // 1.
  SimplexRefinableElements<2, 1>::_orthonormalFrame(v, g);
  EXPECT_EQ(v[0], (Korrin::Point<double, 2>(0.5, 0.)));
  EXPECT_EQ(v[1], (Korrin::Point<double, 2>(0., 1.)));
}

TEST(FaceMetrics, OfTheReferenceTriangleAndTetrahedron) {
  // Two numberings of the same triangle: an edge's squared length must not depend on which end has
  // the lower index.
  for (const SimplexIndex<2>& s : {SimplexIndex<2>{{10, 20, 30}}, SimplexIndex<2>{{30, 10, 20}}}) {
    const auto m = SimplexRefinableElements<2, 1>::_faceMetrics(SquareMatrix<double, 2>::Identity(), s);
    // Facet 0, opposite vertex 0, is the hypotenuse with squared length 2; the other two are legs
    // of length 1.
    EXPECT_EQ(m[0](0, 0), 2.);
    EXPECT_EQ(m[1](0, 0), 1.);
    EXPECT_EQ(m[2](0, 0), 1.);
  }
  using E3 = SimplexRefinableElements<3, 1>;
  const SquareMatrix<double, 3> I = SquareMatrix<double, 3>::Identity();
  const unsigned int facet0[3] = {1, 2, 3}, facet3[3] = {1, 0, 2};
  // Edges are taken from the first corner listed. Facet 0 has (-1, 1, 0) and (-1, 0, 1), with
  // squares 2 and product 1; facet 3, seen from vertex 1, has (-1, 0, 0) and (-1, 1, 0).
  const SquareMatrix<double, 2> G0 = E3::_faceMetric(I, facet0), G3 = E3::_faceMetric(I, facet3);
  EXPECT_EQ(G0(0, 0), 2.);
  EXPECT_EQ(G0(0, 1), 1.);
  EXPECT_EQ(G0(1, 1), 2.);
  EXPECT_EQ(G3(0, 0), 1.);
  EXPECT_EQ(G3(0, 1), 1.);
  EXPECT_EQ(G3(1, 1), 2.);
  // Here the corners are ranked by index, so the edges start at vertex 0 and are two unit vectors.
  EXPECT_EQ(E3::_faceMetrics(I, SimplexIndex<3>{{10, 11, 12, 13}})[3], (SquareMatrix<double, 2>::Identity()));
}

struct ReferenceTriangleCase {
  const char* name;
  SimplexIndex<2> s;
  double gradients[3][2];  // [node][frame component] on facet 0
};

class ReferenceTriangleFaceGradients : public ::testing::TestWithParam<ReferenceTriangleCase> {};

TEST_P(ReferenceTriangleFaceGradients, OnFacetZero) {
  const auto T = SimplexRefinableElements<2, 1>::_faceGradients(SquareMatrix<double, 2>::Identity(), GetParam().s);
  // Degree-one gradients are constant on the triangle, so evaluating at parameter 0 is enough.
  for (unsigned n = 0; n < 3; ++n)
    for (unsigned e = 0; e < 2; ++e)
      EXPECT_NEAR(T[n][0][e](Korrin::Point<double, 1>(0.)), GetParam().gradients[n][e], 1e-15) << n << e;
}

const double r = 1 / std::sqrt(2.);
// The basis functions sum to one, so each column of expected values sums to zero: sqrt(2) - r - r
// = 0. Exchanging the indices of vertices 1 and 2 turns both frame vectors around, so each entry
// changes sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceTriangleFaceGradients,
    ::testing::Values(
        // F_0 = (-1, 1)/sqrt2 from vertex 1 to vertex 2, F_1 = (-1, -1)/sqrt2 toward vertex 0.
        ReferenceTriangleCase{"Ascending", {{10, 20, 30}}, {{0, std::sqrt(2.)}, {-r, -r}, {r, -r}}},
        // F_0 = (1, -1)/sqrt2 from vertex 2 to vertex 1, F_1 = (1, 1)/sqrt2 away from vertex 0.
        ReferenceTriangleCase{"Swapped", {{10, 30, 20}}, {{0, -std::sqrt(2.)}, {r, r}, {-r, r}}}),
    [](const ::testing::TestParamInfo<ReferenceTriangleCase>& testInfo) { return testInfo.param.name; });

// For every facet that two simplices of a fan share, the two sides give the same frame in space: the
// derivatives of a linear function along the frame vectors agree, and so do the facet metrics.
template <unsigned Dim, class Cell>
void expectSharedFacetsAgree(const Cell& cell, const Positions3& positions) {
  using E = SimplexRefinableElements<Dim, 1>;
  const auto& facets = Korrin::UnitSimplex<Dim>::Facets();
  // Collects, for each facet, the simplices that contain it together with its local number there.
  std::map<MultiIndex<Dim>, std::vector<std::pair<unsigned, unsigned>>> sides;  // key -> (simplex, facet)
  for (unsigned i = 0; i < cell.size(); ++i)
    for (unsigned j = 0; j <= Dim; ++j) {
      unsigned int v[Dim];
      for (unsigned k = 0; k < Dim; ++k) v[k] = cell[i][facets[j][k]];
      sides[MultiIndex<Dim>(v)].emplace_back(i, j);
    }
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  unsigned shared = 0;
  for (const auto& [key, list] : sides) {
    // Boundary facets have one side and nothing to compare with.
    if (list.size() != 2) continue;
    ++shared;
    double derivatives[2][3][Dim];  // [side][function][component]
    SquareMatrix<double, Dim - 1> metrics[2];
    for (unsigned side = 0; side < 2; ++side) {
      const auto [i, j] = list[side];
      const SimplexIndex<Dim> s = cell[i];
      const auto T = E::_faceGradients(cell.metric(i), s);
      metrics[side] = E::_faceMetrics(cell.metric(i), s)[j];
      for (unsigned f = 0; f < 3; ++f) {
        // Seeded by f alone, so both sides draw the same vector a and differentiate the same
        // function.
        std::mt19937 frng(100 + f);
        const Point3 a(u(frng), u(frng), u(frng));
        for (unsigned e = 0; e < Dim; ++e) {
          double d = 0;
          // Sums nodal value times basis derivative, which is the derivative of a . x along frame
          // vector e.
          for (unsigned n = 0; n <= Dim; ++n)
            d += Korrin::Dot(a, positions(s[n])) * T[n][j][e](Korrin::Point<double, Dim - 1>());
          derivatives[side][f][e] = d;
        }
      }
    }
    for (unsigned f = 0; f < 3; ++f)
      for (unsigned e = 0; e < Dim; ++e) EXPECT_NEAR(derivatives[0][f][e], derivatives[1][f][e], 1e-13) << key << e;
    for (unsigned a = 0; a + 1 < Dim; ++a)
      for (unsigned b = 0; b + 1 < Dim; ++b) EXPECT_NEAR(metrics[0](a, b), metrics[1](a, b), 1e-14) << key;
  }
  // Fails if no facet was shared, in which case the comparisons above would not have run.
  EXPECT_GT(shared, 0u);
}

TEST(FaceGradients, SharedFacetsOfAPolygonFanHaveOneFrameInSpace) {
  // The frame lives in the polygon's plane; in space the two sides' tangent and normal vectors coincide.
  const PolygonCell c = tiltedPolygon(6, 9);
  expectSharedFacetsAgree<2>(c.cell, positionsOf<3>(c.points));
}

TEST(FaceGradients, SharedFacetsOfAPolyhedronFanHaveOneFrameInSpace) {
  for (const PolyhedronCell& c : polyhedronCells()) {
    SCOPED_TRACE(c.name);
    expectSharedFacetsAgree<3>(c.cell, c.positions);
  }
}

}  // namespace
