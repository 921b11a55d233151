#pragma once
// Running a piece of a test at a chosen OpenMP thread count, for the checks that results do not depend on it.

#include <omp.h>

namespace Fixtures {

/// Runs f with the given number of OpenMP threads and restores the previous maximum; returns f's result.
template <class F>
auto WithThreads(int threads, F f) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto result = f();
  omp_set_num_threads(previous);
  return result;
}

}  // namespace Fixtures
