#pragma once
// A 2D Poisson test problem with a nested-grid hierarchy, built in code.
//
// The unit square is cut into c·2^k squares per side; unknowns are the interior nodes of the finest grid,
// numbered row by row (node (i, j), 1 <= i, j <= s - 1 for s squares per side, gets index
// (j - 1)(s - 1) + (i - 1)). The matrix is the bilinear (Q1) finite-element stiffness with zero
// Dirichlet values eliminated (9-point stencil: 8/3 at the node, -1/3 at its eight neighbours), which is
// SPD. Prolongations are the bilinear interpolations between the nested grids, coarsest first.

#include <Eigen/SparseCore>
#include <vector>

namespace Fixtures {
namespace PoissonGrid {

/// Q1 stiffness on the interior nodes of a grid of `squares` x `squares` squares.
inline Eigen::SparseMatrix<double> stiffness(int squares) {
  const int m = squares - 1;
  auto index = [m](int i, int j) { return (j - 1) * m + (i - 1); };
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(m) * m * 9);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i)
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          const int ii = i + di, jj = j + dj;
          if (ii < 1 || ii > m || jj < 1 || jj > m) continue;
          triplets.emplace_back(index(i, j), index(ii, jj), (di == 0 && dj == 0) ? 8.0 / 3.0 : -1.0 / 3.0);
        }
  Eigen::SparseMatrix<double> A(m * m, m * m);
  A.setFromTriplets(triplets.begin(), triplets.end());
  return A;
}

/// Bilinear interpolation from the interior nodes of a grid of `coarseSquares` per side to those of the
/// grid of 2 · `coarseSquares` per side.
inline Eigen::SparseMatrix<double> prolongation(int coarseSquares) {
  const int mc = coarseSquares - 1, mf = 2 * coarseSquares - 1;
  // 1D weights: fine node f lies on coarse node f/2 (f even) or halfway between (f-1)/2 and (f+1)/2.
  auto weights = [mc](int f, int* coarse, double* weight) {
    int count = 0;
    if (f % 2 == 0) {
      coarse[count] = f / 2, weight[count++] = 1.0;
    } else {
      for (int c : {(f - 1) / 2, (f + 1) / 2})
        if (c >= 1 && c <= mc) coarse[count] = c, weight[count++] = 0.5;
    }
    return count;
  };
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(mf) * mf * 4);
  for (int j = 1; j <= mf; ++j)
    for (int i = 1; i <= mf; ++i) {
      int ci[2], cj[2];
      double wi[2], wj[2];
      const int ni = weights(i, ci, wi), nj = weights(j, cj, wj);
      for (int b = 0; b < nj; ++b)
        for (int a = 0; a < ni; ++a)
          triplets.emplace_back((j - 1) * mf + (i - 1), (cj[b] - 1) * mc + (ci[a] - 1), wi[a] * wj[b]);
    }
  Eigen::SparseMatrix<double> P(mf * mf, mc * mc);
  P.setFromTriplets(triplets.begin(), triplets.end());
  return P;
}

/// The problem on `coarseSquares` · 2^`refinements` squares per side with its `refinements`
/// prolongations, coarsest first.
struct Problem {
  Eigen::SparseMatrix<double> A;
  std::vector<Eigen::SparseMatrix<double>> prolongations;
};

inline Problem problem(int coarseSquares, int refinements) {
  // Eigen's sparse matrices copy on assignment and have no move operations: hand them over by swap.
  Problem p;
  int squares = coarseSquares;
  p.prolongations.resize(static_cast<size_t>(refinements));
  for (int r = 0; r < refinements; ++r, squares *= 2)
    prolongation(squares).swap(p.prolongations[static_cast<size_t>(r)]);
  stiffness(squares).swap(p.A);
  return p;
}

}  // namespace PoissonGrid
}  // namespace Fixtures
