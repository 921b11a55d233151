// Patch tests of the Poisson solve: with the full coarse level (coarseDim = dimension) the solve is standard
// Lagrange finite elements on the fan refinement, so a polynomial solution of degree at most the element
// degree is reproduced to round-off, on the direct and on the multigrid path.

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/TempFolder.h"
#include "Korrin/Expressions.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/PoissonSolve.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/PolyhedronCellMesh.h"
#include "Korrin/PolyhedronMesh.h"
#include "Programs/ProgramFixtures.h"

namespace {

using Expressions::Linear;
using Expressions::Pow;
using Expressions::Vector;

// Builds the linear function that returns component i of its argument: every coefficient except
// e[i] has to start at zero, which relies on Vector's default constructor.
template <unsigned Dim>
Linear<Dim> coordinate(unsigned i) {
  Vector<Dim> e;
  e[i] = 1;
  return Linear<Dim>(e);
}

// A polynomial of total degree `Degree` with no special alignment to the mesh.
template <unsigned Dim, unsigned Degree>
auto polynomial() {
  // In 2D the last coordinate is y again, so z and y are the same function and the affine part
  // becomes 0.7x - 0.2y + 0.3. This lets one set of formulas serve both dimensions.
  const auto x = coordinate<Dim>(0), y = coordinate<Dim>(1), z = coordinate<Dim>(Dim - 1);
  const auto affine = 0.7 * x - 0.4 * y + 0.2 * z + 0.3;
  // Each branch yields a different expression type, so the auto return type works only because if
  // constexpr discards the others. Any Degree other than 1 or 2 gets the cubic.
  if constexpr (Degree == 1)
    return affine;
  else if constexpr (Degree == 2)
    return affine + 0.5 * Pow(x - 2. * y + 0.5 * z + 0.25, 2.) - 0.8 * Pow(y + 0.3 * z - 0.6, 2.);
  else
    return affine + 0.5 * Pow(x - 2. * y + 0.5 * z + 0.25, 2.) - 0.3 * Pow(0.9 * x + y - 0.4 * z - 0.5, 3.);
}

// Selects a single energy term with weight 1. The remaining weights are expected to be zero from
// default construction.
Korrin::SimplexRefinableEnergyWeights energyWeight(unsigned term) {
  Korrin::SimplexRefinableEnergyWeights w;
  w[term] = 1;
  return w;
}

// A node's key holds Degree indices into the full numbering, and the node counts as boundary only
// if all of them are in the set. At degree 2, key {4, 9} with only 4 in the set is interior. The
// set is captured by reference, so it must outlive the returned function.
template <unsigned Dim, unsigned Degree>
std::function<bool(Korrin::MultiIndex<Degree>)> boundaryFunction(const std::set<unsigned>& boundary) {
  return [&boundary](Korrin::MultiIndex<Degree> key) {
    for (unsigned d = 0; d < Degree; d++)
      if (!boundary.count(key[d])) return false;
    return true;
  };
}

// Places a node at the mean of the full-numbering vertices in its key, repeats included: at degree
// 3 the key {a, a, b} gives (2a + b) / 3. The result keeps a reference to full, so pass a named
// std::function of exactly this type; a bare lambda would be converted to a temporary and leave
// the reference dangling.
template <unsigned Dim, unsigned Degree>
std::function<Korrin::Point<double, Dim>(Korrin::MultiIndex<Degree>)> nodePositions(
    const std::function<Korrin::Point<double, Dim>(unsigned)>& full) {
  return [&full](Korrin::MultiIndex<Degree> key) {
    Korrin::Point<double, Dim> p;
    for (unsigned d = 0; d < Degree; d++) p += full(key[d]);
    return p * (1. / Degree);
  };
}

// Polyhedral fixtures: a jittered 2 x 2 x 2 hexahedral grid and the bundled mixed mesh (prisms, hexahedra
// and non-convex cells).
struct VolumeMesh {
  Meshes::PolyhedronMesh<unsigned> mesh;
  std::vector<Korrin::Point<double, 3>> vertices;
  // Indices in the full numbering, mesh vertices first and then one per face, so that boundary
  // face centres can be listed too.
  std::set<unsigned> boundary;
};

VolumeMesh readVolumeMesh(const std::string& path) {
  VolumeMesh v;
  std::vector<Meshes::PolyhedronMesh<unsigned>::Polyhedron> polyhedra;
  std::vector<std::vector<unsigned>> faces;
  Meshes::PolyhedronMesh<unsigned>::ReadOVM(path, polyhedra, faces, v.vertices);
  v.mesh = Meshes::PolyhedronMesh<unsigned>(polyhedra, faces);
  // Counts how many polyhedra use each face: two cells share an interior face, while a face on the
  // surface has just one.
  std::vector<int> count(v.mesh.faces.size());
  for (const auto& p : v.mesh.polyhedra)
    for (const auto& f : p) count[f.first]++;
  for (unsigned f = 0; f < count.size(); f++)
    if (count[f] == 1) {
      for (unsigned c : v.mesh.faces[f]) v.boundary.insert(c);
      // The fan refinement adds a node inside each face, numbered after the vertices: with 27
      // vertices, face 5 is index 32. Without it, nodes in the interior of a boundary face would
      // be treated as unknowns.
      v.boundary.insert(unsigned(v.mesh.vertices.size()) + f);
    }
  return v;
}

// Solves for a polynomial of the element's own degree and checks the RMS error against it. The
// functions built here refer to each other and to v, so they stay named locals until the solve has
// returned.
template <unsigned Degree>
void expectVolumePatch(const VolumeMesh& v, bool multigrid) {
  const auto u = polynomial<3, Degree>();
  const std::function<Korrin::Point<double, 3>(unsigned)> vertex = [&v](unsigned i) { return v.vertices[i]; };
  const std::function<Korrin::Point<double, 3>(unsigned)> full = v.mesh.fullVertexPositionFunction(vertex, true);
  const auto positions = nodePositions<3, Degree>(full);
  const auto isBoundary = boundaryFunction<3, Degree>(v.boundary);
  const auto primary = energyWeight(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE);
  const auto secondary = energyWeight(Korrin::GRADIENT_SQUARE_NORM);
  double rms;
  if (multigrid) {
    // The 3 is the coarse dimension, equal to the mesh dimension. A lower value would leave the
    // full coarse level, and the polynomial need no longer be reproduced.
    const auto cellMesh = Meshes::hierarchicalSimplexRefinableCellMesh<Degree>(
        v.mesh, full, Korrin::CellMeshSettings({primary, secondary}, 3, false));
    rms = Korrin::ExecuteMultigrid<3, Degree>(cellMesh, positions, u, isBoundary, 40, 5, Korrin::PoissonOutput());
  } else {
    const auto cellMesh = Meshes::simplexRefinableCellMesh<Degree>(
        v.mesh, full, Korrin::CellMeshSettings({primary, secondary}, 3, false));
    rms = Korrin::ExecuteDirect<3, Degree>(cellMesh, positions, u, isBoundary, Korrin::PoissonOutput());
  }
  // The bound leaves room for round-off only, so the multigrid path passes only if its iterations
  // have converged to nearly the direct solution.
  EXPECT_LT(rms, 1e-10) << "degree " << Degree << (multigrid ? " multigrid" : " direct");
}

class VolumePatch : public ::testing::Test {
 protected:
  // The results do not depend on the thread count; two threads keep parallel test runs from
  // oversubscribing the machine.
  void SetUp() override {
    _threads = omp_get_max_threads();
    omp_set_num_threads(2);
  }
  // The OpenMP setting outlives the fixture, so the saved value is put back for the tests that
  // follow in the same process.
  void TearDown() override { omp_set_num_threads(_threads); }
  Fixtures::TempFolder dir;

