// Reference solver for the benchmarks: algebraic multigrid (hypre's BoomerAMG) as the preconditioner of
// conjugate gradients, on an assembled symmetric positive definite system read from the files of
// bench/SparseIO.h, or on a generated 3D Poisson matrix. Prints one line:
//   rows R nnz N setup S solve S iterations I residual E
// with setup and solve in wall-clock seconds (setup: the AMG hierarchy; solve: PCG from a zero initial
// guess) and E = ||b - A x||_2 / ||b||_2 recomputed from the returned solution. Runs as one process
// (MPI is initialised in the program; no mpirun needed) and one thread: Debian's hypre is built
// without OpenMP.
//
// Usage: HypreAmg (--matrix A.bin --rhs b.bin | --poisson3d N) [options]
//   --matrix FILE     system matrix (both triangles), matrix file of bench/SparseIO.h
//   --rhs FILE        right-hand side, vector file of bench/SparseIO.h
//   --poisson3d N     instead: the 7-point Laplacian on the N x N x N interior points of a cube (Dirichlet
//                     boundary eliminated, diagonal 6, neighbours -1), right-hand side all ones
//   --tol T           relative residual at which PCG stops (default 1e-8)
//   --maxIter M       PCG iteration limit (default 1000)
//   --strong THETA    AMG strength threshold (default 0.5, the usual choice for 3D; 0.25 suits 2D)
//   --aggLevels K     levels of aggressive coarsening (default 0)
//   --check           also solve with Eigen's SimplicialLDLT and print "ldlt difference D", the relative
//                     2-norm difference of the two solutions (small systems only)
//
// AMG settings: one V-cycle per PCG iteration; HMIS coarsening; extended+i interpolation truncated to
// 4 entries per row; one sweep of l1-scaled symmetric Gauss-Seidel before and after each coarse
// correction (symmetric, so PCG sees a fixed SPD preconditioner); Gaussian elimination on the coarsest
// level. Status: 0 when PCG reached the tolerance, 1 otherwise or on bad input.

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "SparseIO.h"

namespace {

struct Options {
  std::string matrix, rhs;
  long long poisson3d = 0;
  double tol = 1e-8;
  long long maxIter = 1000;
  double strong = 0.5;
  long long aggLevels = 0;
  bool check = false;
};

const char* const usage =
    "Usage: HypreAmg (--matrix A.bin --rhs b.bin | --poisson3d N) [--tol T] [--maxIter M] [--strong THETA]\n"
    "                [--aggLevels K] [--check]\n";

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

double parseReal(const std::string& option, const char* text, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(x >= low && x <= high))
    throw std::runtime_error("bad value \"" + std::string(text) + "\" for " + option + " (expected " + number(low) +
                             " to " + number(high) + ")");
  return x;
}

long long parseInteger(const std::string& option, const char* text, long long low, long long high) {
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || x < low || x > high)
    throw std::runtime_error("bad value \"" + std::string(text) + "\" for " + option + " (expected " +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
  return x;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") {
      o.check = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("missing value for " + a + "\n" + usage);
    const char* v = argv[++i];
    if (a == "--matrix")
      o.matrix = v;
    else if (a == "--rhs")
      o.rhs = v;
    else if (a == "--poisson3d")
      o.poisson3d = parseInteger(a, v, 1, 1000);
    else if (a == "--tol")
      o.tol = parseReal(a, v, 1e-300, 1.0);
    else if (a == "--maxIter")
      o.maxIter = parseInteger(a, v, 1, 1000000);
    else if (a == "--strong")
      o.strong = parseReal(a, v, 0.0, 1.0);
    else if (a == "--aggLevels")
      o.aggLevels = parseInteger(a, v, 0, 25);
    else
      throw std::runtime_error("unknown option " + a + "\n" + usage);
  }
  const bool files = !o.matrix.empty() || !o.rhs.empty();
  if (o.poisson3d > 0 ? files : (o.matrix.empty() || o.rhs.empty()))
    throw std::runtime_error(std::string("give either --matrix and --rhs, or --poisson3d\n") + usage);
  return o;
}

