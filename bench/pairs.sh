#!/usr/bin/env bash
# Builds and installs the package into build/bench-Rlib, installs the
# compared CRAN packages when missing, and runs the pair benchmark pinned to
# cores 0-7 (override with CORES):
#   bash bench/pairs.sh [G M N [tries]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/build/bench-Rlib"
bash "$root/bench/setup.sh"
tarball=$(bash "$root/scripts/rpkg.sh")
mkdir -p "$lib"
R CMD INSTALL -l "$lib" "$tarball" >/dev/null
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" taskset -c "${CORES:-0-7}" \
  Rscript "$root/bench/pairs_bench.R" "$@"
