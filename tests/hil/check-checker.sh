#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# check-checker.sh: the trace checker of the hardware-in-the-loop runs must
# pass a true trace and fail every false one. A QEMU trace of "3 c" kept in
# fixtures/ (the middle of its two-second poll left out) goes through
# normalize-trace.awk and match-trace.awk as it is and
# with one fault at a time. Needs nothing but awk and sed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/fixtures/3-c.qemu-trace
expected=$here/expected/3-c.trace
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | sed script applied to the fixture | guard byte | pass or fail
cases=(
  "the trace as QEMU wrote it||0xA5|pass"
  "a program built with another guard byte||0xA6|fail"
  "command 80h never reached the model|/cmd 0x80\$/d|0xA5|fail"
  "DEVICE RESET and the guard byte swapped|/(Command); val 0x08;/{h;d};/(Sector Number)/{G}|0xA5|fail"
  "a second's wait before the guard byte|/(Sector Number)/s/@[0-9]*\\./@1798035202./|0xA5|fail"
  "one access more after the leave command|/cmd 0x81\$/{n;p}|0xA5|fail"
  "no end mark|/val 0x44;/d|0xA5|fail"
  "the start mark twice|/val 0x46;/{p;s/0x46/0x51/p;s/0x51/0x4c/p;s/0x4c/0x46/}|0xA5|fail"
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name script guard want <<<"$c"
  sed "$script" "$fixture" >"$tmp/trace"
  if awk -f "$here/normalize-trace.awk" "$tmp/trace" >"$tmp/ports" 2>"$tmp/log" &&
     awk -v guard_word=0x55AA -v guard_byte="$guard" -f "$here/match-trace.awk" \
         "$expected" "$tmp/ports" >>"$tmp/log" 2>&1; then
    got=pass
  else
    got=fail
  fi
  if [ "$got" = "$want" ]; then
    echo "ok: $name ($got)"
  else
    echo "WRONG: $name: the checker said $got, expected $want"
    sed 's/^/  /' "$tmp/log"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
