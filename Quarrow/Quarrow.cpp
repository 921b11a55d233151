// Quarrow: interactive linear elasticity on a polyhedral mesh read from an OVM file. The solid falls
// under gravity, optionally held at the vertices of its bottom face (z = 0), and is drawn through its
// boundary faces.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BoundarySamples.h"
#include "DeformablePolyhedralMesh.h"
#include "Korrin/DeformableSolidViewer.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/ProgramKit.h"

namespace {

using Mesh = Meshes::PolyhedronMesh<unsigned int>;
using Point3 = Korrin::Point<double, 3>;

Korrin::SolidViewerOptions<9> Options;

void ShowUsage(const char* program) { Options.showUsage("Usage %s:\n", program, true); }

struct Input {
  std::vector<Mesh::Polyhedron> polyhedra;
  std::vector<std::vector<unsigned int>> faces;
  std::vector<Point3> vertices;
  std::vector<bool> locked;
  Korrin::SquareMatrix<double, 3> xForm;
};

template <unsigned int D>
void Execute(int& argc, char* argv[], const Input& input) {
  const std::string title = Options.title("Deformable Polyhedral Mesh Viewer: Degree=", D);
  const auto init = [&](auto& visualization) {
    visualization.init(input.vertices, input.faces, input.polyhedra, input.locked, input.xForm,
                       static_cast<unsigned int>(Options.width.value), static_cast<unsigned int>(Options.height.value),
                       static_cast<double>(Options.gravity.value), static_cast<unsigned int>(Options.refine.value),
                       static_cast<unsigned int>(Options.coarseDim.value), !Options.noLinear.set);
  };
  if (Options.mg.set)
    Korrin::RunSolidViewer<DeformablePolyhedralMeshVisualization<D, true>>(argc, argv, Options, title, init);
  else
    Korrin::RunSolidViewer<DeformablePolyhedralMeshVisualization<D, false>>(argc, argv, Options, title, init);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 1) {
    ShowUsage(Korrin::ProgramName(argc, argv, "Quarrow"));
    return 1;
  }
  std::vector<Korrin::CmdLineReadable*> table = Options.table(true);
  const auto usage = [&](const char*) { ShowUsage(Korrin::ProgramName(argc, argv, "Quarrow")); };
  if (!Korrin::ParseCommandLine(argc, argv, table.data(), Options.in, usage)) return 1;
  // Zero segments per edge would sample no triangle and draw no solid.
  Korrin::RequirePositive(Options.refine);
  Options.validate(Korrin::DefaultFieldOfView);
  // Checked in main's own body, before the mesh is read, so that its report names `main`.
  KORRIN_REQUIRE_ELEMENT_DEGREE(Options.degree.value, Korrin::DegreeMessageOr);
  if (!Options.noHelp.set) {
    printf("+---------------------------------------+\n");
    printf("| Interface Controls:                   |\n");
    printf("|    [Left Mouse]:           rotate     |\n");
    printf("|    [Left Mouse] + [CTRL]:  pan        |\n");
    printf("+---------------------------------------+\n");
    fflush(stdout);
  }

  // The input is checked in main's own body, so that these reports name `main`; the reader and the
  // viewer run guarded (their exceptions end with their report and status 1).
  Input input;
  input.xForm = Options.xFormMatrix<3>();
  if (const int status = Korrin::GuardedRun("Quarrow", Korrin::SolidViewerVersion, false, [&] {
        Mesh::ReadOVM(Options.in.value, input.polyhedra, input.faces, input.vertices);
      }))
    return status;
  if (input.vertices.empty()) KORRIN_ERROR_OUT("Mesh has no vertices: ", Options.in.value);
  if (input.polyhedra.empty()) KORRIN_ERROR_OUT("Mesh has no polyhedra: ", Options.in.value);
  {
    // The viewer computes with the rest shape (shifted below) and with its initial deformation.
    std::vector<Point3> shapes;
    for (const Point3& p : input.vertices) {
      const Point3 shifted = p - Point3(0.5, 0.5, 0.5);
      shapes.push_back(shifted);
      shapes.push_back(input.xForm * shifted);
    }
    Korrin::RequireComputableExtent(shapes, 3);
  }
  // Per triangle sample: its record, three evaluation rows of the element's nodes through the prolongation,
  // the staged position and normal and the GL copy (about 1 KiB at degree 3).
  if (!BoundarySamplesFit(input.faces, input.polyhedra, std::uint64_t(Options.refine.value), 1024.,
                          double(Korrin::PhysicalMemory())))
    KORRIN_ERROR_OUT("Refinement resolution too large: ", Options.refine.value,
                     " (the boundary samples would pass 2147483647 indices or the memory)");
  // A mesh without any volume has no solid to simulate; some flat cells among good ones are simulated.
  const bool degenerate =
      Korrin::AllCellsDegenerate<3>(input.polyhedra.size(), 3, [&](size_t p, std::vector<Point3>& corners) {
        for (const auto& orientedFace : input.polyhedra[p])
          if (orientedFace.first < input.faces.size())
            for (unsigned int v : input.faces[orientedFace.first])
              if (v < input.vertices.size()) corners.push_back(input.vertices[v]);
      });
  if (degenerate) KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polyhedron has a volume");

  input.locked.assign(input.vertices.size(), false);
  if (Options.lock.set)
    for (size_t i = 0; i < input.vertices.size(); ++i) input.locked[i] = std::abs(input.vertices[i][2]) < 1e-5;
  for (Point3& p : input.vertices)
    for (unsigned int c = 0; c < 3; ++c) p[c] -= 0.5;

  return Korrin::GuardedRun("Quarrow", Korrin::SolidViewerVersion, false, [&] {
    Korrin::DispatchDegree(Options.degree.value,
                           [&](auto degree) { Execute<decltype(degree)::value>(argc, argv, input); });
  });
}
