#pragma once
// Helpers shared by the refinable-cell tests, and the generated solids and polygons they take (tests/Fixtures).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/Solids.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Fixtures/TempFolder.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableCell.h"

namespace CellFixtures {

using Point2 = Korrin::Point<double, 2>;
using Fixtures::Point3;
using Positions3 = std::function<Point3(unsigned int)>;
using Mesh = Meshes::PolyhedronMesh<unsigned int>;
using Polyhedra = std::vector<Mesh::Polyhedron>;
using Fixtures::Faces;

// The generated cells the tests take: closed solids and convex polygons.
using Fixtures::affineImage;
using Fixtures::convexPolygon;
using Fixtures::cube;
using Fixtures::cubeFaces;
using Fixtures::cubeVertices;
using Fixtures::meshOf;
using Fixtures::octahedron;
using Fixtures::prism;
using Fixtures::pyramid;
using Fixtures::Solid;
using Fixtures::tetrahedron;

inline std::string dataPath(const std::string& name) { return std::string(KORRIN_SOURCE_DIR) + "/tests/data/" + name; }

/// Writes text to a fresh file in the test program's folder (removed when the program ends) and returns
/// its path.
inline std::string writeTemp(const std::string& text) {
  static int counter = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info ? info->name() : "test") + "_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++) + ".ovm";
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string path = Fixtures::ProgramFolder() + "/korrin_cells_" + name;
  Fixtures::writeFile(path, text);
  return path;
}

/// Positions of a list of points as a position function (the list is copied).
template <unsigned P>
std::function<Korrin::Point<double, P>(unsigned int)> positionsOf(std::vector<Korrin::Point<double, P>> points) {
  return [points](unsigned int i) { return points.at(i); };
}

}  // namespace CellFixtures
