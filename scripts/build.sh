#!/usr/bin/env bash
# Configures and builds the project in Release with all cores.
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# KORRIN_BUILD_TARGET names the one target to build (default: all of them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"; shift || true
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" --parallel "$("$root/scripts/jobs.sh")" ${KORRIN_BUILD_TARGET:+--target "$KORRIN_BUILD_TARGET"}
