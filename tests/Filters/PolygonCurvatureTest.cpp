#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "Korrin/PolygonCurvature.h"

namespace {

using Korrin::Point;
using P3 = Point<double, 3>;

// Vertex positions and normals of a small polygon soup, with the accessors the curvature code takes.
struct Soup {
  std::vector<P3> positions, normals;
  std::vector<std::vector<unsigned>> polygons;
  auto position() const {
    return [this](unsigned i) -> const P3& { return positions[i]; };
  }
  auto normal() const {
    return [this](unsigned i) -> const P3& { return normals[i]; };
  }
  P3 direction(size_t p, bool kMin = false) const {
    return Korrin::PolygonCurvatureDirection(polygons[p], position(), normal(), kMin);
  }
  unsigned add(const P3& p, const P3& n) {
    positions.push_back(p);
    normals.push_back(n);
    return static_cast<unsigned>(positions.size() - 1);
  }
};

P3 spherePoint(double theta, double phi) {
  return P3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
}

// A small quad on a sphere of the given radius around the centre, near the direction (theta, phi); the
// normals are the exact unit normals times the orientation (+1 outward, -1 inward).
Soup sphereQuad(double radius, const P3& centre, double theta, double phi, double orientation) {
  Soup s;
  const double h = 0.05;
  const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  std::vector<unsigned> polygon;
  for (const auto& c : corners) {
    const P3 n = spherePoint(theta + c[0], phi + c[1]);
    polygon.push_back(s.add(centre + n * radius, n * orientation));
  }
  s.polygons.push_back(polygon);
  return s;
}

void expectNear(const P3& a, const P3& b, double tolerance) {
  for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], tolerance) << "coordinate " << c;
}

TEST(PolygonCurvature, PlanarPolygonWithEqualNormalsGivesZero) {
  Soup s;
  const P3 n(0.2, -0.3, 0.9);
  s.polygons.push_back(
      {s.add(P3(0, 0, 0), n), s.add(P3(1, 0, 0.1), n), s.add(P3(1.2, 1, 0.3), n), s.add(P3(-0.1, 0.8, 0.2), n)});
  for (bool kMin : {false, true}) EXPECT_EQ(s.direction(0, kMin), P3());
}

struct SphereCase {
  const char* name;
  double radius, theta, phi, orientation;
};
void PrintTo(const SphereCase& c, std::ostream* os) { *os << c.name; }

class PolygonCurvatureSphere : public ::testing::TestWithParam<SphereCase> {};

// On a sphere both principal curvatures are 1/r (outward normals) or -1/r (inward), so both choices give
// a tangent vector of length 1/r. The cap around the x axis takes the fallback tangent N x (0, 1, 0).
TEST_P(PolygonCurvatureSphere, GivesTangentVectorOfLengthOneOverRadius) {
  const SphereCase& c = GetParam();
  const Soup s = sphereQuad(c.radius, P3(0.5, -2, 3), c.theta, c.phi, c.orientation);
  const P3 axis = spherePoint(c.theta, c.phi);
  for (bool kMin : {false, true}) {
    SCOPED_TRACE(kMin ? "kMin" : "kMax");
    const P3 d = s.direction(0, kMin);
    EXPECT_NEAR(Korrin::Length(d), 1. / c.radius, 2e-3 / c.radius);
    EXPECT_NEAR(Korrin::Dot(d, axis) * c.radius, 0., 1e-2);
  }
}

