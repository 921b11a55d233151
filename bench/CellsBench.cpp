// Per-cell costs of the refinable cells, as the hierarchy construction meets them for one cell: the fan
// refinement (with the mesh's least-squares centres), the element nodes, and the two energies of the
// programs (cross-face gradient difference over the interior facets, then the gradient square norm).
// Prints one markdown table row per cell kind and degree: microseconds per cell for each step.
//
//   CellsBench [repetitions]      (single-threaded)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"

namespace {

using Point3 = Korrin::Point<double, 3>;
using Positions = std::function<Point3(unsigned int)>;
using Mesh = Meshes::PolyhedronMesh<unsigned int>;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Best of `repetitions` runs of f, in microseconds.
template <class F>
double Best(int repetitions, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    const double start = Now();
    f();
    best = std::min(best, Now() - start);
  }
  return 1e6 * best;
}

volatile double sink = 0;

template <unsigned Dim, unsigned Degree, class Cell, class Build>
void Row(const char* name, int repetitions, Build&& build) {
  const Cell cell = build();
  const unsigned center = cell.centerIndex();
  const std::function<bool(Korrin::MultiIndex<Dim>)> interior = [center](Korrin::MultiIndex<Dim> key) {
    for (unsigned k = 0; k < Dim; ++k)
      if (key[k] == center) return true;
    return false;
  };
  const Korrin::SimplexRefinableElements<Dim, Degree> elements(cell);
  const double refine = Best(repetitions, [&] { sink = sink + build().size(); });
  const double nodes =
      Best(repetitions, [&] { sink = sink + Korrin::SimplexRefinableElements<Dim, Degree>(cell).size(); });
  const double primary = Best(repetitions, [&] { sink = sink + elements.energy({0, 0, 0, 0, 1}, interior)(0, 0); });
  const double secondary = Best(repetitions, [&] { sink = sink + elements.energy({0, 1, 0, 0, 0}, interior)(0, 0); });
  std::printf("| %s | %u | %u | %u | %.1f | %.1f | %.1f | %.1f |\n", name, Degree, cell.size(), elements.size(), refine,
              nodes, primary, secondary);
}

template <unsigned Degree>
void Rows(int repetitions) {
  // The unit cube as a one-cell mesh.
  std::vector<Point3> vertices;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) vertices.emplace_back(double(x), double(y), double(z));
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Mesh::Polyhedron> polyhedra(1);
  for (unsigned f = 0; f < 6; ++f) polyhedra[0].emplace_back(f, true);
  const Mesh mesh(polyhedra, faces);
  const Positions vertexPositions = [&](unsigned int v) { return vertices[v]; };
  const Positions full = mesh.fullVertexPositionFunction(vertexPositions, true);
  Row<3, Degree, Meshes::SimplexRefinablePolyhedron>("cube", repetitions,
                                                     [&] { return mesh.simplexRefinablePolyhedron(0, full); });

  // A hexagon in the plane z = 0 with its least-squares centre.
  std::vector<Point3> hexagon;
  std::vector<unsigned int> corners;
  for (unsigned i = 0; i < 6; ++i) {
    hexagon.emplace_back(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0.);
    corners.push_back(i);
  }
  const Positions hexagonCorners = [&](unsigned int v) { return hexagon[v]; };
  hexagon.push_back(Meshes::LeastSquaresPolygonCenter(corners, hexagonCorners));
  Row<2, Degree, Meshes::SimplexRefinablePolygon>(
      "hexagon", repetitions, [&] { return Meshes::SimplexRefinablePolygon(corners, 6, hexagonCorners); });
}

}  // namespace

int main(int argc, char* argv[]) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
  std::printf(
      "| cell | degree | simplices | nodes | refine (us) | nodes (us) | cross-face energy (us) | gradient energy (us) "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  Rows<1>(repetitions);
  Rows<2>(repetitions);
  Rows<3>(repetitions);
  return 0;
}
