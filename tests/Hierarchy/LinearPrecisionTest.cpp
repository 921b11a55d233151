// Linear precision of a polygon face's prolongation: every node's row reproduces the node's position
// from the face's boundary nodes to rounding, on faces warped by much or by little, planar ones, small
// ones far from the origin and turned ones; and the rows follow the face under a similarity (its
// energies' minimiser does not depend on where the face sits or how large it is).

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Cells/CellFixtures.h"
#include "Fixtures/EnergyWeights.h"
#include "Korrin/InterpolatingProlongationSystem.h"

namespace {

using namespace CellFixtures;
using Korrin::CellLevelProlongation;
using Korrin::InterpolatingProlongationSystem;
using Korrin::SimplexRefinableElements;

std::vector<Point3> quad(double warp) { return {{0, 0, 0}, {1, 0, warp}, {1, 1, 0}, {0, 1, warp}}; }

std::vector<Point3> lifted(std::vector<Point3> corners, double lift) {
  corners[0][2] += lift;
  return corners;
}

/// x -> scale R x + offset with a fixed rotation R.
struct Similarity {
  std::string name;
  double scale;
  bool turn;
  Point3 offset;
  Point3 operator()(const Point3& p) const {
    Point3 q = p;
    if (turn) {
      // Rotations about z by 0.7 and about x by -0.4.
      const double c = std::cos(0.7), s = std::sin(0.7), cx = std::cos(-0.4), sx = std::sin(-0.4);
      const Point3 r(c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]);
      q = Point3(r[0], cx * r[1] - sx * r[2], sx * r[1] + cx * r[2]);
    }
    return q * scale + offset;
  }
};

const std::vector<Similarity> similarities = {
    {"as given", 1, false, Point3(0, 0, 0)},
    // A cell of a 16^3 grid of the unit box centred at the origin.
    {"shrunk to 1/16 off the origin", 1. / 16, false, Point3(0.31, -0.22, 0.45)},
    {"turned and moved far", 1, true, Point3(40, -25, 30)},
    {"turned, shrunk to 1e-3", 1e-3, true, Point3(0.5, 0.5, -0.5)}};

struct FaceCase {
  std::string name;
  std::vector<Point3> corners;
  unsigned degree;
  bool followsTheFace;  // the weights are those of the face as given, after every similarity
};
std::ostream& operator<<(std::ostream& os, const FaceCase& c) { return os << c.name << ", degree " << c.degree; }

struct FaceRows {
  Eigen::MatrixXd P;           // every node of the face by its boundary nodes
  std::vector<Point3> rows;    // node positions, in row order
  std::vector<Point3> coarse;  // boundary node positions, in column order
  double size = 0;             // the largest distance between two corners
};

template <unsigned Degree>
FaceRows faceRows(std::vector<Point3> corners) {
  const unsigned n = static_cast<unsigned>(corners.size());
  std::vector<unsigned int> indices(n);
  for (unsigned i = 0; i < n; ++i) indices[i] = i;
  FaceRows result;
  for (const Point3& a : corners)
    for (const Point3& b : corners) result.size = std::max(result.size, Point3::Length(a - b));
  corners.push_back(Meshes::LeastSquaresPolygonCenter(indices, positionsOf<3>(corners)));
  const Positions3 positions = positionsOf<3>(corners);
  const Meshes::SimplexRefinablePolygon face(indices, n, positions);
  const SimplexRefinableElements<2, Degree> elements(face, face.size());
  const Fixtures::ProgramWeights weights;
  std::vector<CellLevelProlongation<Degree>> records(2);
  // Nothing is flat with epsilon 0: every face takes partition of unity and linear precision.
  InterpolatingProlongationSystem::_HierarchicalProlongation<2, Degree>(face, elements, weights.w, false, positions,
                                                                        0.0, records, 1);
  auto mean = [&](const auto& key) {
    Point3 p;
    for (unsigned d = 0; d < Degree; ++d) p += positions(key[d]);
    return p / static_cast<double>(Degree);
  };
  result.P = records[1].P;
  for (unsigned i = 0; i < elements.size(); ++i) result.rows.push_back(mean(elements.nodes.indexToMultiIndex[i]));
  for (const auto& key : records[1].coarseKeys) result.coarse.push_back(mean(key));
  return result;
}

