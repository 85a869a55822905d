#!/usr/bin/env bash
# Runs the tests, in stages:
#   bash scripts/test.sh              every stage, in the order below
#   bash scripts/test.sh STAGE...     only those stages, in the order given
#
#   release    the C++ tests through CTest in a release build
#   sanitize   the same tests under AddressSanitizer, LeakSanitizer and UBSan
#   fuzz       a bounded run of the fuzzer from the seed corpus
#   examples   the example projects built against an installed copy
#   check      R CMD check --as-cran of the built package (the R tests and
#              the vignette), and an install without compiler warnings
#   valgrind   the R tests once more under valgrind
#   aarch64    the C++ library and tests cross-built for aarch64 and run
#              under qemu's user-mode emulation
#   mingw      the C++ library and tests cross-built for Windows with
#              mingw-w64 and run under wine
#   clang      the C++ tests built with clang 14, and the R package installed
#              with clang++ as its C++ compiler, loaded and run
#   tsan       concurrent calls from several threads under ThreadSanitizer:
#              the library's thread tests and the screens' threaded ones
#
# Not in the default list, because it is long (run it by name):
#   differential  the screens against lm(), glm() and geeglm() on many random
#              configurations per model (scripts/differential.R; the test
#              stages run a short version); DIFF_N configurations per model
#              (default 10000) on DIFF_CORES forked workers (default 2)
#
# JOBS sets the parallel jobs (default: the cores this process may use).
# TORVEX_DEPS_DONE=1 skips the dependency check (.ci/run has done it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_stages=(release sanitize fuzz examples check valgrind aarch64 mingw clang tsan)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build="$root/build/release"
stage="$root/build/stage"

# The release build and its installed copy, shared by the stages that need
# them; ninja makes a second call cheap.
release_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# The R package's tarball, built once per run.
tarball=""
r_tarball() {
  [ -n "$tarball" ] || tarball=$(bash scripts/rpkg.sh)
}

stage_release() {
  echo "== C++ library and tests"
  release_build
  ctest --test-dir "$build" -j "$jobs" --output-on-failure
}

stage_sanitize() {
  echo "== C++ tests under AddressSanitizer, LeakSanitizer and UBSan"
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs" --output-on-failure
}

stage_fuzz() {
  echo "== fuzzer, a bounded run from the seed corpus"
  # How to run it longer: see "The test command" in CONTRIBUTING.md.
  cmake -S fuzz -B "$root/build/fuzz" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$root/build/fuzz"
  mkdir -p "$root/build/fuzz-corpus"
  "$root/build/fuzz/torvex_fuzz" -max_total_time=90 -max_len=512 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$root/build/fuzz/" \
    "$root/build/fuzz-corpus" fuzz/corpus 2>"$root/build/fuzz/run.log" || {
    tail -60 "$root/build/fuzz/run.log"
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units)' "$root/build/fuzz/run.log"
}

