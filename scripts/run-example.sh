#!/usr/bin/env bash
# Builds the programs in Release and runs them on the bundled example meshes in data/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$build"
ran=0
if [ -x "$build/Carvish/Carvish" ]; then
  "$build/Carvish/Carvish" --in "$root/data/hexGrid4.ovm" --verbose; ran=1
fi
if [ -x "$build/Mirrast/Mirrast" ]; then
  "$build/Mirrast/Mirrast" --in "$root/data/polygons.ply" --verbose; ran=1
fi
[ $ran -eq 1 ] || echo "No programs built yet."
