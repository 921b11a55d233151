#!/usr/bin/env bash
# V-cycle convergence of the multigrid path of the convergence tests: for each mesh, degree and coarse
# dimension, runs VCYCLES cycles with --fullVerbose, reads the finest level's residual after each cycle
# (its post-smoothing line) and prints the mean reduction factor per cycle over the first ten cycles and
# over the last ten (of those above the rounding floor, 1e-12 of the right-hand side), the cycles taken to
# reach that floor, the residual before and after, and the RMS against that of the direct solve.
#
#   bench/vcycles.sh         (environment: VCYCLES, default 60; THREADS, default 4; BUILD_DIR, default
#                             build-bench; MESHES, default "data/polygons.ply data/quadGrid8.ply
#                             data/hexGrid4.ovm data/mixed.ovm")
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cycles="${VCYCLES:-60}"
threads="${THREADS:-4}"
meshes="${MESHES:-data/polygons.ply data/quadGrid8.ply data/hexGrid4.ovm data/mixed.ovm}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target Mirrast Carvish --parallel 3 > /dev/null

echo "| program | mesh | degree | coarseDim | levels | factor, cycles 1-10 | factor, last 10 | cycles to 1e-12 | residual | RMS after $cycles | direct RMS |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for mesh in $meshes; do
  case "$mesh" in
    *.ply) program=Mirrast ;;
    *) program=Carvish ;;
  esac
  exe="$build/$program/$program"
  for degree in 1 2 3; do
    for coarseDim in 0 1 2; do
      direct="$(OMP_NUM_THREADS="$threads" "$exe" --in "$root/$mesh" --degree "$degree" --coarseDim "$coarseDim" |
        sed -n 's/^RMS: //p')"
      OMP_NUM_THREADS="$threads" "$exe" --in "$root/$mesh" --degree "$degree" --coarseDim "$coarseDim" --mg \
        --vCycles "$cycles" --fullVerbose |
        /usr/bin/python3 -c '
import re, sys
program, mesh, degree, coarse, direct = sys.argv[1:6]
lines = sys.stdin.read().splitlines()
pairs = [(len(m.group(1)), float(m.group(2)), float(m.group(3))) for m in
         (re.match(r"^( +)([-+0-9.eE]+) -> ([-+0-9.eEnaif]+)$", l) for l in lines) if m]
levels = sum(1 for l in lines if l.startswith("Level: "))
finest = max(p[0] for p in pairs)
fine = [(b, r) for indent, b, r in pairs if indent == finest]
# Pre- and post-smoothing lines alternate; the post line ends a cycle. Residuals at the rounding floor
# (below 1e-12 of the right-hand side) no longer measure the method.
cycles = fine[1::2]
post = [r for b, r in cycles if r > 1e-12 * b]
floor = str(len(post) + 1) if len(post) < len(cycles) else "> %d" % len(cycles)
error = next((l for l in lines if l.startswith("Error: ")), "Error: ? -> ?")[7:]
rms = next((l[5:] for l in lines if l.startswith("RMS: ")), "?")
def factor(values):
    if len(values) < 2 or values[0] <= 0 or values[-1] <= 0:
        return "-"
    return "%.3f" % ((values[-1] / values[0]) ** (1.0 / (len(values) - 1)))
print("| %s | %s | %s | %s | %d | %s | %s | %s | %s | %s | %s |" % (program, mesh, degree, coarse, levels,
      factor(post[:11]), factor(post[-11:]), floor, error, rms, direct))
' "$program" "$(basename "$mesh")" "$degree" "$coarseDim" "$direct"
    done
  done
done
