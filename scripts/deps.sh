#!/usr/bin/env bash
# Installs what building and testing Torvex needs and this machine lacks:
# Debian packages with apt-get, R packages from the configured CRAN mirror.
# Does nothing when everything is present. Without root it lists what is
# missing and fails.
set -euo pipefail

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
need_pkg() { missing+=("$1"); }

r_headers() {
  local dir
  dir=$(R CMD config --cppflags 2>/dev/null | sed -n 's/^-I//p')
  [ -n "$dir" ] && [ -f "$dir/R.h" ]
}
have R && have Rscript && r_headers || need_pkg r-base-dev
have g++ || need_pkg g++
have cmake || need_pkg cmake
have ninja || need_pkg ninja-build
have pkg-config || need_pkg pkg-config
have valgrind || need_pkg valgrind
# The fuzzer: clang and its libFuzzer runtime.
have clang++-14 || need_pkg clang-14
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" \
  >/dev/null || need_pkg libclang-rt-14-dev
[ -f /usr/include/gtest/gtest.h ] || need_pkg libgtest-dev
[ -f /usr/include/gmock/gmock.h ] || need_pkg libgmock-dev
[ -f /usr/include/benchmark/benchmark.h ] || need_pkg libbenchmark-dev
# scripts/rpkg.sh takes the package's files from git.
have git || need_pkg git
# R CMD check --as-cran: qpdf checks the sizes of PDFs, HTML Tidy validates
# the HTML manual pages.
have qpdf || need_pkg qpdf
have tidy || need_pkg tidy
# The stages for other platforms and tools: GoogleTest's source, built by each
# cross build; the aarch64 cross compiler and qemu's user-mode emulator;
# mingw-w64 with POSIX threads, and wine to run its programs. (GCC's
# ThreadSanitizer runtime comes with g++.)
[ -f /usr/src/googletest/CMakeLists.txt ] || need_pkg googletest
have aarch64-linux-gnu-g++ || need_pkg g++-aarch64-linux-gnu
have qemu-aarch64 || need_pkg qemu-user
have x86_64-w64-mingw32-g++-posix || need_pkg g++-mingw-w64-x86-64-posix
have wine || need_pkg wine
[ -e /usr/lib/wine/wine64 ] || need_pkg wine64

r_has() { Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" \
  >/dev/null 2>&1; }

# The vignette is built by knitr and rmarkdown, which need pandoc; Debian
# packages them ready-built, and they are fetched from CRAN where it does not.
have pandoc || need_pkg pandoc
# geepack is the reference of the estimating-equation tests, gmp's rational
# numbers that of the accuracy test on ill-conditioned data (Suggests; they
# skip without them). gmp is built from CRAN against GMP's headers.
r_from_cran=(testthat future MatrixEQTL geepack gmp)
r_has gmp || compgen -G "/usr/include/gmp.h" >/dev/null ||
  compgen -G "/usr/include/*/gmp.h" >/dev/null || need_pkg libgmp-dev
for pkg in knitr rmarkdown; do
  if ! r_has "$pkg"; then
    if have apt-get; then need_pkg "r-cran-$pkg"; else r_from_cran+=("$pkg"); fi
  fi
done
# The tests of file-backed matrices: bigmemory ready-built from Debian;
# bigstatsr, which Debian lacks, from CRAN, most of what it needs from Debian
# first, which is much faster than building it (the rest comes from CRAN).
if ! r_has bigmemory; then
  if have apt-get; then need_pkg r-cran-bigmemory; else r_from_cran+=(bigmemory); fi
fi
if ! r_has bigstatsr; then
  r_from_cran+=(bigstatsr)
  if have apt-get; then
    for pkg in cowplot doparallel foreach ggplot2 rcpparmadillo rcppeigen \
      rspectra ff; do
      r_has "$pkg" || need_pkg "r-cran-$pkg"
    done
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing Debian packages: ${missing[*]}" >&2
    echo "deps: install them (as root: apt-get install -y ${missing[*]})" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt (a machine's own updates at boot, say) may hold the package
  # lists' lock for a while: wait for it rather than fail. apt-get install
  # waits by itself; apt-get update does not, so it is retried.
  for try in $(seq 60); do
    apt-get update -qq 2>"${TMPDIR:-/tmp}/deps-apt.$$" && break
    if ! grep -q "Could not get lock" "${TMPDIR:-/tmp}/deps-apt.$$" ||
      [ "$try" -eq 60 ]; then
      cat "${TMPDIR:-/tmp}/deps-apt.$$" >&2
      rm -f "${TMPDIR:-/tmp}/deps-apt.$$"
      exit 1
    fi
    echo "deps: another apt holds the lock; waiting"
    sleep 10
  done
  rm -f "${TMPDIR:-/tmp}/deps-apt.$$"
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
    "${missing[@]}"
fi

r_missing=()
for pkg in "${r_from_cran[@]}"; do r_has "$pkg" || r_missing+=("$pkg"); done
if [ ${#r_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing R packages: ${r_missing[*]}" >&2
    exit 1
  fi
  echo "deps: installing R packages ${r_missing[*]}"
  Rscript -e "install.packages(commandArgs(TRUE), Ncpus = 2L)" "${r_missing[@]}"
  for pkg in "${r_missing[@]}"; do
    r_has "$pkg" || { echo "deps: R package $pkg did not install" >&2; exit 1; }
  done
fi
