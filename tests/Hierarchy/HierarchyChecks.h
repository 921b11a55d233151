#pragma once
// Checks shared by the hierarchy tests in two and three dimensions.

#include <gtest/gtest.h>

#include <functional>

#include "Korrin/SimplexRefinableMesh.h"

namespace HierarchyChecks {

/// Exact equality of two sparse matrices: sizes, pattern and values.
inline void ExpectIdentical(const Eigen::SparseMatrix<double>& a, const Eigen::SparseMatrix<double>& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  ASSERT_EQ(a.nonZeros(), b.nonZeros());
  for (Eigen::Index j = 0; j < a.outerSize(); ++j) {
    Eigen::SparseMatrix<double>::InnerIterator ia(a, j), ib(b, j);
    for (; ia && ib; ++ia, ++ib) {
      ASSERT_EQ(ia.row(), ib.row());
      ASSERT_EQ(ia.value(), ib.value());
    }
    ASSERT_EQ(static_cast<bool>(ia), static_cast<bool>(ib));
  }
}

inline double MaxAbs(const Eigen::SparseMatrix<double>& a) {
  double m = 0;
  for (Eigen::Index j = 0; j < a.outerSize(); ++j)
    for (Eigen::SparseMatrix<double>::InnerIterator it(a, j); it; ++it) m = std::max(m, std::abs(it.value()));
  return m;
}

/// The invariants every hierarchy has: row sums, nested node sets, P's algebra, the identity top level.
template <unsigned Dim, unsigned Degree>
void ExpectHierarchyInvariants(const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree>& h, unsigned coarseDim) {
  const unsigned L = static_cast<unsigned>(h.levels.size());
  ASSERT_EQ(L, coarseDim + 1);
  for (unsigned l = 0; l < L; ++l) {
    SCOPED_TRACE(l);
    const Eigen::SparseMatrix<double>& P = h.levels[l].prolongation;
    ASSERT_EQ(static_cast<size_t>(P.rows()), h.nodeNum(l + 1));
    ASSERT_EQ(static_cast<size_t>(P.cols()), h.nodeNum(l));
    const Eigen::VectorXd sums = P * Eigen::VectorXd::Ones(P.cols());
    for (Eigen::Index r = 0; r < sums.size(); ++r) ASSERT_NEAR(sums[r], 1.0, 1e-12) << "row " << r;
    // Node sets are nested, and the indices are the key ranks.
    unsigned rank = 0;
    for (const auto& node : h.levels[l].nodeMap) {
      ASSERT_EQ(node.second, rank++);
      h.nodeIndex(l + 1, node.first);  // fatal if missing
    }
  }
  if (coarseDim == Dim) {
    EXPECT_EQ(h.levels[Dim].nodeMap, h.nodeMap);
    ExpectIdentical(h.levels[Dim].prolongation, h.P(L, L));
  }
  for (unsigned l = 0; l <= L; ++l) {
    const Eigen::SparseMatrix<double> I = h.P(l, l);
    EXPECT_EQ(static_cast<size_t>(I.rows()), h.nodeNum(l));
    EXPECT_EQ(I.nonZeros(), I.rows());
    EXPECT_EQ(I.diagonal().sum(), static_cast<double>(I.rows()));
    for (unsigned m = l + 1; m <= L; ++m) {
      const Eigen::SparseMatrix<double> transposed = h.P(m, l).transpose();
      ExpectIdentical(h.P(l, m), transposed);
    }
  }
  Eigen::SparseMatrix<double> product = h.levels[0].prolongation;
  for (unsigned l = 1; l < L; ++l) product = h.levels[l].prolongation * product;
  ExpectIdentical(h.P(L, 0), product);
}

/// P(L, 0) applied to the vertex values of an affine function gives its values at every fine node (node
/// positions: the mean of the key's full-vertex positions).
template <unsigned Dim, unsigned Degree, class Position>
void ExpectAffineReproduction(const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree>& h,
                              const std::function<Position(unsigned)>& positions, double tolerance) {
  auto affine = [](const Position& x) {
    double f = 0.25;
    for (unsigned d = 0; d < Dim; ++d) f += (0.7 + 0.9 * d) * x[d];
    return f;
  };
  auto nodePosition = [&](const Korrin::MultiIndex<Degree>& key) {
    Position x;
    for (unsigned d = 0; d < Degree; ++d) x += positions(key[d]);
    return x / static_cast<double>(Degree);
  };
  Eigen::VectorXd coarse(h.nodeNum(0));
  for (const auto& node : h.levels[0].nodeMap) coarse[node.second] = affine(nodePosition(node.first));
  const Eigen::VectorXd fine = h.P(static_cast<unsigned>(h.levels.size()), 0) * coarse;
  double worst = 0;
  for (const auto& node : h.nodeMap)
    worst = std::max(worst, std::abs(fine[node.second] - affine(nodePosition(node.first))));
  EXPECT_LT(worst, tolerance);
}

/// Two hierarchies are the same bit for bit.
template <unsigned Dim, unsigned Degree>
void ExpectSameHierarchy(const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree>& a,
                         const Korrin::HierarchicalSimplexRefinableCellMesh<Dim, Degree>& b) {
  ASSERT_EQ(a.simplices.size(), b.simplices.size());
  for (size_t s = 0; s < a.simplices.size(); ++s) ASSERT_EQ(a.simplices[s], b.simplices[s]);
  ASSERT_EQ(a.metrics.size(), b.metrics.size());
  for (size_t s = 0; s < a.metrics.size(); ++s) ASSERT_EQ(a.metrics[s], b.metrics[s]);
  EXPECT_EQ(a.nodeMap, b.nodeMap);
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (size_t l = 0; l < a.levels.size(); ++l) {
    EXPECT_EQ(a.levels[l].nodeMap, b.levels[l].nodeMap);
    ExpectIdentical(a.levels[l].prolongation, b.levels[l].prolongation);
  }
}

}  // namespace HierarchyChecks
