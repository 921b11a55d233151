#!/usr/bin/env bash
# Deformable solid: time per implicit-Euler step (after the first) on grids of about 10k and 100k cells, at
# degrees 1 and 2, with the multigrid and the direct solver; the rebuild (the first step's system update:
# stiffness combination, locks, multigrid hierarchy or Cholesky factorisation) separately, and the time to
# build the solid mesh and to construct the solid. Locked side, gravity, default material, coarseDim 1,
# one V-cycle with 5 Gauss-Seidel sweeps.
# Usage: bench/solid.sh        THREADS (default 8), STEPS (default 30), BUILD_DIR (build-bench),
#                              SIZES3 (default "22 46": 3D grid sides; 46^3 = 97k cells)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
export OMP_NUM_THREADS="${THREADS:-8}"
steps="${STEPS:-30}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target SolidBench --parallel "${JOBS:-3}" > /dev/null
echo "| dim | cells | degree | solver | DoFs | mesh (s) | solid (s) | rebuild (s) | step (ms) | steps/s |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in 100 316; do
  for degree in 1 2; do
    for solver in mg direct; do "$build/bench/SolidBench" 2 "$n" "$degree" "$solver" "$steps"; done
  done
done
for n in ${SIZES3:-22 46}; do
  for degree in 1 2; do
    for solver in mg direct; do
      # The finest 3D runs need more memory than a shared machine offers: degree 2 stops at 10k cells.
      if [ "$n" -gt 30 ] && [ "$degree" -gt 1 ]; then continue; fi
      "$build/bench/SolidBench" 3 "$n" "$degree" "$solver" "$steps" || echo "| 3 | $((n * n * n)) | $degree | $solver | failed |"
    done
  done
done
