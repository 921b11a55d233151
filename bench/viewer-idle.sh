#!/usr/bin/env bash
# Viewer idle and active load: each viewer runs in its own Xvfb (Mesa's software renderer) for SECONDS
# seconds untouched, then for SECONDS seconds busy (Quarrow and Brannic animating, Vorlesk iterating the
# multigrid heat method from vertex 0), and the table gives the CPU time used per wall second (100% = one
# core) and the frames drawn per second (buffer swaps, counted by a preloaded glXSwapBuffers wrapper).
# Usage: bench/viewer-idle.sh [BUILD_DIR]     (default: build; the programs come from BUILD_DIR)
#   SECONDS_PER_PHASE (default 5), THREADS (default 4)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
phase="${SECONDS_PER_PHASE:-5}"
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"
export OMP_NUM_THREADS="${THREADS:-4}"
for tool in Xvfb xdotool cc python3; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
scratch="$(mktemp -d)"
xvfb=""
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2> /dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The swap counter: every glXSwapBuffers call adds one to an 8-byte counter at the start of the file
# named by KORRIN_SWAP_COUNT.
cat > "$scratch/swaps.c" << 'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
static int fd = -2;
static uint64_t count = 0;
void glXSwapBuffers(void* display, unsigned long drawable) {
  static void (*next)(void*, unsigned long) = 0;
  if (!next) next = (void (*)(void*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
  if (fd == -2) {
    const char* name = getenv("KORRIN_SWAP_COUNT");
    fd = name ? open(name, O_WRONLY | O_CREAT, 0644) : -1;
  }
  next(display, drawable);
  ++count;
  if (fd >= 0 && pwrite(fd, &count, sizeof(count), 0) != sizeof(count)) fd = -1;
}
EOF
cc -shared -fPIC -O2 -o "$scratch/swaps.so" "$scratch/swaps.c" -ldl

python3 "$root/scripts/make-meshes.py" hexgrid 6 "$scratch/box.ovm" > /dev/null
python3 "$root/scripts/make-meshes.py" quadgrid 16 "$scratch/grid16.ply" > /dev/null
python3 "$root/scripts/make-meshes.py" quadgrid 64 "$scratch/grid64.ply" > /dev/null

# Starts a private Xvfb (pid in $xvfb) and sets $display to its name.
start_xvfb() {
  rm -f "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$scratch/display" > /dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do
    [ -s "$scratch/display" ] && break
    sleep 0.05
  done
  display=":$(head -n1 "$scratch/display")"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
swaps() { od -An -t u8 -N 8 "$scratch/swaps" 2> /dev/null | tr -d ' ' || echo 0; }

# measure NAME TITLE KEYS... -- ARGS...: one row of the table.
measure() {
  local name="$1" title="$2"
  shift 2
  local keys=()
  while [ "$1" != "--" ]; do
    keys+=("$1")
    shift
  done
  shift
  local display
  start_xvfb
  printf '\0\0\0\0\0\0\0\0' > "$scratch/swaps"
  DISPLAY="$display" KORRIN_SWAP_COUNT="$scratch/swaps" LD_PRELOAD="$scratch/swaps.so" \
    "$@" > "$scratch/out.txt" 2> "$scratch/err.txt" &
  viewer=$!
  local window
  window="$(DISPLAY="$display" timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1)"
  DISPLAY="$display" xdotool windowmove --sync "$window" 0 0 windowfocus --sync "$window"
  sleep 1
  local hz t0 c0 t1 c1
  hz="$(getconf CLK_TCK)"
  t0="$(cpu_ticks "$viewer")" c0="$(swaps)"
  sleep "$phase"
  t1="$(cpu_ticks "$viewer")" c1="$(swaps)"
  local idle_cpu idle_fps
  idle_cpu="$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$phase" 'BEGIN{printf "%.1f", 100 * (b - a) / hz / s}')"
  idle_fps="$(awk -v a="$c0" -v b="$c1" -v s="$phase" 'BEGIN{printf "%.1f", (b - a) / s}')"
  for k in "${keys[@]}"; do DISPLAY="$display" xdotool key --delay 20 "$k"; done
  sleep 1
  t0="$(cpu_ticks "$viewer")" c0="$(swaps)"
  sleep "$phase"
  t1="$(cpu_ticks "$viewer")" c1="$(swaps)"
  local busy_cpu busy_fps
  busy_cpu="$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$phase" 'BEGIN{printf "%.1f", 100 * (b - a) / hz / s}')"
  busy_fps="$(awk -v a="$c0" -v b="$c1" -v s="$phase" 'BEGIN{printf "%.1f", (b - a) / s}')"
  printf '| %s | %s%% | %s | %s%% | %s |\n' "$name" "$idle_cpu" "$idle_fps" "$busy_cpu" "$busy_fps"
  kill "$viewer" 2> /dev/null || true
  wait "$viewer" 2> /dev/null || true
  viewer=""
  kill "$xvfb" 2> /dev/null || true
  wait "$xvfb" 2> /dev/null || true
  xvfb=""
}

echo "Programs of $build, $OMP_NUM_THREADS threads, $phase s per phase, load average $(cut -d' ' -f1 /proc/loadavg):"
echo
echo "| viewer | idle CPU | idle frames/s | busy CPU | busy frames/s |"
echo "|---|---|---|---|---|"
measure "Vorlesk, 64^2 quads, degree 2, multigrid (iterating)" 'Vorlesk: Degree=2, multigrid \(V2\.7\)\]' \
  v 0 Return space -- "$build/Vorlesk/Vorlesk" --in "$scratch/grid64.ply" --mg --noHelp
measure "Quarrow, 6^3 hexahedra, degree 1, direct (animating)" \
  'Deformable Polyhedral Mesh Viewer: Degree=1, direct \(V2\.7\)\]' space -- \
  "$build/Quarrow/Quarrow" --in "$scratch/box.ovm" --degree 1 --lock --noHelp
measure "Brannic, 16^2 quads, degree 2, multigrid (animating)" \
  'Deformable Polygon Mesh Viewer: Degree=2, multigrid \(V2\.7\)\]' space -- \
  "$build/Brannic/Brannic" --in "$scratch/grid16.ply" --mg --lock --noHelp
