#!/usr/bin/env bash
# The pair benchmark of bench/r.sh, pinned to cores 0-7 (override with
# CORES), since it times threads = 8:
#   bash bench/pairs.sh [G M N [tries]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec taskset -c "${CORES:-0-7}" bash "$root/bench/r.sh" pairs "$@"
