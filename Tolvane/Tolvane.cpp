// Tolvane: for every polygon of a PLY mesh with vertex normals, the principal curvature direction of the
// polygon's fitted shape operator (largest curvature, or smallest with --kMin), scaled by the curvature,
// written to a raw binary file: a 32-bit polygon count, then three doubles per polygon in face order.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/OutputFile.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/PolygonCurvature.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/Timer.h"

static_assert(sizeof(Korrin::Point<double, 3>) == 3 * sizeof(double), "a direction is written as three doubles");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the curvature-direction file is written in the machine's byte order, which must be little-endian"
#endif

namespace {

const double Version = 2.7;

Korrin::CmdLineParameter<std::string> In("in"), Out("out");
Korrin::CmdLineReadable KMin("kMin"), Verbose("verbose");
Korrin::CmdLineReadable* params[] = {&In, &Out, &KMin, &Verbose, nullptr};

void ShowUsage(const char* ex) {
  printf("Usage %s:\n", ex);
  printf("\t --%s <input mesh>\n", In.name.c_str());
  printf("\t[--%s <output mesh>]\n", Out.name.c_str());
  printf("\t[--%s]\n", KMin.name.c_str());
  printf("\t[--%s]\n", Verbose.name.c_str());
}

using Point3 = Korrin::Point<double, 3>;
using Factory =
    VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>>;

enum class WriteResult { Written, OpenFailed, WriteFailed };

// Writes the count and the directions in one block each, into a temporary beside the output that replaces
// it only after the whole file was written and closed: a failure keeps an existing file as it was.
// `why` receives the reason of a failure.
WriteResult WriteDirections(const std::string& fileName, const std::vector<Point3>& directions, std::string& why) {
  Korrin::OutputFile out(fileName);
  if (!out.isOpen()) {
    why = std::strerror(out.errorNumber());
    return WriteResult::OpenFailed;
  }
  const int32_t count = static_cast<int32_t>(directions.size());
  if (std::fwrite(&count, sizeof(count), 1, out.file()) == 1 && !directions.empty())
    std::fwrite(directions.data(), sizeof(Point3), directions.size(), out.file());
  if (out.commit()) return WriteResult::Written;
  why = std::strerror(out.errorNumber());
  return WriteResult::WriteFailed;
}

// The name under which the PLY reader opens the input: ".ply" is appended unless the name ends in it.
std::string InputFileName(const std::string& name) {
  const std::string suffix = ".ply";
  const bool hasSuffix =
      name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  return hasSuffix ? name : name + suffix;
}

int Run() {
  // The output is a different kind of file: written over the input, it would replace the mesh.
  if (Out.set && Korrin::SameFile(Out.value, InputFileName(In.value)))
    KORRIN_ERROR_OUT("The output file ", Out.value, " is the input file: the directions would replace the mesh");

  std::vector<Factory::VertexType> vertices;
  std::vector<std::vector<unsigned>> polygons;
  Factory factory(VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE),
                  VertexFactory::NormalFactory<double, 3>(VertexFactory::DOUBLE));
  bool readFlags[6] = {};
  int fileType;
  PLY::ReadPolygons(In.value, factory, vertices, polygons, readFlags, fileType);

  if (!VertexFactory::NormalFactory<double, 3>(VertexFactory::DOUBLE).plyValidReadProperties(readFlags + 3))
    KORRIN_ERROR_OUT("No normals provided");
  // Vertex indices come from the file: check them before any use.
  if (const auto bad = Korrin::FindBadPolygonIndex(polygons, vertices.size()))
    KORRIN_ERROR_OUT("Bad vertex index in polygon ", bad->polygon, ": ", bad->index, " >= ", vertices.size());
  if (polygons.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    KORRIN_ERROR_OUT("Too many polygons for the output file: ", polygons.size());

  if (Verbose.set) std::cout << "Vertices / Polygons: " << vertices.size() << " / " << polygons.size() << std::endl;

  std::vector<Point3> directions(polygons.size());
  Korrin::estimatePolygonCurvature(
      directions, [&](unsigned i) -> const Point3& { return vertices[i].template get<0>(); },
      [&](unsigned i) -> const Point3& { return vertices[i].template get<1>(); }, polygons, KMin.set);

  if (Out.set) {
    std::string why;
    switch (WriteDirections(Out.value, directions, why)) {
      case WriteResult::OpenFailed:
        KORRIN_ERROR_OUT("Unable to open file for writing: ", Out.value, " (", why, ")");
      case WriteResult::WriteFailed:
        KORRIN_ERROR_OUT("Failed to write file: ", Out.value, " (", why, ")");
      case WriteResult::Written:
        break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
  return Korrin::GuardedRun("Tolvane", Version, Verbose.set, Run);
}
