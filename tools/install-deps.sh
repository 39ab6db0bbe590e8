#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs, with apt-get, the Debian packages that a build or the tests need
# and that this machine lacks, and says in one line what it installs. The one
# list of the project's packages: the README's commands, tools/test-all.sh
# and CI all take them from here.
#
#   tools/install-deps.sh [build|tests]   (default: build)
#
#   build  what the three programs need: a C++ compiler, make and cmake
#   tests  everything tools/test-all.sh runs: GoogleTest, clang's libFuzzer,
#          srec_cat and objcopy, groff and man, QEMU with a kernel and a
#          static busybox for the guest, and Debian's packaging tools
#
# Run as root it calls apt-get itself, otherwise through sudo. On a machine
# without apt-get it names what is missing and stops.
set -eu

build_packages="cmake make g++"
test_packages="$build_packages
  libgtest-dev
  clang libclang-rt-14-dev
  srecord binutils
  groff-base man-db
  qemu-system-x86 linux-image-amd64 busybox-static cpio genisoimage xz-utils
  build-essential dpkg-dev debhelper lintian file gzip"

case ${1:-build} in
  build) want=$build_packages ;;
  tests) want=$test_packages ;;
  *) echo "usage: $0 [build|tests]" >&2; exit 2 ;;
esac

installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

need=
for p in $want; do
  installed "$p" || need="$need $p"
done
need=${need# }
[ -z "$need" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this machine has no apt-get; install these Debian packages (or their equivalents): $need" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
else
  echo "install-deps: installing $need needs root; run this as root or install sudo" >&2
  exit 1
fi

echo "install-deps: installing with apt-get: $need"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
# shellcheck disable=SC2086
if ! { $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
       $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $need; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "install-deps: apt-get failed (above)" >&2
  exit 1
fi
rm -f "$log"
