# SPDX-License-Identifier: GPL-2.0-or-later
# match-trace.awk: checks a run's events (the output of normalize-trace.awk)
# against an expected trace.
#
#   awk -v guard_word=0x55AA -v guard_byte=0xA5 -f match-trace.awk EXPECTED EVENTS
#
# The expected trace is a list of events, one a line, which the run's events
# must equal one for one, in order, with nothing left over. "#" starts a
# comment line. In an event, @GUARD_WORD@ (four hex digits), @GUARD_WORD_LOW@
# and @GUARD_WORD_HIGH@ (its two bytes) and @GUARD_BYTE@ stand for the guard
# values the program was built with. Directives:
#
#   @start            the next event starts a timed stretch
#   @elapsed >= MS    the next event comes at least MS milliseconds after
#   @elapsed < MS     (or less than MS after) the start of the stretch
#   @repeat N         the N events above may come again, as a block, any
#                     number of times more (a poll loop whose length the
#                     clock decides)

function hexval(text,    i, c, v) {
  sub(/^0[xX]/, "", text)
  v = 0
  for (i = 1; i <= length(text); i++) {
    c = index("0123456789abcdef", tolower(substr(text, i, 1)))
    if (c == 0) { print "match-trace: bad hex value " text; exit 2 }
    v = v * 16 + c - 1
  }
  return v
}

function context(k,    i) {
  print "  the run's events around there:"
  for (i = (k > 5 ? k - 5 : 1); i <= k + 2 && i <= na; i++)
    printf "  %s %6d  %10s ms  %s\n", (i == k ? ">" : " "), i, atime[i], aev[i]
}

function mismatch(what, k) {
  print "match-trace: " what
  context(k)
  failed = 1
  exit 1
}

FILENAME == ARGV[1] {
  if ($0 ~ /^[ \t]*(#|$)/) next
  line = $0
  sub(/[ \t]+$/, "", line)
  ne++
  eline[ne] = line
  eno[ne] = FNR
  next
}

{
  tab = index($0, "\t")
  na++
  atime[na] = substr($0, 1, tab - 1)
  aev[na] = substr($0, tab + 1)
}

END {
  if (failed) exit 1
  gw = hexval(guard_word)
  gb = hexval(guard_byte)
  sub_word = sprintf("%04X", gw)
  sub_low = sprintf("%02X", gw % 256)
  sub_high = sprintf("%02X", int(gw / 256))
  sub_byte = sprintf("%02X", gb)

  k = 1        # next event of the run
  nlit = 0     # literal lines so far, for @repeat
  for (e = 1; e <= ne; e++) {
    line = eline[e]
    if (line == "@start") { want_start = 1; continue }
    if (line ~ /^@elapsed /) {
      split(line, d, " ")
      nconds++
      cop[nconds] = d[2]
      cms[nconds] = d[3] + 0
      cno[nconds] = eno[e]
      if (d[2] != ">=" && d[2] != "<") { print "match-trace: line " eno[e] ": bad directive " line; exit 2 }
      continue
    }
    if (line ~ /^@repeat /) {
      split(line, d, " ")
      m = d[2] + 0
      if (m < 1 || m > nlit) { print "match-trace: line " eno[e] ": bad directive " line; exit 2 }
      reps = 0
      for (;;) {
        for (j = 0; j < m; j++)
          if (k + j > na || aev[k + j] != lit[nlit - m + 1 + j]) break
        if (j < m) break
        k += m
        reps++
      }
      printf "line %d: block of %d events came %d times more\n", eno[e], m, reps
      continue
    }
    if (line ~ /^@/) { print "match-trace: line " eno[e] ": unknown directive " line; exit 2 }

    gsub(/@GUARD_WORD@/, sub_word, line)
    gsub(/@GUARD_WORD_LOW@/, sub_low, line)
    gsub(/@GUARD_WORD_HIGH@/, sub_high, line)
    gsub(/@GUARD_BYTE@/, sub_byte, line)
    lit[++nlit] = line

    if (k > na) mismatch("line " eno[e] ": expected \"" line "\", but the run ended", na)
    if (aev[k] != line) mismatch("line " eno[e] ": expected \"" line "\", the run has \"" aev[k] "\"", k)
    if (want_start) { start = atime[k]; have_start = 1; want_start = 0 }
    for (c = 1; c <= nconds; c++) {
      if (!have_start || atime[k] == "-") mismatch("line " cno[c] ": no timed stretch (or no time stamps) to measure", k)
      t = atime[k] - start
      ok = (cop[c] == ">=") ? (t >= cms[c]) : (t < cms[c])
      if (!ok) mismatch(sprintf("line %d: %.1f ms into the stretch, expected %s %d ms", cno[c], t, cop[c], cms[c]), k)
      printf "line %d: %.1f ms into the stretch (%s %d)\n", cno[c], t, cop[c], cms[c]
    }
    nconds = 0
    k++
  }
  if (k <= na) mismatch("the expected trace ended, but the run goes on with \"" aev[k] "\"", k)
}
