#pragma once
// The divergence step of the heat method: the normalised gradient of the heat function u, integrated over
// every triangle of a fine simplex mesh against the gradients of the Lagrange basis functions,
//
//   b_n = - Σ_triangles Σ_s w_s A <X_s, ∇φ_n>_g,   X_s = ∇u / |∇u|_g at rule point s,
//
// A being the triangle's area in its metric g. b is the right-hand side of the Poisson problem S φ = b whose
// solution is the distance up to a constant (X points up the heat, towards the source, and φ grows away
// from it). Only the direction of ∇u matters: scaling u by a positive factor leaves b unchanged, u -> -u
// negates it, and the entries of b sum to zero up to rounding (the basis functions sum to one).

#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/SimplexBasis.h"
#include "Korrin/SimplexMesh.h"
#include "Vorlesk/TriangleQuadrature.h"

namespace Korrin {

/// For every node, the (triangle, local node) slots that touch it, in increasing slot order (triangle
/// major): a compressed incidence list built once per mesh, through which per-triangle contributions are
/// gathered into node values without locks and in an order that does not depend on the thread count.
struct NodeIncidence {
  std::vector<unsigned> offsets;  // nodeCount + 1 entries
  std::vector<unsigned> slots;    // triangle * ElementNodes + local node

  /// Builds the list of a mesh whose element-node table is filled (`SimplexMesh::_setElementNodes`).
  template <unsigned Degree>
  void build(const SimplexMesh<2, Degree>& mesh) {
    constexpr unsigned K = SimplexMesh<2, Degree>::ElementNodes;
    const size_t nodes = mesh.nodeNum(), count = mesh.simplices.size() * K;
    offsets.assign(nodes + 1, 0);
    for (size_t slot = 0; slot < count; ++slot)
      ++offsets[mesh.nodeIndex(static_cast<unsigned>(slot / K), static_cast<unsigned>(slot % K)) + 1];
    for (size_t n = 0; n < nodes; ++n) offsets[n + 1] += offsets[n];
    slots.resize(count);
    std::vector<unsigned> next(offsets.begin(), offsets.end() - 1);
    for (size_t slot = 0; slot < count; ++slot)
      slots[next[mesh.nodeIndex(static_cast<unsigned>(slot / K), static_cast<unsigned>(slot % K))]++] =
          static_cast<unsigned>(slot);
  }
};

/// The gradients of the K basis functions of degree Degree at the points of the Samples-point rule,
/// node-major: entry k * Samples + s is the reference gradient of basis function k at point s.
template <unsigned Degree, unsigned Samples>
std::array<Point<double, 2>, SimplexElements<2, Degree>::N * Samples> SampleGradients() {
  using Rule = TriangleQuadratureRule<Samples>;
  constexpr unsigned K = SimplexElements<2, Degree>::N;
  const auto& gradients = SimplexElements<2, Degree>::Gradients();
  std::array<Point<double, 2>, K * Samples> table;
  for (unsigned k = 0; k < K; ++k)
    for (unsigned s = 0; s < Samples; ++s) {
      const Point<double, 2> x(Rule::points[s][0], Rule::points[s][1]);
      table[k * Samples + s] = Point<double, 2>(gradients[k][0](x), gradients[k][1](x));
    }
  return table;
}

/// Assembles b (resized to the fine node count) from the fine heat values u with the Samples-point rule.
///   mesh           fine triangle mesh with its element-node table and (unit-area) metrics
///   incidence      `NodeIncidence` of the mesh
///   u              one value per fine node
///   contributions  scratch of triangles * K doubles, kept by the caller between calls
/// Per triangle: G^-1 by the explicit 2 x 2 formula, A = sqrt(det g) / 2, and per rule point the
/// differential D_s = Σ_k u_k ∇φ_k, v_s = G^-1 D_s (divided by its largest component when that is below 1e-100
/// or above 1e100, so that the square cannot underflow or overflow), q_s = v_s . g v_s; a point with q_s not > 0 (zero
/// or not a number) contributes nothing, as does a whole triangle whose det g is not > 0 or not finite (a degenerate
/// fan triangle would give an infinite inverse). Local node k of the triangle receives Σ_s <w_s A v_s / sqrt(q_s),
/// ∇φ_k>; node n then gets minus the sum of its slots in slot order. Cost: K * Samples multiply-adds per triangle and
/// component, one pass over the incidence list. Threads: two static OpenMP loops writing disjoint slots; b is the same
/// bit for bit for any thread count.
template <unsigned Degree, unsigned Samples>
void AssembleGeodesicConstraint(const SimplexMesh<2, Degree>& mesh, const NodeIncidence& incidence,
                                const Eigen::VectorXd& u, std::vector<double>& contributions, Eigen::VectorXd& b) {
  using Rule = TriangleQuadratureRule<Samples>;
  constexpr unsigned K = SimplexMesh<2, Degree>::ElementNodes;
  const std::array<Point<double, 2>, K* Samples> sampleGradients = SampleGradients<Degree, Samples>();
  const long triangles = static_cast<long>(mesh.simplices.size());
  contributions.resize(static_cast<size_t>(triangles) * K);
  const double* values = u.data();

#pragma omp parallel for schedule(static)
  for (long t = 0; t < triangles; ++t) {
    double* out = contributions.data() + static_cast<size_t>(t) * K;
    for (unsigned k = 0; k < K; ++k) out[k] = 0;
    const SquareMatrix<double, 2>& g = mesh.metrics[static_cast<size_t>(t)];
    const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
    if (!(det > 0) || !std::isfinite(det)) continue;
    const double inverseDet = 1. / det;
    const double i00 = g(1, 1) * inverseDet, i01 = -g(0, 1) * inverseDet, i10 = -g(1, 0) * inverseDet,
                 i11 = g(0, 0) * inverseDet;
    const double area = std::sqrt(det) * 0.5;

    double nodeValues[K];
    for (unsigned k = 0; k < K; ++k) nodeValues[k] = values[mesh.nodeIndex(static_cast<unsigned>(t), k)];
    Point<double, 2> X[Samples];
    for (unsigned s = 0; s < Samples; ++s) {
      double dx = 0, dy = 0;
      for (unsigned k = 0; k < K; ++k) {
        dx += nodeValues[k] * sampleGradients[k * Samples + s][0];
        dy += nodeValues[k] * sampleGradients[k * Samples + s][1];
      }
      // Column-major storage: entry (c, r) is column c, row r.
      double vx = i00 * dx + i10 * dy, vy = i01 * dx + i11 * dy;
      // Far from the source the heat is tiny (1e-200 and less on fine meshes) and its squared gradient
      // would underflow to zero: such a v is divided by its largest component first, which leaves the
      // unit vector unchanged and keeps the square in range (v of ordinary size is used as it is).
      const double largest = std::max(std::fabs(vx), std::fabs(vy));
      if ((largest < 1e-100 || largest > 1e100) && largest > 0 && std::isfinite(largest)) {
        const double inverse = 1. / largest;
        vx *= inverse;
        vy *= inverse;
      }
      const double gx = g(0, 0) * vx + g(1, 0) * vy, gy = g(0, 1) * vx + g(1, 1) * vy;
      const double q = gx * vx + gy * vy;
      if (q > 0) {
        const double scale = Rule::weights[s] * area / std::sqrt(q);
        X[s] = Point<double, 2>(vx * scale, vy * scale);
      } else {
        X[s] = Point<double, 2>(0., 0.);
      }
    }
    for (unsigned k = 0; k < K; ++k) {
      double sum = 0;
      for (unsigned s = 0; s < Samples; ++s)
        sum += X[s][0] * sampleGradients[k * Samples + s][0] + X[s][1] * sampleGradients[k * Samples + s][1];
      out[k] = sum;
    }
  }

  const long nodes = static_cast<long>(incidence.offsets.size()) - 1;
  b.resize(nodes < 0 ? 0 : nodes);
#pragma omp parallel for schedule(static)
  for (long n = 0; n < nodes; ++n) {
    double sum = 0;
    for (unsigned i = incidence.offsets[static_cast<size_t>(n)]; i < incidence.offsets[static_cast<size_t>(n) + 1]; ++i)
      sum -= contributions[incidence.slots[i]];
    b[n] = sum;
  }
}

}  // namespace Korrin