# Runs an installed example as a user would, with no library path set: the
# program must find the library of the staged install through its own run
# path, and not some other copy.
run_installed() {
  local found
  found=$(env -u LD_LIBRARY_PATH ldd "$1" |
    awk '/libtorvex\.so/ && $3 != "not" { print $3 }')
  case "$found" in
    "$stage"/*) ;;
    *)
      echo "$1 finds libtorvex at '${found:-nowhere}', not in $stage" >&2
      exit 1
      ;;
  esac
  env -u LD_LIBRARY_PATH "$1"
}

# Configures and builds examples/NAME against the staged install into
# build/NAME, as one step of CTest's.
build_example() {
  ctest --build-and-test "examples/$1" "$root/build/$1" \
    --build-generator Ninja --build-noclean \
    --build-options -DCMAKE_PREFIX_PATH="$stage" >"$root/build/$1.log" 2>&1 || {
    cat "$root/build/$1.log"
    exit 1
  }
}

stage_examples() {
  echo "== the library alone, without GoogleTest and Google Benchmark"
  # Built as the README says, with every lookup of the two frameworks made
  # to fail, so that the library alone shows no need of them.
  local alone="$root/build/library-alone"
  rm -rf "$alone" "$stage" "$root/build/consumer" "$root/build/gee"
  cmake -S . -B "$alone" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTORVEX_BUILD_TESTS=OFF -DTORVEX_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
  cmake --build "$alone" -j "$jobs"
  cmake --install "$alone" --prefix "$stage" >/dev/null

  echo "== consumer example against the installed library"
  build_example consumer
  run_installed "$root/build/consumer/consumer"

  echo "== estimating-equation example against the installed library"
  build_example gee
  run_installed "$root/build/gee/gee"

  echo "== consumer example through pkg-config"
  local pc
  pc=$(find "$stage" -name torvex.pc -print -quit)
  [ -n "$pc" ] || { echo "torvex.pc was not installed" >&2; exit 1; }
  # shellcheck disable=SC2046  # the flags are meant to split into words
  c++ -std=c++17 -o "$root/build/consumer/consumer-pc" \
    examples/consumer/main.cpp \
    $(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs torvex)
  run_installed "$root/build/consumer/consumer-pc"
  # Installed where the loader looks by itself, the flags carry no run path.
  local system="$root/build/system-install"
  rm -rf "$system"
  DESTDIR="$system" cmake --install "$alone" --prefix /usr >/dev/null
  pc=$(find "$system" -name torvex.pc -print -quit)
  if grep -q rpath "$pc"; then
    echo "torvex.pc for /usr carries a run path:" >&2
    grep '^Libs' "$pc" >&2
    exit 1
  fi
}

stage_check() {
  echo "== R CMD check --as-cran"
  r_tarball
  (
    cd "$root/build/rpkg"
    # There is no network here for CRAN's incoming checks and no trustworthy
    # clock to compare file times with; without LaTeX there is no PDF manual.
    export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0
    manual=()
    command -v pdflatex >/dev/null 2>&1 || manual=(--no-manual)
    R CMD check --as-cran "${manual[@]}" "$tarball" || {
      cat torvex.Rcheck/00check.log
      exit 1
    }
    log=torvex.Rcheck/00check.log
    status=$(grep -E '^Status:' "$log" || true)
    echo "R CMD check: $status"
    case "$status" in
      *ERROR* | *WARNING*) cat "$log"; exit 1 ;;
    esac
    # The one note a first submission always gets is that of the incoming
    # feasibility check, saying "New submission" beside the maintainer's
    # name. Any other note, or any other line in that one, fails.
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
    # The install compiles without a single compiler warning (R CMD check
    # reports only some kinds of them).
    if grep -q 'warning:' torvex.Rcheck/00install.out; then
      echo "the package's install gave compiler warnings:" >&2
      grep -A3 'warning:' torvex.Rcheck/00install.out >&2
      exit 1
    fi
  )
}

stage_valgrind() {
  echo "== R tests under valgrind"
  r_tarball
  # valgrind 3.19 cannot decode an instruction of the engine's AVX2 clone, so
  # this install builds the portable kernels only; they read and write
  # memory as the AVX2 ones do.
  local vlib="$root/build/valgrind-lib" tests="$root/build/valgrind-tests"
  rm -rf "$vlib" "$tests" && mkdir -p "$vlib" "$tests"
  printf 'CPPFLAGS = -DTORVEX_NO_CLONES\n' >"$root/build/valgrind.Makevars"
  R_MAKEVARS_USER="$root/build/valgrind.Makevars" R CMD INSTALL --no-test-load \
    -l "$vlib" "$tarball" >"$root/build/valgrind-install.log" 2>&1 || {
    cat "$root/build/valgrind-install.log"
    exit 1
  }
  # The tests of the tarball, as installed, even if the tree changed since.
  cp -R "$root/build/rpkg/torvex/tests/testthat/." "$tests/"
  (
    cd "$tests"
    # The workers of the tests' clusters load the package from there too.
    # TORVEX_VALGRIND tells two tests to skip: the differential ones, which
    # compare numbers over many configurations with references in forked
    # children on a time limit (the other tests reach the same code), and
    # the one of a backing file truncated under a screen, which ends the
    # process under valgrind alone (not yet understood).
    TORVEX_VALGRIND=1 R_LIBS="$vlib${R_LIBS:+:$R_LIBS}" \
      R -d "valgrind --error-exitcode=1 --quiet" \
      --vanilla --no-echo -e "
      library(testthat); library(torvex, lib.loc = '$vlib')
      test_dir('.', package = 'torvex', load_package = 'installed',
               reporter = 'summary', stop_on_failure = TRUE)"
  )
  echo "valgrind: no errors"
}

# Tests that compare NaN payloads with the step-by-step forms hold only where
# the hardware and the compiler pick between two NaN operands as GCC's code
# on x86_64 does (ARM prefers a signalling NaN such as R's NA; clang and
# ThreadSanitizer's instrumentation order operands otherwise): the stages
# for other compilers and machines leave them out. The golden fixture
# (tests/cpp/test_golden.cpp) checks every other bit there.
nan_payload_tests='^(Engine\.(SameBitsAsTheLiteralSteps|CopyBufferMissing|Overlap)|MultLikeS\.TheMatrixOperandIsTheFirstFactorOfEachProduct)'

# A cross build of the library and its tests, GoogleTest built from the
# source Debian ships.
cross_build() {
  local dir=$1 toolchain=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" \
    -DTORVEX_GTEST_SOURCE=/usr/src/googletest/googletest \
    -DTORVEX_BUILD_BENCHMARKS=OFF -DTORVEX_INSTALL=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

stage_aarch64() {
  echo "== C++ library and tests for aarch64, under qemu's user-mode emulation"
  cross_build "$root/build/aarch64" aarch64-linux-gnu
  ctest --test-dir "$root/build/aarch64" -j "$jobs" --output-on-failure \
    -E "$nan_payload_tests"
}

stage_mingw() {
  echo "== C++ library and tests for Windows (mingw-w64), run under wine"
  # A wine configuration of the build's own; its server stays up between the
  # test programs and ends 10 s after the last (it may still be up from an
  # earlier run, which wineserver reports as a failure).
  export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
  wineserver -p10 || true
  wineboot --init >/dev/null 2>&1
  cross_build "$root/build/mingw" x86_64-w64-mingw32 \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine
  [ -f "$root/build/mingw/libtorvex.dll" ] || {
    echo "mingw: libtorvex.dll was not built" >&2
    exit 1
  }
  ctest --test-dir "$root/build/mingw" -j "$jobs" --output-on-failure
}

stage_clang() {
  echo "== C++ tests built with clang 14"
  local dir="$root/build/clang"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=clang++-14 -DTORVEX_BUILD_BENCHMARKS=OFF \
    -DTORVEX_INSTALL=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "$nan_payload_tests"

  echo "== R package installed with clang++ 14, loaded and run"
  r_tarball
  local lib="$root/build/clang-lib" log="$root/build/clang-install.log"
  rm -rf "$lib" && mkdir -p "$lib"
  printf 'CXX = clang++-14\nCXX17 = clang++-14\n' >"$root/build/clang.Makevars"
  R_MAKEVARS_USER="$root/build/clang.Makevars" R CMD INSTALL -l "$lib" \
    "$tarball" >"$log" 2>&1 || { cat "$log"; exit 1; }
  grep -q '^clang++-14 ' "$log" || {
    echo "clang: the package was not compiled by clang++-14" >&2
    cat "$log"
    exit 1
  }
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla -e "
    library(testthat); library(torvex, lib.loc = '$lib')
    test_dir('tests/testthat', filter = 'exact|mreg', package = 'torvex',
             load_package = 'installed', reporter = 'summary',
             stop_on_failure = TRUE)"
}

# The tests that run the library's kernels or the screens on several threads
# at once: the library's own, and the screens' runs for several thread counts
# (their worker threads call only what the headers mark safe from any
# thread).
tsan_targets=(torvex_test_threads torvex_test_screen torvex_test_glm
  torvex_test_pairs)
tsan_tests='^(Threads\.|LinearScreen\.EveryRowIsItsLeastSquaresFitInEveryFormOfX$|GlmSource\.ThreadsStorageAndLayoutChangeNoBit$|GeeSource\.ThreadsChangeNoBit|Pairs\.(ResultsAreTheSameForEveryBlockAndThreadCount|PairsWithMissingValuesUseTheirCompleteObservations|PairsWithMissingValuesAndCovariates)$)'

stage_tsan() {
  echo "== concurrent calls under ThreadSanitizer"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target "${tsan_targets[@]}"
  ctest --preset tsan -j "$jobs" -R "$tsan_tests"
}

stage_differential() {
  echo "== differential run against lm(), glm() and geeglm()"
  r_tarball
  local lib="$root/build/differential-lib"
  rm -rf "$lib" && mkdir -p "$lib"
  R CMD INSTALL -l "$lib" "$tarball" >"$root/build/differential-install.log" 2>&1 || {
    cat "$root/build/differential-install.log"
    exit 1
  }
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" TORVEX_DIFF_CORES="${DIFF_CORES:-2}" \
    Rscript scripts/differential.R "${DIFF_N:-10000}"
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
  if ! declare -F "stage_$s" >/dev/null; then
    echo "test.sh: unknown stage '$s'; the stages are: ${all_stages[*]} differential" >&2
    exit 2
  fi
done

[ "${TORVEX_DEPS_DONE:-}" = 1 ] || bash scripts/deps.sh
for s in "${stages[@]}"; do "stage_$s"; done
echo "all tests passed: ${stages[*]}"