FaceRows faceRows(const FaceCase& c, const Similarity& map) {
  std::vector<Point3> corners;
  for (const Point3& p : c.corners) corners.push_back(map(p));
  switch (c.degree) {
    case 1:
      return faceRows<1>(corners);
    case 2:
      return faceRows<2>(corners);
    default:
      return faceRows<3>(corners);
  }
}

class FaceLinearPrecision : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceLinearPrecision, RowsReproducePositionsAndFollowTheFace) {
  const FaceRows reference = faceRows(GetParam(), similarities[0]);
  for (const Similarity& map : similarities) {
    SCOPED_TRACE(map.name);
    const FaceRows f = faceRows(GetParam(), map);
    ASSERT_EQ(f.P.rows(), static_cast<Eigen::Index>(f.rows.size()));
    ASSERT_EQ(f.P.cols(), static_cast<Eigen::Index>(f.coarse.size()));
    double magnitude = f.size;  // coordinates, for the rounding of sums of positions
    for (const Point3& p : f.rows) magnitude = std::max(magnitude, Point3::Length(p));
    for (Eigen::Index i = 0; i < f.P.rows(); ++i) {
      Point3 reproduced;
      double sum = 0, weights = 0;
      for (Eigen::Index j = 0; j < f.P.cols(); ++j) {
        reproduced += f.coarse[j] * f.P(i, j);
        sum += f.P(i, j);
        weights += std::abs(f.P(i, j));
      }
      // Rounding: a few units in the last place of the coordinates for every unit of weight.
      const double rounding = 1e-14 * weights;
      EXPECT_NEAR(sum, 1.0, rounding) << "row " << i;
      EXPECT_LE(Point3::Length(reproduced - f.rows[i]), rounding * magnitude) << "row " << i;
    }
    // The weights are those of the face as given: a similarity maps the energies' minimiser onto itself.
    // The cubic's weakest kept pivots (down to 1e-10 of the largest) magnify the rounding of its energies.
    const double follows = GetParam().degree == 3 ? 1e-7 : 1e-9;
    if (GetParam().followsTheFace) {
      EXPECT_LE((f.P - reference.P).cwiseAbs().maxCoeff(), follows * reference.P.cwiseAbs().maxCoeff());
    }
  }
}

std::vector<FaceCase> faceCases() {
  // At degree 3 the pivots of these faces' cross-face energy lie far from the rank threshold (the
  // threshold's own table), so the same directions are kept under every similarity. A warp of 1e-6 is
  // within a few thousand units of rounding of the moved coordinates, and the weights that reproduce
  // it move with that rounding: that face is held to linear precision only.
  struct Face {
    std::string name;
    std::vector<Point3> corners;
    bool followsTheFace;
  };
  const std::vector<Face> faces = {{"quadrilateral warped by 1e-1", quad(1e-1), true},
                                   {"quadrilateral warped by 1e-3", quad(1e-3), true},
                                   {"quadrilateral warped by 1e-6", quad(1e-6), false},
                                   {"planar quadrilateral", quad(0), true},
                                   {"pentagon with a corner lifted by 1e-1", lifted(convexPolygon(5, 2), 1e-1), true},
                                   {"planar hexagon", convexPolygon(6, 3), true}};
  std::vector<FaceCase> cases;
  for (unsigned degree = 1; degree <= 3; ++degree)
    for (const Face& face : faces) cases.push_back({face.name, face.corners, degree, face.followsTheFace});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faces, FaceLinearPrecision, testing::ValuesIn(faceCases()),
                         [](const testing::TestParamInfo<FaceCase>& testInfo) {
                           std::string name = testInfo.param.name + " degree " + std::to_string(testInfo.param.degree);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
