#!/bin/sh
# Runs one set of commands on two simulator binaries and compares what each
# run leaves: the port trace, the report (counters and modelled time), the
# console text, the exit status, the flash contents and the files written.
# Use it when the virtual drive is changed for speed alone: every difference
# it prints is a change of behaviour.
#
#   tools/sim-compare/sim-compare.sh OLD_SIM NEW_SIM [WORK_DIR]
#
# Exit status 0 when every run agrees, 1 when one differs, 2 on bad usage.
set -u

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_SIM NEW_SIM [WORK_DIR]" >&2
  exit 2
fi
old=$(readlink -f "$1")
new=$(readlink -f "$2")
for sim in "$old" "$new"; do
  if [ ! -x "$sim" ]; then
    echo "$0: $sim is not an executable" >&2
    exit 2
  fi
done
if [ $# -eq 3 ]; then
  work=$3
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Images: a non-repeating pattern (few FFh bytes, so nearly every byte is
# programmed) of the sizes the commands need, and old contents of 00h.
mkimage() {  # SIZE SEED FILE
  # Bytes, not characters: in the C locale %c writes one byte.
  LC_ALL=C awk -v n="$1" -v x="$2" 'BEGIN {
    for (i = 0; i < n; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 }
  }' > "$3"
}
zeros() {  # SIZE FILE
  head -c "$1" /dev/zero > "$2"
}
# The same kind of pattern as Intel HEX, one 64 KB bank (for the ICE write).
mkhex() {  # SIZE SEED FILE
  awk -v n="$1" -v x="$2" 'BEGIN {
    for (a = 0; a < n; a += 16) {
      line = sprintf(":10%04X00", a); sum = 16 + int(a / 256) + a % 256
      for (i = 0; i < 16; i++) {
        x = (x * 1103515245 + 12345) % 2147483648; b = int(x / 65536) % 256
        line = line sprintf("%02X", b); sum += b
      }
      printf "%s%02X\r\n", line, (256 - sum % 256) % 256
    }
    printf ":00000001FF\r\n"
  }' > "$3"
}
mkimage 131072 7 "$work/img128.bin"
mkhex 65536 13 "$work/img64.hex"
mkimage 65536 11 "$work/img64.bin"
zeros 524288 "$work/zero512.bin"
zeros 131072 "$work/zero128.bin"

failed=0
# case NAME CHIP OLD_FLASH_OR_- [SIM OPTIONS ...] -- PROGRAM ARGUMENTS
case_() {
  name=$1 chip=$2 flash=$3
  shift 3
  simopts=""
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do simopts="$simopts $1"; shift; done
  shift
  for side in old new; do
    sim=$old
    [ "$side" = new ] && sim=$new
    # Once traced and once not: the simulator may take other paths when
    # nothing is traced, and both must come to the same end.
    for mode in traced plain; do
      dir="$work/$name.$side/$mode"
      rm -rf "$dir"
      mkdir -p "$dir"
      cp "$work"/img* "$dir/"
      fopt=""
      if [ "$flash" != "-" ]; then
        cp "$work/$flash" "$dir/flash.bin"
        fopt="--flash flash.bin"
      fi
      topt=""
      [ "$mode" = traced ] && topt="--trace trace.txt"
      # shellcheck disable=SC2086
      (cd "$dir" && "$sim" --chip "$chip" $fopt $simopts --report $topt -- "$@" \
        > console.txt 2> report.txt; echo $? > status.txt)
    done
  done
  if diff -r "$work/$name.old" "$work/$name.new" > "$work/$name.diff" 2>&1; then
    # The trace's other lines are the PCI BIOS calls and the interrupt flag.
    printf '%-28s same (%s accesses)\n' "$name" \
      "$(grep -cE '^ *[0-9]+ (IN|OUT|OUTW) ' "$work/$name.new/traced/trace.txt")"
  else
    printf '%-28s DIFFERS\n' "$name"
    head -20 "$work/$name.diff"
    failed=1
  fi
}

case_ jedec-write-sst39sf040 SST39SF040 - -- 1 w /B img128.bin
case_ jedec-read-sst39sf040 SST39SF040 zero512.bin -- 1 r /B /M back.bin
case_ jedec-write-amic A29040A zero512.bin -- 1 w /B img64.bin
case_ jedec-write-mx29lv081 MX29LV081 - -- 1 w /B img64.bin
case_ jedec-write-am29f002bb AM29F002BB - -- 1 w /B img64.bin
case_ jedec-write-fail SST39SF040 - --fault program-fail=100:3 -- 1 w /B img64.bin
case_ jedec-write-timeout A29040A zero512.bin --fault bus-timeout=8000:1 -- 1 w /B img64.bin
case_ jedec-check SST39SF040 - -- 1 c
case_ page-write-w29c040 W29C040 zero512.bin -- 1 w /B img64.bin
case_ page-write-w29c020 W29C020 - -- 1 w /B img128.bin
case_ auto-write-w29c040 W29C040 zero512.bin -- 1 w /U /B img64.bin
case_ write-usb SST39SF040 - --uhci 24C4:FF81 -- 1 w /B img64.bin
case_ serial-write-sst25vf040 SST25VF040 zero512.bin -- 1 w /B img64.bin
case_ serial-read-sst25vf040 SST25VF040 - -- 1 r /B /M back.bin
case_ serial-write-m25p40 M25P40 zero512.bin -- 1 w /ST /B img64.bin
case_ ice-write ICE28LF010 zero128.bin -- 1 sw img64.hex
case_ power-cut SST39SF040 - --fault power-cut=5000 -- 1 w /B img64.bin
case_ secondary-slave SST39SF040 - --at 4 -- 4 w /B img64.bin
# The write's safety copy and the OPC area, a retry that
# does again only the bank that failed, the banks put back after a failure,
# refusals that change nothing.
case_ write-opc-copy SST39SF040 zero512.bin -- 1 w /O 1F000 800 /B /A1 img64.bin
case_ write-retry-one-bank SST39SF040 zero512.bin --fault program-fail=10010:2 -- 1 w /B img128.bin
case_ write-fail-put-back SST39SF040 zero512.bin --fault erase-fail=1F000:11 -- 1 w /B /M /A1 img64.bin
case_ read-list-refused SST39SF040 zero512.bin -- 1 r /B d.bin d.bin
case_ write-mn-first-missing SST39SF040 zero512.bin -- 1 w /B /M2 NOPE.BIN
# A stop request (Ctrl-C and the like) is acted on only between two register
# sequences: the same moments must end the same runs at the same access.
case_ signal-set-up SST39SF040 zero512.bin --signal INT@1100 -- 1 r /B /M back.bin
case_ signal-read SST39SF040 zero512.bin --signal INT@3000 -- 1 r /B /M back.bin
case_ signal-read-late SST39SF040 zero512.bin --signal TERM@6000 -- 1 r /B /M back.bin
case_ signal-read-amic A29040A zero512.bin --signal HUP@2800 -- 1 r /B back.bin
case_ signal-read-serial SST25VF040 zero512.bin --signal INT@3000 -- 1 r /B back.bin
case_ signal-read-basic SST39SF040 zero512.bin --basic --signal INT@3000 -- 1 r /B /M back.bin
case_ signal-write-held SST39SF040 - --signal INT@3000 -- 1 w /B img64.bin
case_ signal-ice-held ICE28LF010 zero128.bin --signal INT@3000 -- 1 sw img64.hex

exit $failed
