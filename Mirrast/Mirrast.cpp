// Mirrast: convergence test on planar polygon meshes. Solves -Δu = -ΔF with u = F on the boundary, F being
// Franke's test function in two dimensions, with Lagrange elements of degree 1, 2 or 3 on the fan
// refinement of the polygons of a PLY mesh (x and y of its vertices), and prints the root-mean-square
// nodal error against F.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/FrankeFunction.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/PoissonConvergence.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/SimplexRefinableBasis.h"
#include "Korrin/Timer.h"

namespace {

const double Version = 2.7;

Korrin::CmdLineParameter<std::string> In("in");
Korrin::CmdLineParameter<int> Degree("degree", 2);
Korrin::CmdLineParameter<int> CoarseDim("coarseDim", 1);
Korrin::CmdLineParameter<int> VCycles("vCycles", 3);
Korrin::CmdLineParameter<int> GSIters("gsIters", 5);
Korrin::CmdLineReadable MG("mg");
Korrin::CmdLineReadable Verbose("verbose");
Korrin::CmdLineReadable FullVerbose("fullVerbose");

Korrin::CmdLineReadable* params[] = {&In,      &Degree,  &Verbose,     &CoarseDim, &MG,
                                     &VCycles, &GSIters, &FullVerbose, nullptr};

void ShowUsage(const char* ex) {
  printf("Usage %s:\n", ex);
  printf("\t --%s <input mesh>\n", In.name.c_str());
  printf("\t[--%s <fem degree>=%d]\n", Degree.name.c_str(), Degree.value);
  printf("\t[--%s <coarse node dimensions>=%d]\n", CoarseDim.name.c_str(), CoarseDim.value);
  printf("\t[--%s <number of v-cycles>=%d]\n", VCycles.name.c_str(), VCycles.value);
  printf("\t[--%s <number of Gauss-Seidel relaxation iterations per level>=%d]\n", GSIters.name.c_str(), GSIters.value);
  printf("\t[--%s]\n", MG.name.c_str());
  printf("\t[--%s]\n", Verbose.name.c_str());
  printf("\t[--%s]\n", FullVerbose.name.c_str());
  fflush(stdout);
}

// Everything a run needs from the command line, read once in `main`.
struct Settings {
  std::string in;
  int degree = 2;
  Korrin::PoissonConvergenceSettings solve;  // solve.output.verbose: --verbose or --fullVerbose
};

/// Option values outside what the solve can use are refused before any work.
void ValidateOptions() {
  KORRIN_REQUIRE_ELEMENT_DEGREE(Degree.value, Korrin::DegreeMessageOr);
  KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 2, "Coarse dimension must be between 0 and 2: ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(VCycles.value, "Number of v-cycles must not be negative: ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(GSIters.value,
                                     "Number of Gauss-Seidel relaxation iterations must not be negative: ");
}

/// The settings of a run, from the options (checked by `ValidateOptions`).
Settings ReadSettings() {
  using Korrin::PoissonConvergenceSettings;
  Settings settings{In.value, Degree.value,
                    PoissonConvergenceSettings::FromOptions(CoarseDim.value, MG.set, VCycles.value, GSIters.value,
                                                            Verbose.set, FullVerbose.set)};
  settings.solve.output.directSystemTimerLabel = "GotSystemMatrices";
  return settings;
}

using Mesh = Meshes::PolygonMesh<unsigned int>;
using Point2 = Korrin::Point<double, 2>;

template <unsigned int D>
void Execute(const Mesh& mesh, const std::vector<Point2>& vertices, const decltype(Korrin::FrankeFunction<2>())& F,
             const Korrin::PoissonConvergenceSettings& settings) {
  if (mesh.polygons.empty()) KORRIN_ERROR_OUT("Mesh has no polygons");
  // A mesh without any area gives no solution to measure, only a meaningless number. (Polygons without
  // corners have nothing to solve for; the solve says so itself.)
  const bool degenerate =
      Korrin::AllCellsDegenerate<2>(mesh.polygons.size(), 2, [&](size_t p, std::vector<Point2>& corners) {
        for (unsigned int c : mesh.polygons[p]) corners.push_back(vertices[mesh.vertices[c]]);
      });
  const bool cornerless = std::all_of(mesh.polygons.begin(), mesh.polygons.end(),
                                      [](const std::vector<unsigned int>& polygon) { return polygon.empty(); });
  if (degenerate && !cornerless) KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polygon has an area");

  // Boundary edges are used by exactly one polygon (orientation plays no part). Their end points are
  // collected in the mesh's compact vertex numbering (the numbering of the node keys), so vertices of the
  // file that no polygon uses do not shift the set.
  std::set<unsigned int> boundaryVertices;
  {
    std::map<std::pair<unsigned int, unsigned int>, int> edgeCount;
    for (const std::vector<unsigned int>& polygon : mesh.polygons)
      for (size_t j = 0; j < polygon.size(); ++j) {
        const unsigned int a = polygon[j], b = polygon[(j + 1) % polygon.size()];
        edgeCount[std::make_pair(std::min(a, b), std::max(a, b))]++;
      }
    for (const auto& [edge, count] : edgeCount)
      if (count == 1) {
        boundaryVertices.insert(edge.first);
        boundaryVertices.insert(edge.second);
      }
  }

  const std::function<Point2(unsigned int)> vertexPositionFunction = [&vertices](unsigned int i) {
    if (i >= vertices.size()) KORRIN_ERROR_OUT("Bad vertex index: ", i, " / ", vertices.size());
    return vertices[i];
  };
  const std::function<Point2(unsigned int)> fullVertexPositionFunction =
      mesh.template fullVertexPositionFunction<2>(vertexPositionFunction, true);
  Korrin::ExecutePoissonConvergence<2, D>(mesh.template _cellList<2>(fullVertexPositionFunction),
                                          fullVertexPositionFunction, boundaryVertices, F, settings);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
  ValidateOptions();
  const Settings settings = ReadSettings();

  return Korrin::GuardedRun("Mirrast", Version, settings.solve.output.verbose, [&] {
    std::vector<Point2> vertices;
    std::vector<std::vector<unsigned int>> polygons;
    int fileType = 0;
    VertexFactory::PositionFactory<double, 2> factory;
    PLY::ReadPolygons(settings.in, factory, vertices, polygons, nullptr, fileType);
    // Every index is checked before the mesh is built, so no position is ever read out of range.
    if (const auto bad = Korrin::FindBadPolygonIndex(polygons, vertices.size()))
      KORRIN_ERROR_OUT("Bad vertex index: ", bad->index, " / ", vertices.size());
    const Mesh mesh(polygons);

    const auto frankeFunction = Korrin::FrankeFunction<2>();
    Korrin::DispatchDegree(settings.degree, [&](auto degree) {
      Execute<decltype(degree)::value>(mesh, vertices, frankeFunction, settings.solve);
    });
  });
}
