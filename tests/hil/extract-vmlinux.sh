#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# extract-vmlinux.sh VMLINUZ OUTPUT
#
# Writes the kernel's ELF image out of a compressed boot image. The boot
# image is a small decompressor followed by the compressed kernel, so look
# for the magic of every compression the kernel can be built with, try to
# decompress from each place it occurs, and keep the first result that is an
# ELF file. Booting the ELF under software emulation skips the guest-side
# decompression, which costs seconds per boot.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 VMLINUZ OUTPUT" >&2
  exit 2
fi
in=$1
out=$2
[ -r "$in" ] || { echo "$0: cannot read $in" >&2; exit 1; }

tmp=$(mktemp "${out}.XXXXXX")
trap 'rm -f "$tmp"' EXIT

is_elf() {
  [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ]
}

# magic (as a PCRE byte pattern) and the command that decompresses stdin
formats=(
  '\x1f\x8b\x08|gzip -dc'
  '\xfd\x37\x7a\x58\x5a\x00|xz -dc'
  '\x28\xb5\x2f\xfd|zstd -dcq'
  '\x02\x21\x4c\x18|lz4 -dcq'
  '\x42\x5a\x68|bzip2 -dc'
  '\x5d\x00\x00\x00|xz -dc --format=lzma'
)

for entry in "${formats[@]}"; do
  magic=${entry%%|*}
  cmd=${entry#*|}
  command -v "${cmd%% *}" >/dev/null || continue
  for offset in $(LC_ALL=C grep -obUaP "$magic" "$in" | cut -d: -f1); do
    # A decompressor complains about the bytes after its stream; what it
    # wrote before that is all that counts.
    tail -c +$((offset + 1)) "$in" | $cmd >"$tmp" 2>/dev/null || true
    if [ -s "$tmp" ] && is_elf "$tmp"; then
      mv "$tmp" "$out"
      trap - EXIT
      exit 0
    fi
  done
done
echo "$0: no compressed ELF kernel found in $in" >&2
exit 1
