#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, the consumer example against
# an installed copy of the library, and R CMD check of the built package
# (which runs the R tests).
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

echo "== consumer example against the installed library"
rm -rf "$stage" "$root/build/consumer"
cmake --install "$build" >/dev/null
cmake -S examples/consumer -B "$root/build/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$root/build/consumer"
LD_LIBRARY_PATH="$stage/lib:${LD_LIBRARY_PATH:-}" "$root/build/consumer/consumer"

echo "== R CMD check"
tarball=$(bash scripts/rpkg.sh)
cd "$root/build/rpkg"
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" || {
  cat torvex.Rcheck/00check.log; exit 1; }
status=$(grep -E '^Status:' torvex.Rcheck/00check.log || true)
echo "R CMD check: $status"
case "$status" in
  *ERROR*|*WARNING*) cat torvex.Rcheck/00check.log; exit 1 ;;
esac
echo "all tests passed"
