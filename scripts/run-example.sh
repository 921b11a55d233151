#!/usr/bin/env bash
# Builds the four batch programs in Release (only them: scripts/run-tests.sh builds the rest, and
# `cmake --build build --target KorrinViewers --parallel 3` the viewers) and runs them on the bundled example
# meshes in data/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
KORRIN_BUILD_TARGET=KorrinBatchPrograms "$root/scripts/build.sh" "$build"
ran=0
# Convergence tests: Poisson problems with Franke's function as the exact solution, degree 2 elements.
if [ -x "$build/Carvish/Carvish" ]; then
  for mesh in hexGrid4.ovm mixed.ovm; do
    echo "== Carvish on $mesh (direct solve)"
    "$build/Carvish/Carvish" --in "$root/data/$mesh" --verbose
    echo "== Carvish on $mesh (multigrid)"
    "$build/Carvish/Carvish" --in "$root/data/$mesh" --mg --verbose
  done
  ran=1
fi
if [ -x "$build/Mirrast/Mirrast" ]; then
  for mesh in quadGrid8.ply polygons.ply; do
    echo "== Mirrast on $mesh (direct solve)"
    "$build/Mirrast/Mirrast" --in "$root/data/$mesh" --verbose
    echo "== Mirrast on $mesh (multigrid)"
    "$build/Mirrast/Mirrast" --in "$root/data/$mesh" --mg --verbose
  done
  ran=1
fi
examples="$build/examples"
mkdir -p "$examples"
if [ -x "$build/Lumbrel/Lumbrel" ]; then
  # Smooth the noisy colours of a plane (direct solve), then the normals of a cylinder (multigrid).
  echo "== Lumbrel on noisyPlane.ply (colours, direct solve) -> $examples/smoothPlane.ply"
  "$build/Lumbrel/Lumbrel" --in "$root/data/noisyPlane.ply" --out "$examples/smoothPlane.ply" --value 2 --gScale 0 --gWeight 1e-3 --verbose; ran=1
  echo "== Lumbrel on cylinder.ply (normals, multigrid) -> $examples/cylinderNormals.ply"
  "$build/Lumbrel/Lumbrel" --in "$root/data/cylinder.ply" --out "$examples/cylinderNormals.ply" --value 1 --gScale 0.5 --gWeight 1e-2 --mg --verbose
fi
if [ -x "$build/Tolvane/Tolvane" ]; then
  # Largest-curvature direction of every quad of a unit cylinder (length 1 around the circumference).
  echo "== Tolvane on cylinder.ply -> $examples/cylinder.curvature"
  "$build/Tolvane/Tolvane" --in "$root/data/cylinder.ply" --out "$examples/cylinder.curvature" --verbose; ran=1
fi
[ $ran -eq 1 ] || echo "No programs built yet."
