#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The man pages as a user gets them: groff with every warning on, mandoc's
# lint, man's own rendering (the .so link of qulflash-basic included), and
# the text of each
# page against what the programs themselves print, so that a message, an
# option, a chip or a fault added to a program cannot go missing from its
# page.
#
#   check_man.sh SOURCE_DIR QULFLASH QULFLASH_BASIC QULFLASH_SIM WORK_DIR
set -u
src=$1 bin=$2 basic=$3 sim=$4 work=$5

missing() {
  # CI must run these checks; elsewhere a missing tool only skips them.
  if [ -n "${CI:-}" ]; then echo "FAIL: $1 is needed for the man page checks"; exit 1; fi
  echo "SKIP: $1 not found"
  exit 77
}
command -v groff >/dev/null 2>&1 || missing groff
command -v man >/dev/null 2>&1 || missing man
command -v mandoc >/dev/null 2>&1 || missing mandoc

fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work/man1" "$work/man8"
cp "$src"/man/*.1 "$work/man1/"
cp "$src"/man/*.8 "$work/man8/"
# Each page by its path: the programs that need root in section 8, the
# simulator in section 1.
pages="man8/qulflash.8 man8/qulflash-basic.8 man1/qulflash-sim.1"

# groff: no warning of any kind, exit status 0. The .so request of the link
# page names man8/qulflash.8, found from the top of the tree.
for page in $pages; do
  name=${page#*/}
  if ! (cd "$work" && groff -man -ww -z "$page") >"$work/$name.warn" 2>&1; then
    bad "groff fails on $page"
  fi
  if [ -s "$work/$name.warn" ]; then
    bad "groff warns on $page:"
    cat "$work/$name.warn"
  fi
done

