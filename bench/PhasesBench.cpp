// Times the phases of Carvish's multigrid path after the hierarchy, on one OVM mesh (degree 2, coarseDim
// 1, as the program builds them), each at every thread count given: the system matrices (fine assembly
// and restriction), the multigrid construction (Galerkin products, coarsest factorisation, colourings)
// and the V-cycles. Each phase runs `--repeat` times; a row gives the fastest wall time and the CPU time
// of that run (CPU / wall shows how many cores the phase kept busy, which a loaded machine lowers).
//
//   PhasesBench <mesh.ovm> [--threads "1 8"] [--repeat 3] [--vCycles 3]

#include <omp.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConvergenceSystem.h"
#include "Korrin/Timer.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Timing {
  double wall = 1e300, cpu = 0;
};

template <class F>
Timing Measure(unsigned repeat, const F& f) {
  Timing best;
  for (unsigned r = 0; r < repeat; ++r) {
    const double w0 = Korrin::Time(), c0 = CpuSeconds();
    f();
    const double w = Korrin::Time() - w0, c = CpuSeconds() - c0;
    if (w < best.wall) best = {w, c};
  }
  return best;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s <mesh.ovm> [--threads \"1 8\"] [--repeat 3] [--vCycles 3]\n", argv[0]);
    return 1;
  }
  std::string threadList = "1 8";
  unsigned repeat = 3, vCycles = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--threads"))
      threadList = argv[i + 1];
    else if (!std::strcmp(argv[i], "--repeat"))
      repeat = unsigned(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--vCycles"))
      vCycles = unsigned(std::atoi(argv[i + 1]));
  }
  using namespace ConvergenceBench;
  const VolumeProblem problem(argv[1]);
  std::printf("| threads | phase | wall (s) | CPU (s) | CPU / wall |\n|---|---|---|---|---|\n");
  std::istringstream threads(threadList);
  for (int t; threads >> t;) {
    omp_set_num_threads(t);
    System system;
    auto row = [t](const char* phase, const Timing& timing) {
      std::printf("| %d | %s | %.3f | %.3f | %.1f |\n", t, phase, timing.wall, timing.cpu, timing.cpu / timing.wall);
      std::fflush(stdout);
    };
    row("system matrices", Measure(repeat, [&] { system = problem.assemble(); }));
    std::unique_ptr<Solver> solver;
    row("multigrid construction", Measure(repeat, [&] {
          solver.reset();
          solver.reset(new Solver(system.S, system.prolongations));
        }));
    Eigen::VectorXd x;
    row("V-cycles", Measure(repeat, [&] { x = solver->solve(system.b, vCycles, 5, 5, false); }));
    std::printf("|  | RMS after %u cycles: %.3e |  |  |  |\n", vCycles, rmsOf(system.exact, x));
  }
  return 0;
}