// The 7-point Laplacian on the n^3 interior points of a grid, x fastest; neighbours on the boundary are
// eliminated (zero Dirichlet values), so every row keeps diagonal 6.
SparseIO::Csr poisson3d(std::int64_t n) {
  SparseIO::Csr A;
  A.rows = A.cols = n * n * n;
  A.rowStart.reserve(static_cast<std::size_t>(A.rows) + 1);
  A.column.reserve(static_cast<std::size_t>(7 * A.rows));
  A.value.reserve(static_cast<std::size_t>(7 * A.rows));
  A.rowStart.push_back(0);
  auto add = [&](std::int64_t c, double v) {
    A.column.push_back(c);
    A.value.push_back(v);
  };
  for (std::int64_t k = 0; k < n; ++k)
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = i + n * (j + n * k);
        if (k > 0) add(r - n * n, -1.0);
        if (j > 0) add(r - n, -1.0);
        if (i > 0) add(r - 1, -1.0);
        add(r, 6.0);
        if (i + 1 < n) add(r + 1, -1.0);
        if (j + 1 < n) add(r + n, -1.0);
        if (k + 1 < n) add(r + n * n, -1.0);
        A.rowStart.push_back(A.nonZeros());
      }
  return A;
}

void check(HYPRE_Int status, const char* call) {
  if (status != 0) {
    char text[256] = {};
    HYPRE_DescribeError(status, text);
    HYPRE_ClearAllErrors();
    throw std::runtime_error(std::string(call) + " failed: " + text);
  }
}

// Owns the hypre objects so that every exit path frees them.
struct System {
  HYPRE_IJMatrix A = nullptr;
  HYPRE_IJVector b = nullptr, x = nullptr;
  HYPRE_Solver pcg = nullptr, amg = nullptr;
  ~System() {
    if (pcg) HYPRE_ParCSRPCGDestroy(pcg);
    if (amg) HYPRE_BoomerAMGDestroy(amg);
    if (x) HYPRE_IJVectorDestroy(x);
    if (b) HYPRE_IJVectorDestroy(b);
    if (A) HYPRE_IJMatrixDestroy(A);
  }
};

// Copies the matrix into hypre's IJ interface (one process owns all rows), in blocks of rows so that the
// narrowed index arrays stay small.
void assembleMatrix(const SparseIO::Csr& M, System& s) {
  const HYPRE_BigInt last = static_cast<HYPRE_BigInt>(M.rows - 1);
  check(HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, last, 0, last, &s.A), "HYPRE_IJMatrixCreate");
  check(HYPRE_IJMatrixSetObjectType(s.A, HYPRE_PARCSR), "HYPRE_IJMatrixSetObjectType");
  std::vector<HYPRE_Int> sizes(static_cast<std::size_t>(M.rows));
  for (std::int64_t r = 0; r < M.rows; ++r)
    sizes[static_cast<std::size_t>(r)] =
        static_cast<HYPRE_Int>(M.rowStart[static_cast<std::size_t>(r) + 1] - M.rowStart[static_cast<std::size_t>(r)]);
  check(HYPRE_IJMatrixSetRowSizes(s.A, sizes.data()), "HYPRE_IJMatrixSetRowSizes");
  check(HYPRE_IJMatrixInitialize(s.A), "HYPRE_IJMatrixInitialize");
  constexpr std::int64_t block = 1 << 16;
  std::vector<HYPRE_BigInt> rows, columns;
  for (std::int64_t first = 0; first < M.rows; first += block) {
    const std::int64_t end = std::min(M.rows, first + block);
    const std::size_t begin = static_cast<std::size_t>(M.rowStart[static_cast<std::size_t>(first)]);
    const std::size_t stop = static_cast<std::size_t>(M.rowStart[static_cast<std::size_t>(end)]);
    rows.resize(static_cast<std::size_t>(end - first));
    for (std::int64_t r = first; r < end; ++r) rows[static_cast<std::size_t>(r - first)] = static_cast<HYPRE_BigInt>(r);
    columns.assign(M.column.begin() + static_cast<std::ptrdiff_t>(begin),
                   M.column.begin() + static_cast<std::ptrdiff_t>(stop));
    check(HYPRE_IJMatrixSetValues(s.A, static_cast<HYPRE_Int>(end - first), sizes.data() + first, rows.data(),
                                  columns.data(), M.value.data() + begin),
          "HYPRE_IJMatrixSetValues");
  }
  check(HYPRE_IJMatrixAssemble(s.A), "HYPRE_IJMatrixAssemble");
}

