#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in their own build directory and runs the core tests, whose
# concurrency cases (concurrent reports, first use of the static tables from many threads) start their
# threads with std::thread: GCC's OpenMP runtime is not instrumented, so OpenMP regions would only give
# false reports. Any ThreadSanitizer report fails the run.
# Usage: scripts/run-tsan.sh [ctest label, default Core]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-tsan}"
label="${1:-Core}"
jobs="${JOBS:-$(nproc)}"
"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset tsan -B "$build" -DKORRIN_WERROR="${KORRIN_WERROR:-OFF}"
cmake --build "$build" --parallel "$jobs" --target "Korrin${label}Tests"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build" && ctest --output-on-failure --parallel "$jobs" -L "^${label}\$"
