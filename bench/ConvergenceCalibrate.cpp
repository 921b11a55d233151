// Prints the number of V-cycles that bring the RMS error of the convergence tests' multigrid solve within
// 1% of its converged value (that after 30 V-cycles), and that value, for one OVM or PLY mesh.
// Usage: ConvergenceCalibrate MESH

#include <cstdio>

#include "ConvergenceSystem.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s MESH\n", argv[0]);
    return 1;
  }
  const ConvergenceBench::System system = ConvergenceBench::build(argv[1]);
  const ConvergenceBench::Solver solver(system.S, system.prolongations, false);
  double reference = 0;
  const unsigned v = ConvergenceBench::vCyclesWithin(solver, system, 0.01, 30, reference);
  std::printf("%u %.6e\n", v, reference);
  return 0;
}
