#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets (the "fuzz" preset) and, for each one, first
# replays the committed inputs (tests/fuzz/corpus/<target> and every past
# finding in tests/fuzz/regressions/<target>) and then fuzzes for a bounded
# time, all targets side by side. Prints the executions per target and exits
# non-zero when a target finds a crash, an overrun, a leak, a time-out or a
# wrong result; the input that did it is left under <build dir>/fuzz-artifacts
# and belongs, once fixed, in tests/fuzz/regressions/<target>.
#
#   QULFLASH_FUZZ_DIR      build directory (default: build-fuzz)
#   QULFLASH_FUZZ_SECONDS  fuzzing time per target (default: 20; longer on demand)
#   QULFLASH_FUZZ_TARGETS  targets to run (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QULFLASH_FUZZ_DIR:-build-fuzz}
secs=${QULFLASH_FUZZ_SECONDS:-20}
targets=${QULFLASH_FUZZ_TARGETS:-fuzz_hex_reader fuzz_bin_reader fuzz_cmdline fuzz_sim_options}
jobs=${QULFLASH_JOBS:-$(nproc)}

cmake --preset fuzz -B "$dir" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $targets

work="$dir/fuzz-run"
rm -rf "$work"
mkdir -p "$dir/fuzz-artifacts"

# BIN seeds too big to keep in the repository: sizes around the slot and bank
# edges.
mkdir -p "$work/seeds/fuzz_bin_reader"
s="$work/seeds/fuzz_bin_reader"
head -c 32769 /dev/zero | tr '\0' '\125' >"$s/slot-and-a-byte"
head -c 65537 /dev/zero | tr '\0' '\252' >"$s/bank-and-a-byte"
head -c 98304 /dev/urandom >"$s/bank-and-a-half"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

max_len() {
  case $1 in
    fuzz_bin_reader) echo 200000 ;;
    fuzz_hex_reader) echo 4096 ;;
    *) echo 512 ;;
  esac
}

# Replay, then fuzz; the log of both goes to $work/<target>.log.
run() {
  local name=$1 bin="$dir/$1" log="$work/$1.log"
  local corpus=tests/fuzz/corpus/$name regressions=tests/fuzz/regressions/$name
  local flags=() dirs=("$work/corpus/$name")
  [ -f "tests/fuzz/dict/$name.dict" ] && flags+=(-dict="tests/fuzz/dict/$name.dict")
  for d in "$work/seeds/$name" "$corpus" "$regressions"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  mkdir -p "$work/corpus/$name"
  {
    local inputs=()
    for f in "$corpus"/* "$regressions"/*; do
      [ -f "$f" ] && inputs+=("$f")
    done
    echo "-- replay of ${#inputs[@]} committed inputs"
    if [ ${#inputs[@]} -gt 0 ]; then
      "$bin" -timeout=10 "${inputs[@]}" || return 1
    fi
    echo "-- fuzzing for ${secs}s"
    # New inputs go to the first directory only; the committed ones are read.
    "$bin" -max_total_time="$secs" -timeout=10 -print_final_stats=1 -max_len="$(max_len "$name")" \
        -artifact_prefix="$dir/fuzz-artifacts/$name-" "${flags[@]}" "${dirs[@]}"
  } >"$log" 2>&1
}

declare -A pids
for t in $targets; do
  run "$t" &
  pids[$t]=$!
done

status=0
for t in $targets; do
  log="$work/$t.log"
  if wait "${pids[$t]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    echo "$t: ok, ${execs:-?} executions in ${secs}s, peak RSS ${rss:-?} MB"
  else
    tail -n 60 "$log"
    echo "$t: FAILED (log $log; inputs under $dir/fuzz-artifacts)"
    status=1
  fi
done
exit $status
