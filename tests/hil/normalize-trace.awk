# SPDX-License-Identifier: GPL-2.0-or-later
# normalize-trace.awk: QEMU's log of its ide_* trace events -> the run's
# register accesses and the model's own records, one a line:
#
#   TIME<TAB>EVENT
#
# TIME is in milliseconds since the run's first event (needs QEMU's
# "-msg timestamp=on"; "-" without it). EVENT is one of
#   OUT  PPPP VV     byte written to port PPPP     (the Alternate Status /
#   IN   PPPP VV     byte read from port PPPP       Device Control port too)
#   OUTW PPPP VVVV   word written to the Data register (INW for a read)
#   = command VV     the model took command VV
#   = packet B0 ... B11          the model took an ATAPI packet
#   = check condition, sense K, asc AA   the model failed a packet
#   = reset          the model reset a device
# Any other ide_* event shows as "= ?NAME" so that nothing passes unseen.
#
# The run is what lies between the two marks the guest writes around the
# program: three bytes to one Features register, "QLF" before the run and
# "END" after it. Everything before the first mark (the firmware's probe of
# the drives) and after the second is left out. The marks go to the channel
# the run does not use, so they cannot be mistaken for the program's own
# accesses, and a trace without both marks, or with a second pair, fails.

function hexval(text,    i, c, v) {
  sub(/^0[xX]/, "", text)
  if (text == "") { bad = bad " (none)"; return 0 }
  v = 0
  for (i = 1; i <= length(text); i++) {
    c = index("0123456789abcdef", tolower(substr(text, i, 1)))
    if (c == 0) { bad = bad " " text; return 0 }
    v = v * 16 + c - 1
  }
  return v
}

function field(name,    rest) {
  # the text after "NAME " (or "NAME=") up to the next ';', ' ' or end
  if (!match(line, "(^| )" name "[ =]")) return ""
  rest = substr(line, RSTART + RLENGTH)
  sub(/[; ].*/, "", rest)
  return rest
}

function stamp(    t, sec, usec) {
  t = $0
  if (!match(t, /^[0-9]+@[0-9]+\.[0-9]+:/)) return "-"
  t = substr(t, 1, RLENGTH - 1)
  sub(/^[0-9]+@/, "", t)
  sec = t; sub(/\..*/, "", sec)
  usec = t; sub(/.*\./, "", usec)
  if (sec0 == "") { sec0 = sec; usec0 = usec }
  return sprintf("%.3f", (sec - sec0) * 1000 + (usec - usec0) / 1000)
}

function emit(text) {
  events[++n] = text
  times[n] = stamp()
}

{
  line = $0
  sub(/^[0-9]+@[0-9.]+:/, "", line)
  split(line, w, " ")
  ev = w[1]

  # the marks: three Features writes in a row, "QLF" and "END"
  if (ev == "ide_ioport_write" && line ~ /\(Features\)/) {
    port = hexval(field("@"))
    val = hexval(field("val"))
    seq = (lastport == port) ? seq sprintf("%02X", val) : sprintf("%02X", val)
    lastport = port
    if (seq ~ /514C46$/) { begins++; n = 0; sec0 = ""; inside = 1; seq = ""; next }
    # the end mark's first two bytes were taken as the run's: drop them
    if (seq ~ /454E44$/ && inside) { ends++; inside = 0; kept = n - 2; seq = ""; next }
  } else {
    lastport = -1
    seq = ""
  }
  if (!inside) next

  if (ev ~ /^ide_(ioport|data|status|ctrl)_/) {
    port = hexval(field("@"))
    val = hexval(field("val"))
  }
  if (ev == "ide_ioport_write" || ev == "ide_ctrl_write") emit(sprintf("OUT  %04X %02X", port, val))
  else if (ev == "ide_ioport_read" || ev == "ide_status_read") emit(sprintf("IN   %04X %02X", port, val))
  else if (ev == "ide_data_writew") emit(sprintf("OUTW %04X %04X", port, val))
  else if (ev == "ide_data_readw") emit(sprintf("INW  %04X %04X", port, val))
  else if (ev == "ide_data_writel") emit(sprintf("OUTL %04X %08X", port, val))
  else if (ev == "ide_data_readl") emit(sprintf("INL  %04X %08X", port, val))
  else if (ev == "ide_exec_cmd") emit(sprintf("= command %02X", hexval(field("cmd"))))
  else if (ev == "ide_reset") emit("= reset")
  else if (ev == "ide_atapi_cmd") next  # the packet line below says it all
  else if (ev == "ide_atapi_cmd_packet") {
    bytes = line
    sub(/.*packet: */, "", bytes)
    k = split(bytes, b, " ")
    text = "= packet"
    for (i = 1; i <= k; i++) text = text " " sprintf("%02X", hexval(b[i]))
    emit(text)
  } else if (ev == "ide_atapi_cmd_error")
    emit(sprintf("= check condition, sense %X, asc %02X", hexval(field("sense")), hexval(field("asc"))))
  else emit("= ?" ev)
}

END {
  if (begins != 1 || ends != 1) {
    printf "normalize-trace: %d start and %d end marks in the trace, expected one each\n", begins, ends > "/dev/stderr"
    exit 1
  }
  if (bad != "") {
    printf "normalize-trace: unreadable values in the run's events:%s\n", bad > "/dev/stderr"
    exit 1
  }
  for (i = 1; i <= kept; i++) printf "%s\t%s\n", times[i], events[i]
}
