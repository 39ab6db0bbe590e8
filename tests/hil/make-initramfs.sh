#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make-initramfs.sh OUTPUT BUSYBOX QULFLASH HIL_IO INIT
#
# Packs the test guest's root file system: a static busybox, the static
# program, the port helper and the /init script, as a gzip-compressed newc
# cpio archive. The kernel's built-in archive supplies /dev/console.
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 OUTPUT BUSYBOX QULFLASH HIL_IO INIT" >&2
  exit 2
fi
out=$1 busybox=$2 qulflash=$3 hil_io=$4 init=$5

for f in "$busybox" "$qulflash" "$hil_io" "$init"; do
  [ -r "$f" ] || { echo "$0: cannot read $f" >&2; exit 1; }
done
# A dynamic program asks for a loader, and the guest has none.
if command -v readelf >/dev/null; then
  for f in "$busybox" "$qulflash" "$hil_io"; do
    if readelf -lW "$f" | grep -q 'INTERP'; then
      echo "$0: $f is not a static program" >&2
      exit 1
    fi
  done
fi

root=$(mktemp -d "${out}.root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
cp "$qulflash" "$root/bin/qulflash"
cp "$hil_io" "$root/bin/hil-io"
cp "$init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/qulflash" "$root/bin/hil-io"

(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$out.tmp"
mv "$out.tmp" "$out"
