#!/usr/bin/env bash
# Builds and installs the package into build/bench-Rlib, installs the
# compared CRAN packages when missing, and runs an R benchmark:
#   bash bench/r.sh [G N]              mreg() against the other simple forms
#   bash bench/r.sh covariates [G N]   covariates and missing values
#   bash bench/r.sh glm [G N]          logistic regression and GEE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/build/bench-Rlib"
script="$root/bench/mreg_bench.R"
if [ "${1:-}" = covariates ]; then
  script="$root/bench/covariates_bench.R"
  shift
elif [ "${1:-}" = glm ]; then
  script="$root/bench/glm_bench.R"
  shift
fi
bash "$root/bench/setup.sh"
tarball=$(bash "$root/scripts/rpkg.sh")
mkdir -p "$lib"
R CMD INSTALL -l "$lib" "$tarball" >/dev/null
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 \
  Rscript "$script" "$@"
