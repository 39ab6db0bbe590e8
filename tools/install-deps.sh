#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs, with apt-get, the Debian packages that a build or the tests need
# and that this machine lacks, showing apt's lines as it goes (one or more
# per package). The one list of the project's packages: the README's
# commands, tools/test-all.sh and CI all take them from here.
#
#   tools/install-deps.sh [build|tests]   (default: build)
#
#   build  what the three programs need: a C++ compiler, make and cmake
#   tests  everything tools/test-all.sh runs: GoogleTest, clang's libFuzzer,
#          srec_cat and objcopy, groff, man and mandoc, QEMU with a static
#          busybox for the guest, and Debian's packaging and checking tools
#          (debhelper, lintian, autopkgtest, hardening-check)
#
# The guest of the hardware-in-the-loop tests boots Debian's kernel. It is
# not installed: the kernel package is fetched (apt-get download) and its
# /boot unpacked under build/guest-kernel/, so that setting up the tests
# never touches this machine's boot loader, initramfs or default kernel.
#
# Run as root it calls apt-get itself, otherwise through sudo. On a machine
# without apt-get it names what is missing and stops.
set -eu

build_packages="cmake make g++"
test_packages="$build_packages
  libgtest-dev
  clang libclang-rt-14-dev
  srecord binutils
  groff-base man-db mandoc
  qemu-system-x86 busybox-static cpio genisoimage xz-utils
  build-essential dpkg-dev debhelper lintian autopkgtest devscripts file gzip"

case ${1:-build} in
  build) want=$build_packages ;;
  tests) want=$test_packages ;;
  *) echo "usage: $0 [build|tests]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
kernel_dir=$root/build/guest-kernel

installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

need=
for p in $want; do
  installed "$p" || need="$need $p"
done
need=${need# }
guest_kernel=false
if [ "$want" = "$test_packages" ] && ! ls "$kernel_dir"/boot/vmlinuz-* >/dev/null 2>&1; then
  guest_kernel=true
fi
[ -z "$need" ] && ! $guest_kernel && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this machine has no apt-get; install these Debian packages (or their equivalents): $need" >&2
  $guest_kernel && echo "install-deps: and unpack a Debian amd64 kernel's /boot into $kernel_dir" >&2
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

# apt's own lines, each begun with the script's name: a download, an
# unpack and a set-up line per package, so that a long install shows how
# far it is.
# The command's lines begun with "install-deps: apt: ", and its exit status
# (sh has no pipefail).
prefixed() {
  status_file=$(mktemp)
  { "$@"; echo $? >"$status_file"; } 2>&1 | sed -u 's/^/install-deps: apt: /'
  status=$(cat "$status_file")
  rm -f "$status_file"
  return "${status:-1}"
}
apt() {
  # shellcheck disable=SC2086
  prefixed $as_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"
}
updated=false
update() {
  $updated && return 0
  updated=true
  echo "install-deps: apt-get update"
  apt update || { echo "install-deps: apt-get update failed (above)" >&2; exit 1; }
}

if [ -n "$need" ]; then
  update
  echo "install-deps: installing with apt-get: $need"
  # shellcheck disable=SC2086
  apt install -y --no-install-recommends $need || { echo "install-deps: apt-get install failed (above)" >&2; exit 1; }
  for p in $need; do
    installed "$p" || { echo "install-deps: $p is still not installed (above)" >&2; exit 1; }
  done
fi

if $guest_kernel; then
  # The package the metapackage points at, as this machine's lists have it.
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  if [ -z "$pkg" ]; then
    update
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$pkg" ] || { echo "install-deps: apt knows no linux-image-amd64 to take the guest's kernel from" >&2; exit 1; }
  echo "install-deps: fetching $pkg for the test guest's kernel (not installed; unpacked into $kernel_dir)"
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir/download"
  # apt-get download needs no root; it writes into the current directory.
  # As root it would hand the download to the user _apt, who cannot write
  # there, and say so: root downloads it itself.
  sandbox=
  [ "$(id -u)" -eq 0 ] && sandbox="-o APT::Sandbox::User=root"
  # shellcheck disable=SC2086
  if ! (cd "$kernel_dir/download" && prefixed apt-get -q $sandbox download "$pkg"); then
    echo "install-deps: apt-get download $pkg failed (above)" >&2
    exit 1
  fi
  # Only /boot is unpacked: the modules are of no use to the guest.
  if ! dpkg-deb --fsys-tarfile "$kernel_dir"/download/*.deb | tar -xf - -C "$kernel_dir" ./boot; then
    echo "install-deps: cannot unpack the kernel from $(ls "$kernel_dir"/download)" >&2
    exit 1
  fi
  rm -rf "$kernel_dir/download"
  ls "$kernel_dir"/boot/vmlinuz-* >/dev/null 2>&1 || { echo "install-deps: $pkg holds no /boot/vmlinuz-*" >&2; exit 1; }
  echo "install-deps: guest kernel $(basename "$kernel_dir"/boot/vmlinuz-*)"
fi
