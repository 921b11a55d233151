#!/usr/bin/env bash
# Benchmark of the filtering tools on a noisy, coloured grid of about one million triangles:
# wall time and peak memory of Tolvane and of Lumbrel (multigrid and direct paths, degrees 1 and 2),
# at one thread and at all threads. Prints one markdown table.
# Usage: bench/filters.sh [triangles]   (BUILD_DIR selects the build folder, default build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
triangles="${1:-1000000}"
threads="$(nproc)"
[ "$threads" -gt 8 ] && threads=8

"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target Lumbrel Tolvane --parallel "$threads" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mesh="$work/grid.ply"
python3 "$root/data/make_filter_meshes.py" --triangles "$triangles" --out "$mesh" >/dev/null
size="$(head -c 400 "$mesh" | sed -n 's/^element vertex \([0-9]*\)/\1/p') vertices, $(head -c 600 "$mesh" | sed -n 's/^element face \([0-9]*\)/\1/p') triangles"

echo "Mesh: $size (binary little-endian, positions, normals, colours)"
echo
echo "| program | arguments | threads | seconds | peak MB |"
echo "|---|---|---:|---:|---:|"
measure() {  # threads, program, arguments...
  local t="$1" program="$2"
  shift 2
  local log="$work/time.log"
  local status=0
  OMP_NUM_THREADS="$t" /usr/bin/time -f "%e %M" -o "$log" "$build/$program/$program" --in "$mesh" "$@" \
    >/dev/null 2>"$work/err.log" || status=$?
  if [ "$status" -eq 0 ]; then
    read -r seconds kilobytes <"$log"
    echo "| $program | ${*//$work\//} | $t | $seconds | $((kilobytes / 1024)) |"
  else
    echo "| $program | ${*//$work\//} | $t | failed (status $status$([ "$status" -ge 128 ] && echo ", killed: out of memory?")) | |"
  fi
}
for t in 1 "$threads"; do
  measure "$t" Tolvane --out "$work/curvature.bin"
done
for t in 1 "$threads"; do
  measure "$t" Lumbrel --out "$work/out.ply" --degree 1 --gScale 0 --gWeight 1e-4 --mg
  measure "$t" Lumbrel --out "$work/out.ply" --degree 2 --gScale 0 --gWeight 1e-4 --mg
  measure "$t" Lumbrel --out "$work/out.ply" --degree 2 --gScale 0 --gWeight 1e-4 --mg --value 2
  measure "$t" Lumbrel --out "$work/out.ply" --degree 1 --gScale 0 --gWeight 1e-4
done
measure "$threads" Lumbrel --out "$work/out.ply" --degree 2 --gScale 0 --gWeight 1e-4
