// The rank threshold of the prolongation's full-pivot LU against the pivots of the systems it meets: the
// free-free block of the cross-face energy of a cell (its nodes off the cell's boundary), on regular,
// thin, high-aspect and warped cells at every degree. Pivots are relative to the largest one, as the LU
// compares them. A cell and its affine image have the same kernel (piecewise polynomials whose
// gradients are continuous across the fan's inner facets), so the rank of a thin box is that of the
// cube; the pinned ranks are those of the exact matrices, and the ranks the threshold gives.

#include <gtest/gtest.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Cells/CellFixtures.h"
#include "Korrin/InterpolatingProlongationSystem.h"

namespace {

using namespace CellFixtures;
using Korrin::InterpolatingProlongationSystem;
using Korrin::MultiIndex;
using Korrin::SimplexRefinableElements;

struct Pivots {
  unsigned free = 0;
  std::vector<double> relative;  // |pivot| / largest |pivot|, in the LU's order
  unsigned rank = 0;             // the LU's rank with the prolongation's threshold
};

template <unsigned Dim, unsigned Degree, class Cell>
Pivots interiorPivots(const Cell& cell) {
  const SimplexRefinableElements<Dim, Degree> elements(cell);
  const unsigned center = cell.centerIndex();
  const auto inside = [center](const auto& key, unsigned size) {
    for (unsigned k = 0; k < size; ++k)
      if (key[k] == center) return true;
    return false;
  };
  const Eigen::MatrixXd E = elements.crossFaceGradientDifference([&](MultiIndex<Dim> key) { return inside(key, Dim); });
  std::vector<unsigned> interior;
  for (unsigned i = 0; i < elements.size(); ++i)
    if (inside(elements.nodes.indexToMultiIndex[i], Degree)) interior.push_back(i);
  Pivots p;
  p.free = static_cast<unsigned>(interior.size());
  Eigen::MatrixXd F(p.free, p.free);
  for (unsigned i = 0; i < p.free; ++i)
    for (unsigned j = 0; j < p.free; ++j) F(i, j) = E(interior[i], interior[j]);
  Eigen::FullPivLU<Eigen::MatrixXd> lu(F);
  lu.setThreshold(InterpolatingProlongationSystem::RankThreshold);
  const double largest = std::abs(lu.matrixLU()(0, 0));
  for (unsigned i = 0; i < p.free; ++i) p.relative.push_back(std::abs(lu.matrixLU()(i, i)) / largest);
  p.rank = static_cast<unsigned>(lu.rank());
  return p;
}

// ----- Cells -----

Meshes::SimplexRefinablePolygon polygonCell(std::vector<Point3> corners) {
  const unsigned n = static_cast<unsigned>(corners.size());
  std::vector<unsigned int> indices(n);
  for (unsigned i = 0; i < n; ++i) indices[i] = i;
  corners.push_back(Meshes::LeastSquaresPolygonCenter(indices, positionsOf<3>(corners)));
  return Meshes::SimplexRefinablePolygon(indices, n, positionsOf<3>(corners));
}

std::vector<Point3> quad(double width, double height, double warp = 0) {
  return {{0, 0, 0}, {width, 0, warp}, {width, height, 0}, {0, height, warp}};
}

// A hexagon with one more corner on its circle, 1e-2 radians from a corner: a short edge. Real pivots
// fall with the fourth power of the edge's relative length (5e-10 here, 5e-14 at 1e-3); below the
// threshold such a direction is decided by the secondary energy.
std::vector<Point3> shortEdgePolygon() {
  std::vector<Point3> c = convexPolygon(6, 6);
  const double angle = std::atan2(c[0][1], c[0][0]) + 1e-2;
  c.insert(c.begin() + 1, Point3(std::cos(angle), std::sin(angle), 0.));
  return c;
}

Solid box(double a, double b, double c) {
  Solid s = cube();
  for (Point3& v : s.vertices) v = Point3(v[0] * a, v[1] * b, v[2] * c);
  return s;
}

Solid jittered(Solid s, double amount, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amount, amount);
  for (Point3& v : s.vertices) v = Point3(v[0] + u(rng), v[1] + u(rng), v[2] + u(rng));
  return s;
}

template <unsigned Degree>
Pivots polyhedronPivots(const Solid& s) {
  const Mesh mesh = meshOf(s);
  const Positions3 positions = mesh.fullVertexPositionFunction(positionsOf<3>(s.vertices), true);
  return interiorPivots<3, Degree>(mesh.simplexRefinablePolyhedron(0, positions));
}

struct Case {
  std::string name;
  std::function<Pivots()> pivots;
  unsigned free, rank;  // pinned: the number of free nodes and the rank of the exact matrix
  unsigned kept;        // pinned: the rank with the threshold (below rank: real pivots under it)
};

