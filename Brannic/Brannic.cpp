// Brannic: interactive linear elasticity on a planar polygon mesh read from a PLY file. The solid hangs
// under gravity, optionally held at its left side, and its vertices can be dragged with the mouse.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "DeformablePolygonMesh.h"
#include "Korrin/DeformableSolidViewer.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/ProgramKit.h"

namespace {

using Point2 = Korrin::Point<double, 2>;

Korrin::SolidViewerOptions<4> Options;

void ShowUsage(const char* program) { Options.showUsage("Usage %s: <resolution>\n", program, false); }

struct Input {
  std::vector<Point2> vertices;
  std::vector<std::vector<unsigned int>> polygons;
  std::vector<bool> locked;
  Korrin::SquareMatrix<double, 2> xForm;
};

template <unsigned int D>
void Execute(int& argc, char* argv[], const Input& input) {
  const std::string title = Options.title("Deformable Polygon Mesh Viewer: Degree=", D);
  const auto init = [&](auto& visualization) {
    visualization.init(input.vertices, input.polygons, input.locked, input.xForm, Options.width.value,
                       Options.height.value, static_cast<double>(Options.gravity.value),
                       static_cast<unsigned int>(Options.coarseDim.value));
  };
  if (Options.mg.set)
    Korrin::RunSolidViewer<DeformablePolygonMeshVisualization<D, 2, true>>(argc, argv, Options, title, init);
  else
    Korrin::RunSolidViewer<DeformablePolygonMeshVisualization<D, 2, false>>(argc, argv, Options, title, init);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 1) {
    ShowUsage(Korrin::ProgramName(argc, argv, "Brannic"));
    return 1;
  }
  std::vector<Korrin::CmdLineReadable*> table = Options.table(false);
  const auto usage = [&](const char*) { ShowUsage(Korrin::ProgramName(argc, argv, "Brannic")); };
  if (!Korrin::ParseCommandLine(argc, argv, table.data(), Options.in, usage)) return 1;
  Options.validate(0);  // the flat view fits any aspect
  // Checked in main's own body, before the mesh is read, so that its report names `main`.
  KORRIN_REQUIRE_ELEMENT_DEGREE(Options.degree.value, Korrin::DegreeMessageOr);
  if (!Options.noHelp.set) {
    printf("+------------------------------------+\n");
    printf("| Interface Controls:                |\n");
    printf("|    [Left Mouse]: select vertex     |\n");
    printf("+------------------------------------+\n");
    fflush(stdout);
  }

  // The input is checked in main's own body, so that these reports name `main`; the reader and the
  // viewer run guarded (their exceptions end with their report and status 1).
  Input input;
  input.xForm = Options.xFormMatrix<2>();
  if (const int status = Korrin::GuardedRun("Brannic", Korrin::SolidViewerVersion, false, [&] {
        VertexFactory::PositionFactory<double, 2> factory;
        PLY::ReadPolygons(Options.in.value, factory, input.vertices, input.polygons);
      }))
    return status;
  if (input.vertices.empty()) KORRIN_ERROR_OUT("Mesh has no vertices: ", Options.in.value);
  if (input.polygons.empty()) KORRIN_ERROR_OUT("Mesh has no polygons: ", Options.in.value);
  if (const auto bad = Korrin::FindBadPolygonIndex(input.polygons, input.vertices.size()))
    KORRIN_ERROR_OUT("Bad vertex index in polygon ", bad->polygon, ": ", bad->index, " >= ", input.vertices.size());
  {
    // The viewer computes with the rest shape and with its initial deformation.
    std::vector<Point2> shapes = input.vertices;
    for (const Point2& p : input.vertices) shapes.push_back(input.xForm * p);
    Korrin::RequireComputableExtent(shapes, 2);
  }
  // A mesh without any area has no solid to simulate; some flat cells among good ones are simulated.
  const bool degenerate =
      Korrin::AllCellsDegenerate<2>(input.polygons.size(), 2, [&](size_t p, std::vector<Point2>& corners) {
        for (unsigned int v : input.polygons[p]) corners.push_back(input.vertices[v]);
      });
  if (degenerate) KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polygon has an area");

  double left = std::numeric_limits<double>::infinity();
  for (const Point2& p : input.vertices)
    if (p[0] < left) left = p[0];
  input.locked.assign(input.vertices.size(), false);
  if (Options.lock.set)
    for (size_t i = 0; i < input.vertices.size(); ++i) input.locked[i] = std::abs(input.vertices[i][0] - left) < 1e-5;

  return Korrin::GuardedRun("Brannic", Korrin::SolidViewerVersion, false, [&] {
    Korrin::DispatchDegree(Options.degree.value,
                           [&](auto degree) { Execute<decltype(degree)::value>(argc, argv, input); });
  });
}
