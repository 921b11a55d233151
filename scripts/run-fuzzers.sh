#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 60) from its seed corpus.
# The OVM reader is seeded from the test data (tests/data, its faulty/ files included: libFuzzer reads seed
# folders recursively), the other readers from fuzz/corpus/<Name>/.
# Any crash, leak, hang or sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
"$root/scripts/install-deps.sh" clang libclang-rt-dev libomp-dev
shopt -s nullglob
sources=("$root"/fuzz/*.cpp)
[ ${#sources[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
cd "$root"
cmake --preset fuzz -B "$build" -DKORRIN_WERROR="${KORRIN_WERROR:-OFF}"
targets=()
for s in "${sources[@]}"; do targets+=("fuzz_$(basename "${s%.cpp}")"); done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
for s in "${sources[@]}"; do
  name="$(basename "${s%.cpp}")"
  work="$build/corpus-$name"; mkdir -p "$work"
  case "$name" in
    OvmReader) seeds="$root/tests/data" ;;
    *) seeds="$root/fuzz/corpus/$name" ;;
  esac
  echo "-- fuzz_$name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 "$work" "$seeds"
done
