#!/usr/bin/env bash
# Algebraic multigrid reference: hypre's BoomerAMG as the preconditioner of conjugate gradients, to a
# relative residual of 1e-8, on one process and one thread. Installs Debian's libhypre-dev when it is
# missing (as root), builds bench/HypreAmg.cpp and prints its line
#   rows R nnz N setup S solve S iterations I residual E
# (seconds of wall-clock time; the residual is ||b - A x|| / ||b|| of the returned solution).
#
# Usage: bench/hypre.sh                          the 7-point Poisson matrix on N^3 interior points
#        bench/hypre.sh --matrix A.bin --rhs b.bin [HypreAmg options]
#                                                a system written with bench/SparseIO.h
#   N (default 100: one million rows), BUILD_DIR (default build-bench)
#   Options of HypreAmg: --tol T, --maxIter M, --strong THETA (0.5), --aggLevels K (0), --check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

if ! dpkg-query -W -f='${Status}' libhypre-dev 2> /dev/null | grep -q "install ok installed"; then
  echo "Installing libhypre-dev" >&2
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y libhypre-dev > /dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORRIN_BUILD_BENCHMARKS=ON -DKORRIN_BUILD_TESTS=OFF \
  > /dev/null
cmake --build "$build" --target HypreAmg --parallel 8 > /dev/null

# Debian's hypre has no OpenMP; one thread also keeps the BLAS it links from starting any.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
if [ $# -eq 0 ]; then
  exec "$build/bench/HypreAmg" --poisson3d "${N:-100}"
fi
exec "$build/bench/HypreAmg" "$@"
