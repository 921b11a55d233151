// Times the multigrid solver on the 2D Poisson problem (bilinear elements on nested grids): one forward
// Gauss-Seidel sweep of the finest level and one V-cycle, for each requested thread count (speed-ups
// against the first, which should be 1), and prints one markdown table row per thread count, then one
// line "memory | ..." for the memory table.
// Run by bench/mgsolver.sh.
//
// Usage: MGSolverBench <squares per side of the coarsest grid> <refinements> <smoothing sweeps>
//                      <repetitions> <thread count>...

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Fixtures/PoissonGrid.h"
#include "Korrin/MGSolver.h"

namespace {

using Solver = Korrin::MGSolver::DefaultSolver;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Seconds of one call of f.
template <class F>
double timed(F&& f) {
  const double start = seconds();
  f();
  return seconds() - start;
}

// A field of /proc/self/status in MiB: the peak resident set ("VmHWM:") or the current one ("VmRSS:").
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
  return 0.0;
}

// Heap memory in use (allocated and not yet freed), in MiB.
double inUseMiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Starts a new peak of the resident set, so that generating the test problem does not count.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 6) {
    std::fprintf(stderr, "Usage: %s <coarse squares> <refinements> <sweeps> <repetitions> <threads>...\n", argv[0]);
    return 1;
  }
  const int coarseSquares = std::atoi(argv[1]), refinements = std::atoi(argv[2]);
  const unsigned sweeps = static_cast<unsigned>(std::atoi(argv[3]));
  const int repetitions = std::max(1, std::atoi(argv[4]));
  std::vector<int> threadCounts;
  for (int a = 5; a < argc; ++a) threadCounts.push_back(std::max(1, std::atoi(argv[a])));
  if (coarseSquares < 2 || coarseSquares > 64 || refinements < 0 || refinements > 10) {
    std::fprintf(stderr, "Bad problem size\n");
    return 1;
  }

  Fixtures::PoissonGrid::Problem problem = Fixtures::PoissonGrid::problem(coarseSquares, refinements);
  const Eigen::Index rows = problem.A.rows();
  const double problemMiB = inUseMiB();
  resetPeakMemory();
  const double peakBefore = statusMiB("VmHWM:");
  double setup = seconds();
  const Solver solver(std::move(problem.A), std::move(problem.prolongations));
  setup = seconds() - setup;
  const double solverMiB = inUseMiB();
  const size_t L = solver.levels() - 1;

  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::VectorXd b(rows);
  for (Eigen::Index i = 0; i < rows; ++i) b[i] = u(rng);

  // Repetitions run round-robin over the thread counts and each figure is the best of its runs: on a
  // shared machine, a burst of other work then spoils single runs rather than one thread count.
  const size_t T = threadCounts.size();
  std::vector<double> sweep(T, 1e300), cycle(T, 1e300);
  std::vector<Eigen::VectorXd> x(T, Eigen::VectorXd::Zero(rows)), y(T, Eigen::VectorXd::Zero(rows));
  for (int r = -1; r < repetitions; ++r)  // r = -1: warm-up, not counted
    for (size_t t = 0; t < T; ++t) {
      omp_set_num_threads(threadCounts[t]);
      for (int s = 0; s < 2; ++s) {
        const double time = timed([&] { solver.relaxer(L).forwardSweep(solver.matrix(L), b, x[t]); });
        if (r >= 0) sweep[t] = std::min(sweep[t], time);
      }
      const double time = timed([&] { y[t] = solver.solve(b, y[t], 1, sweeps, sweeps, false); });
      if (r >= 0) cycle[t] = std::min(cycle[t], time);
    }

  for (size_t t = 0; t < T; ++t) {
    const double base = threadCounts[0] == 1 ? sweep[0] : 0, cycleBase = threadCounts[0] == 1 ? cycle[0] : 0;
    std::printf("| %ld | %zu | %d | %.2f | %.1f | %s | %.2f | %.1f | %s | %.1f |\n", static_cast<long>(rows), L + 1,
                threadCounts[t], 1e3 * sweep[t], 1e9 * sweep[t] / static_cast<double>(rows),
                ratio(base, sweep[t]).c_str(), 1e3 * cycle[t], 1e9 * cycle[t] / static_cast<double>(rows),
                ratio(cycleBase, cycle[t]).c_str(), cycle[t] / sweep[t]);
  }
  std::printf("memory | %ld | %.0f | %.0f | %.0f | %.0f | %.2f |\n", static_cast<long>(rows), problemMiB, solverMiB,
              statusMiB("VmHWM:"), peakBefore, setup);
  return 0;
}
