#!/usr/bin/env bash
# PLY throughput on one core: writes and reads back a mesh of about one million vertices (positions and
# normals, doubles) and two million triangles, in binary little endian and in ASCII, and prints MB/s
# beside the floor of this machine for the same file (one fread of the whole file; for ASCII also
# parsing every number with std::from_chars).
# Usage: bench/ply.sh
#   SIDE (1000: SIDE^2 vertices, 2 SIDE^2 triangles), REPETITIONS (3), BUILD_DIR (build-bench),
#   DATA_DIR (a temporary directory; about 250 MB)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
side="${SIDE:-1000}"
repetitions="${REPETITIONS:-3}"
data="${DATA_DIR:-$(mktemp -d)}"
trap '[ -z "${DATA_DIR:-}" ] && rm -rf "$data"' EXIT
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON \
  -DKORRIN_BUILD_TESTS=OFF -DKORRIN_BUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build" --target PlyBench --parallel 8 > /dev/null

echo "One thread. Times: best of $repetitions runs; the files are in the page cache. Floor: one fread of the"
echo "whole file (ASCII: and std::from_chars of every number). Target: read MB/s at least."
echo
echo "| format | vertices | triangles | file (MB) | write (s) | write MB/s | read (s) | read MB/s | floor (s) | floor MB/s | read speed / floor | target MB/s |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
OMP_NUM_THREADS=1 "$build/bench/PlyBench" "$data" "$side" "$repetitions"
