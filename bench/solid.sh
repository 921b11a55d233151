#!/usr/bin/env bash
# Deformable solid: time per implicit-Euler step (after the first) on grids of about 10k and 100k cells, at
# degrees 1 and 2, with the multigrid and the direct solver; the rebuild (the first step's system update:
# stiffness combination, locks, multigrid hierarchy or Cholesky factorisation) separately, and the time to
# build the solid mesh and to construct the solid. Locked side, gravity, default material, coarseDim 1,
# one V-cycle with 5 Gauss-Seidel sweeps.
# Usage: bench/solid.sh        THREADS (default 8), STEPS (default 30), BUILD_DIR (build-bench),
#                              SIZES2 (default "100 316": 2D grid sides), SIZES3 (default "22": 3D grid
#                              sides; 46 gives 97k cells, beyond a shared machine at degree 2),
#                              LIMIT (seconds per run, default 900)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
export OMP_NUM_THREADS="${THREADS:-8}"
steps="${STEPS:-30}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target SolidBench --parallel "${JOBS:-3}" > /dev/null
# run DIM N DEGREE SOLVER: one row, or a row saying why there is none.
run() {
  timeout "${LIMIT:-900}" "$build/bench/SolidBench" "$1" "$2" "$3" "$4" "$steps" ||
    echo "| $1 | $2^$1 | $3 | $4 | not finished within ${LIMIT:-900} s or out of memory |"
}
echo "| dim | cells | degree | solver | DoFs | mesh (s) | solid (s) | rebuild (s) | step (ms) | steps/s |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in ${SIZES2:-100 316}; do
  for degree in 1 2; do
    for solver in mg direct; do run 2 "$n" "$degree" "$solver"; done
  done
done
for n in ${SIZES3:-22}; do
  for degree in 1 2; do
    for solver in mg direct; do run 3 "$n" "$degree" "$solver"; done
  done
done
