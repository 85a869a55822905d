#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, in the release build and
# under the sanitizers, a bounded run of the fuzzer, the two examples built
# against an installed copy of the library (through CMake, and the consumer
# through pkg-config too), and R CMD check --as-cran of the built package
# (which runs the R tests and rebuilds the vignette), and the R tests once
# more under valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
build="$root/build/release"
stage="$root/build/stage"

echo "== C++ library and tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

echo "== C++ tests under AddressSanitizer, LeakSanitizer and UBSan"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" --output-on-failure

echo "== fuzzer, a bounded run from the seed corpus"
# How to run it longer: see "Reliability" in README.md.
cmake -S fuzz -B "$root/build/fuzz" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$root/build/fuzz"
mkdir -p "$root/build/fuzz-corpus"
"$root/build/fuzz/torvex_fuzz" -max_total_time=90 -max_len=512 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$root/build/fuzz/" \
  "$root/build/fuzz-corpus" fuzz/corpus 2>"$root/build/fuzz/run.log" || {
  tail -60 "$root/build/fuzz/run.log"; exit 1; }
grep -E '^(Done|stat::number_of_executed_units)' "$root/build/fuzz/run.log"

echo "== consumer example against the installed library"
rm -rf "$stage" "$root/build/consumer"
cmake --install "$build" >/dev/null
cmake -S examples/consumer -B "$root/build/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$root/build/consumer"
LD_LIBRARY_PATH="$stage/lib:${LD_LIBRARY_PATH:-}" "$root/build/consumer/consumer"

echo "== estimating-equation example against the installed library"
rm -rf "$root/build/gee"
cmake -S examples/gee -B "$root/build/gee" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$root/build/gee"
LD_LIBRARY_PATH="$stage/lib:${LD_LIBRARY_PATH:-}" "$root/build/gee/gee"

echo "== consumer example through pkg-config"
pc=$(find "$stage" -name torvex.pc -print -quit)
[ -n "$pc" ] || { echo "torvex.pc was not installed" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
# shellcheck disable=SC2046  # the flags are meant to split into words
c++ -std=c++17 -o "$root/build/consumer/consumer-pc" examples/consumer/main.cpp \
  $(pkg-config --cflags --libs torvex)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir torvex):${LD_LIBRARY_PATH:-}" \
  "$root/build/consumer/consumer-pc"

echo "== R CMD check --as-cran"
tarball=$(bash scripts/rpkg.sh)
cd "$root/build/rpkg"
# There is no network here for CRAN's incoming checks and no trustworthy
# clock to compare file times with; without LaTeX there is no PDF manual.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0
manual=()
command -v pdflatex >/dev/null 2>&1 || manual=(--no-manual)
R CMD check --as-cran "${manual[@]}" "$tarball" || {
  cat torvex.Rcheck/00check.log; exit 1; }
log=torvex.Rcheck/00check.log
status=$(grep -E '^Status:' "$log" || true)
echo "R CMD check: $status"
case "$status" in
  *ERROR*|*WARNING*) cat "$log"; exit 1 ;;
esac
# The one note a first submission always gets is that of the incoming
# feasibility check, saying "New submission" beside the maintainer's name.
# Any other note, or any other line in that one, fails.
unexpected=$(awk '
  /^\* / { note = ($0 ~ / \.\.\. NOTE$/); incoming = ($0 ~ /CRAN incoming feasibility/)
           if (note && !incoming) print; next }
  note && incoming && !/^(Maintainer: .*|New submission|)$/ { print }
  note && !incoming { print }' "$log")
if [ -n "$unexpected" ]; then
  echo "R CMD check gave notes beyond the first-submission one:" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "== R tests under valgrind"
# valgrind 3.19 cannot decode an instruction of the engine's AVX2 clone, so
# this install builds the portable kernels only; they read and write memory
# as the AVX2 ones do.
vlib="$root/build/valgrind-lib"
rm -rf "$vlib" && mkdir -p "$vlib"
printf 'CPPFLAGS = -DTORVEX_NO_CLONES\n' >"$root/build/valgrind.Makevars"
R_MAKEVARS_USER="$root/build/valgrind.Makevars" R CMD INSTALL --no-test-load \
  -l "$vlib" "$tarball" >"$root/build/valgrind-install.log" 2>&1 || {
  cat "$root/build/valgrind-install.log"; exit 1; }
cd "$root/build/rpkg/torvex/tests/testthat"
# The workers of the tests' clusters load the package from there too.
R_LIBS="$vlib${R_LIBS:+:$R_LIBS}" R -d "valgrind --error-exitcode=1 --quiet" --vanilla --no-echo -e "
  library(testthat); library(torvex, lib.loc = '$vlib')
  test_dir('.', package = 'torvex', load_package = 'installed',
           reporter = 'summary', stop_on_failure = TRUE)"
echo "valgrind: no errors"
cd "$root"
echo "all tests passed"
