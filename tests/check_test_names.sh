#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Every case of every test binary is named, and its parameter printed, by
# what it tests: ctest shows GoogleTest's list, and a parameter that has no
# name or no printer shows up there as "N-byte object <...>".
#
#   check_test_names.sh TEST_BINARY...
status=0
for bin in "$@"; do
  list=$("$bin" --gtest_list_tests) || { echo "FAIL: $bin --gtest_list_tests failed"; status=1; continue; }
  bad=$(printf '%s\n' "$list" | grep -c 'byte object')
  if [ "$bad" -gt 0 ]; then
    echo "FAIL: $bin: $bad case(s) named or printed as raw bytes, for example:"
    printf '%s\n' "$list" | grep -B1 'byte object' | head -n 6
    status=1
  fi
done
exit $status
