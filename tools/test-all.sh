#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what the tests need (tools/install-deps.sh tests), then builds and
# runs every test tier, and ends with one line that names each tier and how
# it went:
#
#   release     the release build's tests (build/, preset default)
#   sanitizers  the same tests under AddressSanitizer and UBSan (build-sanitize/)
#   fuzz        each libFuzzer target: its committed inputs, then a short run
#   hil         hardware in the loop: the static program in a QEMU guest
#   interop     images exchanged with srec_cat and objcopy
#   man         the man pages against groff, man and the programs' own texts
#   package     the Debian package: dpkg-buildpackage, lintian, its contents
#   trap        the ptrace bench, tools/test-trap.sh, when the tree has it
#
#   tools/test-all.sh [TIER...]      (default: every tier)
#
# A tier that could not run (a tool missing, a test skipped) is reported as
# such; under CI (CI=true) that is a failure. Run as a user, the tests that
# need root (they skip without it) run again through sudo where sudo lets
# them without a password (on a terminal it asks for one once, at the
# start); otherwise the summary names the tier, the tests and the command
# that runs them. A tier whose script the tree
# does not hold is "not present", which fails nothing.
# QULFLASH_JOBS sets the parallel jobs of each build and ctest (default: the
# processors, at most 6). The tiers run side by side (see below), each into
# its own log under build/test-logs; QULFLASH_SIDE_BY_SIDE=0 runs them one
# after the other on the console.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${QULFLASH_JOBS:-$(nproc)}
[ -z "${QULFLASH_JOBS:-}" ] && [ "$jobs" -gt 6 ] && jobs=6
export QULFLASH_JOBS=$jobs
ci=false
case ${CI:-} in true|1|yes) ci=true ;; esac

# Every tier, in the order they run: its name, what the summary calls it.
# A tier is a function tier_NAME that returns 0 (passed), 1 (failed) or
# 77 (could not run; it sets why=...).
tiers=(release sanitizers fuzz hil interop man package trap)
declare -A title=(
  [release]="release" [sanitizers]="sanitizers" [fuzz]="fuzz"
  [hil]="hardware in the loop" [interop]="interoperability (srec_cat, objcopy)"
  [man]="man pages" [package]="package" [trap]="trap"
)

logs=$root/build/test-logs
why=

# The names of the tests a ctest log shows as skipped, one a line.
skipped_tests() {
  grep '\*\*\*Skipped' "$1" | sed 's/.*Test *#[0-9]*: *\([^ ]*\).*/\1/'
}

