// Vorlesk: interactive geodesic distances on a polygon mesh read from a PLY file, by the heat method. A
// source vertex picked with Shift + left click (or typed at the 'v' prompt) diffuses heat for a short time;
// the normalised heat gradient is integrated into the right-hand side of a Poisson problem whose solution is
// the distance, drawn as stripes of equal distance on a subdivided sampling mesh.

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/ProgramKit.h"
#include "Vorlesk/DiffusionTime.h"
#include "Vorlesk/SamplingMesh.h"
#include "Vorlesk/VorleskVisualization.h"

namespace {

const double Version = 2.7;

Korrin::CmdLineParameter<std::string> In("in");
Korrin::CmdLineParameter<int> Degree("degree", 2);
Korrin::CmdLineParameter<int> CoarseDim("coarseDim", 1);
Korrin::CmdLineParameter<double> DiffusionTime("time", 1e-3);
Korrin::CmdLineParameter<double> SRegularizer("sRegularizer", 1e-8);
Korrin::CmdLineParameter<int> Subdivision("sub", 0);
Korrin::CmdLineParameter<int> Width("width", 512);
Korrin::CmdLineParameter<int> Height("height", 512);
Korrin::CmdLineReadable MG("mg");
Korrin::CmdLineReadable Verbose("verbose");
Korrin::CmdLineReadable NoHelp("noHelp");

Korrin::CmdLineReadable* params[] = {&In,    &Degree, &DiffusionTime, &Verbose,      &CoarseDim, &MG,
                                     &Width, &Height, &Subdivision,   &SRegularizer, &NoHelp,    nullptr};

void ShowUsage(const char* ex) {
  printf("Usage %s:\n", ex);
  printf("\t --%s <input mesh>\n", In.name.c_str());
  printf("\t[--%s <element degree>=%d]\n", Degree.name.c_str(), Degree.value);
  printf("\t[--%s <coarse node dimensions>=%d]\n", CoarseDim.name.c_str(), CoarseDim.value);
  printf("\t[--%s <diffusion time step>=%e]\n", DiffusionTime.name.c_str(), DiffusionTime.value);
  printf("\t[--%s <stiffness regularizer>=%e]\n", SRegularizer.name.c_str(), SRegularizer.value);
  printf("\t[--%s <subdivision iterations>=%d]\n", Subdivision.name.c_str(), Subdivision.value);
  printf("\t[--%s <window width>=%d]\n", Width.name.c_str(), Width.value);
  printf("\t[--%s <window height>=%d]\n", Height.name.c_str(), Height.value);
  printf("\t[--%s]\n", MG.name.c_str());
  printf("\t[--%s]\n", Verbose.name.c_str());
  printf("\t[--%s]\n", NoHelp.name.c_str());
  fflush(stdout);
}

/// Option values the viewer cannot use are refused before the mesh is read.
void ValidateOptions() {
  KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 2, "Coarse dimension must be between 0 and 2: ");
  KORRIN_REQUIRE_OPTION(Korrin::ValidDiffusionTime(DiffusionTime.value),
                        Korrin::DiffusionTimeProblem(DiffusionTime.value, std::numeric_limits<double>::quiet_NaN()));
  KORRIN_REQUIRE_OPTION(std::isfinite(SRegularizer.value),
                        "Stiffness regularizer must be finite: ", SRegularizer.value);
  KORRIN_REQUIRE_OPTION_RANGE(Subdivision.value, 0, Korrin::MaxSubdivision,
                              "Subdivision iterations must be between 0 and ", Korrin::MaxSubdivision, ": ");
  Korrin::RequireWindowSize(Width, Height, Korrin::DefaultFieldOfView);
}

template <unsigned D, int Multigrid>
void Run(int argc, char* argv[], const std::vector<Korrin::Point<double, 3>>& vertices,
         const std::vector<std::vector<unsigned>>& polygons) {
  Korrin::VorleskVisualization<D, Multigrid> v(vertices, polygons, CoarseDim.value, DiffusionTime.value,
                                               SRegularizer.value, Subdivision.value, Width.value, Height.value);
  std::ostringstream title;
  title << "Vorlesk: Degree=" << D << (Multigrid ? ", multigrid (V" : ", direct (V") << Version << ")]";
  Korrin::VorleskVisualization<D, Multigrid>::Viewer::Run(&v, argc, argv, title.str().c_str());
}

template <unsigned D>
void Execute(int argc, char* argv[], const std::vector<Korrin::Point<double, 3>>& vertices,
             const std::vector<std::vector<unsigned>>& polygons) {
  if (MG.set)
    Run<D, 1>(argc, argv, vertices, polygons);
  else
    Run<D, 0>(argc, argv, vertices, polygons);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
  if (!NoHelp.set) {
    printf("+----------------------------------------+\n");
    printf("| Interface Controls:                    |\n");
    printf("|    [Left Mouse]:            rotate     |\n");
    printf("|    [Left Mouse] + [CTRL]:   pan        |\n");
    printf("|    [Left Mouse] + [SHIFT]:  set seed   |\n");
    printf("+----------------------------------------+\n");
    fflush(stdout);
  }
  ValidateOptions();
  // The window loop never returns: the process ends through exit on ESC, Ctrl-C or a fatal report.
  // The degree is checked in main's own body, before the mesh is read, so that its report names `main`;
  // the reader and the viewer run guarded (their exceptions end with their report and status 1).
  KORRIN_REQUIRE_ELEMENT_DEGREE(Degree.value, Korrin::DegreeMessageAnd);
  std::vector<Korrin::Point<double, 3>> vertices;
  std::vector<std::vector<unsigned>> polygons;
  if (const int status = Korrin::GuardedRun("Vorlesk", Version, false, [&] {
        int fileType = 0;
        VertexFactory::PositionFactory<double, 3> factory(VertexFactory::DOUBLE);
        PLY::ReadPolygons(In.value, factory, vertices, polygons, nullptr, fileType);
      }))
    return status;
  if (Verbose.set) std::cout << "Vertices / Polygons: " << vertices.size() << " / " << polygons.size() << std::endl;
  Korrin::RequireComputableExtent(vertices, 2);
  // The time's lower bound depends on the mesh: checked before the build, like the sampling mesh's size.
  const std::string timeProblem =
      Korrin::DiffusionTimeProblem(DiffusionTime.value, Korrin::UnitAreaMeanSquaredEdge(vertices, polygons));
  if (!timeProblem.empty()) KORRIN_ERROR_OUT(timeProblem);
  return Korrin::GuardedRun("Vorlesk", Version, false, [&] {
    Korrin::DispatchDegree(Degree.value,
                           [&](auto degree) { Execute<decltype(degree)::value>(argc, argv, vertices, polygons); });
  });
}
