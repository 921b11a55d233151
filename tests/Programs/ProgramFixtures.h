#pragma once
// Helpers of the end-to-end tests: the RMS line of a program's output (programs are run with
// Fixtures/ProgramRun.h), and generated meshes (tests/Fixtures) in the form the tests edit before writing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/ProgramRun.h"
#include "Fixtures/SurfaceMeshes.h"

namespace ProgramFixtures {

/// The value printed after "RMS: ", as text (the digits the program prints), or "" when there is none.
inline std::string rmsText(const std::string& out) {
  const size_t at = out.rfind("RMS: ");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

inline double rmsValue(const Fixtures::RunResult& r) {
  const std::string t = rmsText(r.out);
  EXPECT_FALSE(t.empty()) << "no RMS line in:\n" << r.out << "\nstderr:\n" << r.err;
  return t.empty() ? NAN : std::atof(t.c_str());
}

// ----------------------------------------------------------------------------------------------------------
// Polygon meshes in the form the tests edit before writing them (Fixtures::plyText)

using Point2 = std::array<double, 2>;
using Polygon = std::vector<int>;

/// A generated mesh as the tests edit it: planar vertices (z dropped) and int corner lists.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> planar(const Fixtures::SurfaceMesh& m) {
  std::pair<std::vector<Point2>, std::vector<Polygon>> out;
  for (const Fixtures::Point3& p : m.vertices) out.first.push_back({p[0], p[1]});
  for (const std::vector<unsigned>& polygon : m.polygons) out.second.emplace_back(polygon.begin(), polygon.end());
  return out;
}

/// Fixtures::QuadGrid, planar.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> quadGrid(int n, double jitter = 0) {
  return planar(Fixtures::QuadGrid(unsigned(n), jitter));
}

/// Fixtures::RegularPolygon, planar.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> regularPolygon(int corners) {
  return planar(Fixtures::RegularPolygon(corners));
}

}  // namespace ProgramFixtures
