// Lumbrel: screened gradient-domain filtering of the positions, normals or colours of a PLY polygon mesh.
// Reads the mesh, filters the chosen per-vertex signal (smoothing with --gScale below 1, sharpening above
// 1) and writes the mesh with the filtered signal in the input's PLY format.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/GradientDomainFilter.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/ProgramKit.h"
#include "Korrin/RGBColorFactory.h"
#include "Korrin/Timer.h"

namespace {

const double Version = 2.7;

// The signals `--value` selects. The numbers are the option's documented values and index the names
// the usage prints, so they stay 0, 1, 2.
enum class ValueType : int { Position = 0, Normal = 1, Color = 2 };
constexpr int ValueTypeCount = 3;
const std::string ValueTypeNames[ValueTypeCount] = {"position", "normal", "color"};

Korrin::CmdLineParameter<std::string> In("in"), Out("out");
Korrin::CmdLineParameter<int> Degree("degree", 2), CoarseDim("coarseDim", 1), VCycles("vCycles", 3),
    GSIters("gsIters", 5), Value("value", 0);
Korrin::CmdLineParameter<double> GWeight("gWeight", 1e-5), GScale("gScale", 1.0);
Korrin::CmdLineReadable MG("mg"), Verbose("verbose");
Korrin::CmdLineReadable* params[] = {&In,      &Out,     &Degree, &CoarseDim, &GWeight, &GScale,
                                     &VCycles, &GSIters, &Value,  &MG,        &Verbose, nullptr};

void ShowUsage(const char* ex) {
  printf("Usage %s:\n", ex);
  printf("\t --%s <input mesh>\n", In.name.c_str());
  printf("\t[--%s <output mesh>]\n", Out.name.c_str());
  printf("\t[--%s <element degree>=%d]\n", Degree.name.c_str(), Degree.value);
  printf("\t[--%s <coarse node dimensions>=%d]\n", CoarseDim.name.c_str(), CoarseDim.value);
  printf("\t[--%s <gradient weight>=%e]\n", GWeight.name.c_str(), GWeight.value);
  printf("\t[--%s <gradient scale>=%e]\n", GScale.name.c_str(), GScale.value);
  printf("\t[--%s <v-cycles>=%d]\n", VCycles.name.c_str(), VCycles.value);
  printf("\t[--%s <Gauss-Seidel iterations>=%d]\n", GSIters.name.c_str(), GSIters.value);
  printf("\t[--%s <value type>=%d]\n", Value.name.c_str(), Value.value);
  for (int i = 0; i < ValueTypeCount; ++i) printf("\t\t%d] %s\n", i, ValueTypeNames[i].c_str());
  printf("\t[--%s]\n", MG.name.c_str());
  printf("\t[--%s]\n", Verbose.name.c_str());
}

using Point3 = Korrin::Point<double, 3>;
using PositionFactory = VertexFactory::PositionFactory<double, 3>;
using NormalFactory = VertexFactory::NormalFactory<double, 3>;
using ColorFactory = VertexFactory::RGBColorFactory<double>;
using Factory = VertexFactory::Factory<double, PositionFactory, NormalFactory, ColorFactory>;
using Vertex = Factory::VertexType;

// Unit length, except that a zero vector stays zero.
Point3 Normalized(const Point3& p) {
  const double l2 = Korrin::SquareNorm(p);
  return l2 > 0 ? p * (1. / std::sqrt(l2)) : p;
}

// Vertex normals from the polygons: each polygon adds its (unnormalised) vector area N = Σ (p_l - c) x
// (p_(l+1) - c) around its centre c to its vertices, so larger polygons weigh more; then every normal is
// normalised (vertices of no polygon keep a zero normal).
void EstimateNormals(std::vector<Vertex>& vertices, const std::vector<std::vector<unsigned>>& polygons) {
  for (Vertex& v : vertices) v.get<1>() = Point3();
  for (const auto& polygon : polygons) {
    const size_t n = polygon.size();
    if (n == 0) continue;
    Point3 c;
    for (unsigned v : polygon) c += vertices[v].get<0>();
    c *= 1. / static_cast<double>(n);
    Point3 N;
    for (size_t l = 0; l < n; ++l)
      N += Korrin::CrossProduct(vertices[polygon[l]].get<0>() - c, vertices[polygon[(l + 1) % n]].get<0>() - c);
    for (unsigned v : polygon) vertices[v].get<1>() += N;
  }
  for (Vertex& v : vertices) v.get<1>() = Normalized(v.get<1>());
}

// Everything a run needs from the command line, read once in `main`.
struct Settings {
  std::string in;
  bool write = false;  // --out given: write the result to `out`
  std::string out;
  int degree = 2;
  bool multigrid = false;
  bool verbose = false;
  ValueType value = ValueType::Position;
  Korrin::GradientDomainFilterSettings filter;
};

template <unsigned D, bool Multigrid>
void Execute(const std::vector<Vertex>& vertices, const std::vector<std::vector<unsigned>>& polygons,
             std::vector<Point3>& signal, bool normals, const Korrin::GradientDomainFilterSettings& settings) {
  const std::function<Point3(unsigned)> vertexPositionFunction = [&vertices](unsigned i) {
    return vertices[i].get<0>();
  };
  Korrin::GradientDomainFilter<D, Multigrid>(polygons, vertexPositionFunction, signal, normals, settings);
}

// Copies the chosen components of the records into a smaller factory's records and writes them.
template <class OutFactory, class Convert>
void WriteAs(const std::string& fileName, const OutFactory& factory, const std::vector<Vertex>& vertices,
             const std::vector<std::vector<unsigned>>& polygons, int fileType, Convert convert) {
  std::vector<typename OutFactory::VertexType> out(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) convert(vertices[i], out[i]);
  PLY::WritePolygons(fileName, factory, out, polygons, fileType);
}

/// Option values outside what the filter can use are refused before the mesh is read.
void ValidateOptions() {
  KORRIN_REQUIRE_ELEMENT_DEGREE(Degree.value, Korrin::DegreeMessageAnd);
  KORRIN_REQUIRE_OPTION_RANGE(Value.value, 0, ValueTypeCount - 1, "Unrecognized value type: ");
  KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 1,
                              "Coarse dimension must be 0 or 1 (higher levels hold polygon centres without a value): ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(VCycles.value, "Number of v-cycles must not be negative: ");
  KORRIN_REQUIRE_OPTION_NON_NEGATIVE(GSIters.value, "Number of Gauss-Seidel iterations must not be negative: ");
  Korrin::RequireNonNegative(GWeight);
  Korrin::RequireFinite(GScale);
}

/// The settings of a run, from the options (checked by `ValidateOptions`).
Settings ReadSettings() {
  Settings settings;
  settings.in = In.value;
  settings.write = Out.set;
  settings.out = Out.value;
  settings.degree = Degree.value;
  settings.multigrid = MG.set;
  settings.verbose = Verbose.set;
  settings.value = static_cast<ValueType>(Value.value);
  settings.filter.coarseDim = static_cast<unsigned>(CoarseDim.value);
  settings.filter.gWeight = GWeight.value;
  settings.filter.gScale = GScale.value;
  settings.filter.vCycles = static_cast<unsigned>(VCycles.value);
  settings.filter.gsIters = static_cast<unsigned>(GSIters.value);
  settings.filter.verbose = Verbose.set;
  return settings;
}

// The mesh as read, with what the file held.
struct InputMesh {
  std::vector<Vertex> vertices;
  std::vector<std::vector<unsigned>> polygons;
  int fileType = Korrin::PLY_ASCII;
  bool hasNormals = false, hasColors = false;
};

// Reads the mesh and refuses one the filter cannot work on: bad vertex indices, or no polygon with an area.
InputMesh ReadMesh(const Factory& factory, const std::string& fileName) {
  InputMesh mesh;
  std::unique_ptr<bool[]> readFlags(new bool[factory.plyReadNum()]());
  PLY::ReadPolygons(fileName, factory, mesh.vertices, mesh.polygons, readFlags.get(), mesh.fileType);
  std::vector<Vertex>& vertices = mesh.vertices;
  const std::vector<std::vector<unsigned>>& polygons = mesh.polygons;

  // Vertex indices come from the file: check them before any use.
  if (const auto bad = Korrin::FindBadPolygonIndex(polygons, vertices.size()))
    KORRIN_ERROR_OUT("Bad vertex index in polygon ", bad->polygon, ": ", bad->index, " >= ", vertices.size());

  // Colours are clamped to 0..255 on the way in, as on the way out: a float colour of 300 is white, not
  // the 44 that the byte of the output would make of it.
  for (Vertex& v : vertices)
    for (unsigned c = 0; c < 3; ++c) v.get<2>()[c] = std::min(std::max(v.get<2>()[c], 0.), 255.);

  // A mesh without any area has nothing to filter over.
  const bool degenerate =
      Korrin::AllCellsDegenerate<3>(polygons.size(), 2, [&](size_t p, std::vector<Point3>& corners) {
        for (unsigned v : polygons[p]) corners.push_back(vertices[v].get<0>());
      });
  // (Polygons without corners give no area either; the filter says so itself.)
  const bool cornerless = std::all_of(polygons.begin(), polygons.end(),
                                      [](const std::vector<unsigned>& polygon) { return polygon.empty(); });
  if (degenerate && !cornerless) KORRIN_ERROR_OUT("Every cell of the mesh is degenerate: no polygon has an area");

  // The read flags follow the factory's components: position, then normal, then colour.
  const bool* normalFlags = readFlags.get() + factory.get<0>().plyReadNum();
  const bool* colorFlags = normalFlags + factory.get<1>().plyReadNum();
  mesh.hasNormals = factory.get<1>().plyValidReadProperties(normalFlags);
  mesh.hasColors = factory.get<2>().plyValidReadProperties(colorFlags);
  return mesh;
}

// The chosen component of every vertex.
std::vector<Point3> Signal(const std::vector<Vertex>& vertices, ValueType value) {
  std::vector<Point3> signal(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    switch (value) {
      case ValueType::Position:
        signal[i] = vertices[i].get<0>();
        break;
      case ValueType::Normal:
        signal[i] = vertices[i].get<1>();
        break;
      case ValueType::Color:
        signal[i] = vertices[i].get<2>();
        break;
    }
  }
  return signal;
}

// The filtered signal back into the vertices: positions as they are, normals at unit length, colours
// clamped and rounded.
void SetSignal(std::vector<Vertex>& vertices, const std::vector<Point3>& signal, ValueType value) {
  for (size_t i = 0; i < vertices.size(); ++i) {
    switch (value) {
      case ValueType::Position:
        vertices[i].get<0>() = signal[i];
        break;
      case ValueType::Normal:
        vertices[i].get<1>() = Normalized(signal[i]);
        break;
      case ValueType::Color:
        // Clamped to 0..255 (a channel that is not a number becomes 255) and rounded to the nearest
        // integer, so that the file's unsigned char holds the nearest colour.
        for (unsigned c = 0; c < 3; ++c) {
          double x = signal[i][c] < 255 ? signal[i][c] : 255;
          x = x > 0 ? x : 0;
          vertices[i].get<2>()[c] = std::round(x);
        }
        break;
    }
  }
}

// Writes the mesh in the input's file type with the components it has (normals read or estimated,
// colours read).
void WriteMesh(const std::string& fileName, const Factory& factory, const InputMesh& mesh) {
  const std::vector<Vertex>& vertices = mesh.vertices;
  if (mesh.hasColors && mesh.hasNormals) {
    PLY::WritePolygons(fileName, factory, vertices, mesh.polygons, mesh.fileType);
  } else if (mesh.hasColors) {
    using OutFactory = VertexFactory::Factory<double, PositionFactory, ColorFactory>;
    WriteAs(fileName, OutFactory(PositionFactory(VertexFactory::DOUBLE), ColorFactory(VertexFactory::UCHAR)), vertices,
            mesh.polygons, mesh.fileType, [](const Vertex& v, OutFactory::VertexType& o) {
              o.get<0>() = v.get<0>();
              o.get<1>() = v.get<2>();
            });
  } else if (mesh.hasNormals) {
    using OutFactory = VertexFactory::Factory<double, PositionFactory, NormalFactory>;
    WriteAs(fileName, OutFactory(PositionFactory(VertexFactory::DOUBLE), NormalFactory(VertexFactory::DOUBLE)),
            vertices, mesh.polygons, mesh.fileType, [](const Vertex& v, OutFactory::VertexType& o) {
              o.get<0>() = v.get<0>();
              o.get<1>() = v.get<1>();
            });
  } else {
    WriteAs(fileName, PositionFactory(VertexFactory::DOUBLE), vertices, mesh.polygons, mesh.fileType,
            [](const Vertex& v, Point3& o) { o = v.get<0>(); });
  }
}

void Run(const Settings& settings) {
  const Factory factory(PositionFactory(VertexFactory::DOUBLE), NormalFactory(VertexFactory::DOUBLE),
                        ColorFactory(VertexFactory::UCHAR));
  InputMesh mesh = ReadMesh(factory, settings.in);
  if (settings.value == ValueType::Color && !mesh.hasColors) KORRIN_ERROR_OUT("Could not read in color");
  if (settings.value == ValueType::Normal && !mesh.hasNormals) {
    KORRIN_WARN("No normals found. Setting from face normals");
    EstimateNormals(mesh.vertices, mesh.polygons);
    mesh.hasNormals = true;
  }
  if (settings.verbose)
    std::cout << "Vertices / Polygons: " << mesh.vertices.size() << " / " << mesh.polygons.size() << std::endl;

  std::vector<Point3> signal = Signal(mesh.vertices, settings.value);
  const bool normals = settings.value == ValueType::Normal;
  Korrin::DispatchDegree(settings.degree, [&](auto degree) {
    Korrin::WarningDigest warnings;  // repeated warnings of the filter, once each with their count
    if (settings.multigrid)
      Execute<decltype(degree)::value, true>(mesh.vertices, mesh.polygons, signal, normals, settings.filter);
    else
      Execute<decltype(degree)::value, false>(mesh.vertices, mesh.polygons, signal, normals, settings.filter);
  });
  SetSignal(mesh.vertices, signal, settings.value);
  if (settings.write) WriteMesh(settings.out, factory, mesh);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
  ValidateOptions();
  const Settings settings = ReadSettings();
  return Korrin::GuardedRun("Lumbrel", Version, settings.verbose, [&] { Run(settings); });
}