 private:
  int _threads = 1;
};

TEST_F(VolumePatch, PolynomialsUpToTheDegreeAreReproducedOnJitteredHexahedra) {
  const std::string path = dir.file("grid.ovm");
  Fixtures::writeFile(path, Fixtures::hexGridOvm(2, 0, 0.3));
  const VolumeMesh v = readVolumeMesh(path);
  expectVolumePatch<1>(v, false);
  expectVolumePatch<2>(v, false);
  expectVolumePatch<3>(v, false);
  expectVolumePatch<2>(v, true);
}

TEST_F(VolumePatch, PolynomialsUpToTheDegreeAreReproducedOnMixedCells) {
  const VolumeMesh v = readVolumeMesh(std::string(KORRIN_SOURCE_DIR) + "/data/mixed.ovm");
  expectVolumePatch<1>(v, false);
  expectVolumePatch<2>(v, false);
  expectVolumePatch<1>(v, true);
}

// Polygon fixtures: a jittered quad grid and the bundled hexagon tiling.
struct AreaMesh {
  Meshes::PolygonMesh<unsigned> mesh;
  std::vector<Korrin::Point<double, 2>> vertices;
  // Holds vertex indices alone: a polygon's centre lies inside its cell and is never a boundary
  // node.
  std::set<unsigned> boundary;
};

AreaMesh readAreaMesh(const std::string& path) {
  AreaMesh a;
  std::vector<std::vector<unsigned>> polygons;
  PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 2>(), a.vertices, polygons);
  a.mesh = Meshes::PolygonMesh<unsigned>(polygons);
  std::map<std::pair<unsigned, unsigned>, int> count;
  for (const auto& p : a.mesh.polygons)
    for (size_t j = 0; j < p.size(); j++) {
      const unsigned s = p[j], t = p[(j + 1) % p.size()];
      // Neighbouring polygons may walk a shared edge in opposite directions. Sorting the ends
      // makes 3-7 and 7-3 one key, so a shared edge reaches 2 and an edge on the border stays at
      // 1.
      count[{std::min(s, t), std::max(s, t)}]++;
    }
  for (const auto& [edge, c] : count)
    if (c == 1) a.boundary.insert({edge.first, edge.second});
  return a;
}

