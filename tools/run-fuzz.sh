#!/usr/bin/env bash
# Builds the libFuzzer targets of the image readers (the "fuzz" preset) and
# runs each for a short, bounded time from a small generated seed corpus.
# Exits non-zero when a target finds a crash, an overrun, a leak or a wrong
# result; the input that did it is left under <build dir>/fuzz-artifacts.
#
#   QULFLASH_FUZZ_DIR      build directory (default: build-fuzz)
#   QULFLASH_FUZZ_SECONDS  run time per target (default: 20)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QULFLASH_FUZZ_DIR:-build-fuzz}
secs=${QULFLASH_FUZZ_SECONDS:-20}
jobs=$(nproc)

cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_hex_reader fuzz_bin_reader

work="$dir/fuzz-run"
rm -rf "$work"
mkdir -p "$work/seeds/hex" "$work/seeds/bin" "$work/corpus/hex" "$work/corpus/bin" "$dir/fuzz-artifacts"

# HEX seeds: the shapes the reader meets in practice and at its edges.
s="$work/seeds/hex"
printf ':00000001FF\n' >"$s/end"
printf ':10FFF800000102030405060708090A0B0C0D0E0F74\n:00000001FF\n' >"$s/wrap"
printf ':207FF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F78\n:00000001FF\n' >"$s/slots"
printf ':0400100011223344c2\r\n:00000155AA\r\n:0100000042BD\r\n:00000001FF\r\n' >"$s/banks"
printf 'junk\xff\n:020000040001F9\n:00000001FF\n' >"$s/type04"
printf ':10000000' >"$s/short"
printf ':0100000G00\n' >"$s/letter"
printf ':0100000000FE\n:00000001FF\n' >"$s/badsum"

# BIN seeds: empty, tiny, a colon, and sizes around the bank and slot edges.
s="$work/seeds/bin"
: >"$s/empty"
printf '\x00\x01\x02' >"$s/tiny"
printf ':00000001FF\n' >"$s/colon"
head -c 32769 /dev/zero | tr '\0' '\125' >"$s/slot-and-a-byte"
head -c 65537 /dev/zero | tr '\0' '\252' >"$s/bank-and-a-byte"
head -c 98304 /dev/urandom >"$s/bank-and-a-half"

cat >"$work/hex.dict" <<'DICT'
":"
"00000001FF"
"00000155AA"
"\x0d\x0a"
"\xff"
"\xba"
DICT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run() {
  local name=$1 kind=$2
  shift 2
  cp "$work/seeds/$kind"/* "$work/corpus/$kind"/
  echo "== $name: ${secs}s"
  "$dir/$name" -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$dir/fuzz-artifacts/$name-" "$@" "$work/corpus/$kind" 2>"$work/$name.log" || {
    tail -n 60 "$work/$name.log"
    echo "$name: FAILED (log $work/$name.log)"
    return 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$name.log" || true
}

status=0
run fuzz_hex_reader hex -max_len=4096 -dict="$work/hex.dict" || status=1
run fuzz_bin_reader bin -max_len=200000 || status=1
exit $status
