#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The trap tier: the shipping binaries (build/qulflash, build/qulflash-basic)
# run under build/qulflash-trap against the virtual drive, with their real
# port instructions, clock, signals and files. Needs root (the program
# checks its capabilities, and the tests lay a fake /proc/ioports over the
# real one in a mount namespace) and ptrace.
#
# Builds what the tier needs in the release build, runs every test labelled
# trap and prints one summary line. Tests that need the run-safety behaviour
# of the Linux backend carry the label needs-run-safety as well; with
# QULFLASH_TRAP_SKIP_RUN_SAFETY=1 they are left out.
#
# The tests that a busy machine can upset (label runs-alone: a chip's timing
# window on the real clock) run one at a time in any case. A run of every
# tier splits the tier in two: QULFLASH_TRAP_TESTS=beside runs the others,
# beside the other tiers; QULFLASH_TRAP_TESTS=alone runs those, once nothing
# else runs. The default, all, runs both.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QULFLASH_JOBS:-6}

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target qulflash qulflash-basic qulflash-sim qulflash-trap trap_tests

select=(-L trap)
case ${QULFLASH_TRAP_TESTS:-all} in
  all) ;;
  beside) select+=(-LE runs-alone) ;;
  alone) select+=(-L runs-alone) ;;
  *) echo "test-trap: QULFLASH_TRAP_TESTS is all, beside or alone, not \"$QULFLASH_TRAP_TESTS\"" >&2; exit 2 ;;
esac
if [ "${QULFLASH_TRAP_SKIP_RUN_SAFETY:-0}" = 1 ]; then
  # ctest takes one -LE; the two exclusions as one expression.
  case ${QULFLASH_TRAP_TESTS:-all} in
    beside) select=(-L trap -LE 'runs-alone|needs-run-safety') ;;
    *) select+=(-LE needs-run-safety) ;;
  esac
fi
start=$(date +%s)
if ctest --preset default -j "$jobs" "${select[@]}"; then
  echo "trap tier: passed in $(( $(date +%s) - start )) s"
else
  echo "trap tier: FAILED (see above)"
  exit 1
fi
