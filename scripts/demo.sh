#!/usr/bin/env bash
# The main job: installs the package into a local library and runs the demo
# screen of 20,000 predictor rows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
tarball=$(bash scripts/rpkg.sh)
lib="$root/build/Rlib"
mkdir -p "$lib"
R CMD INSTALL --no-test-load -l "$lib" "$tarball" >"$root/build/rpkg/install.log" 2>&1 ||
  { cat "$root/build/rpkg/install.log" >&2; exit 1; }
R_LIBS="$lib" Rscript scripts/demo.R
