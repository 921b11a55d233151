#pragma once
// The discrete Poisson problem on one level of a cell mesh: the fine simplices' mass and stiffness matrices
// restricted to the level (R A P with R = Pᵀ), and the Dirichlet problem -Δu = -ΔF, u = F on the boundary
// nodes, imposed on them. The convergence solves (PoissonSolve.h), the heat method and the benchmarks
// build their systems here, so every path assembles the same matrices bit for bit.

#include <Eigen/SparseCore>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Korrin/Expressions.h"
#include "Korrin/GalerkinProduct.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexMesh.h"

namespace Korrin {

/// The element-matrix function of the fine mesh's mass (`mass`) or stiffness (∫∇φᵢ·∇φⱼ) matrix.
template <unsigned Dim, unsigned Degree>
typename SimplexMesh<Dim, Degree>::ElementMatrixFunction FineElementMatrix(bool mass);

/// M = R (fine mass) P and S = R (fine stiffness) P, bit for bit the `GalerkinProduct`s of the assembled
/// fine matrices, compressed. The fine matrices are never formed: each column of a fine matrix is
/// assembled and multiplied by R at once (`SystemAssembly::product`), and both share one assembly.
///   R  c x f restriction, P  f x c prolongation, f the fine mesh's node count.
/// Threads: OpenMP loops inside; call from outside a parallel region.
template <unsigned Dim, unsigned Degree>
void RestrictedMassAndStiffness(const SimplexMesh<Dim, Degree>& fine, const Eigen::SparseMatrix<double>& R,
                                const Eigen::SparseMatrix<double>& P, Eigen::SparseMatrix<double>& M,
                                Eigen::SparseMatrix<double>& S);

/// The node keys of a level in index order (`keys[nodeMap[k]] == k`).
template <class Key>
std::vector<Key> NodeKeys(const std::map<Key, unsigned>& nodeMap);

/// The Dirichlet problem on the nodes of one level, before the solve.
template <unsigned Dim, unsigned Degree>
struct PoissonProblem {
  std::vector<MultiIndex<Degree>> keys;       // node i's key
  std::vector<Point<double, Dim>> positions;  // position(key i), evaluated once
  std::vector<double> exact;                  // F(p_i)
  std::vector<char> boundary;                 // 1 for a Dirichlet node
  Eigen::VectorXd b;                          // the right-hand side
};

/// Imposes -Δu = -ΔF with u = F on the nodes where `isBoundaryNode` holds: the load b = M (-ΔF), the
/// boundary values moved to the right-hand side, and unit boundary rows and columns in S (in place: the
/// pattern is kept, zeroed entries stay stored, S stays symmetric).
///   keys      the level's node keys (`NodeKeys`), M and S the level's matrices in that order
///   position  node key -> position; F an expression of Dim variables (Expressions.h)
/// Threads: the nodes are visited in parallel, so `position`, `isBoundaryNode` and F are called from
/// several threads at once and must only read shared data. The result does not depend on the thread count.
template <unsigned Dim, unsigned Degree, class Function>
PoissonProblem<Dim, Degree> ImposePoissonProblem(std::vector<MultiIndex<Degree>> keys,
                                                 const Eigen::SparseMatrix<double>& M, Eigen::SparseMatrix<double>& S,
                                                 const std::function<Point<double, Dim>(MultiIndex<Degree>)>& position,
                                                 const Function& F,
                                                 const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode);

// ---------------------------------------------------------------------------------------------------------

template <unsigned Dim, unsigned Degree>
typename SimplexMesh<Dim, Degree>::ElementMatrixFunction FineElementMatrix(bool mass) {
  using Elements = SimplexElements<Dim, Degree>;
  using ElementMatrix = typename Elements::ElementMatrix;
  // Capture-free element functions: safe to call from the assembly's worker threads.
  if (mass) return [](const SquareMatrix<double, Dim>& g) -> ElementMatrix { return Elements::MassMatrix(g); };
  return [](const SquareMatrix<double, Dim>& g) -> ElementMatrix { return Elements::GradientSquareNormMatrix(g); };
}

template <unsigned Dim, unsigned Degree>
void RestrictedMassAndStiffness(const SimplexMesh<Dim, Degree>& fine, const Eigen::SparseMatrix<double>& R,
                                const Eigen::SparseMatrix<double>& P, Eigen::SparseMatrix<double>& M,
                                Eigen::SparseMatrix<double>& S) {
  const SystemAssembly<Dim, Degree> assembly(fine);
  M = SparseProduct(assembly.product(R, FineElementMatrix<Dim, Degree>(true)), P);
  S = SparseProduct(assembly.product(R, FineElementMatrix<Dim, Degree>(false)), P);
  M.makeCompressed();
  S.makeCompressed();
}

template <class Key>
std::vector<Key> NodeKeys(const std::map<Key, unsigned>& nodeMap) {
  std::vector<Key> keys(nodeMap.size());
  for (const auto& [key, index] : nodeMap) keys[index] = key;
  return keys;
}

template <unsigned Dim, unsigned Degree, class Function>
PoissonProblem<Dim, Degree> ImposePoissonProblem(std::vector<MultiIndex<Degree>> keys,
                                                 const Eigen::SparseMatrix<double>& M, Eigen::SparseMatrix<double>& S,
                                                 const std::function<Point<double, Dim>(MultiIndex<Degree>)>& position,
                                                 const Function& F,
                                                 const std::function<bool(MultiIndex<Degree>)>& isBoundaryNode) {
  using Matrix = Eigen::SparseMatrix<double>;
  const auto hessian = Expressions::d(Expressions::d(F));
  PoissonProblem<Dim, Degree> sys;
  const size_t n = keys.size();
  sys.keys = std::move(keys);
  sys.positions.resize(n);
  sys.exact.resize(n);
  sys.boundary.resize(n);
  Eigen::VectorXd load(static_cast<Eigen::Index>(n));
  const long nodes = static_cast<long>(n);
#pragma omp parallel for schedule(static)
  for (long node = 0; node < nodes; ++node) {
    const size_t i = static_cast<size_t>(node);
    sys.boundary[i] = isBoundaryNode(sys.keys[i]) ? 1 : 0;
    const Point<double, Dim> p = position(sys.keys[i]);
    sys.positions[i] = p;
    sys.exact[i] = F(p);
    const auto h = hessian(p);
    double laplacian = h(0, 0);
    for (unsigned d = 1; d < Dim; ++d) laplacian += h(d, d);
    load[static_cast<Eigen::Index>(i)] = -laplacian;
  }
  sys.b = M * load;
  for (size_t i = 0; i < n; ++i)
    if (sys.boundary[i]) sys.b[static_cast<Eigen::Index>(i)] = sys.exact[i];

  // Boundary columns move to the right-hand side (only interior rows change, in storage order).
  for (Eigen::Index c = 0; c < S.outerSize(); ++c) {
    if (!sys.boundary[static_cast<size_t>(c)]) continue;
    const double bc = sys.b[c];
    for (Matrix::InnerIterator it(S, c); it; ++it)
      if (!sys.boundary[static_cast<size_t>(it.row())]) sys.b[it.row()] -= it.value() * bc;
  }
  // Unit boundary rows and columns, keeping S symmetric.
  const long columns = static_cast<long>(S.outerSize());
#pragma omp parallel for schedule(static)
  for (long c = 0; c < columns; ++c)
    for (Matrix::InnerIterator it(S, c); it; ++it) {
      if (sys.boundary[static_cast<size_t>(it.row())])
        it.valueRef() = it.row() == it.col() ? 1. : 0.;
      else if (sys.boundary[static_cast<size_t>(c)])
        it.valueRef() = 0.;
    }
  return sys;
}

}  // namespace Korrin