// The planar counterpart of expectVolumePatch, with the same lifetime rule for the local
// functions. The coarse dimension passed to the settings is 2 here, again the full coarse level.
template <unsigned Degree>
void expectAreaPatch(const AreaMesh& a, bool multigrid) {
  const auto u = polynomial<2, Degree>();
  const std::function<Korrin::Point<double, 2>(unsigned)> vertex = [&a](unsigned i) { return a.vertices[i]; };
  const std::function<Korrin::Point<double, 2>(unsigned)> full =
      a.mesh.template fullVertexPositionFunction<2>(vertex, true);
  const auto positions = nodePositions<2, Degree>(full);
  const auto isBoundary = boundaryFunction<2, Degree>(a.boundary);
  const auto primary = energyWeight(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE);
  const auto secondary = energyWeight(Korrin::GRADIENT_SQUARE_NORM);
  double rms;
  if (multigrid) {
    const auto cellMesh = a.mesh.template hierarchicalSimplexRefinableCellMesh<Degree>(
        full, Korrin::CellMeshSettings({primary, secondary}, 2, false));
    rms = Korrin::ExecuteMultigrid<2, Degree>(cellMesh, positions, u, isBoundary, 40, 5, Korrin::PoissonOutput());
  } else {
    const auto cellMesh = a.mesh.template simplexRefinableCellMesh<Degree>(
        full, Korrin::CellMeshSettings({primary, secondary}, 2, false));
    rms = Korrin::ExecuteDirect<2, Degree>(cellMesh, positions, u, isBoundary, Korrin::PoissonOutput());
  }
  EXPECT_LT(rms, 1e-10) << "degree " << Degree << (multigrid ? " multigrid" : " direct");
}

class AreaPatch : public ::testing::Test {
 protected:
  // The results do not depend on the thread count; two threads keep parallel test runs from
  // oversubscribing the machine.
  void SetUp() override {
    _threads = omp_get_max_threads();
    omp_set_num_threads(2);
  }
  void TearDown() override { omp_set_num_threads(_threads); }
  Fixtures::TempFolder dir;

 private:
  int _threads = 1;
};

TEST_F(AreaPatch, PolynomialsUpToTheDegreeAreReproducedOnJitteredQuadrilaterals) {
  const std::string path = dir.file("grid.ply");
  const auto grid = ProgramFixtures::quadGrid(4, 0.3);
  // Writing the generated grid to a file sends it through the same reader and boundary detection
  // as the bundled mesh.
  Fixtures::writeFile(path, Fixtures::plyText(grid.first, grid.second));
  const AreaMesh a = readAreaMesh(path);
  expectAreaPatch<1>(a, false);
  expectAreaPatch<2>(a, false);
  expectAreaPatch<3>(a, false);
  expectAreaPatch<3>(a, true);
}

TEST_F(AreaPatch, PolynomialsUpToTheDegreeAreReproducedOnHexagons) {
  const AreaMesh a = readAreaMesh(std::string(KORRIN_SOURCE_DIR) + "/data/polygons.ply");
  expectAreaPatch<1>(a, false);
  expectAreaPatch<2>(a, false);
  expectAreaPatch<3>(a, false);
  expectAreaPatch<2>(a, true);
}

}  // namespace
