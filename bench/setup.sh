#!/usr/bin/env bash
# Installs what the benchmarks compare against and the tests do not need:
# OpenBLAS (the product and inverse reference, linked into that benchmark
# only) and the CRAN packages MatrixEQTL and Rfast (for the R benchmark),
# bigstatsr and geepack (for the logistic and GEE benchmark).
# Each is installed only when missing. Installing OpenBLAS would make it R's
# BLAS as well; R is given back the BLAS and LAPACK it had, so the R
# benchmark measures R as it was.
set -uo pipefail

if [ ! -f /usr/lib/x86_64-linux-gnu/cmake/openblas/OpenBLASConfig.cmake ] &&
   ! dpkg -s libopenblas-dev >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    alt() { update-alternatives --query "$1" 2>/dev/null |
            sed -n 's/^Value: //p'; }
    blas=$(alt libblas.so.3-x86_64-linux-gnu)
    lapack=$(alt liblapack.so.3-x86_64-linux-gnu)
    DEBIAN_FRONTEND=noninteractive apt-get install -y libopenblas-dev \
      >/dev/null || echo "setup: libopenblas-dev could not be installed"
    [ -n "$blas" ] &&
      update-alternatives --set libblas.so.3-x86_64-linux-gnu "$blas"
    [ -n "$lapack" ] &&
      update-alternatives --set liblapack.so.3-x86_64-linux-gnu "$lapack"
  else
    echo "setup: install libopenblas-dev (as root) for the OpenBLAS reference"
  fi
fi

Rscript -e '
for (p in c("MatrixEQTL", "Rfast", "bigstatsr", "geepack"))
  if (!requireNamespace(p, quietly = TRUE)) {
    try(install.packages(p, quiet = TRUE))
    if (!requireNamespace(p, quietly = TRUE))
      message("setup: R package ", p, " could not be installed")
  }'
