#!/usr/bin/env bash
# Multigrid benchmark on the 2D Poisson problem (bilinear elements, nested grids) from ~100 thousand to
# ~1 million rows: one forward Gauss-Seidel sweep of the finest level and one V-cycle (SWEEPS pre- and
# SWEEPS post-smoothing sweeps on every level), at 1 thread and at THREADS threads; then memory.
# Usage: bench/mgsolver.sh
#   THREADS (default: all cores), SWEEPS (2), REPETITIONS (10), BUILD_DIR (build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-$(nproc)}"
sweeps="${SWEEPS:-2}"
repetitions="${REPETITIONS:-10}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target MGSolverBench --parallel "$threads" > /dev/null

# Coarsest squares per side and refinements: 320, 640 and 1024 squares per side, that is
# 319² = 101761, 639² = 408321 and 1023² = 1046529 rows.
out="$(for size in "5 6" "5 7" "4 8"; do
  # shellcheck disable=SC2086
  "$build/bench/MGSolverBench" $size "$sweeps" "$repetitions" 1 "$threads"
done)"

echo "V-cycle: $sweeps pre- and $sweeps post-smoothing sweeps per level. Times: best of $repetitions runs"
echo "(sweeps: of $((2 * repetitions))), thread counts taking turns. Speed-up: against 1 thread."
echo "V-cycle / sweep: the V-cycle's time in finest-level sweeps."
echo
echo "| rows | levels | threads | sweep (ms) | sweep ns/row | sweep speed-up | V-cycle (ms) | V-cycle ns/row | V-cycle speed-up | V-cycle / sweep |"
echo "|---|---|---|---|---|---|---|---|---|---|"
grep -v '^memory' <<< "$out"
echo
echo "Memory (MiB): heap in use after generating the test matrices and after building the solver from"
echo "them (the matrices are moved in); peak resident set while building and solving."
echo
echo "| rows | problem in use | solver in use | peak resident | resident before building | build (s) |"
echo "|---|---|---|---|---|---|"
grep '^memory' <<< "$out" | sed 's/^memory //'
