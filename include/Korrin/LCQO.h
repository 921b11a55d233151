#pragma once
// Linearly constrained quadratic optimiser: one equality-constrained quadratic problem, reduced by
// eliminating pinned variables and solved through a sparse saddle-point (KKT) system.

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseQR>
#include <cmath>
#include <vector>

#include "Korrin/Exceptions.h"

namespace Korrin {

/// Finds x (n entries) with
///     Q x + b + Aᵀ λ = 0   and   A x = d
/// for some multipliers λ; for a symmetric Q this is the stationary point of ½ xᵀQx + bᵀx subject to
/// Ax = d. Q is used as given (it is not symmetrised).
///   Q  n x n sparse, column-major
///   b  n
///   A  m x n sparse, row-major (its rows are walked entry by entry)
///   d  m
/// Construction reduces the problem before anything is factorised:
///   - a constraint row with exactly one free variable of non-zero coefficient fixes that variable
///     (rows are visited in order, later rows see the fixes of earlier ones; passes repeat until a pass
///     fixes nothing);
///   - a row left without any free variable is dropped once its residual is checked (|residual| <= 1e-8).
/// What remains is the KKT system over the F free variables and the K kept rows,
///     [ Q_ff  A_kfᵀ ] [x_f]   [ -b_f - Q_fx x_x ]
///     [ A_kf  0     ] [ λ ] = [  d_k - A_kx x_x ],
/// assembled once from triplets; `solve` factorises it with a sparse QR (COLAMD column ordering), so a
/// rank-deficient system gives a least-squares solution rather than a failure.
/// The object keeps no reference to its inputs.
/// Cost:    construction O(passes · nnz(A) + nnz(Q)); solve one sparse QR of the (F+K)² system.
/// Threads: one object per thread; no shared state, so many objects may be used at once.
/// Fails:   throws `Korrin::Exception` on mismatched dimensions or inconsistent constraints (constructor)
///          and when the factorisation fails (`solve`), e.g. for a free variable that has no stored
///          entry in Q and appears in no kept row.
class LCQO {
 public:
  LCQO(const Eigen::SparseMatrix<double>& Q, const Eigen::VectorXd& b,
       const Eigen::SparseMatrix<double, Eigen::RowMajor>& A, const Eigen::VectorXd& d);

  /// The solution x (n entries): fixed variables take their fixed values, the free ones the KKT
  /// solution; the multipliers are discarded. Does not change the object; may be called repeatedly.
  /// Throws `Korrin::Exception` when the sparse QR reports a failure.
  Eigen::VectorXd solve() const;

  /// Number of free variables F and of kept constraint rows K of the reduced system.
  unsigned freeCount() const { return _freeCount; }
  unsigned constraintCount() const { return _constraintCount; }
  /// The reduced (F+K) x (F+K) KKT matrix and its right-hand side.
  const Eigen::SparseMatrix<double>& kktMatrix() const { return _kktMatrix; }
  const Eigen::VectorXd& kktRightHandSide() const { return _kktRightHandSide; }

 private:
  /// One variable: its position among the free variables, or -1 when fixed; the fixed value (0 while free).
  struct _Variable {
    int index;
    double value;
  };

