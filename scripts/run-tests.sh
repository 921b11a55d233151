#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$build"
cd "$build" && ctest --output-on-failure --parallel "$(nproc)"
