// PLY throughput: writes and reads back a polygon mesh with positions and normals (doubles) in binary
// and in ASCII, and measures beside it the floor of the machine for the same file: one fread of the
// whole file, and for ASCII that read plus parsing every number of the body with std::from_chars.
//
// Usage: PlyBench <directory> [side (1000)] [repetitions (3)]
//   The mesh is a side x side torus grid: side^2 vertices and 2 side^2 triangles.
// Prints one markdown table row per format; times are the best of the repetitions.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Korrin/Ply.h"

namespace {

using Factory =
    VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>>;
using Vertex = Factory::VertexType;

// Best time of f over the repetitions; `setup` runs before each, untimed.
double Seconds(
    const std::function<void()>& f, int repetitions, const std::function<void()>& setup = [] {}) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

long long FileSize(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return 0;
  std::fseek(fp, 0, SEEK_END);
  const long long size = std::ftell(fp);
  std::fclose(fp);
  return size;
}

std::vector<char> ReadWhole(const std::string& path) {
  std::vector<char> bytes(static_cast<size_t>(FileSize(path)));
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp || std::fread(bytes.data(), 1, bytes.size(), fp) != bytes.size()) std::abort();
  std::fclose(fp);
  return bytes;
}

// Sum of every number after "end_header\n", each parsed as a double.
double ParseNumbers(const std::vector<char>& bytes) {
  const std::string marker = "end_header\n";
  const char* p = std::search(bytes.data(), bytes.data() + bytes.size(), marker.begin(), marker.end()) + marker.size();
  const char* e = bytes.data() + bytes.size();
  double sum = 0;
  while (p < e) {
    while (p < e && (*p == ' ' || *p == '\n')) ++p;
    if (p == e) break;
    double value;
    const auto r = std::from_chars(p, e, value);
    if (r.ec != std::errc()) std::abort();
    sum += value;
    p = r.ptr;
  }
  return sum;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s <directory> [side] [repetitions]\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  const int side = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;

  // A jittered torus: every coordinate a full-precision double, as a real scan has.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
  std::vector<Vertex> vertices(static_cast<size_t>(side) * side);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double u = 2 * M_PI * i / side, v = 2 * M_PI * j / side;
      Vertex& x = vertices[static_cast<size_t>(i) * side + j];
      const Korrin::Point<double, 3> n(std::cos(u) * std::cos(v), std::sin(u) * std::cos(v), std::sin(v));
      for (unsigned d = 0; d < 3; ++d) {
        x.get<1>()[d] = n[d];
        x.get<0>()[d] = n[d] * 0.25 + jitter(rng);
      }
      x.get<0>()[0] += std::cos(u);
      x.get<0>()[1] += std::sin(u);
    }
  std::vector<std::vector<int>> triangles;
  triangles.reserve(2 * vertices.size());
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const int a = i * side + j, b = ((i + 1) % side) * side + j, c = ((i + 1) % side) * side + (j + 1) % side,
                d = i * side + (j + 1) % side;
      triangles.push_back({a, b, c});
      triangles.push_back({a, c, d});
    }

  for (int fileType : {Korrin::PLY_BINARY_LE, Korrin::PLY_ASCII}) {
    const bool ascii = fileType == Korrin::PLY_ASCII;
    const std::string path = dir + (ascii ? "/bench-ascii.ply" : "/bench-binary.ply");
    const double write =
        Seconds([&] { PLY::WritePolygons(path, Factory(), vertices, triangles, fileType); }, repetitions);
    const double mb = static_cast<double>(FileSize(path)) / 1e6;
    std::vector<Vertex> readVertices;
    std::vector<std::vector<int>> readTriangles;
    // The previous result is released before the clock starts: the reader fills empty vectors.
    const double read = Seconds([&] { PLY::ReadPolygons(path, Factory(), readVertices, readTriangles); }, repetitions,
                                [&] {
                                  std::vector<Vertex>().swap(readVertices);
                                  std::vector<std::vector<int>>().swap(readTriangles);
                                });
    if (readVertices.size() != vertices.size() || readTriangles != triangles) {
      std::fprintf(stderr, "read back a different mesh\n");
      return 1;
    }
    double sink = 0;
    const double floor = Seconds(
        [&] {
          const std::vector<char> bytes = ReadWhole(path);
          sink += ascii ? ParseNumbers(bytes) : static_cast<double>(bytes[bytes.size() / 2]);
        },
        repetitions);
    std::printf("| %s | %zu | %zu | %.1f | %.3f | %.0f | %.3f | %.0f | %.3f | %.0f | %.0f%% | %s%s |\n",
                ascii ? "ASCII" : "binary LE", vertices.size(), triangles.size(), mb, write, mb / write, read,
                mb / read, floor, mb / floor, 100.0 * floor / read, ascii ? "100" : "500", sink == 1234.5 ? " " : "");
  }
  return 0;
}
