#!/usr/bin/env bash
# Phase timings of the programs at one thread and at THREADS threads, as their own --verbose timers print
# them, with the speed-up of each phase:
#   Carvish --mg --vCycles 3 on N^3 hexahedra of the unit cube (degree 2, coarseDim 1);
#   Lumbrel on a noisy coloured grid of about TRIANGLES triangles (data/make_filter_meshes.py), degree 2,
#   direct solve (colours filtered).
# Each run notes the machine's load average before it starts: on a shared machine wall times are only as
# good as the load allows, so rerun on a quiet one for figures to compare.
#
# Usage: bench/phases.sh
#   THREADS (default 8), N (default 32), TRIANGLES (default 1000000), PROGRAMS (default "Carvish Lumbrel"),
#   BUILD_DIR (default build-bench; built here), PROGRAM_DIR (a build to take the programs from as they are,
#   e.g. that of another commit, for before-and-after figures)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-8}"
n="${N:-32}"
triangles="${TRIANGLES:-1000000}"
programs="${PROGRAMS:-Carvish Lumbrel}"
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"

if [ -n "${PROGRAM_DIR:-}" ]; then
  build="$PROGRAM_DIR"
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_VIEWERS=OFF > /dev/null
  # shellcheck disable=SC2086
  cmake --build "$build" --target $programs --parallel 4 > /dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# timer LABEL FILE: the seconds of that timer line (0 when absent).
timer() { awk -v label="$1" '{ line = $0; sub(/^ +/, "", line) } index(line, label ": ") == 1 {
  sub(/.*: /, "", line); sub(/\(s\)/, "", line); print line; found = 1 } END { if (!found) print 0 }' "$2"; }

# run TAG THREADS PROGRAM ARGS...: the program's output in $work/TAG.out, its peak memory in $work/TAG.mem,
# the load average before it in $work/TAG.load.
run() {
  local tag=$1 t=$2 program=$3
  shift 3
  cut -d' ' -f1 /proc/loadavg > "$work/$tag.load"
  OMP_NUM_THREADS="$t" /usr/bin/time -f "%M" -o "$work/$tag.mem" "$build/$program/$program" "$@" --verbose \
    > "$work/$tag.out" 2> "$work/$tag.err" || { echo "$program failed:" >&2; cat "$work/$tag.err" >&2; exit 1; }
}

# table PROGRAM "LABEL=timer label[+timer label]" ...: one row per phase, then load and memory.
table() {
  local program=$1
  shift
  echo "| phase | 1 thread (s) | $threads threads (s) | speed-up |"
  echo "|---|---|---|---|"
  local spec name labels one many
  for spec in "$@"; do
    name="${spec%%=*}"
    labels="${spec#*=}"
    one=0
    many=0
    IFS='+' read -r -a parts <<< "$labels"
    for label in "${parts[@]}"; do
      one=$(awk -v a="$one" -v b="$(timer "$label" "$work/${program}1.out")" 'BEGIN { print a + b }')
      many=$(awk -v a="$many" -v b="$(timer "$label" "$work/${program}T.out")" 'BEGIN { print a + b }')
    done
    awk -v name="$name" -v one="$one" -v many="$many" \
      'BEGIN { printf "| %s | %.2f | %.2f | %s |\n", name, one, many, (many > 0 ? sprintf("%.1f", one / many) : "-") }'
  done
  echo "| load average before the run | $(cat "$work/${program}1.load") | $(cat "$work/${program}T.load") | |"
  echo "| peak memory (MB) | $(($(cat "$work/${program}1.mem") / 1024)) | $(($(cat "$work/${program}T.mem") / 1024)) | |"
}

echo "Programs of $build; OMP_WAIT_POLICY=$OMP_WAIT_POLICY, $(nproc) cores. Times are the programs' own timers."
for program in $programs; do
  case "$program" in
    Carvish)
      python3 "$root/scripts/make-meshes.py" hexgrid "$n" "$work/hex.ovm"
      for t in 1 "$threads"; do
        tag=Carvish1
        [ "$t" = 1 ] || tag=CarvishT
        run "$tag" "$t" Carvish --in "$work/hex.ovm" --mg --vCycles 3
      done
      echo
      echo "Carvish --mg --vCycles 3 on $n^3 hexahedra, degree 2, coarseDim 1: $(sed -n 's/^DoFs .*: \([0-9]*\) \/ \([0-9]*\) .*/\1 system DoFs, \2 non-zeros/p' "$work/CarvishT.out"), $(sed -n 's/^RMS: //p' "$work/CarvishT.out") RMS"
      echo
      table Carvish "simplicial mesh=Got simplicial mesh" "prolongation / restriction=Got prolongation/restriction" \
        "system matrices=Got system matrices" "multigrid construction=Constructed multigrid system" \
        "3 V-cycles=Solved multigrid system" "whole run=Running Time [Carvish (V2.7)]"
      ;;
    Lumbrel)
      python3 "$root/data/make_filter_meshes.py" --triangles "$triangles" --out "$work/grid.ply" > /dev/null
      for t in 1 "$threads"; do
        tag=Lumbrel1
        [ "$t" = 1 ] || tag=LumbrelT
        run "$tag" "$t" Lumbrel --in "$work/grid.ply" --out "$work/out$t.ply" --degree 2 --value 2
      done
      cmp -s "$work/out1.ply" "$work/out$threads.ply" && same="the same bytes" || same="DIFFERENT bytes"
      echo
      echo "Lumbrel on $(sed -n 's/^Vertices \/ Polygons: //p' "$work/LumbrelT.out") vertices / triangles, degree 2, direct, colours; the outputs at 1 and $threads threads have $same"
      echo
      table Lumbrel "simplicial mesh=Got simplicial mesh" "prolongation=Got prolongation/restriction" \
        "system=Got system" "solve (sparse Cholesky)=Solved system" "whole run=Running Time [Lumbrel (V2.7)]"
      ;;
    *) echo "Unknown program: $program" >&2; exit 2 ;;
  esac
done
