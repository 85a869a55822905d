#!/usr/bin/env bash
# Builds the R package's source tarball from the files git knows about (so
# that objects left by an in-tree install never reach it) into build/rpkg,
# and prints the tarball's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/rpkg"
rm -rf "$out"
mkdir -p "$out/torvex"
cd "$root"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$out/torvex"
cd "$out"
R CMD build --no-manual torvex >build.log 2>&1 || { cat build.log >&2; exit 1; }
ls "$out"/torvex_*.tar.gz
