// Builds the hierarchical cell mesh of an n x n x n grid of hexahedra, or of a planar polygon mesh, and
// prints one markdown table row: mesh, cells, degree, coarseDim, threads, fine nodes, seconds, seconds per
// cell, peak resident memory.
//
//   HierarchyBench --hex <n> | --polygons <approximate count>  [--degree 1..3] [--coarseDim c] [--linear]
//                  [--header]
// The thread count is OMP_NUM_THREADS (or all cores).

#include <omp.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/PolygonGrids.h"
#include "Korrin/SimplexRefinableMesh.h"
#include "Korrin/Timer.h"

namespace {

// Zero in hex or polygons means that mesh kind was not requested; main lets a run start only when
// exactly one of them is nonzero.
struct Options {
  unsigned hex = 0, polygons = 0, degree = 1, coarseDim = 1;
  bool linear = false, header = false;
};

// The value is a high-water mark for the whole process, so it also covers building the input mesh
// and still counts a hierarchy that has already been destroyed.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

template <unsigned Dim, unsigned Degree, class Mesh>
void Run(const Mesh& mesh, const Options& options, const char* name, unsigned size) {
  const Fixtures::ProgramWeights weights;
  // The cell list is made before the clock starts, so its cost stays out of the reported seconds.
  const Korrin::CellList<Dim> cells = mesh.cells();
  const double start = Korrin::Time();
  size_t fine = 0;
  // Must be a compile-time branch: the constructor that takes vertex positions is then
  // instantiated for Dim 3 alone.
  if constexpr (Dim == 3) {
    if (options.linear) {
      const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree> h(cells, mesh.positions, weights.w,
                                                                        options.coarseDim, 0.0, false);
      fine = h.nodeNum();
    } else {
      const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree> h(cells, weights.w, options.coarseDim, false);
      fine = h.nodeNum();
    }
  } else {
    const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree> h(cells, weights.w, options.coarseDim, false);
    fine = h.nodeNum();
  }
  // Each h above lives in its own block, so the measured time includes freeing the hierarchy as
  // well as building it.
  const double seconds = Korrin::Time() - start;
  std::printf("| %s %u%s | %u | %u | %u | %d | %zu | %.3f | %.2f | %.0f |\n", name, size,
              options.linear ? " linear" : "", cells.count, Degree, options.coarseDim, omp_get_max_threads(), fine,
              seconds, 1e6 * seconds / cells.count, PeakMegabytes());
  std::fflush(stdout);
}

template <unsigned Degree>
void RunDegree(const Options& options) {
  if (options.hex) {
    // Planar faces (tensor-product spacing), the case of the programs' hexahedral meshes.
    const auto mesh = Fixtures::HexGrid(options.hex, options.hex, options.hex, 0.2);
    Run<3, Degree>(*mesh, options, "hex", options.hex);
  } else {
    // The count is turned into a grid parameter: 1000 gives sqrt 31.6, rounded to 32. The row's
    // name shows 32, while its cells column shows the real number of cells.
    const unsigned n = static_cast<unsigned>(std::lround(std::sqrt(options.polygons)));
    const auto mesh = Fixtures::MixedPolygonGrid(n);
    Run<2, Degree>(*mesh, options, "polygons", n);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and advances it, so the loop does not read the value as another
    // option. Text that is not a number becomes 0, which for a mesh size counts as not given.
    auto value = [&]() -> unsigned {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", a.c_str());
        std::exit(1);
      }
      return static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    };
    if (a == "--hex")
      options.hex = value();
    else if (a == "--polygons")
      options.polygons = value();
    else if (a == "--degree")
      options.degree = value();
    else if (a == "--coarseDim")
      options.coarseDim = value();
    else if (a == "--linear")
      options.linear = true;
    else if (a == "--header")
      options.header = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 1;
    }
  }
  if (options.header) {
    std::printf("| mesh | cells | degree | coarseDim | threads | fine nodes | seconds | us/cell | peak MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // With --header alone the table head is the whole output and the exit status is 0; with a mesh
    // option the row follows it.
    if (!options.hex && !options.polygons) return 0;
  }
  // True when both are zero or both are nonzero; with hex 8 and polygons 0 the two tests differ
  // and the run goes on.
  if ((options.hex == 0) == (options.polygons == 0)) {
    std::fprintf(stderr, "give exactly one of --hex <n> and --polygons <count>\n");
    return 1;
  }
  // Degree is a template argument, so the run-time value has to pick one of three instantiations.
  switch (options.degree) {
    case 1:
      RunDegree<1>(options);
      break;
    case 2:
      RunDegree<2>(options);
      break;
    case 3:
      RunDegree<3>(options);
      break;
    default:
      std::fprintf(stderr, "degree must be 1, 2 or 3\n");
      return 1;
  }
  return 0;
}
