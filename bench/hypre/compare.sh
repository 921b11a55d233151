#!/usr/bin/env bash
# Our multigrid solver against hypre's BoomerAMG on the systems of bench/convergence.sh (called by it with
# HYPRE=1; it passes its build directory and its mesh directory).
# Usage: bench/hypre/compare.sh BUILD_DIR MESH_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1/hypre-comparison"
meshes="$2"
# An MPI singleton would bind the process to one core and squeeze the multigrid solver's threads onto it.
export OMPI_MCA_hwloc_base_binding_policy=none
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --parallel "${OMP_NUM_THREADS:-8}" > /dev/null
echo "Same assembled system (degree 2, coarseDim 1). Multigrid: solver construction, then the fewest V-cycles (v)"
echo "within 1% of the converged RMS, ${OMP_NUM_THREADS:-8} threads. BoomerAMG: PCG to a relative residual of 1e-8,"
echo "setup, then solve, single-threaded (one MPI rank). Times in seconds."
echo
echo "| mesh | system DoFs | v | multigrid build | multigrid solve | multigrid total | multigrid RMS | AMG setup | AMG solve | AMG total | PCG iterations | AMG RMS |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for n in 16 24 32; do "$build/ConvergenceAmg" "$meshes/hex$n.ovm"; done
for n in 128 256 362; do "$build/ConvergenceAmg" "$meshes/quad$n.ply"; done
