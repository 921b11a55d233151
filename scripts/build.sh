#!/usr/bin/env bash
# Configures (the "release" preset of CMakePresets.json) and builds the project with all cores.
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# KORRIN_BUILD_TARGET names the one target to build (default: all of them).
# KORRIN_WERROR=ON in the environment makes warnings errors (CI sets it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"; shift || true
"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset release -B "$build" -DKORRIN_WERROR="${KORRIN_WERROR:-OFF}" "$@"
cmake --build "$build" --parallel "$("$root/scripts/jobs.sh")" ${KORRIN_BUILD_TARGET:+--target "$KORRIN_BUILD_TARGET"}
