#pragma once
// Reproducible random vectors for the solver tests: entries drawn uniformly from [low, high) by a
// Mersenne twister seeded with `seed`, so every platform sees the same numbers.

#include <Eigen/Core>
#include <random>

namespace Fixtures {

inline Eigen::VectorXd RandomVector(Eigen::Index n, unsigned seed, double low = -1, double high = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(low, high);
  Eigen::VectorXd v(n);
  for (Eigen::Index i = 0; i < n; ++i) v[i] = u(rng);
  return v;
}

}  // namespace Fixtures
