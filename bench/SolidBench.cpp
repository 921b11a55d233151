// The deformable solid on grids: time to build the solid mesh, to construct the solid, to rebuild its
// system (the first step's update) and per implicit-Euler step afterwards.
// Usage: SolidBench DIM N DEGREE SOLVER STEPS
//   DIM 2: an N x N grid of unit squares; DIM 3: an N x N x N grid of unit cubes
//   SOLVER mg or direct; the side x = 0 (2D) or z = 0 (3D) is locked, gravity pulls along -y
// Prints one table row: dim | cells | degree | solver | DoFs | mesh (s) | solid (s) | rebuild (s) |
// step (ms) | steps/s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/HexGrids.h"
#include "Fixtures/PolygonGrids.h"
#include "Korrin/DeformableSolid.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <unsigned Dim, unsigned Degree, class Mesh, class Geometry>
void Run(const Geometry& geometry, unsigned cells, const char* solverName, int steps) {
  const Fixtures::ProgramWeights weights;
  double start = Now();
  Mesh mesh;
  {
    // The builders' timers go to standard output; keep the table clean.
    std::ostringstream sink;
    std::streambuf* previous = std::cout.rdbuf(sink.rdbuf());
    if constexpr (Korrin::SolidMeshTraits<Mesh>::Multigrid)
      mesh._init(geometry.cells(), geometry.positions, weights.w, 1, false, 0.0);
    else
      mesh = Mesh(geometry.cells(), geometry.positions, weights.w, 1, false, 0.0);
    std::cout.rdbuf(previous);
  }
  const double meshTime = Now() - start;
  start = Now();
  Korrin::Point<double, Dim> gravity;
  gravity[1] = -5e8;
  Korrin::DeformableSolid<Dim, Degree, Mesh> solid(mesh, geometry.vertexCount(), geometry.positions, gravity, false);
  const double solidTime = Now() - start;
  std::vector<bool> flags(geometry.vertexCount());
  for (unsigned v = 0; v < flags.size(); ++v) flags[v] = geometry.positions(v)[Dim - 1 == 1 ? 0 : 2] == 0;
  solid.setLocked(flags);
  double times[2] = {0, 0};
  start = Now();
  solid.advance(times);
  const double rebuild = times[0];
  start = Now();
  for (int s = 0; s < steps; ++s) solid.advance(times);
  const double step = (Now() - start) / steps;
  std::printf("| %u | %u | %u | %s | %zu | %.2f | %.2f | %.2f | %.1f | %.0f |\n", Dim, cells, Degree, solverName,
              Dim * solid.nodeCount(), meshTime, solidTime, rebuild, 1e3 * step, 1 / step);
}

template <unsigned Dim, unsigned Degree>
void Dispatch(unsigned n, bool multigrid, int steps) {
  if constexpr (Dim == 2) {
    const auto geometry = Fixtures::SquareGrid(n, n);
    if (multigrid)
      Run<2, Degree, Korrin::HierarchicalSolidSimplexRefinableCellMesh<2, Degree>>(*geometry, n * n, "multigrid",
                                                                                   steps);
    else
      Run<2, Degree, Korrin::SolidSimplexRefinableCellMesh<2, Degree>>(*geometry, n * n, "direct", steps);
  } else {
    const auto geometry = Fixtures::HexGrid(n, n, n);
    if (multigrid)
      Run<3, Degree, Korrin::HierarchicalSolidSimplexRefinableCellMesh<3, Degree>>(*geometry, n * n * n, "multigrid",
                                                                                   steps);
    else
      Run<3, Degree, Korrin::SolidSimplexRefinableCellMesh<3, Degree>>(*geometry, n * n * n, "direct", steps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "Usage: %s DIM N DEGREE mg|direct STEPS\n", argv[0]);
    return 1;
  }
  const unsigned dim = static_cast<unsigned>(std::atoi(argv[1])), n = static_cast<unsigned>(std::atoi(argv[2])),
                 degree = static_cast<unsigned>(std::atoi(argv[3]));
  const bool multigrid = std::string(argv[4]) == "mg";
  const int steps = std::atoi(argv[5]);
  if ((dim != 2 && dim != 3) || n == 0 || degree < 1 || degree > 2 || steps <= 0) {
    std::fprintf(stderr, "Bad arguments\n");
    return 1;
  }
  if (dim == 2) {
    if (degree == 1)
      Dispatch<2, 1>(n, multigrid, steps);
    else
      Dispatch<2, 2>(n, multigrid, steps);
  } else {
    if (degree == 1)
      Dispatch<3, 1>(n, multigrid, steps);
    else
      Dispatch<3, 2>(n, multigrid, steps);
  }
  return 0;
}
