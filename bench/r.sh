#!/usr/bin/env bash
# Builds and installs the package into build/bench-Rlib, installs the
# compared CRAN packages when missing, and runs an R benchmark:
#   bash bench/r.sh [G N]              mreg() against the other simple forms
#   bash bench/r.sh covariates [G N]   covariates and missing values
#   bash bench/r.sh data [G N]         storage types, layouts, threads, files
#   bash bench/r.sh glm [G N]          logistic regression and GEE
#   bash bench/r.sh pairs [G M N TRIES] every predictor against every response
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/build/bench-Rlib"
script="$root/bench/mreg_bench.R"
case "${1:-}" in
  covariates) script="$root/bench/covariates_bench.R"; shift ;;
  data) script="$root/bench/data_bench.R"; shift ;;
  glm) script="$root/bench/glm_bench.R"; shift ;;
  pairs) script="$root/bench/pairs_bench.R"; shift ;;
esac
bash "$root/bench/setup.sh"
tarball=$(bash "$root/scripts/rpkg.sh")
mkdir -p "$lib"
R CMD INSTALL -l "$lib" "$tarball" >/dev/null
TORVEX_BENCH="$root/bench" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" OPENBLAS_NUM_THREADS=1 \
  OMP_NUM_THREADS=1 \
  Rscript "$script" "$@"
