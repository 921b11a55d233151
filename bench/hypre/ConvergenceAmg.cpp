// Solves the Poisson system of the convergence tests' multigrid path (degree 2, coarseDim 1) for an OVM or
// PLY mesh twice: with the library's multigrid solver (construction, then the fewest V-cycles that bring
// the RMS error within 1% of its converged value; 5 Gauss-Seidel sweeps) and with hypre's BoomerAMG as a
// PCG preconditioner to a relative residual of 1e-8 (setup, then solve, one thread). The multigrid solver
// runs at each thread count given (the faster of two runs each); prints one markdown table row per count,
// the last column the multigrid's total over BoomerAMG's.
// Usage: ConvergenceAmg MESH [THREADS...]

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ConvergenceSystem.h"

namespace {

using ConvergenceBench::Matrix;

struct AmgResult {
  double setup = 0, solve = 0, rms = 0;
  int iterations = 0;
};

AmgResult solveAmg(const ConvergenceBench::System& system) {
  const Matrix& S = system.S;
  const int n = int(S.rows());
  HYPRE_IJMatrix ij;
  HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, n - 1, 0, n - 1, &ij);
  HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
  std::vector<HYPRE_Int> sizes(n);
  for (int c = 0; c < n; c++) sizes[c] = S.outerIndexPtr()[c + 1] - S.outerIndexPtr()[c];
  HYPRE_IJMatrixSetRowSizes(ij, sizes.data());
  HYPRE_IJMatrixInitialize(ij);
  // S is symmetric: its columns are its rows.
  for (int c = 0; c < n; c++) {
    HYPRE_Int row = c, count = sizes[c];
    const std::vector<HYPRE_BigInt> cols(S.innerIndexPtr() + S.outerIndexPtr()[c],
                                         S.innerIndexPtr() + S.outerIndexPtr()[c + 1]);
    HYPRE_IJMatrixSetValues(ij, 1, &count, &row, cols.data(), S.valuePtr() + S.outerIndexPtr()[c]);
  }
  HYPRE_IJMatrixAssemble(ij);
  HYPRE_ParCSRMatrix A;
  HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&A));
  std::vector<HYPRE_BigInt> rows(n);
  for (int i = 0; i < n; i++) rows[i] = i;
  auto vector = [&](const double* values, HYPRE_IJVector& v) {
    HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, n - 1, &v);
    HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(v);
    HYPRE_IJVectorSetValues(v, n, rows.data(), values);
    HYPRE_IJVectorAssemble(v);
    HYPRE_ParVector p;
    HYPRE_IJVectorGetObject(v, reinterpret_cast<void**>(&p));
    return p;
  };
  HYPRE_IJVector ijb, ijx;
  const std::vector<double> zero(n, 0.);
  HYPRE_ParVector pb = vector(system.b.data(), ijb), px = vector(zero.data(), ijx);

  HYPRE_Solver pcg, amg;
  HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg);
  HYPRE_PCGSetMaxIter(pcg, 1000);
  HYPRE_PCGSetTol(pcg, 1e-8);
  HYPRE_PCGSetTwoNorm(pcg, 1);
  HYPRE_BoomerAMGCreate(&amg);
  HYPRE_BoomerAMGSetMaxIter(amg, 1);
  HYPRE_BoomerAMGSetTol(amg, 0.0);
  HYPRE_BoomerAMGSetPrintLevel(amg, 0);
  HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                      reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
  AmgResult r;
  const double start = Korrin::Time();
  HYPRE_ParCSRPCGSetup(pcg, A, pb, px);
  const double setUp = Korrin::Time();
  HYPRE_ParCSRPCGSolve(pcg, A, pb, px);
  r.setup = setUp - start;
  r.solve = Korrin::Time() - setUp;
  HYPRE_PCGGetNumIterations(pcg, &r.iterations);
  Eigen::VectorXd x(n);
  HYPRE_IJVectorGetValues(ijx, n, rows.data(), x.data());
  r.rms = ConvergenceBench::rmsOf(system.exact, x);
  HYPRE_BoomerAMGDestroy(amg);
  HYPRE_ParCSRPCGDestroy(pcg);
  HYPRE_IJVectorDestroy(ijb);
  HYPRE_IJVectorDestroy(ijx);
  HYPRE_IJMatrixDestroy(ij);
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s MESH [THREADS...]\n", argv[0]);
    return 1;
  }
  const std::string file = argv[1];
  std::vector<int> threads;
  for (int i = 2; i < argc; ++i) threads.push_back(std::atoi(argv[i]));
  if (threads.empty()) threads.push_back(omp_get_max_threads());
  const ConvergenceBench::System system = ConvergenceBench::build(file);

  // The multigrid solver runs before MPI is initialised: OpenMP threads started after it were seen to be
  // far slower.
  unsigned vCycles = 0;
  double reference = 0;
  {
    const ConvergenceBench::Solver calibration(system.S, system.prolongations, false);
    vCycles = ConvergenceBench::vCyclesWithin(calibration, system, 0.01, 30, reference);
  }
  struct MultigridResult {
    int threads;
    double build, solve, rms;
  };
  std::vector<MultigridResult> multigrid;
  for (int t : threads) {
    omp_set_num_threads(t);
    // The faster of two runs, as the load of a shared machine comes and goes.
    MultigridResult best{t, 0, 0, 0};
    for (int run = 0; run < 2; ++run) {
      const double start = Korrin::Time();
      const ConvergenceBench::Solver solver(system.S, system.prolongations, false);
      const double built = Korrin::Time();
      const Eigen::VectorXd x = solver.solve(system.b, vCycles, 5, 5, false);
      const MultigridResult r{t, built - start, Korrin::Time() - built, ConvergenceBench::rmsOf(system.exact, x)};
      if (run == 0 || r.build + r.solve < best.build + best.solve) best = r;
    }
    multigrid.push_back(best);
  }

  MPI_Init(&argc, &argv);
  HYPRE_Init();
  const AmgResult amg = solveAmg(system);
  HYPRE_Finalize();
  MPI_Finalize();

  const std::string mesh = file.substr(file.rfind('/') + 1);
  for (const MultigridResult& r : multigrid)
    std::printf("| %s | %lld | %u | %d | %.2f | %.2f | %.2f | %.3e | %.2f | %.2f | %.2f | %d | %.3e | %.2f |\n",
                mesh.c_str(), (long long)system.S.rows(), vCycles, r.threads, r.build, r.solve, r.build + r.solve,
                r.rms, amg.setup, amg.solve, amg.setup + amg.solve, amg.iterations, amg.rms,
                (r.build + r.solve) / (amg.setup + amg.solve));
  return 0;
}