# ctest over the tests of one build that FILTER selects; a skipped test is a
# tier that could not run in full. Run as a user with sudo, the skipped
# tests run once more as root: those that skip only without root then run.
run_ctest() {
  local name=$1; shift
  local log=$logs/$name.ctest.log
  ctest "$@" -j "$jobs" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || return 1
  local skipped
  skipped=$(grep -c '\*\*\*Skipped' "$log")
  [ "$skipped" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    # A regular expression that matches exactly the skipped tests.
    local names
    names=$(skipped_tests "$log" | sed 's/[][\\.*+?^$(){}|]/\\&/g' | paste -sd '|')
    if $have_sudo; then
      echo "== $name: $skipped skipped test(s) again as root, through sudo"
      sudo -n env QULFLASH_JOBS="$jobs" ctest "$@" -j "$jobs" -R "^($names)\$" 2>&1 | tee "$logs/$name.root.log"
      rc=${PIPESTATUS[0]}
      # What the root run left in the build trees is the user's again.
      sudo -n chown -R "$(id -u):$(id -g)" build build-* 2>/dev/null
      [ "$rc" -eq 0 ] || return 1
      skipped=$(grep -c '\*\*\*Skipped' "$logs/$name.root.log")
      [ "$skipped" -eq 0 ] && return 0
      why="$skipped test(s) skipped, as root too: $(skipped_tests "$logs/$name.root.log" | head -n 3 | tr '\n' ' ')"
      return 77
    fi
    if [ "$skipped" -le 6 ]; then
      why="$skipped test(s) skipped; those that need root run as root: sudo ctest $(printf '%q ' "$@")-R '^($names)\$' (or tools/test-all.sh $name as root)"
    else
      why="$skipped test(s) skipped, first $(skipped_tests "$log" | head -n 3 | tr '\n' ' '); those that need root run with tools/test-all.sh $name as root"
    fi
    return 77
  fi
  why="$skipped test(s) skipped: $(skipped_tests "$log" | head -n 3 | tr '\n' ' ')"
  return 77
}

built_default=
build_default() {
  [ -n "$built_default" ] && return "$built_default"
  built_default=1
  echo "== configure and build: preset default (build/)"
  cmake --preset default >"$logs/configure-default.log" 2>&1 || { cat "$logs/configure-default.log"; return 1; }
  # What configure left out, for the tiers below to say.
  grep -E 'skipped|not found|left out' "$logs/configure-default.log" || true
  cmake --build --preset default -j "$jobs" || return 1
  built_default=0
}

# The default build's tests that no other tier runs.
interop_tests='Interop|Srec'
tier_release() {
  build_default || return 1
  run_ctest release --preset default -LE 'hil|man|package|trap' -E "$interop_tests"
}

tier_sanitizers() {
  echo "== configure and build: preset sanitize (build-sanitize/)"
  cmake --preset sanitize >"$logs/configure-sanitize.log" 2>&1 || { cat "$logs/configure-sanitize.log"; return 1; }
  cmake --build --preset sanitize -j "$jobs" || return 1
  run_ctest sanitizers --preset sanitize -LE trap
}

tier_fuzz() {
  tools/run-fuzz.sh
}

tier_hil() {
  build_default || return 1
  if [ -f build/tests/hil/skipped.txt ]; then
    why=$(cat build/tests/hil/skipped.txt)
    return 77
  fi
  run_ctest hil --preset default -L hil
}

tier_interop() {
  build_default || return 1
  run_ctest interop --preset default -R "$interop_tests"
}

tier_man() {
  build_default || return 1
  run_ctest man --preset default -L man
}

tier_package() {
  build_default || return 1
  run_ctest package --preset default -L package
}

tier_trap() {
  [ -f tools/test-trap.sh ] || return 78
  bash tools/test-trap.sh
  local rc=$?
  [ $rc -eq 77 ] && why="tools/test-trap.sh could not run here"
  return $rc
}

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${tiers[@]}")
for t in "${selected[@]}"; do
  [ -n "${title[$t]:-}" ] || { echo "test-all: no tier \"$t\" (tiers: ${tiers[*]})" >&2; exit 2; }
done

mkdir -p "$logs" || exit 1
tools/install-deps.sh tests || exit 1

# As a user: root's tests run through sudo when it needs no password; on a
# terminal it is asked for once here, before the tiers run side by side.
have_sudo=false
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  if sudo -n true 2>/dev/null; then
    have_sudo=true
  elif [ -t 0 ]; then
    echo "test-all: some tests need root; sudo asks for your password once (Ctrl-C: run them without)"
    sudo -v && have_sudo=true
  fi
fi
# sudo's ticket lasts minutes; the tiers may take longer.
if $have_sudo; then
  (while sleep 120; do sudo -n -v 2>/dev/null || exit 0; done) &
  sudo_keeper=$!
  trap 'kill "$sudo_keeper" 2>/dev/null' EXIT
fi

# Runs one tier, its output to its log (side by side) or to the console,
# and notes how it went in $logs/NAME.result: the status, the seconds and
# why it could not run.
run_tier() {
  local t=$1 log=$logs/tier-$1.log
  why=
  local start=$SECONDS rc
  if $side_by_side; then
    "tier_$t" >"$log" 2>&1
    rc=$?
  else
    "tier_$t"
    rc=$?
  fi
  printf '%s\n%s\n%s\n' "$rc" "$((SECONDS - start))" "$why" >"$logs/$t.result"
  if $side_by_side; then
    echo "==== tier ${title[$t]}: done (status $rc, $((SECONDS - start))s; log $log)"
    [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && [ "$rc" -ne 78 ] && tail -n 60 "$log"
  fi
  return 0
}

is_selected() { case " ${selected[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

# The tiers run side by side where the cores allow: the sanitize build and
# its tests, the fuzz build and its run, and (once the default build is
# there) the package, each beside the release build's own tiers, which run
# one after the other; the trap tier runs last, alone. Each tier's output then goes to its log, and a
# failed tier's log ends up on the console. QULFLASH_SIDE_BY_SIDE=0 runs
# every tier after the other with its output on the console (the default on
# one processor).
side_by_side=true
case ${QULFLASH_SIDE_BY_SIDE:-} in
  0|no|false) side_by_side=false ;;
  "") [ "$(nproc)" -lt 2 ] && side_by_side=false ;;
esac
rm -f "$logs"/*.result
pids=()
if $side_by_side; then
  echo "== tiers side by side; logs in $logs/tier-NAME.log"
  for t in sanitizers fuzz; do
    if is_selected "$t"; then run_tier "$t" & pids+=($!); fi
  done
  needs_default=false
  for t in release hil interop man package; do is_selected "$t" && needs_default=true; done
  if $needs_default; then
    build_default >"$logs/build-default.log" 2>&1 || { tail -n 60 "$logs/build-default.log"; }
    echo "== default build: $([ "$built_default" = 0 ] && echo done || echo FAILED)"
  fi
  if is_selected package; then run_tier package & pids+=($!); fi
  for t in release hil interop man; do
    is_selected "$t" && run_tier "$t"
  done
  [ ${#pids[@]} -gt 0 ] && wait "${pids[@]}"
  # The trap bench runs the program on the real clock, where a machine busy
  # with other tiers can make it miss a chip's timing window: it runs alone.
  is_selected trap && run_tier trap
else
  for t in "${tiers[@]}"; do
    is_selected "$t" || continue
    echo
    echo "==== tier: ${title[$t]}"
    run_tier "$t"
  done
fi

summary=()
failed=0
for t in "${tiers[@]}"; do
  is_selected "$t" || continue
  { read -r rc; read -r took; read -r why; } <"$logs/$t.result" 2>/dev/null || { rc=1; took=0; why=; }
  case $rc in
    0) result="passed" ;;
    77)
      if $ci; then result="FAILED (could not run under CI: $why)"; failed=1
      else result="not run ($why)"; fi ;;
    78) result="not present" ;;
    *) result="FAILED"; failed=1 ;;
  esac
  [ "$rc" -ne 78 ] && result="$result in ${took}s"
  $side_by_side || echo "==== tier ${title[$t]}: $result"
  summary+=("${title[$t]}: $result")
done

echo
line="test-all:"
sep=" "
for s in "${summary[@]}"; do line="$line$sep$s"; sep="; "; done
echo "$line"
exit $failed
