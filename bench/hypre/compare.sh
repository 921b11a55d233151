#!/usr/bin/env bash
# Our multigrid solver against hypre's BoomerAMG on the systems of bench/convergence.sh (called by it with
# HYPRE=1; it passes its build directory and its mesh directory).
# Usage: bench/hypre/compare.sh BUILD_DIR MESH_DIR
#   MG_THREADS  the multigrid's thread counts (default "1 $OMP_NUM_THREADS")
#   MESHES      the meshes of MESH_DIR (default: hex16.ovm hex24.ovm hex32.ovm quad128.ply quad256.ply quad362.ply)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1/hypre-comparison"
meshes="$2"
# An MPI singleton would bind the process to one core and squeeze the multigrid solver's threads onto it.
export OMPI_MCA_hwloc_base_binding_policy=none
# Spinning OpenMP workers between the sweeps' parallel loops starve everything else on a busy machine (the
# multigrid's V-cycles took 5 s instead of 0.5 s at 8 threads); waiting passively costs the loops nothing.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --parallel "${OMP_NUM_THREADS:-8}" > /dev/null
threads="${MG_THREADS:-1 ${OMP_NUM_THREADS:-8}}"
echo "Same assembled system (degree 2, coarseDim 1). Multigrid: solver construction, then the fewest V-cycles (v)"
echo "within 1% of the converged RMS, at each thread count ($threads; the faster of two runs). BoomerAMG: PCG to a"
echo "relative residual of 1e-8, setup, then solve, single-threaded (one MPI rank). Times in seconds; ratio ="
echo "multigrid total / AMG total. OMP_WAIT_POLICY=$OMP_WAIT_POLICY. Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| mesh | system DoFs | v | threads | multigrid build | multigrid solve | multigrid total | multigrid RMS | AMG setup | AMG solve | AMG total | PCG iterations | AMG RMS | ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
# shellcheck disable=SC2086
for mesh in ${MESHES:-hex16.ovm hex24.ovm hex32.ovm quad128.ply quad256.ply quad362.ply}; do
  "$build/ConvergenceAmg" "$meshes/$mesh" $threads
done
