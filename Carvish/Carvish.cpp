// Carvish: convergence test on polyhedral meshes. Solves -Δu = -ΔF with u = F on the boundary, F being
// Franke's test function, with Lagrange elements of degree 1, 2 or 3 on the fan refinement of the
// polyhedra of an OVM mesh, and prints the root-mean-square nodal error against F.

#include <cstdio>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/FrankeFunction.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/PoissonConvergence.h"
#include "Korrin/PolyhedronCellMesh.h"
#include "Korrin/PolyhedronMesh.h"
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
Korrin::CmdLineParameter<double> PEps("pEps", 0.);
Korrin::CmdLineReadable MG("mg");
Korrin::CmdLineReadable Linear("linear");
Korrin::CmdLineReadable Verbose("verbose");
Korrin::CmdLineReadable FullVerbose("fullVerbose");

Korrin::CmdLineReadable* params[] = {&In,      &Degree,      &Verbose, &CoarseDim, &MG,    &VCycles,
                                     &GSIters, &FullVerbose, &Linear,  &PEps,      nullptr};

void ShowUsage(const char* ex) {
  printf("Usage %s:\n", ex);
  printf("\t --%s <input mesh>\n", In.name.c_str());
  printf("\t[--%s <fem degree>=%d]\n", Degree.name.c_str(), Degree.value);
  printf("\t[--%s <coarse node dimensions>=%d]\n", CoarseDim.name.c_str(), CoarseDim.value);
  printf("\t[--%s <number of v-cycles>=%d]\n", VCycles.name.c_str(), VCycles.value);
  printf("\t[--%s <number of relaxation iterations per level>=%d]\n", GSIters.name.c_str(), GSIters.value);
  printf("\t[--%s <planarity epsilon>=%g]\n", PEps.name.c_str(), PEps.value);
  printf("\t[--%s]\n", MG.name.c_str());
  printf("\t[--%s]\n", Linear.name.c_str());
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
  KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 3, "Coarse dimension must be between 0 and 3: ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(VCycles.value, "Number of v-cycles must not be negative: ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(GSIters.value, "Number of relaxation iterations must not be negative: ");
  Korrin::RequireNonNegative(PEps);
}

/// The settings of a run, from the options (checked by `ValidateOptions`).
Settings ReadSettings() {
  using Korrin::PoissonConvergenceSettings;
  Settings settings{In.value, Degree.value,
                    PoissonConvergenceSettings::FromOptions(CoarseDim.value, MG.set, VCycles.value, GSIters.value,
                                                            Verbose.set, FullVerbose.set)};
  settings.solve.cells.linear = Linear.set;
  settings.solve.cells.epsilon = PEps.value;
  return settings;
}

using Mesh = Meshes::PolyhedronMesh<unsigned int>;
using Point3 = Korrin::Point<double, 3>;

template <unsigned int D>
void Execute(const Mesh& mesh, const std::vector<Point3>& vertices, const decltype(Korrin::FrankeFunction<3>())& F,
             const Korrin::PoissonConvergenceSettings& settings) {
  if (mesh.polyhedra.empty()) KORRIN_ERROR_OUT("Mesh has no polyhedra");
  // A mesh without any volume gives no solution to measure, only a meaningless number.
  const bool degenerate =
      Korrin::AllCellsDegenerate<3>(mesh.polyhedra.size(), 3, [&](size_t p, std::vector<Point3>& corners) {
        for (const auto& face : mesh.polyhedronFaces(static_cast<unsigned int>(p)))
          for (unsigned int v : face)
            if (v < vertices.size()) corners.push_back(vertices[v]);
      });
  if (degenerate) KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polyhedron has a volume");

  // Boundary faces are used by exactly one polyhedron. Their corners and centres are collected in the
  // mesh's compact full-vertex numbering (the numbering of the node keys), so vertices of the file that no
  // face uses do not shift the set.
  std::set<unsigned int> boundaryVertices;
  {
    std::vector<int> faceCount(mesh.faces.size(), 0);
    for (const auto& polyhedron : mesh.polyhedra)
      for (const auto& orientedFace : polyhedron) faceCount[orientedFace.first]++;
    const unsigned int vertexCount = static_cast<unsigned int>(mesh.vertices.size());
    for (unsigned int f = 0; f < mesh.faces.size(); ++f)
      if (faceCount[f] == 1) {
        for (unsigned int v : mesh.faces[f]) boundaryVertices.insert(v);
        boundaryVertices.insert(vertexCount + f);
      }
  }

  const std::function<Point3(unsigned int)> vertexPositionFunction = [&vertices](unsigned int i) {
    if (i >= vertices.size()) KORRIN_ERROR_OUT("Bad vertex index: ", i, " / ", vertices.size());
    return vertices[i];
  };
  const std::function<Point3(unsigned int)> fullVertexPositionFunction =
      mesh.fullVertexPositionFunction(vertexPositionFunction, true);
  Korrin::ExecutePoissonConvergence<3, D>(Meshes::polyhedronCellList(mesh, fullVertexPositionFunction),
                                          fullVertexPositionFunction, boundaryVertices, F, settings);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
  ValidateOptions();
  const Settings settings = ReadSettings();

  return Korrin::GuardedRun("Carvish", Version, settings.solve.output.verbose, [&] {
    std::vector<Mesh::Polyhedron> polyhedra;
    std::vector<std::vector<unsigned int>> faces;
    std::vector<Point3> vertices;
    Mesh::ReadOVM(settings.in, polyhedra, faces, vertices);
    const Mesh mesh(polyhedra, faces);

    const auto frankeFunction = Korrin::FrankeFunction<3>();
    Korrin::DispatchDegree(settings.degree, [&](auto degree) {
      Execute<decltype(degree)::value>(mesh, vertices, frankeFunction, settings.solve);
    });
  });
}
