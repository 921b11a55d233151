// Sparse Cholesky factorisations of the convergence tests' matrices (degree 2, coarseDim 1): the direct
// system and the multigrid's coarsest level. Prints markdown table rows: matrix, rows, method, BLAS threads,
// analyse + factorise seconds, seconds per solve, nnz(L), relative residual.
//
//   CholeskyBench <mesh.ovm|mesh.ply> [--simplicial] [--threads "1 2 4 8"] [--header]
//   CholeskyBench <mesh.ovm|mesh.ply> --orderings [--threads "1 2 4 8"] [--header]
//
// With --orderings, a table of CHOLMOD's supernodal factorisation per fill-reducing ordering instead:
// analysis (ordering and symbolic factorisation) and numeric factorisation timed apart, the latter at each
// BLAS thread count, with nnz(L), the flop count and whether the factor's bits match the first count's.
//
// Methods: `SparseCholesky` as the library runs it (its fixed BLAS thread count), CHOLMOD's supernodal LLᵀ
// called directly at each BLAS thread count of --threads (to choose that fixed count), and, with
// --simplicial, Eigen's SimplicialLDLT (slow in 3D).

#include <Eigen/SparseCholesky>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConvergenceSystem.h"
#include "Korrin/SparseCholesky.h"
#include "Korrin/Timer.h"

