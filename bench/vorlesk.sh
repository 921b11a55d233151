#!/usr/bin/env bash
# Geodesic viewer benchmark: the heat method of Vorlesk driven without a window on cube-spheres of about
# 100 thousand and 1 million fan triangles (6 m^2 quads, 24 m^2 triangles), degree 1 and 2, direct and
# multigrid: set-up time (cell mesh, matrices, factorisations or multigrid hierarchies) and time per pass
# (heat solve, constraint, Poisson solve), with the mean relative error against the exact sphere distance.
# Beside it, CGAL's heat method (Heat_method_3, Debian libcgal-dev, header-only) on the same fan triangles
# when that package is present.
# Usage: bench/vorlesk.sh
#   SIZES (default "64 204": m per cube face), THREADS (default: all cores), PASSES (multigrid passes, 10),
#   BUILD_DIR (build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-$(nproc)}"
sizes="${SIZES:-64 204}"
passes="${PASSES:-10}"
# Spinning OpenMP workers between parallel loops starve the BLAS threads of the Cholesky factorisation on
# a busy machine (10 to 30 times slower set-up here); waiting passively costs the loops nothing measurable.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
targets=(VorleskBench)
# grep reads the whole list: with -q it stops at the first match, and under pipefail the broken pipe of
# cmake would make the condition false.
if cmake --build "$build" --target help | grep CgalHeat > /dev/null; then targets+=(CgalHeat); fi
cmake --build "$build" --target "${targets[@]}" --parallel 3 > /dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

echo "Sphere: cube-sphere, source at a cube corner, t = h^2 (h: mean edge length on the unit-area surface),"
echo "12-point quadrature, coarseDim 1, $threads threads. Multigrid: one V-cycle per solve and pass (the heat"
echo "solve warm-started), timed per pass over the given passes. Error: mean over the mesh vertices of"
echo "|d - e| / e against the great-circle distance e (Vorlesk's distance, normalised to a maximum of 1, is"
echo "scaled to the exact maximum). CGAL: Surface_mesh_geodesic_distances_3 (direct, no iDT) on the same"
echo "fan triangles; set-up is its constructor, the query add_source + estimate_geodesic_distances."
echo "OMP_WAIT_POLICY=$OMP_WAIT_POLICY."
echo
echo "| fan triangles | degree | solver | coarse nodes | set-up (s) | passes | heat (ms) | constraint (ms) | Poisson (ms) | per query (ms) | mean relative error |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for m in $sizes; do
  for degree in 1 2; do
    OMP_NUM_THREADS="$threads" "$build/bench/VorleskBench" "$m" "$degree" 0 1 "$scratch/sphere$m.off"
    OMP_NUM_THREADS="$threads" "$build/bench/VorleskBench" "$m" "$degree" 1 1
    OMP_NUM_THREADS="$threads" "$build/bench/VorleskBench" "$m" "$degree" 1 "$passes"
  done 2>/dev/null | grep '^|'
  if [[ -x "$build/bench/CgalHeat" ]]; then
    vertices=$((6 * m * m + 2))
    row="$(OMP_NUM_THREADS="$threads" "$build/bench/CgalHeat" "$scratch/sphere$m.off" "$vertices")"
    # | triangles | CGAL | vertices | set-up | query | error |  ->  the table's columns
    awk -F'|' '{printf "| %s | 1 | CGAL heat method | %s | %s | 1 | | | | %s | %s |\n", $2, $4, $5, $6, $7}' <<< "$row" |
      sed 's/  */ /g'
  fi
done
