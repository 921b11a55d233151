#!/usr/bin/env bash
# Solid viewer benchmark: the polyhedral viewer's visualization driven without a window on a box of
# N^3 hexahedra (default 22: 10648 cells) at degree 1 with the bottom face locked, direct and multigrid:
# set-up time (solid mesh, solid, samples and evaluation matrices), the first step (which builds the
# system), steps per second afterwards, and the CPU part of one frame (the three sample evaluations and
# the energy line at the default refinement 8); the last column is the frame rate these two allow.
# Usage: bench/solid-viewers.sh
#   SIZE (default 22), STEPS (30), THREADS (default 4), BUILD_DIR (build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
# Spinning OpenMP workers between parallel loops starve the BLAS threads of the Cholesky factorisation on
# a busy machine; waiting passively costs the loops nothing measurable.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"
export OMP_NUM_THREADS="${THREADS:-4}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target SolidViewersBench --parallel 3 > /dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
python3 "$root/scripts/make-meshes.py" hexgrid "${SIZE:-22}" "$scratch/box.ovm"
echo "Box of ${SIZE:-22}^3 hexahedra, degree 1, coarseDim 1, refine 8, $OMP_NUM_THREADS threads:"
"$build/bench/SolidViewersBench" "$scratch/box.ovm" "${STEPS:-30}" | grep '^|'