namespace {

using Matrix = Eigen::SparseMatrix<double>;

double residual(const Matrix& A, const Eigen::VectorXd& b, const Eigen::VectorXd& x) {
  // The solvers read the lower triangle: measure against the full symmetric matrix it stands for.
  const Matrix full = A.selfadjointView<Eigen::Lower>();
  return (full * x - b).norm() / b.norm();
}

void row(const char* matrix, const Matrix& A, const char* method, const std::string& threads, double factor,
         double solve, double nnzL, double res) {
  const std::string nnz = nnzL > 0 ? std::to_string(nnzL / 1e6).substr(0, 5) + "M" : "-";
  std::printf("| %s | %ld | %s | %s | %.2f | %.4f | %s | %.1e |\n", matrix, long(A.rows()), method, threads.c_str(),
              factor, solve, nnz.c_str(), res);
  std::fflush(stdout);
}

// CHOLMOD's view of the lower triangle of a compressed A, sharing its arrays.
cholmod_sparse lowerView(const Matrix& A) {
  cholmod_sparse s;
  std::memset(&s, 0, sizeof(s));
  s.nrow = s.ncol = size_t(A.rows());
  s.nzmax = size_t(A.nonZeros());
  s.p = const_cast<int*>(A.outerIndexPtr());
  s.i = const_cast<int*>(A.innerIndexPtr());
  s.x = const_cast<double*>(A.valuePtr());
  s.stype = -1;
  s.itype = CHOLMOD_INT;
  s.xtype = CHOLMOD_REAL;
  s.dtype = CHOLMOD_DOUBLE;
  s.packed = true;
  return s;
}

void cholmodAt(const char* name, const Matrix& A, const Eigen::VectorXd& b, int threads) {
  cholmod_common c;
  cholmod_start(&c);
  c.print = 0;
  c.supernodal = CHOLMOD_SUPERNODAL;
  cholmod_sparse s = lowerView(A);
  double start = Korrin::Time();
  cholmod_factor* L = nullptr;
  {
    Korrin::_sparseCholesky::BlasThreadScope scope(threads);
    L = cholmod_analyze(&s, &c);
    cholmod_factorize(&s, L, &c);
  }
  const double factor = Korrin::Time() - start;
  cholmod_dense B;
  std::memset(&B, 0, sizeof(B));
  B.nrow = B.nzmax = B.d = size_t(A.rows());
  B.ncol = 1;
  B.x = const_cast<double*>(b.data());
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* X = nullptr;
  start = Korrin::Time();
  {
    Korrin::_sparseCholesky::BlasThreadScope scope(1);
    for (int k = 0; k < 3; ++k) {
      if (X) cholmod_free_dense(&X, &c);
      X = cholmod_solve(CHOLMOD_A, L, &B, &c);
    }
  }
  const double solve = (Korrin::Time() - start) / 3;
  const Eigen::Map<const Eigen::VectorXd> x(static_cast<const double*>(X->x), A.rows());
  row(name, A, "CHOLMOD supernodal", std::to_string(threads), factor, solve, c.lnz, residual(A, b, x));
  cholmod_free_dense(&X, &c);
  cholmod_free_factor(&L, &c);
  cholmod_finish(&c);
}

// The supernodal factorisation with one fill-reducing ordering, analysis and numeric factorisation timed
// apart, the numeric one at each BLAS thread count; whether the factor's bits depend on the thread count.
void orderingAt(const char* name, const Matrix& A, const char* orderingName, int ordering,
                const std::vector<int>& threads) {
  cholmod_common c;
  cholmod_start(&c);
  c.print = 0;
  c.supernodal = CHOLMOD_SUPERNODAL;
  if (ordering >= 0) {
    c.nmethods = 1;
    c.method[0].ordering = ordering;
    c.postorder = true;
  }
  cholmod_sparse s = lowerView(A);
  double start = Korrin::Time();
  cholmod_factor* L = cholmod_analyze(&s, &c);
  const double analyse = Korrin::Time() - start;
  std::vector<double> reference;
  for (int t : threads) {
    cholmod_factor* F = cholmod_copy_factor(L, &c);
    start = Korrin::Time();
    {
      Korrin::_sparseCholesky::BlasThreadScope scope(t);
      cholmod_factorize(&s, F, &c);
    }
    const double factorise = Korrin::Time() - start;
    const double* x = static_cast<const double*>(F->x);
    const std::vector<double> values(x, x + F->xsize);
    if (reference.empty()) reference = values;
    const bool same = values == reference;
    std::printf("| %s | %s | %d | %.3f | %.3f | %.2fM | %.2f | %s |\n", name, orderingName, t, analyse, factorise,
                c.lnz / 1e6, c.fl / 1e9, same ? "yes" : "no");
    std::fflush(stdout);
    cholmod_free_factor(&F, &c);
  }
  cholmod_free_factor(&L, &c);
  cholmod_finish(&c);
}

void orderings(const char* name, const Matrix& A, const std::vector<int>& threads) {
  orderingAt(name, A, "CHOLMOD's choice", -1, threads);
  orderingAt(name, A, "AMD", CHOLMOD_AMD, threads);
  orderingAt(name, A, "METIS", CHOLMOD_METIS, threads);
  orderingAt(name, A, "NESDIS", CHOLMOD_NESDIS, threads);
}

void run(const char* name, const Matrix& A, const Eigen::VectorXd& b, bool simplicial,
         const std::vector<int>& threads) {
  {
    double start = Korrin::Time();
    const Korrin::SparseCholesky cholesky(A);
    const double factor = Korrin::Time() - start;
    start = Korrin::Time();
    Eigen::VectorXd x;
    for (int k = 0; k < 3; ++k) x = cholesky.solve(b);
    const double solve = (Korrin::Time() - start) / 3;
    row(name, A, cholesky.supernodal() ? "SparseCholesky" : "SparseCholesky (fallback)",
        std::to_string(Korrin::_sparseCholesky::FactorThreads(Korrin::SparseCholesky::BlasThreads)), factor, solve, 0,
        residual(A, b, x));
  }
  for (int t : threads) cholmodAt(name, A, b, t);
  if (simplicial) {
    double start = Korrin::Time();
    const Eigen::SimplicialLDLT<Matrix> ldlt(A);
    const double factor = Korrin::Time() - start;
    start = Korrin::Time();
    const Eigen::VectorXd x = ldlt.solve(b);
    const double solve = Korrin::Time() - start;
    double nnzL = 0;
    nnzL = double(ldlt.matrixL().nestedExpression().nonZeros()) + double(A.rows());
    row(name, A, "Eigen SimplicialLDLT", "-", factor, solve, nnzL, residual(A, b, x));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mesh;
  bool simplicial = false, header = false, orderingTable = false;
  std::vector<int> threads = {1, 2, 4, 8};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--simplicial") {
      simplicial = true;
    } else if (a == "--header") {
      header = true;
    } else if (a == "--orderings") {
      orderingTable = true;
    } else if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      std::istringstream list(argv[++i]);
      for (int t; list >> t;) threads.push_back(t);
    } else {
      mesh = a;
    }
  }
  if (header && orderingTable) {
    std::printf(
        "| matrix | ordering | BLAS threads | analyse (s) | factorise (s) | nnz(L) | Gflop | same bits as the first "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
  } else if (header) {
    std::printf(
        "| matrix | rows | method | BLAS threads | analyse + factorise (s) | solve (s) | nnz(L) | residual |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
  }
  if (mesh.empty()) return header ? 0 : 1;
  const ConvergenceBench::System system = ConvergenceBench::build(mesh);
  std::string base = mesh.substr(mesh.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  const std::string direct = base + " direct system", coarsest = base + " coarsest level";
  const Matrix& P = system.prolongations[0];
  const Matrix R = P.transpose();
  const Matrix RA = R * system.S;
  const Matrix A0 = RA * P;
  const Eigen::VectorXd b0 = R * system.b;
  if (orderingTable) {
    orderings(coarsest.c_str(), A0, threads);
    orderings(direct.c_str(), system.S, threads);
    return 0;
  }
  run(direct.c_str(), system.S, system.b, simplicial, threads);
  run(coarsest.c_str(), A0, b0, simplicial, threads);
}