# mandoc -Tlint: no warning. The link page is left out: it is one .so
# request, which the package turns into a symbolic link.
for page in man8/qulflash.8 man1/qulflash-sim.1; do
  name=${page#*/}
  (cd "$work" && mandoc -Tlint -W warning "$page") >"$work/$name.lint" 2>&1
  if [ -s "$work/$name.lint" ]; then
    bad "mandoc -Tlint warns on $page:"
    cat "$work/$name.lint"
  fi
done

# man -l: renders, says nothing on standard error, and the link page shows
# the same text as the page it points to.
for page in $pages; do
  name=${page#*/}
  (cd "$work" && MANWIDTH=80 man -l "$page") >"$work/$name.txt" 2>"$work/$name.err"
  if [ -s "$work/$name.err" ]; then
    bad "man -l complains about $page:"
    cat "$work/$name.err"
  fi
  grep -q '^NAME' "$work/$name.txt" || bad "man -l renders no NAME section for $page"
done
cmp -s "$work/qulflash.8.txt" "$work/qulflash-basic.8.txt" || bad "qulflash-basic.8 does not show qulflash.8"

# Plain text on one long line per paragraph, no hyphenation, blanks collapsed:
# what a reader sees, in a form a fixed text can be looked up in.
flat() {
  (cd "$work" && groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$1") 2>/dev/null | tr -s ' \t\n' '   '
}
# The text of one section, from its heading to the next.
section() {
  (cd "$work" && groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$1") 2>/dev/null |
    awk -v s="$2" '/^[A-Z]/ { on = ($0 == s) } on' | tr -s ' \t\n' '   '
}
has() { printf '%s' "$1" | grep -qF -- "$2"; }

main=$(flat man8/qulflash.8)

# The banner with its version, both editions' usage options, every error
# message with the exit status it ends the program with.
banner=$("$bin" | head -n 1)
has "$main" "$banner" || bad "qulflash.8 lacks the banner \"$banner\""
for edition in "$bin" "$basic"; do
  for opt in $("$edition" | sed -n 's/^ *\(\/[A-Za-z]*\): .*/\1/p'); do
    has "$main" " $opt " || bad "qulflash.8 does not describe the option $opt"
  done
done
code=0
sed -n '/_ppcErrMsg\[/,/^};/s/^ *"\(.*\)",$/\1/p' "$src/state/runstate.cpp" >"$work/messages"
[ "$(wc -l <"$work/messages")" -eq 14 ] || bad "the error table was not found in state/runstate.cpp"
while IFS= read -r msg; do
  has "$main" " $((255 - code)) ERR:$msg " || bad "qulflash.8 lacks exit status $((255 - code)) with ERR:$msg"
  code=$((code + 1))
done <"$work/messages"
for text in "Please REBOOT your PC !" "Read OPC from file fail" "Save OPC to file fail" "pwrcur.bin"; do
  has "$main" "$text" || bad "qulflash.8 lacks \"$text\""
done

# What the Linux backend prints on standard error, as the page quotes it.
for text in "port access needs root (the CAP_SYS_RAWIO capability)," "(listed in /proc/ioports);" \
    "/proc/ioports shows this process no" "the kernel refused port access although the process has" \
    "this kernel has no ioperm (it was built without" "this kernel's ioperm does not reach these ports" \
    "qulflash: to release it: echo " "qulflash: to release it: modprobe -r " "qulflash: note: the write runs" \
    "came while the flash was being written; the write was not interrupted." \
    "; the run ends here, between two register sequences, as after an error." \
    "another run of this program; it must finish first." "so it is not the program's lock file; remove it." \
    "may be changed by other users"; do
  # The sources begin each line with the edition's name, not the text "qulflash: ".
  cat "$src"/platform/linux*.cpp | grep -qF -- "${text#qulflash: }" || bad "the Linux backend no longer prints \"$text\""
  has "$main" "$text" || bad "qulflash.8 lacks \"$text\""
done

# What the program says on standard error about the file an error is about,
# as the page quotes it.
for text in "is a directory" "is a FIFO, not a regular file" "is a device, not a regular file" \
    "is a socket, not a regular file" "is a symbolic link that leads nowhere" \
    "is a symbolic link, which the program never writes through" "is empty" "reads as BIN, give /B" \
    "reads as HEX, leave out /B" "ends before its end record" "ends inside a record" \
    "holds a character that is no hexadecimal digit at byte" "holds a record with a wrong checksum, length or type" \
    ", beyond the end of the chip"; do
  cat "$src"/platform/file_reason.cpp "$src"/image/reader.cpp "$src"/ops/op_common.cpp | grep -qF -- "$text" ||
    bad "the program no longer prints \"$text\""
  has "$main" "$text" || bad "qulflash.8 lacks \"$text\""
done

# The simulator: every option of its summary, every chip with the line
# --chip list prints for it, every fault its parser knows.
simpage=$(flat man1/qulflash-sim.1)
for opt in $("$sim" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
  has "$simpage" " $opt " || bad "qulflash-sim.1 does not describe $opt"
done
chips=$(section man1/qulflash-sim.1 CHIPS)
"$sim" --chip list >"$work/chips"
[ -s "$work/chips" ] || bad "--chip list printed nothing"
while IFS= read -r line; do
  want=$(printf '%s' "$line" | tr -s ' ' ' ')
  has "$chips" " $want " || bad "qulflash-sim.1 CHIPS lacks: $want"
done <"$work/chips"
faults=$(section man1/qulflash-sim.1 FAULTS)
"$sim" --fault no-such-fault -- 1 c >/dev/null 2>"$work/faults"
names=$(sed -n 's/.*unknown fault[^(]*(\([^)]*\)).*/\1/p' "$work/faults" | tr ',' ' ')
[ -n "$names" ] || bad "the simulator did not list its faults: $(cat "$work/faults")"
for name in $names; do
  printf '%s' "$faults" | grep -qE " $name(\[|=| )" || bad "qulflash-sim.1 FAULTS lacks $name"
done
# The simulator's own lines on standard error, as the page quotes them: a
# flash file that does not exist, no program arguments, a bad option.
"$sim" --flash "$work/no-such-flash.bin" -- 1 c >/dev/null 2>"$work/sim-new.err"
text=$(sed -n 's/^qulflash-sim: the flash file .* \(does not exist: .*\)/\1/p' "$work/sim-new.err")
[ -n "$text" ] || bad "the simulator did not say that the flash file does not exist: $(cat "$work/sim-new.err")"
has "$simpage" "$text" || bad "qulflash-sim.1 lacks \"$text\""
"$sim" >/dev/null 2>"$work/sim-bare.err"
text=$(sed -n 1p "$work/sim-bare.err")
case $text in "qulflash-sim: no program arguments"*) ;; *) bad "the simulator without arguments says: $text" ;; esac
has "$simpage" "$text" || bad "qulflash-sim.1 lacks \"$text\""
text=$(sed -n 2p "$work/faults")
[ "$text" = "qulflash-sim --help lists the options" ] || bad "a bad option's second line is: $text"
has "$simpage" "$text" || bad "qulflash-sim.1 lacks \"$text\""
for suffix in :locked :locked-lower :locked-upper :unlock-works :sdp-off :protected :any-id; do
  has "$simpage" " $suffix " || bad "qulflash-sim.1 lacks the chip suffix $suffix"
done

[ $fail -eq 0 ] && echo "man pages OK"
exit $fail
