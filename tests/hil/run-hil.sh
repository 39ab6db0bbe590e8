#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run-hil.sh [OPTIONS] -- PROGRAM ARGUMENTS
#
# Boots the test guest once under QEMU with an ATAPI CD-ROM drive at the
# secondary master position, runs the static qulflash inside with the given
# arguments, and checks three things:
#   - the exit status, as the guest reported it and as QEMU's own exit status
#     carries it out (a byte N written to the debug-exit port makes QEMU end
#     with (N << 1) | 1, of which the host keeps the low 8 bits);
#   - the program's console text, byte for byte;
#   - the register accesses and commands that QEMU's IDE/ATAPI model
#     recorded in its trace, in order, with the timing rules of the expected
#     trace (see match-trace.awk).
#
# Options (all required):
#   --qemu PROG --kernel VMLINUX --initrd INITRD --iso DISC
#   --work DIR         where the run's files go (NAME.serial, NAME.trace, ...)
#   --name NAME        the run's name; the expected files are EXPECT/NAME.*
#   --expect DIR       holds NAME.console and NAME.trace
#   --status N         the program's expected exit status
#   --guard-word W --guard-byte B   the guard values the program was built with
#   --timeout SECONDS  wall-clock bound of the QEMU run
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
qemu= kernel= initrd= iso= work= name= expect= status= guard_word= guard_byte= limit=
while [ $# -gt 0 ]; do
  case $1 in
    --qemu) qemu=$2 ;;
    --kernel) kernel=$2 ;;
    --initrd) initrd=$2 ;;
    --iso) iso=$2 ;;
    --work) work=$2 ;;
    --name) name=$2 ;;
    --expect) expect=$2 ;;
    --status) status=$2 ;;
    --guard-word) guard_word=$2 ;;
    --guard-byte) guard_byte=$2 ;;
    --timeout) limit=$2 ;;
    --) shift; break ;;
    *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
for v in qemu kernel initrd iso work name expect status guard_word guard_byte limit; do
  [ -n "${!v}" ] || { echo "$0: --${v//_/-} is missing" >&2; exit 2; }
done
args="$*"

mkdir -p "$work"
base=$work/$name
rm -f "$base".*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The marks that bracket the run in the trace go to the channel the run does
# not use: ports 1 and 2 are the primary channel, 3 and 4 the secondary.
case ${1:-} in
  1|2) mark=0x170 ;;
  *) mark=0x1f0 ;;
esac

# ---- boot
start=$(date +%s.%N)
set +e
timeout "$limit" "$qemu" \
  -machine pc -accel tcg -m 128 -nodefaults -no-reboot -display none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 hil_mark=$mark hil_args=\"$args\"" \
  -serial "file:$base.serial" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -drive "if=ide,index=2,media=cdrom,format=raw,readonly=on,file=$iso" \
  -msg timestamp=on -trace 'ide_*' -D "$base.trace" \
  </dev/null >"$base.qemu-output" 2>&1
qemu_rc=$?
set -e
end=$(date +%s.%N)
echo "run $name: qulflash $args"
awk -v a="$start" -v b="$end" 'BEGIN { printf "wall time %.1f s\n", b - a }'

if [ "$qemu_rc" -eq 124 ]; then
  fail "QEMU did not end within $limit s"
elif [ $((qemu_rc & 1)) -eq 0 ]; then
  # not the debug-exit port: QEMU failed, or the guest powered off or panicked
  fail "QEMU ended with status $qemu_rc, not through the debug-exit port:"
  cat "$base.qemu-output" "$base.serial" 2>/dev/null || true
fi

# ---- what the guest said on the serial console
tr -d '\r' <"$base.serial" >"$base.console-log" 2>/dev/null || : >"$base.console-log"
section() {
  awk -v from="HIL-$1-BEGIN" -v to="HIL-$1-END" '
    $0 == to { inside = 0 }
    inside { print }
    $0 == from { inside = 1 }' "$base.console-log" | base64 -d
}
grep -qx 'HIL-READY' "$base.console-log" || fail "the guest's /init did not start"
grep -q 'HIL-MARK-FAILED' "$base.console-log" && fail "the guest could not write the trace marks"
grep -q 'HIL-EXIT-FAILED' "$base.console-log" && fail "the guest could not write the debug-exit port"
section STDOUT >"$base.stdout" || fail "the program's output did not arrive whole"
section STDERR >"$base.stderr" || fail "the program's error output did not arrive whole"
guest_status=$(sed -n 's/^HIL-STATUS \([0-9]*\)$/\1/p' "$base.console-log")

# ---- exit status
if [ -z "$guest_status" ]; then
  fail "the guest reported no exit status"
else
  [ "$guest_status" -eq "$status" ] || fail "exit status $guest_status, expected $status"
  # The host keeps 8 bits of (N << 1) | 1: bit 0 set and N's low 7 bits.
  if [ $((qemu_rc & 1)) -ne 1 ] || [ $((qemu_rc >> 1)) -ne $((guest_status & 0x7F)) ]; then
    fail "QEMU's exit status $qemu_rc does not carry the program's status $guest_status"
  fi
fi

# ---- console text, shown unambiguously (\b, \r, $ at each line end)
sed -n 'l 0' "$base.stdout" >"$base.console"
if ! diff -u "$expect/$name.console" "$base.console" >"$base.console-diff"; then
  fail "console text differs from $expect/$name.console:"
  cat "$base.console-diff"
fi
if [ -s "$base.stderr" ]; then
  fail "the program wrote to its error output:"
  cat "$base.stderr"
fi

# ---- QEMU's trace of the run
awk -f "$here/normalize-trace.awk" "$base.trace" >"$base.ports" ||
  fail "the trace of the run could not be read"
if ! awk -v guard_word="$guard_word" -v guard_byte="$guard_byte" \
    -f "$here/match-trace.awk" "$expect/$name.trace" "$base.ports" >"$base.match" 2>&1; then
  fail "QEMU's trace does not match $expect/$name.trace:"
  cat "$base.match"
fi

if [ "$failures" -gt 0 ]; then
  echo "files of the run: $base.*"
  exit 1
fi
echo "PASS: exit status $guest_status, console text and trace ($(wc -l <"$base.ports") events) as expected"
