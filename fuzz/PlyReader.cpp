// libFuzzer target for the PLY reader: any bytes are read as a PLY file, as a polygon mesh with positions
// and normals and wholesale element by element. What was read as a mesh is written in ASCII and read
// back, which must give the same mesh bit for bit.
//
// The reader's throwing core is used, so that one run goes through many inputs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Korrin/Ply.h"

namespace {

using Factory =
    VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>>;
using Vertex = Factory::VertexType;

const std::string& TempName(const char* stem) {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp");
  }();
  static std::string names[2];
  std::string& name = names[stem[0] == 'i' ? 0 : 1];
  if (name.empty()) name = dir + "/korrin-fuzz-ply-" + std::to_string(getpid()) + "-" + stem + ".ply";
  return name;
}

void ReadWholesale(const std::string& path) {
  std::vector<std::string> names;
  int fileType;
  float version;
  std::unique_ptr<Korrin::PlyFile> ply(Korrin::PlyFile::Read(path, names, fileType, version));
  if (!ply) return;
  for (const std::string& name : names) {
    size_t count = 0;
    ply->get_element_description(name, count);
    ply->get_other_element(name, count);
  }
}

// Bit for bit, except that text keeps no NaN payload: any two NaNs are the same.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0 || (a != a && b != b); }

bool Same(const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (unsigned d = 0; d < 3; ++d)
      if (!Same(a[i].get<0>()[d], b[i].get<0>()[d]) || !Same(a[i].get<1>()[d], b[i].get<1>()[d])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& input = TempName("in");
  {
    FILE* fp = std::fopen(input.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
  }
  std::vector<Vertex> vertices;
  std::vector<std::vector<int>> polygons;
  bool read = false;
  try {
    int fileType = 0;
    PLY::ReadPolygonsOrThrow(input, Factory(), vertices, polygons, nullptr, fileType);
    read = true;
  } catch (const Korrin::Exception&) {
  }
  try {
    ReadWholesale(input);
  } catch (const Korrin::Exception&) {
  }
  if (read) {
    const std::string& output = TempName("out");
    PLY::WritePolygons(output, Factory(), vertices, polygons, Korrin::PLY_ASCII);
    std::vector<Vertex> vertices2;
    std::vector<std::vector<int>> polygons2;
    PLY::ReadPolygons(output, Factory(), vertices2, polygons2);
    if (!Same(vertices, vertices2) || polygons != polygons2) __builtin_trap();
  }
  return 0;
}