HYPRE_IJVector makeVector(const Eigen::VectorXd& values) {
  HYPRE_IJVector v = nullptr;
  const HYPRE_BigInt last = static_cast<HYPRE_BigInt>(values.size() - 1);
  check(HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, last, &v), "HYPRE_IJVectorCreate");
  check(HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR), "HYPRE_IJVectorSetObjectType");
  check(HYPRE_IJVectorInitialize(v), "HYPRE_IJVectorInitialize");
  std::vector<HYPRE_BigInt> indices(static_cast<std::size_t>(values.size()));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<HYPRE_BigInt>(i);
  check(HYPRE_IJVectorSetValues(v, static_cast<HYPRE_Int>(values.size()), indices.data(), values.data()),
        "HYPRE_IJVectorSetValues");
  check(HYPRE_IJVectorAssemble(v), "HYPRE_IJVectorAssemble");
  return v;
}

Eigen::SparseMatrix<double> toEigen(const SparseIO::Csr& M) {
  using Map = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, std::int64_t>>;
  const Map R(M.rows, M.cols, M.nonZeros(), M.rowStart.data(), M.column.data(), M.value.data());
  return Eigen::SparseMatrix<double>(R);
}

int run(const Options& o) {
  SparseIO::Csr M;
  Eigen::VectorXd rhs;
  if (o.poisson3d > 0) {
    M = poisson3d(o.poisson3d);
    rhs = Eigen::VectorXd::Ones(M.rows);
  } else {
    M = SparseIO::readCsr(o.matrix);
    rhs = SparseIO::readVector(o.rhs);
  }
  if (M.rows != M.cols) throw std::runtime_error("the matrix is not square");
  if (M.rows == 0) throw std::runtime_error("the matrix is empty");
  if (rhs.size() != M.rows) throw std::runtime_error("the right-hand side does not match the matrix size");
  // One process holds every row: hypre's row offsets are HYPRE_Int.
  if (M.nonZeros() > std::numeric_limits<HYPRE_Int>::max() || M.rows > std::numeric_limits<HYPRE_BigInt>::max())
    throw std::runtime_error("the matrix is too large for this hypre build's 32-bit indices");
  const std::int64_t rows = M.rows, nnz = M.nonZeros();

  System s;
  assembleMatrix(M, s);
  Eigen::SparseMatrix<double> E;
  if (o.check) E = toEigen(M);
  M = SparseIO::Csr();  // the copy in hypre is all that is needed from here on
  s.b = makeVector(rhs);
  s.x = makeVector(Eigen::VectorXd::Zero(rows));
  HYPRE_ParCSRMatrix A;
  HYPRE_ParVector b, x;
  check(HYPRE_IJMatrixGetObject(s.A, reinterpret_cast<void**>(&A)), "HYPRE_IJMatrixGetObject");
  check(HYPRE_IJVectorGetObject(s.b, reinterpret_cast<void**>(&b)), "HYPRE_IJVectorGetObject");
  check(HYPRE_IJVectorGetObject(s.x, reinterpret_cast<void**>(&x)), "HYPRE_IJVectorGetObject");

  check(HYPRE_BoomerAMGCreate(&s.amg), "HYPRE_BoomerAMGCreate");
  HYPRE_BoomerAMGSetPrintLevel(s.amg, 0);
  HYPRE_BoomerAMGSetMaxIter(s.amg, 1);  // one V-cycle per application
  HYPRE_BoomerAMGSetTol(s.amg, 0.0);
  HYPRE_BoomerAMGSetCoarsenType(s.amg, 10);  // HMIS
  HYPRE_BoomerAMGSetInterpType(s.amg, 6);    // extended+i
  HYPRE_BoomerAMGSetPMaxElmts(s.amg, 4);
  HYPRE_BoomerAMGSetStrongThreshold(s.amg, o.strong);
  HYPRE_BoomerAMGSetAggNumLevels(s.amg, static_cast<HYPRE_Int>(o.aggLevels));
  HYPRE_BoomerAMGSetRelaxType(s.amg, 8);  // l1 symmetric Gauss-Seidel; coarsest level: elimination
  HYPRE_BoomerAMGSetNumSweeps(s.amg, 1);

  check(HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &s.pcg), "HYPRE_ParCSRPCGCreate");
  HYPRE_PCGSetTwoNorm(s.pcg, 1);  // stop on ||r||_2 / ||b||_2, not on the preconditioned norm
  HYPRE_PCGSetTol(s.pcg, o.tol);
  HYPRE_PCGSetMaxIter(s.pcg, static_cast<HYPRE_Int>(o.maxIter));
  HYPRE_PCGSetPrintLevel(s.pcg, 0);
  HYPRE_PCGSetLogging(s.pcg, 1);
  check(HYPRE_ParCSRPCGSetPrecond(s.pcg, HYPRE_BoomerAMGSolve, HYPRE_BoomerAMGSetup, s.amg),
        "HYPRE_ParCSRPCGSetPrecond");

  const double t0 = MPI_Wtime();
  check(HYPRE_ParCSRPCGSetup(s.pcg, A, b, x), "HYPRE_ParCSRPCGSetup");
  const double t1 = MPI_Wtime();
  // A solve that stops at the iteration limit returns hypre's convergence error; reported below.
  const HYPRE_Int solveStatus = HYPRE_ParCSRPCGSolve(s.pcg, A, b, x);
  HYPRE_ClearAllErrors();
  const double t2 = MPI_Wtime();

  HYPRE_Int iterations = 0;
  HYPRE_ParCSRPCGGetNumIterations(s.pcg, &iterations);
  // The true residual of the returned solution, not the recurrence's estimate.
  Eigen::VectorXd solution(rows);
  std::vector<HYPRE_BigInt> indices(static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<HYPRE_BigInt>(i);
  check(HYPRE_IJVectorGetValues(s.x, static_cast<HYPRE_Int>(rows), indices.data(), solution.data()),
        "HYPRE_IJVectorGetValues");
  HYPRE_IJVector rv = makeVector(rhs);
  HYPRE_ParVector r;
  HYPRE_IJVectorGetObject(rv, reinterpret_cast<void**>(&r));
  HYPRE_ParCSRMatrixMatvec(-1.0, A, x, 1.0, r);
  double rr = 0.0;
  HYPRE_ParVectorInnerProd(r, r, &rr);
  HYPRE_IJVectorDestroy(rv);
  const double bnorm = rhs.norm();
  const double residual = bnorm > 0.0 ? std::sqrt(rr) / bnorm : std::sqrt(rr);

  std::printf("rows %lld nnz %lld setup %.3f solve %.3f iterations %d residual %.3e\n", static_cast<long long>(rows),
              static_cast<long long>(nnz), t1 - t0, t2 - t1, static_cast<int>(iterations), residual);
  if (o.check) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(E);
    if (ldlt.info() != Eigen::Success) throw std::runtime_error("SimplicialLDLT failed to factor the matrix");
    const Eigen::VectorXd reference = ldlt.solve(rhs);
    std::printf("ldlt difference %.3e\n", (solution - reference).norm() / std::max(reference.norm(), 1e-300));
  }
  std::fflush(stdout);
  if (solveStatus != 0) {
    char text[256] = {};
    HYPRE_DescribeError(solveStatus, text);
    std::fprintf(stderr, "HypreAmg: PCG did not reach relative residual %.1e in %d iterations (%s)\n", o.tol,
                 static_cast<int>(iterations), text);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int processes = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &processes);
  int status = 1;
  if (processes != 1) {
    std::fprintf(stderr, "HypreAmg: run as one process (got %d)\n", processes);
  } else {
    HYPRE_Init();
    try {
      status = run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "HypreAmg: %s\n", e.what());
      status = 1;
    }
    HYPRE_Finalize();
  }
  MPI_Finalize();
  return status;
}
