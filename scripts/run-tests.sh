#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$build"
# ctest runs many test processes at once, each with its own OpenMP team: idle threads must sleep
# rather than spin, or they steal the cores that the other processes need.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
cd "$build" && ctest --output-on-failure --parallel "$(nproc)"
