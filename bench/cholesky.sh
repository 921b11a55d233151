#!/usr/bin/env bash
# Sparse Cholesky benchmark on the convergence tests' matrices (Carvish, degree 2, coarseDim 1, n³
# hexahedra): the direct system and the multigrid's coarsest level, factored by SparseCholesky as the
# library runs it, by CHOLMOD's supernodal LLᵀ at several BLAS thread counts (the measurement behind the
# library's fixed count) and, for the small sizes, by Eigen's SimplicialLDLT.
#
# With ORDERINGS=1 it prints instead, per fill-reducing ordering (CHOLMOD's choice, AMD, METIS, NESDIS),
# the analysis and the numeric factorisation timed apart, the latter at each BLAS thread count, and
# whether the factor keeps its bits across thread counts; MESHES then adds other meshes (e.g. a file of
# data/make_filter_meshes.py --triangles 1000000).
#
# Usage: bench/cholesky.sh   (environment: SIZES, default "16 24 32"; SIMPLICIAL_UP_TO, default 16;
#                             THREADS, the BLAS thread counts, default "1 2 4 8"; BUILD_DIR, default build-bench;
#                             ORDERINGS; MESHES)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
sizes="${SIZES:-16 24 32}"
simplicialUpTo="${SIMPLICIAL_UP_TO:-16}"
threads="${THREADS:-1 2 4 8}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-8}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target CholeskyBench --parallel 4 > /dev/null
meshes="$(mktemp -d)"
trap 'rm -rf "$meshes"' EXIT
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg). Times in seconds; solve = one right-hand side."
echo
if [ "${ORDERINGS:-0}" = 1 ]; then
  "$build/bench/CholeskyBench" --orderings --header
  for n in $sizes; do
    python3 "$root/scripts/make-meshes.py" hexgrid "$n" "$meshes/hex$n.ovm"
    "$build/bench/CholeskyBench" "$meshes/hex$n.ovm" --orderings --threads "$threads"
  done
  for mesh in ${MESHES:-}; do "$build/bench/CholeskyBench" "$mesh" --orderings --threads "$threads"; done
  exit 0
fi
"$build/bench/CholeskyBench" --header
for n in $sizes; do
  python3 "$root/scripts/make-meshes.py" hexgrid "$n" "$meshes/hex$n.ovm"
  extra=()
  [ "$n" -le "$simplicialUpTo" ] && extra=(--simplicial)
  "$build/bench/CholeskyBench" "$meshes/hex$n.ovm" --threads "$threads" "${extra[@]}"
done
