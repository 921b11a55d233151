#!/usr/bin/env bash
# Hierarchy construction benchmark: builds the hierarchical cell mesh (fine simplex mesh, levels and
# prolongations) of n x n x n hexahedral grids and of a planar polygon mesh of about 100 thousand polygons,
# for degrees 1 to 3 at coarseDim 1, and prints time, time per cell and peak memory, then the growth of the
# time per cell from n = 8 to n = 32 and the speed-up of all threads over one.
#
#   bench/hierarchy.sh                 (environment: THREADS, default 8; SIZES, default "8 16 32";
#                                       SPEEDUP_SIZE, default 16; POLYGONS, default 100000;
#                                       BUILD_DIR, default build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-8}"
sizes="${SIZES:-8 16 32}"
speedupSize="${SPEEDUP_SIZE:-16}"
polygons="${POLYGONS:-100000}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target HierarchyBench --parallel 8 > /dev/null
bench="$build/bench/HierarchyBench"
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT

run() {  # threads, arguments...
  local t="$1"
  shift
  OMP_NUM_THREADS="$t" "$bench" "$@" | tee -a "$rows"
}

"$bench" --header
for degree in 1 2 3; do
  for n in $sizes; do run "$threads" --hex "$n" --degree "$degree" --coarseDim 1; done
  if [ "$threads" -ne 1 ]; then run 1 --hex "$speedupSize" --degree "$degree" --coarseDim 1; fi
done
for degree in 1 2 3; do
  run "$threads" --polygons "$polygons" --degree "$degree" --coarseDim 1
  if [ "$threads" -ne 1 ]; then run 1 --polygons "$polygons" --degree "$degree" --coarseDim 1; fi
done

# Columns of a row: | mesh | cells | degree | coarseDim | threads | fine nodes | seconds | us/cell | peak MB |
first="$(echo "$sizes" | awk '{print $1}')"
lastSize="$(echo "$sizes" | awk '{print $NF}')"
echo
echo "| mesh | degree | us/cell at n = $first | us/cell at n = $lastSize | growth | speed-up $threads vs 1 thread |"
echo "|---|---|---|---|---|---|"
awk -F'|' -v t="$threads" -v a="hex $first" -v b="hex $lastSize" -v s="hex $speedupSize" '
  function trim(x) { gsub(/^ +| +$/, "", x); return x }
  { mesh = trim($2); degree = trim($4); th = trim($6); sec = trim($8); per = trim($9)
    if (th == t && mesh == a) small[degree] = per
    if (th == t && mesh == b) large[degree] = per
    if (mesh == s && th == t) fast[degree] = sec
    if (mesh == s && th == 1) slow[degree] = sec
    if (mesh ~ /^polygons/ && th == t) pfast[degree] = sec
    if (mesh ~ /^polygons/ && th == 1) pslow[degree] = sec
    if (mesh ~ /^polygons/) pname = mesh }
  END {
    for (d = 1; d <= 3; ++d) {
      g = (small[d] > 0 && large[d] != "") ? sprintf("%.2fx", large[d] / small[d]) : "-"
      sp = (fast[d] > 0 && slow[d] != "") ? sprintf("%.1fx (n = %s)", slow[d] / fast[d], substr(s, 5)) : "-"
      printf "| hex | %d | %s | %s | %s | %s |\n", d, small[d], large[d], g, sp
    }
    for (d = 1; d <= 3; ++d) {
      sp = (pfast[d] > 0 && pslow[d] != "") ? sprintf("%.1fx", pslow[d] / pfast[d]) : "-"
      printf "| %s | %d | - | - | - | %s |\n", pname, d, sp
    }
  }' "$rows"
