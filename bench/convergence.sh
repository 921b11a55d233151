#!/usr/bin/env bash
# Convergence-test benchmark: Carvish on degree-2 hexahedral grids of the unit cube and Mirrast on degree-2
# quadrilateral grids of the unit square, growing to more than a million fine degrees of freedom, on the
# multigrid path (--mg) and on the direct path (sparse Cholesky), at the default coarseDim 1. Times are the
# programs' own --verbose timers; peak memory is the maximum resident set size.
#
# Usage: bench/convergence.sh
#   THREADS       OpenMP threads (default 8)
#   BUILD_DIR     build directory (default build-bench)
#   DIRECT_LIMIT  seconds one direct run may take; the direct sizes stop at the first run that needs more
#                 (default 300)
#   HYPRE         1 to add the side-by-side comparison with hypre's BoomerAMG (needs libhypre-dev)
#
# Columns: cells; fine DoFs (nodes of the fan refinement); system DoFs (nodes of the coarse level that is
# solved); hierarchy (fine mesh and prolongations); system (fine matrices and their restriction); solve
# (multigrid: solver construction and V-cycles; direct: factorisation and solve); total (running time);
# µs/DoF (total per fine DoF); memory (peak); RMS (the program's error line).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-8}"
directLimit="${DIRECT_LIMIT:-300}"
export OMP_NUM_THREADS="$threads"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target Carvish Mirrast ConvergenceCalibrate --parallel "$threads" > /dev/null
meshes="$(mktemp -d)"
trap 'rm -rf "$meshes"' EXIT

# Fine degree-2 nodes of the fan refinement: every full vertex (vertices, face centres, cell centres) and
# every edge of the simplices (mesh edges, face spokes, cell spokes).
fineDofs3() {
  local n=$1
  local v=$(((n + 1) ** 3)) f=$((3 * n * n * (n + 1))) c=$((n ** 3)) e=$((3 * n * (n + 1) ** 2))
  echo $((v + f + c + e + 4 * f + 14 * c))
}
fineDofs2() {
  local n=$1
  local v=$(((n + 1) ** 2)) p=$((n * n)) e=$((2 * n * (n + 1)))
  echo $((v + p + e + 4 * p))
}

# timer LABEL FILE: the seconds of that timer line (0 when absent).
timer() { awk -v label="$1" '{ line = $0; sub(/^ +/, "", line) } index(line, label ": ") == 1 {
  sub(/.*: /, "", line); sub(/\(s\)/, "", line); print line; found = 1 } END { if (!found) print 0 }' "$2"; }

# run PROGRAM MESH CELLS FINE PATH [ARGS...]: one table row.
run() {
  local program=$1 mesh=$2 cells=$3 fine=$4 path=$5
  shift 5
  local out="$meshes/out.txt" mem="$meshes/mem.txt"
  if ! timeout "${LIMIT:-100000}" /usr/bin/time -f "%M" -o "$mem" "$build/$program/$program" --in "$mesh" --degree 2 \
    --verbose "$@" > "$out" 2> "$meshes/err.txt"; then
    return 1
  fi
  local hierarchy system solve total dofs rms
  hierarchy=$(awk "BEGIN { print $(timer "Got simplicial mesh" "$out") + $(timer "Got prolongation/restriction" "$out") }")
  system=$(awk "BEGIN { print $(timer "Got system matrices" "$out") + $(timer "GotSystemMatrices" "$out") }")
  if [ "${path#multigrid}" != "$path" ]; then
    solve=$(awk "BEGIN { print $(timer "Constructed multigrid system" "$out") + $(timer "Solved multigrid system" "$out") }")
  else
    solve=$(awk "BEGIN { print $(timer "Performed Cholesky (LLt) factorization" "$out") + $(timer "Solved direct system" "$out") }")
  fi
  total=$(timer "Running Time [$program (V2.7)]" "$out")
  dofs=$(sed -n 's/^DoFs \/ Non-zero matrix entries \/ Entries per row: \([0-9]*\) .*/\1/p' "$out")
  rms=$(sed -n 's/^RMS: //p' "$out")
  printf "| %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %d MB | %s |\n" "$program" "$path" "$cells" \
    "$fine" "$dofs" "$hierarchy" "$system" "$solve" "$total" \
    "$(awk "BEGIN { print 1e6 * $total / $fine }")" "$(($(cat "$mem") / 1024))" "$rms"
  LAST_TOTAL=$total
}

# vCycles MESH: the fewest V-cycles whose RMS is within 1% of the converged one (that of 30 cycles).
vCycles() { "$build/bench/ConvergenceCalibrate" "$1" | cut -d' ' -f1; }

sizes3=(8 16 24 32)
sizes2=(64 128 256 362)
for n in "${sizes3[@]}" 4 12; do python3 "$root/scripts/make-meshes.py" hexgrid "$n" "$meshes/hex$n.ovm"; done
for n in "${sizes2[@]}" 32 512; do python3 "$root/scripts/make-meshes.py" quadgrid "$n" "$meshes/quad$n.ply"; done
echo "Threads: $threads. Degree 2, coarseDim 1, gsIters 5; multigrid with the fewest V-cycles (v) whose RMS is"
echo "within 1% of the converged one (30 cycles), found per mesh. Times in seconds."
echo
echo "| program | path | cells | fine DoFs | system DoFs | hierarchy | system | solve | total | µs/DoF | memory | RMS |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for n in "${sizes3[@]}"; do
  v=$(vCycles "$meshes/hex$n.ovm")
  run Carvish "$meshes/hex$n.ovm" $((n ** 3)) "$(fineDofs3 "$n")" "multigrid (v=$v)" --mg --vCycles "$v"
done
for n in "${sizes2[@]}"; do
  v=$(vCycles "$meshes/quad$n.ply")
  run Mirrast "$meshes/quad$n.ply" $((n * n)) "$(fineDofs2 "$n")" "multigrid (v=$v)" --mg --vCycles "$v"
done
stopped3="all sizes ran"
for n in 4 8 12 16 24 32; do
  [ -f "$meshes/hex$n.ovm" ] || python3 "$root/scripts/make-meshes.py" hexgrid "$n" "$meshes/hex$n.ovm"
  if ! LIMIT=$directLimit run Carvish "$meshes/hex$n.ovm" $((n ** 3)) "$(fineDofs3 "$n")" direct; then
    stopped3="stopped at $n^3 hexahedra ($(fineDofs3 "$n") fine DoFs): longer than ${directLimit} s or out of memory"
    break
  fi
done
stopped2="all sizes ran"
for n in 32 64 128 256 362 512; do
  if ! LIMIT=$directLimit run Mirrast "$meshes/quad$n.ply" $((n * n)) "$(fineDofs2 "$n")" direct; then
    stopped2="stopped at $n^2 quadrilaterals ($(fineDofs2 "$n") fine DoFs): longer than ${directLimit} s or out of memory"
    break
  fi
done
echo
echo "Direct path, Carvish: $stopped3. Mirrast: $stopped2."

if [ "${HYPRE:-0}" = 1 ]; then
  echo
  "$root/bench/hypre/compare.sh" "$build" "$meshes"
fi