template <unsigned Degree>
std::vector<Case> cases(const unsigned (&free2)[11], const unsigned (&rank2)[11], const unsigned (&free3)[11],
                        const unsigned (&rank3)[11]) {
  const std::vector<std::pair<std::string, std::vector<Point3>>> polygons = {
      {"unit square", quad(1, 1)},
      {"quad 1 x 1e-2", quad(1, 1e-2)},
      {"quad 1 x 1e-4", quad(1, 1e-4)},
      {"triangle", convexPolygon(3, 1)},
      {"pentagon", convexPolygon(5, 2)},
      {"hexagon", convexPolygon(6, 3)},
      {"octagon", convexPolygon(8, 4)},
      {"12-gon", convexPolygon(12, 5)},
      {"short-edged heptagon", shortEdgePolygon()},
      // Non-planar: the near-kernel pivots of the cubic fall with the fourth power of the warp.
      {"quad warped by 1e-1", quad(1, 1, 1e-1)},
      {"quad warped by 1e-4", quad(1, 1, 1e-4)}};
  Solid warpedCorner = cube();
  warpedCorner.vertices[7] = Point3(1.4, 1.3, 1.5);
  Solid thinWarped = box(1, 1, 1e-2);
  thinWarped.vertices[7][2] += 3e-3;
  const std::vector<std::pair<std::string, Solid>> solids = {{"unit cube", cube()},
                                                             {"box 1 x 1 x 1e-2", box(1, 1, 1e-2)},
                                                             {"box 1 x 1 x 3e-4", box(1, 1, 3e-4)},
                                                             {"box 1 x 1e-2 x 1e-2", box(1, 1e-2, 1e-2)},
                                                             {"sheared cube", affineImage(cube(), 1)},
                                                             {"jittered hexahedron", jittered(cube(), 0.15, 5)},
                                                             {"hexahedron with a pulled corner", warpedCorner},
                                                             {"thin warped hexahedron", thinWarped},
                                                             {"prism", prism()},
                                                             {"pyramid", pyramid()},
                                                             {"octahedron", octahedron()}};
  std::vector<Case> result;
  for (size_t i = 0; i < polygons.size(); ++i) {
    const std::vector<Point3> corners = polygons[i].second;
    result.push_back({polygons[i].first + " degree " + std::to_string(Degree),
                      [corners] { return interiorPivots<2, Degree>(polygonCell(corners)); }, free2[i], rank2[i],
                      rank2[i]});
  }
  for (size_t i = 0; i < solids.size(); ++i) {
    const Solid s = solids[i].second;
    result.push_back({solids[i].first + " degree " + std::to_string(Degree),
                      [s] { return polyhedronPivots<Degree>(s); }, free3[i], rank3[i], rank3[i]});
  }
  return result;
}

std::vector<Case> allCases() {
  std::vector<Case> all;
  for (const std::vector<Case>& c :
       {cases<1>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                 {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
        cases<2>({5, 5, 5, 4, 6, 7, 9, 13, 8, 5, 5}, {5, 5, 5, 4, 6, 7, 9, 13, 8, 5, 5},
                 {15, 15, 15, 15, 15, 15, 15, 15, 12, 11, 15}, {15, 15, 15, 15, 15, 15, 15, 15, 12, 11, 15}),
        // Cubic planar polygons keep a kernel of three C1 functions that vanish on the boundary,
        // quadrilaterals, whose spokes run on two straight lines, of four; a warp of 1e-1 lifts two of them
        // (pivots 3e-6), one of 1e-4 none measurably (3e-18, below rounding).
        cases<3>({13, 13, 13, 10, 16, 19, 25, 37, 22, 13, 13}, {9, 9, 9, 7, 13, 16, 22, 34, 19, 11, 9},
                 {65, 65, 65, 65, 65, 65, 65, 65, 50, 45, 65}, {65, 65, 65, 65, 65, 65, 65, 65, 50, 45, 65})})
    all.insert(all.end(), c.begin(), c.end());
  // The 1 x 1 x 3e-4 box: real pivots from 4e-11 (degree 2) and 8e-12 (degree 3) fall under the
  // threshold and are decided by the secondary energy.
  for (Case& c : all) {
    if (c.name == "box 1 x 1 x 3e-4 degree 2") c.kept = 14;
    if (c.name == "box 1 x 1 x 3e-4 degree 3") c.kept = 54;
  }
  return all;
}

TEST(RankThreshold, SeparatesRoundingPivotsFromRealOnesWithAMarginOnEverySide) {
  // Measured with exact integrals over this table: rounding pivots at most 5.2e-16, real ones at least
  // 5.2e-10 (the short-edged heptagon) except on the thin box, whose real pivots run from 8e-12 across
  // the threshold; those under it are dropped.
  const double threshold = InterpolatingProlongationSystem::RankThreshold;
  double rounding = 0, smallestKept = 1, droppedReal = 1;
  for (const Case& c : allCases()) {
    SCOPED_TRACE(c.name);
    const Pivots p = c.pivots();
    ASSERT_EQ(p.free, c.free);
    EXPECT_EQ(p.rank, c.kept);
    for (unsigned i = 0; i < p.free; ++i) {
      if (i < c.kept) {
        // The thin box's real pivots run across the threshold: no margin there.
        if (c.kept == c.rank) smallestKept = std::min(smallestKept, p.relative[i]);
      } else if (i < c.rank)
        droppedReal = std::min(droppedReal, p.relative[i]);
      else
        rounding = std::max(rounding, p.relative[i]);
    }
  }
  EXPECT_LE(rounding, 2e-15);  // rounding of exact integrals; inexact ones left 4.7e-15 here
  EXPECT_LE(1e4 * rounding, threshold);
  EXPECT_GE(smallestKept, 4 * threshold);
  EXPECT_GE(droppedReal, 1000 * rounding);  // still far from rounding: a choice, not a loss to noise
}

}  // namespace
