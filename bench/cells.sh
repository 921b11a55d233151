#!/usr/bin/env bash
# Per-cell costs of the refinable cells (fan refinement, element nodes, the programs' two energies) for a
# cube and a hexagon at degrees 1 to 3, single-threaded, best of REPETITIONS runs.
# Usage: bench/cells.sh        REPETITIONS (default 20), BUILD_DIR (build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target CellsBench --parallel 8 > /dev/null
"$build/bench/CellsBench" "${REPETITIONS:-20}"
