#!/usr/bin/env bash
# Builds and runs every test: the release build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short bounded run of
# each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

if [ -x tools/run-fuzz.sh ]; then
  tools/run-fuzz.sh
fi
