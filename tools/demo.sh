#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The main job on the virtual drive: write new firmware into a drive's flash
# while keeping its calibration (OPC) area, then read the drive back and show
# that it holds the new image.
#
#   tools/install-deps.sh && cmake -S . -B build && cmake --build build -j 6 && tools/demo.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
sim=${QULFLASH_SIM:-$root/build/qulflash-sim}
if [ ! -x "$sim" ]; then
  echo "demo: $sim not found; build first: tools/install-deps.sh && cmake -S . -B build && cmake --build build -j 6" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ff() { head -c "$1" /dev/zero | tr '\000' '\377'; }   # erased flash: FFh bytes

# The drive as it comes: old firmware in banks 0 and 1 of a 512 KB SST39SF040,
# its calibration data in the OPC area at 1F000h (800h bytes), the rest erased.
yes 'OLD FIRMWARE 1.00 ' | head -c 131072 > drive.bin
ff 393216 >> drive.bin
yes 'CALIBRATION 0042 ' | head -c 2048 > opc.bin
dd if=opc.bin of=drive.bin bs=2048 seek=62 conv=notrunc 2>/dev/null   # 62 x 800h = 1F000h

# The new firmware: two 64 KB banks, as a BIN image.
yes 'NEW FIRMWARE 2.00 ' | head -c 131072 > fw.bin

echo "== writing fw.bin, keeping the OPC area (W /O 1F000 800), with the flash map"
"$sim" --timing max --chip SST39SF040 --flash drive.bin --map -- 1 w /O 1F000 800 /B fw.bin 2>&1
echo
echo "== reading the drive back (R /M: every bank into one file)"
"$sim" --timing max --chip SST39SF040 --flash drive.bin -- 1 r /B /M back.bin
echo

# What the chip must hold: the new image with the old OPC area in it.
cp fw.bin want.bin
dd if=opc.bin of=want.bin bs=2048 seek=62 conv=notrunc 2>/dev/null

echo "== bank 0 starts with:    $(head -c 36 back.bin | tr '\n' ' ')"
echo "== OPC area at 1F000h:    $(dd if=back.bin bs=2048 skip=62 count=1 2>/dev/null | head -c 34 | tr '\n' ' ')"
if head -c 131072 back.bin | cmp -s - want.bin && cmp -s pwrcur.bin opc.bin; then
  echo "OK: the drive holds the new firmware, its OPC area is kept, and pwrcur.bin holds a copy of it"
else
  echo "FAILED: the drive does not hold the expected image" >&2
  exit 1
fi
