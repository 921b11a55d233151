#!/usr/bin/env bash
# Byte-identity check of the batch programs (Carvish, Mirrast, Lumbrel, Tolvane).
#
#   scripts/compare-outputs.sh [options] BUILD_A [BUILD_B]
#
# Runs every case below with the programs of each build at 1 and at 8 OpenMP threads and compares, case
# by case, the exit status, standard output (timing figures "<number>(s)" masked), standard error (the
# source path and line of reports masked) and every file the run wrote. With one build the two thread
# counts are compared; with two, build A at 1 thread is the reference for build B at 1 and 8 threads and
# for build A at 8 threads. Prints one table row per program and exits non-zero on any difference.
#
# Options:
#   -j N        runs at once (default 6; each run may use 8 threads, OMP_WAIT_POLICY=PASSIVE)
#   --keep DIR  keep the runs in DIR (default: a temporary folder, removed at the end)
#   --filter RE only the cases whose name matches the extended regular expression RE
#   --list      print the cases and stop
#
# Example: scripts/compare-outputs.sh /tmp/fresh-base/build build
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=6
keep=""
filter=""
list=0
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --keep) keep="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "Unknown option: $1" >&2; exit 2 ;;
    *) builds+=("$1"); shift ;;
  esac
done
if [ "$list" -eq 0 ] && { [ ${#builds[@]} -lt 1 ] || [ ${#builds[@]} -gt 2 ]; }; then
  echo "Usage: $0 [-j N] [--keep DIR] [--filter RE] [--list] BUILD_A [BUILD_B]" >&2
  exit 2
fi

programs=(Carvish Mirrast Lumbrel Tolvane)
for b in "${builds[@]}"; do
  for p in "${programs[@]}"; do
    [ -x "$b/$p/$p" ] || { echo "Missing program: $b/$p/$p" >&2; exit 2; }
  done
done

data="$root/data"
tdata="$root/tests/data"
faulty="$tdata/faulty"

# ---- The cases: "name<TAB>program<TAB>arguments" (arguments split on spaces; no spaces in paths) ----
cases() {
  local m d cd s solver extra
  # Carvish: degrees 1-3, direct and multigrid, coarse dimensions 0/1/2, and the linear cells.
  for m in "$data/hexGrid4.ovm" "$data/mixed.ovm" "$tdata/cube.ovm" "$tdata/tetrahedron.ovm" \
           "$tdata/two-cubes.ovm" "$tdata/unused-vertex.ovm"; do
    for d in 1 2 3; do
      for s in direct mg; do
        [ $s = mg ] && solver="--mg --fullVerbose" || solver="--verbose"
        for cd in 0 1 2; do
          printf 'Carvish.%s.d%s.%s.c%s\tCarvish\t--in %s --degree %s --coarseDim %s %s\n' \
            "$(basename "$m" .ovm)" $d $s $cd "$m" $d $cd "$solver"
        done
        printf 'Carvish.%s.d%s.%s.linear\tCarvish\t--in %s --degree %s --linear %s\n' \
          "$(basename "$m" .ovm)" $d $s "$m" $d "$solver"
      done
    done
  done
  printf 'Carvish.hexGrid4.mg.v0\tCarvish\t--in %s --mg --vCycles 0 --verbose\n' "$data/hexGrid4.ovm"
  printf 'Carvish.hexGrid4.mg.gs1.v7\tCarvish\t--in %s --mg --gsIters 1 --vCycles 7 --fullVerbose\n' \
    "$data/hexGrid4.ovm"
  printf 'Carvish.mixed.pEps\tCarvish\t--in %s --pEps 0.1 --verbose\n' "$data/mixed.ovm"

  # Mirrast: degrees 1-3, direct and multigrid, coarse dimensions 0/1/2.
  for m in "$data/quadGrid8.ply" "$data/polygons.ply" "$data/noisyPlane.ply" "$faulty/grid.ply"; do
    for d in 1 2 3; do
      for s in direct mg; do
        [ $s = mg ] && solver="--mg --fullVerbose" || solver="--verbose"
        for cd in 0 1 2; do
          printf 'Mirrast.%s.d%s.%s.c%s\tMirrast\t--in %s --degree %s --coarseDim %s %s\n' \
            "$(basename "$m" .ply)" $d $s $cd "$m" $d $cd "$solver"
        done
      done
    done
  done

  # Lumbrel: every value (colours where the mesh has them), degrees 1-3, direct and multigrid, coarse
  # dimensions 0/1; sharpening and smoothing.
  for m in "$data/noisyPlane.ply" "$data/cylinder.ply" "$data/polygons.ply" "$data/quadGrid8.ply" \
           "$faulty/grid.ply"; do
    for v in 0 1 2; do
      [ $v = 2 ] && ! head -c 1000 "$m" | grep -q -a 'property uchar red' && continue
      for d in 1 2 3; do
        for s in direct mg; do
          [ $s = mg ] && solver="--mg" || solver=""
          for cd in 0 1; do
            printf 'Lumbrel.%s.value%s.d%s.%s.c%s\tLumbrel\t--in %s --out out.ply --value %s --degree %s --coarseDim %s --gWeight 1e-3 --gScale 0.5 --verbose %s\n' \
              "$(basename "$m" .ply)" $v $d $s $cd "$m" $v $d $cd "$solver"
          done
        done
      done
    done
  done
  printf 'Lumbrel.noisyPlane.sharpen\tLumbrel\t--in %s --out out.ply --value 2 --gScale 2 --verbose\n' \
    "$data/noisyPlane.ply"
  printf 'Lumbrel.cylinder.defaults\tLumbrel\t--in %s --out out.ply\n' "$data/cylinder.ply"

  # Tolvane: the meshes with normals, largest and smallest curvature direction.
  for m in "$data/cylinder.ply" "$faulty/grid.ply"; do
    for k in "" "--kMin"; do
      printf 'Tolvane.%s%s\tTolvane\t--in %s --out out.curvature --verbose %s\n' \
        "$(basename "$m" .ply)" "${k:+.kMin}" "$m" "$k"
    done
  done

  # Error cases: faulty files, bad options, unwritable outputs, no arguments.
  for f in "$faulty"/*.ovm; do
    printf 'Carvish.error.%s\tCarvish\t--in %s --verbose\n' "$(basename "$f" .ovm)" "$f"
  done
  printf 'Carvish.error.degree4\tCarvish\t--in %s --degree 4\n' "$data/hexGrid4.ovm"
  printf 'Carvish.error.coarseDim4\tCarvish\t--in %s --coarseDim 4\n' "$data/hexGrid4.ovm"
  printf 'Carvish.error.missing\tCarvish\t--in does-not-exist.ovm\n'
  printf 'Carvish.error.ply\tCarvish\t--in %s\n' "$data/cylinder.ply"
  printf 'Carvish.error.noArguments\tCarvish\t\n'
  for f in "$faulty"/*.ply; do
    printf 'Mirrast.error.%s\tMirrast\t--in %s --verbose\n' "$(basename "$f" .ply)" "$f"
    printf 'Lumbrel.error.%s\tLumbrel\t--in %s --out out.ply --verbose\n' "$(basename "$f" .ply)" "$f"
    printf 'Tolvane.error.%s\tTolvane\t--in %s --out out.curvature --verbose\n' "$(basename "$f" .ply)" "$f"
  done
  printf 'Mirrast.error.coarseDim3\tMirrast\t--in %s --coarseDim 3\n' "$data/quadGrid8.ply"
  printf 'Mirrast.error.vCycles\tMirrast\t--in %s --mg --vCycles -1\n' "$data/quadGrid8.ply"
  printf 'Mirrast.error.cylinder\tMirrast\t--in %s --verbose\n' "$data/cylinder.ply"
  printf 'Lumbrel.error.noColors\tLumbrel\t--in %s --out out.ply --value 2\n' "$data/cylinder.ply"
  printf 'Tolvane.error.noNormals\tTolvane\t--in %s --out out.curvature\n' "$data/quadGrid8.ply"
  printf 'Mirrast.error.ovm\tMirrast\t--in %s\n' "$data/hexGrid4.ovm"
  printf 'Lumbrel.error.value3\tLumbrel\t--in %s --out out.ply --value 3\n' "$data/cylinder.ply"
  printf 'Lumbrel.error.coarseDim2\tLumbrel\t--in %s --out out.ply --coarseDim 2\n' "$data/cylinder.ply"
  printf 'Lumbrel.error.gWeight\tLumbrel\t--in %s --out out.ply --gWeight nan\n' "$data/cylinder.ply"
  printf 'Lumbrel.error.unwritable\tLumbrel\t--in %s --out no-such-folder/out.ply\n' "$data/cylinder.ply"
  printf 'Tolvane.error.unwritable\tTolvane\t--in %s --out no-such-folder/out.curvature\n' "$data/cylinder.ply"
  printf 'Tolvane.error.missing\tTolvane\t--in does-not-exist.ply --out out.curvature\n'
  printf 'Tolvane.error.noArguments\tTolvane\t\n'
}

all_cases="$(cases)"
[ -n "$filter" ] && all_cases="$(grep -E -- "^[^	]*($filter)" <<<"$all_cases" || true)"
if [ "$list" -eq 1 ]; then
  printf '%s\n' "$all_cases"
  exit 0
fi
[ -n "$all_cases" ] || { echo "No case matches the filter" >&2; exit 2; }

if [ -n "$keep" ]; then
  work="$keep"
  rm -rf "$work"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

# ---- One run: in its own folder, so that the files it writes and the paths it prints are the same ----
run_one() {  # tag build threads name program args...
  local tag="$1" build="$2" threads="$3" name="$4" program="$5"
  shift 5
  local dir="$work/$tag/$name"
  mkdir -p "$dir/run"
  local status=0
  ( cd "$dir/run" && OMP_NUM_THREADS="$threads" OMP_WAIT_POLICY=PASSIVE timeout 300 \
      "$build/$program/$program" "$@" >"$dir/stdout" 2>"$dir/stderr" ) || status=$?
  echo "$status" >"$dir/status"
  # Timing figures differ from run to run; the reports' source paths and the program's own path (in the
  # usage) differ between checkouts.
  sed -E -i -e 's/[-+0-9.eE]+\(s\)/#(s)/g' -e "s|$build/|<build>/|g" "$dir/stdout"
  sed -E -i 's|^(\[[A-Z]+\] *)[^ ]+ \(Line [0-9]+\)|\1<source> (Line #)|' "$dir/stderr"
}
export -f run_one
export work

tags=()
tag_build=()
if [ ${#builds[@]} -eq 2 ]; then
  tags=(A1 A8 B1 B8)
  tag_build=("${builds[0]}" "${builds[0]}" "${builds[1]}" "${builds[1]}")
else
  tags=(A1 A8)
  tag_build=("${builds[0]}" "${builds[0]}")
fi

ncases=$(wc -l <<<"$all_cases")
echo "Running $ncases cases x ${#tags[@]} (build, threads) with $jobs at once in $work" >&2
start=$(date +%s)
for i in "${!tags[@]}"; do
  tag="${tags[$i]}"
  build="$(cd "${tag_build[$i]}" && pwd)"
  while IFS=$'\t' read -r name program args; do
    # One line per run, blank-separated (the paths hold no blanks); no trailing blank, which xargs would
    # take for a continued line.
    # shellcheck disable=SC2086
    set -- $args
    echo "$tag $build ${tag:1} $name $program${*:+ $*}"
  done <<<"$all_cases"
done | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' run_one
elapsed=$(( $(date +%s) - start ))

# ---- Comparison against the reference A1 ----
same_run() {  # dir1 dir2: identical status, streams and written files
  cmp -s "$1/status" "$2/status" && cmp -s "$1/stdout" "$2/stdout" && cmp -s "$1/stderr" "$2/stderr" &&
    diff -r -q "$1/run" "$2/run" >/dev/null 2>&1
}

others=("${tags[@]:1}")
declare -A total differ failed
bad=0
differences=""
while IFS=$'\t' read -r name program args; do
  total[$program]=$(( ${total[$program]:-0} + 1 ))
  ref="$work/A1/$name"
  [ "$(cat "$ref/status")" = 0 ] || failed[$program]=$(( ${failed[$program]:-0} + 1 ))
  for t in "${others[@]}"; do
    if ! same_run "$ref" "$work/$t/$name"; then
      differ[$program,$t]=$(( ${differ[$program,$t]:-0} + 1 ))
      differences+="  $name: A1 vs $t"$'\n'
      bad=1
    fi
  done
done <<<"$all_cases"

label() {
  case "$1" in
    A8) echo "A 8 thr" ;;
    B1) echo "B 1 thr" ;;
    B8) echo "B 8 thr" ;;
  esac
}
echo
echo "A = ${builds[0]}${builds[1]:+, B = ${builds[1]}}; reference: A at 1 thread; $elapsed s"
header="| program | cases | of them failing (status != 0) |"
rule="|---|---|---|"
for t in "${others[@]}"; do
  header+=" differ: $(label "$t") |"
  rule+="---|"
done
echo "$header"
echo "$rule"
for p in "${programs[@]}"; do
  [ -n "${total[$p]:-}" ] || continue
  row="| $p | ${total[$p]} | ${failed[$p]:-0} |"
  for t in "${others[@]}"; do row+=" ${differ[$p,$t]:-0} |"; done
  echo "$row"
done
if [ "$bad" -ne 0 ]; then
  echo
  echo "Differences (see ${keep:-a run with --keep DIR} for the outputs):"
  printf '%s' "$differences"
  exit 1
fi
echo
echo "All outputs identical."