  std::vector<_Variable> _variables;
  unsigned _freeCount;
  unsigned _constraintCount;
  Eigen::SparseMatrix<double> _kktMatrix;
  Eigen::VectorXd _kktRightHandSide;
};

// ---------------------------------------------------------------------------------------------------------

inline LCQO::LCQO(const Eigen::SparseMatrix<double>& Q, const Eigen::VectorXd& b,
                  const Eigen::SparseMatrix<double, Eigen::RowMajor>& A, const Eigen::VectorXd& d)
    : _freeCount(0), _constraintCount(0) {
  using Index = Eigen::Index;
  using RowIterator = Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator;
  using ColumnIterator = Eigen::SparseMatrix<double>::InnerIterator;

  if (Q.rows() != Q.cols()) KORRIN_THROW("Quadratic energy term is not square: ", Q.rows(), " != ", Q.cols());
  if (b.size() != Q.rows())
    KORRIN_THROW("Linear energy dimension does not match quadratic energy dimension: ", b.size(), " != ", Q.rows());
  if (A.cols() != Q.cols()) KORRIN_THROW("Constraint and energy dimensions do not match: ", A.cols(), " != ", Q.cols());
  if (d.size() != A.rows())
    KORRIN_THROW("Constraint value dimensions do not match constraint term dimensions: ", d.size(), " != ", A.rows());

  const Index n = Q.rows();
  const Index m = A.rows();
  _variables.assign(static_cast<size_t>(n), _Variable{0, 0.0});
  auto isFree = [&](Index v) { return _variables[static_cast<size_t>(v)].index != -1; };

  // Fixing passes. A row whose free variables are all gone can never pin anything again (variables are
  // only ever fixed, never freed), so later passes skip it; this changes nothing but the cost.
  std::vector<char> exhausted(static_cast<size_t>(m), 0);
  bool fixedSome = m > 0;
  while (fixedSome) {
    fixedSome = false;
    for (Index r = 0; r < m; ++r) {
      if (exhausted[static_cast<size_t>(r)]) continue;
      Index freeEntries = 0, freeVariable = -1;
      double freeCoefficient = 0.0;
      bool anyFree = false;
      for (RowIterator it(A, r); it; ++it) {
        if (!isFree(it.col())) continue;
        anyFree = true;
        if (it.value() != 0.0) {  // a NaN coefficient counts as non-zero
          ++freeEntries;
          freeVariable = it.col();
          freeCoefficient = it.value();
        }
      }
      if (!anyFree) exhausted[static_cast<size_t>(r)] = 1;
      if (freeEntries != 1) continue;
      double c = d[r];
      for (RowIterator it(A, r); it; ++it)
        if (!isFree(it.col()) && it.value() != 0.0) c -= it.value() * _variables[static_cast<size_t>(it.col())].value;
      _variables[static_cast<size_t>(freeVariable)] = _Variable{-1, c / freeCoefficient};
      fixedSome = true;
    }
  }

  // Dropping pass: rows without a free variable (zero coefficients count here) must be satisfied by the
  // fixed values; the first one that is not is reported.
  std::vector<int> rowIndex(static_cast<size_t>(m), -1);
  for (Index r = 0; r < m; ++r) {
    double c = d[r];
    Index freeEntries = 0;
    for (RowIterator it(A, r); it; ++it) {
      if (isFree(it.col()))
        ++freeEntries;
      else
        c -= it.value() * _variables[static_cast<size_t>(it.col())].value;
    }
    if (freeEntries == 0) {
      if (std::fabs(c) > 1e-8) KORRIN_THROW("Inconsistent constraints: ", c);
    } else
      rowIndex[static_cast<size_t>(r)] = static_cast<int>(_constraintCount++);
  }

  for (_Variable& v : _variables)
    if (v.index != -1) v.index = static_cast<int>(_freeCount++);

  const Index F = _freeCount, K = _constraintCount;
  _kktRightHandSide = Eigen::VectorXd::Zero(F + K);
  for (Index i = 0; i < n; ++i)
    if (isFree(i)) _kktRightHandSide[_variables[static_cast<size_t>(i)].index] = -b[i];
  for (Index r = 0; r < m; ++r)
    if (rowIndex[static_cast<size_t>(r)] != -1) _kktRightHandSide[F + rowIndex[static_cast<size_t>(r)]] = d[r];

  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(Q.nonZeros() + 2 * A.nonZeros()));
  for (Index j = 0; j < Q.outerSize(); ++j)
    for (ColumnIterator it(Q, j); it; ++it) {
      const _Variable& row = _variables[static_cast<size_t>(it.row())];
      const _Variable& column = _variables[static_cast<size_t>(j)];
      if (row.index == -1) continue;
      if (column.index != -1)
        triplets.emplace_back(row.index, column.index, it.value());
      else
        _kktRightHandSide[row.index] -= it.value() * column.value;
    }
  for (Index r = 0; r < m; ++r) {
    const int k = rowIndex[static_cast<size_t>(r)];
    if (k == -1) continue;
    for (RowIterator it(A, r); it; ++it) {
      const _Variable& v = _variables[static_cast<size_t>(it.col())];
      if (v.index == -1)
        _kktRightHandSide[F + k] -= v.value * it.value();
      else {
        triplets.emplace_back(static_cast<int>(F + k), v.index, it.value());
        triplets.emplace_back(v.index, static_cast<int>(F + k), it.value());
      }
    }
  }
  _kktMatrix.resize(F + K, F + K);
  _kktMatrix.setFromTriplets(triplets.begin(), triplets.end());
}

inline Eigen::VectorXd LCQO::solve() const {
  const Eigen::Index n = static_cast<Eigen::Index>(_variables.size());
  Eigen::VectorXd x(n);
  if (_kktMatrix.rows() == 0 || _kktMatrix.cols() == 0) {
    for (Eigen::Index i = 0; i < n; ++i) {
      const _Variable& v = _variables[static_cast<size_t>(i)];
      x[i] = v.index == -1 ? v.value : 0.0;
    }
    return x;
  }

  // A structurally empty row (a free variable with no entry in Q and in no kept row) leaves the system
  // undetermined. Whether the sparse QR notices depends on its column ordering, so it is caught here.
  {
    std::vector<char> rowUsed(static_cast<size_t>(_kktMatrix.rows()), 0);
    for (Eigen::Index j = 0; j < _kktMatrix.outerSize(); ++j)
      for (Eigen::SparseMatrix<double>::InnerIterator it(_kktMatrix, j); it; ++it)
        rowUsed[static_cast<size_t>(it.row())] = 1;
    for (char used : rowUsed)
      if (!used) KORRIN_THROW("Eigen::Solver failed to factorize matrix -- invalid input");
  }
  Eigen::SparseQR<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> qr(_kktMatrix);
  switch (qr.info()) {
    case Eigen::Success:
      break;
    case Eigen::NumericalIssue:
      KORRIN_THROW("Eigen::Solver failed to factorize matrix -- numerical issue");
    case Eigen::NoConvergence:
      KORRIN_THROW("Eigen::Solver failed to factorize matrix -- no convergence");
    case Eigen::InvalidInput:
      KORRIN_THROW("Eigen::Solver failed to factorize matrix -- invalid input");
  }
  const Eigen::VectorXd y = qr.solve(_kktRightHandSide);
  for (Eigen::Index i = 0; i < n; ++i) {
    const _Variable& v = _variables[static_cast<size_t>(i)];
    x[i] = v.index == -1 ? v.value : y[v.index];
  }
  return x;
}

}  // namespace Korrin
