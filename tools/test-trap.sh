#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The trap tier: the shipping binaries (build/qulflash, build/qulflash-basic)
# run under build/qulflash-trap against the virtual drive, with their real
# port instructions, clock, signals and files. Needs root (the program
# checks its capabilities, and the tests lay a fake /proc/ioports over the
# real one, and a directory of their own over /run/lock, in a mount
# namespace) and ptrace.
#
# Builds what the tier needs in the release build, runs every test labelled
# trap and prints one summary line. Tests that need the run-safety behaviour
# of the Linux backend carry the label needs-run-safety as well; with
# QULFLASH_TRAP_SKIP_RUN_SAFETY=1 they are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QULFLASH_JOBS:-6}

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target qulflash qulflash-basic qulflash-sim qulflash-trap trap_tests

exclude=()
if [ "${QULFLASH_TRAP_SKIP_RUN_SAFETY:-0}" = 1 ]; then
  exclude=(-LE needs-run-safety)
fi
start=$(date +%s)
if ctest --preset default -j "$jobs" -L trap "${exclude[@]}"; then
  echo "trap tier: passed in $(( $(date +%s) - start )) s"
else
  echo "trap tier: FAILED (see above)"
  exit 1
fi
