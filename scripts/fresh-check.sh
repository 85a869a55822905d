#!/usr/bin/env bash
# Runs the test command and the demo as a new user would on a fresh machine:
# in a minimal Debian 12 root made with debootstrap that has only what such a
# machine starts with (R with its recommended packages and headers, the
# compilers, git), the project is cloned and `bash .ci/run` and
# `bash scripts/demo.sh` run there, installing everything else themselves.
# Not part of CI: it takes many minutes. Run it, as root, before resolving
# any issue that touches installation:
#
#   bash scripts/fresh-check.sh [REVISION]
#
# REVISION (default HEAD) is the commit cloned: what is not committed is not
# tested. The Debian root is made once and kept in TORVEX_FRESH_CACHE
# (default /var/cache/torvex-fresh); each run works on a new copy of it in
# TORVEX_FRESH_ROOT (default /var/tmp/torvex-fresh), left there for
# inspection until the next run. JOBS, when set, is passed to the tests.
# Packages come from the Debian mirror this machine's apt is configured
# with, R packages from the CRAN mirror of its R; the root gets this
# machine's name resolution and certificate store.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
suite=bookworm
cache=${TORVEX_FRESH_CACHE:-/var/cache/torvex-fresh}
base="$cache/$suite"
work=${TORVEX_FRESH_ROOT:-/var/tmp/torvex-fresh}
log="$work.log"

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: debootstrap, chroot and mount need root" >&2
  exit 1
fi
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")

# The first source of this suite's main component in this machine's apt
# configuration, one-line or deb822.
debian_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v suite="$suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }')
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v suite="$suite" '
        BEGIN { RS = ""; FS = "\n" }
        {
          uri = ""; deb = 0; ours = 0
          for (k = 1; k <= NF; k++) {
            n = split($k, w, /[ \t]+/)
            if (w[1] == "Types:") for (j = 2; j <= n; j++) deb = deb || w[j] == "deb"
            if (w[1] == "URIs:") uri = w[2]
            if (w[1] == "Suites:") for (j = 2; j <= n; j++) ours = ours || w[j] == suite
          }
          if (deb && ours && uri != "") { print uri; exit }
        }')
  fi
  [ -n "$uri" ] || {
    echo "fresh-check: no source for Debian $suite in /etc/apt" >&2
    exit 1
  }
  echo "$uri"
}

# Mounts made in a root, undone in reverse order on exit, whatever happens.
mounts=()
unmount_all() {
  local k
  for ((k = ${#mounts[@]} - 1; k >= 0; k--)); do
    umount "${mounts[k]}" 2>/dev/null || umount -l "${mounts[k]}" || true
  done
  mounts=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

mount_at() {
  local target=$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}

mount_system() {
  local r=$1
  mount_at "$r/proc" -t proc proc
  mount_at "$r/sys" --bind /sys
  mount_at "$r/dev" --bind /dev
  mount_at "$r/dev/pts" --bind /dev/pts
  mount_at "$r/dev/shm" -t tmpfs -o mode=1777 tmpfs
  # This machine's name resolution and certificate store.
  cp -L /etc/resolv.conf "$r/etc/resolv.conf"
  rm -rf "$r/etc/ssl/certs"
  mkdir -p "$r/etc/ssl"
  cp -RL /etc/ssl/certs "$r/etc/ssl/certs"
}

in_root() {
  local r=$1
  shift
  chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# The fresh machine, made once: a minimal Debian root plus R with its
# recommended packages and headers (which bring gcc, g++ and gfortran), git
# and the certificates package. Nothing the project installs for itself.
if [ ! -f "$base/.complete" ]; then
  command -v debootstrap >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq debootstrap; }
  mirror=$(debian_mirror)
  echo "fresh-check: making a Debian $suite root from $mirror in $base"
  rm -rf "$base"
  mkdir -p "$cache"
  keyring=()
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
    keyring=(--keyring=/usr/share/keyrings/debian-archive-keyring.gpg)
  debootstrap --variant=minbase "${keyring[@]}" "$suite" "$base" "$mirror"
  # No service starts inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$base/usr/sbin/policy-rc.d"
  chmod +x "$base/usr/sbin/policy-rc.d"
  mount_system "$base"
  in_root "$base" apt-get update -qq
  in_root "$base" apt-get install -y -qq --no-install-recommends \
    r-base-core r-base-dev r-recommended git ca-certificates
  in_root "$base" apt-get clean
  unmount_all
  touch "$base/.complete"
fi

echo "fresh-check: copying the fresh root to $work"
rm -rf "$work"
cp -a "$base" "$work"
# R reaches CRAN as R does here.
cp /etc/R/Rprofile.site "$work/etc/R/Rprofile.site"
git clone --quiet --no-hardlinks "$root" "$work/root/torvex"
git -C "$work/root/torvex" checkout --quiet "$commit"
mount_system "$work"

echo "fresh-check: bash .ci/run and bash scripts/demo.sh at $commit" \
  "(output also in $log)"
start=$(date +%s)
set +e
in_root "$work" CI=true ${JOBS:+JOBS="$JOBS"} bash -c \
  'cd /root/torvex && bash .ci/run && bash scripts/demo.sh' 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
elapsed=$(($(date +%s) - start))
if [ "$status" -eq 0 ]; then
  echo "fresh-check: passed in $((elapsed / 60)) min $((elapsed % 60)) s"
else
  echo "fresh-check: FAILED (exit $status) after $((elapsed / 60)) min;" \
    "the root is kept in $work" >&2
fi
exit "$status"