INSTANTIATE_TEST_SUITE_P(Caps, PolygonCurvatureSphere,
                         ::testing::Values(SphereCase{"Outward", 2.0, 1.0, 0.3, 1.0},
                                           SphereCase{"Inward", 0.5, 2.0, -1.0, -1.0},
                                           SphereCase{"AroundXAxis", 3.0, M_PI / 2, 0.0, 1.0},
                                           SphereCase{"AroundZAxis", 1.0, 0.0, 0.0, 1.0}),
                         [](const ::testing::TestParamInfo<SphereCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

// On a cylinder of radius r around the z axis the larger curvature 1/r runs around the circumference and
// the smaller, along the axis, is 0.
TEST(PolygonCurvature, CylinderQuadPointsAroundTheCircumference) {
  const double r = 1.5, dt = 0.2, phi = 0.7;
  Soup s;
  std::vector<unsigned> polygon;
  const double corners[4][2] = {{phi - dt, 0}, {phi + dt, 0}, {phi + dt, 0.4}, {phi - dt, 0.4}};
  for (const auto& c : corners) {
    const P3 n(std::cos(c[0]), std::sin(c[0]), 0);
    polygon.push_back(s.add(P3(r * n[0], r * n[1], c[1]), n));
  }
  s.polygons.push_back(polygon);
  const P3 dMax = s.direction(0, false);
  const P3 tangent(-std::sin(phi), std::cos(phi), 0);
  EXPECT_NEAR(Korrin::Length(dMax), 1. / r, 1e-12);
  EXPECT_NEAR(std::fabs(Korrin::Dot(dMax, tangent)), 1. / r, 1e-12);
  EXPECT_NEAR(Korrin::Length(s.direction(0, true)), 0., 1e-12);
}

// Reversing the vertex order or starting at another vertex gives the same fit; scaling the normals
// scales the output.
TEST(PolygonCurvature, IsInvariantUnderOrderAndLinearInNormalScale) {
  std::mt19937 rng(11);
  SCOPED_TRACE(11);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  Soup s;
  std::vector<unsigned> polygon;
  for (int k = 0; k < 5; ++k) {
    const double t = 2 * M_PI * k / 5;
    const P3 p(std::cos(t), std::sin(t), 0.3 * std::cos(2 * t));
    const P3 n(0.4 * std::cos(t) + jitter(rng), 0.1 * std::sin(t) + jitter(rng), 1.0);
    polygon.push_back(s.add(p, n));
  }
  s.polygons.push_back(polygon);
  s.polygons.push_back(std::vector<unsigned>(polygon.rbegin(), polygon.rend()));
  s.polygons.push_back({polygon[2], polygon[3], polygon[4], polygon[0], polygon[1]});
  for (bool kMin : {false, true}) {
    const P3 reference = s.direction(0, kMin);
    ASSERT_GT(Korrin::Length(reference), 1e-3);
    expectNear(s.direction(1, kMin), reference, 1e-12);
    expectNear(s.direction(2, kMin), reference, 1e-12);

    Soup scaled = s;
    for (auto& n : scaled.normals) n *= 2.5;
    expectNear(scaled.direction(0, kMin), reference * 2.5, 1e-12);
  }
}

// The fit is scale-free: positions scaled by 2^k give the output scaled by 2^-k exactly, and by any
// factor from 1e-300 to 1e300 the output scaled by its inverse; the normals likewise scale the output.
TEST(PolygonCurvature, ScalesExactlyWithTheMeshFromTinyToHuge) {
  std::mt19937 rng(3);
  SCOPED_TRACE(3);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  Soup s;
  std::vector<unsigned> polygon;
  for (int k = 0; k < 6; ++k) {
    const double t = 2 * M_PI * k / 6;
    const P3 p(std::cos(t) + 3, std::sin(t) - 1, 0.2 * std::sin(2 * t) + jitter(rng));
    polygon.push_back(s.add(p, P3(0.3 * std::cos(t) + jitter(rng), 0.2 * std::sin(t), 1.0)));
  }
  s.polygons.push_back(polygon);
  for (bool kMin : {false, true}) {
    SCOPED_TRACE(kMin ? "kMin" : "kMax");
    const P3 reference = s.direction(0, kMin);
    ASSERT_GT(Korrin::Length(reference), 1e-2);
    for (int k : {-1000, -60, -1, 1, 60, 1000}) {
      Soup scaled = s;
      for (auto& p : scaled.positions)
        for (unsigned c = 0; c < 3; ++c) p[c] = std::ldexp(p[c], k);
      const P3 d = scaled.direction(0, kMin);
      for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(d[c], std::ldexp(reference[c], -k)) << "2^" << k;
    }
    for (double factor : {1e-300, 1e-77, 1e80, 1e300}) {
      Soup scaled = s;
      for (auto& p : scaled.positions) p *= factor;
      for (auto& n : scaled.normals) n *= factor;
      expectNear(scaled.direction(0, kMin), reference, 1e-9 * Korrin::Length(reference));
      for (auto& n : scaled.normals) n /= factor;
      const P3 d = scaled.direction(0, kMin) * factor;
      expectNear(d, reference, 1e-9 * Korrin::Length(reference));
    }
  }
}

// Degenerate polygons give the zero vector rather than non-finite values.
TEST(PolygonCurvature, DegeneratePolygonsGiveZero) {
  Soup s;
  const P3 up(0, 0, 1), tilted(0.1, 0, 1);
  const unsigned a = s.add(P3(0, 0, 0), up), b = s.add(P3(1, 0, 0), tilted), c = s.add(P3(2, 0, 0), up);
  const unsigned d = s.add(P3(0, 1, 0), P3(0, 0, -1)), e = s.add(P3(0, 0, 0), up);
  const unsigned nanVertex = s.add(P3(0.5, 0.5, 0), P3(NAN, 0, 1));
  s.polygons = {{},
                {a},
                {a, b},              // fewer than three corners
                {a, b, c},           // collinear corners
                {a, e, b},           // a zero-length edge and collinear corners
                {a, b, d, a},        // repeated corner: still a valid fit (non-degenerate)
                {a, d, e},           // collinear edges there and back, plus a zero-length one
                {a, b, nanVertex}};  // a non-finite normal
  s.normals[e] = up;
  for (bool kMin : {false, true}) {
    for (size_t p = 0; p < s.polygons.size(); ++p) {
      SCOPED_TRACE(p);
      const P3 dir = s.direction(p, kMin);
      EXPECT_TRUE(std::isfinite(dir[0]) && std::isfinite(dir[1]) && std::isfinite(dir[2]));
      if (p != 5) {
        EXPECT_EQ(dir, P3());
      }
    }
  }
  // Opposite normals: the normal sum is zero and the frame undefined.
  Soup o;
  o.polygons.push_back({o.add(P3(0, 0, 0), up), o.add(P3(1, 0, 0), P3(0, 0, -1)), o.add(P3(0, 1, 0), P3(0, 0, 0))});
  EXPECT_EQ(o.direction(0), P3());
}

TEST(PolygonCurvature, LoopIsBitIdenticalForAnyThreadCount) {
  std::mt19937 rng(5);
  SCOPED_TRACE(5);
  std::uniform_real_distribution<double> u(-1, 1);
  Soup s;
  for (int i = 0; i < 400; ++i) s.add(P3(u(rng), u(rng), u(rng)), P3(u(rng), u(rng), 2 + u(rng)));
  std::uniform_int_distribution<unsigned> pick(0, 399), size(3, 7);
  for (int p = 0; p < 1000; ++p) {
    std::vector<unsigned> polygon(size(rng));
    for (auto& v : polygon) v = pick(rng);
    s.polygons.push_back(polygon);
  }
  const int threads = omp_get_max_threads();
  std::vector<P3> one, many;
  omp_set_num_threads(1);
  Korrin::estimatePolygonCurvature(one, s.position(), s.normal(), s.polygons, false);
  omp_set_num_threads(std::max(threads, 4));
  Korrin::estimatePolygonCurvature(many, s.position(), s.normal(), s.polygons, false);
  omp_set_num_threads(threads);
  ASSERT_EQ(one.size(), s.polygons.size());
  for (size_t p = 0; p < one.size(); ++p) ASSERT_EQ(one[p], many[p]) << "polygon " << p;

  std::vector<P3> none(3, P3(1, 2, 3));
  Korrin::estimatePolygonCurvature(none, s.position(), s.normal(), {}, false);
  EXPECT_TRUE(none.empty());
}

}  // namespace
