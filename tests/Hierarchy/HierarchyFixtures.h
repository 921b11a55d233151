#pragma once
// Helpers of the hierarchy tests (their meshes are the generators of tests/Fixtures).

#include <omp.h>

namespace HierarchyFixtures {

/// Runs f with the given number of OpenMP threads and restores the previous maximum.
template <class F>
auto WithThreads(int threads, F f) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto result = f();
  omp_set_num_threads(previous);
  return result;
}

}  // namespace HierarchyFixtures
