#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them;
# any sanitizer report fails the run. The build is -O1 with line tables only (-g1, the "asan" preset): reports
# keep their files and lines, and the heavy template units compile in less than half the time of -O2 -g.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"
"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset asan -B "$build" -DKORRIN_WERROR="${KORRIN_WERROR:-OFF}"
cmake --build "$build" --parallel "$(GB_PER_JOB=3.5 "$root/scripts/jobs.sh")"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ctest runs many test processes at once, each with its own OpenMP team: idle threads must sleep
# rather than spin, or they steal the cores that the other processes need.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
cd "$build" && ctest --output-on-failure --parallel "$(nproc)" ${KORRIN_SANITIZER_CTEST_ARGS:-}
