// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/trap/trace_fold.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/trace.h"

namespace traptest {

namespace {

// Turns port-access traces into a form in which two runs can be compared even though they waited
// for different lengths of time. ReadTrace loads the accesses. FoldPolls copies them one by one
// and has DropOne examine the tail after each, so a repeated poll shrinks to its last round.
// FirstDifference then sets two folded traces side by side, using Format for the rows.
constexpr size_t kMaxGroup = 8;
constexpr size_t kMaxReselect = 2;

int Register(uint16_t port) {
  // Masking the low three bits accepts 1F0h-1F7h and 170h-177h, so both channels give the same
  // register number: 1F7h and 177h are both 7.
  if ((port & 0xFFF8) == 0x1F0 || (port & 0xFFF8) == 0x170) return port & 7;
  if (port == 0x3F6 || port == 0x376) return 0x206;
  return -1;
}
bool IsStatusLike(uint16_t port) {
  const int reg = Register(port);
  return reg == 7 || reg == 0x206 || reg == 2;
}
bool IsDataRegister(uint16_t port) {
  const int reg = Register(port);
  return reg == 0 || reg == 3;
}

// Values read may differ, values written may not: byte reads at two addresses differ in their
// address writes and so stay apart.
bool SameShape(const Access& a, const Access& b) {
  return a.kind == b.kind && a.port == b.port && (a.kind == 'I' || a.value == b.value);
}

bool IsPollGroup(const std::vector<Access>& t, size_t from, size_t n) {
  bool anyRead = false;
  bool allDataReads = true;
  for (size_t i = from; i < from + n; ++i) {
    if (t[i].kind == 'I') anyRead = true;
    if (t[i].kind != 'I' || !IsDataRegister(t[i].port)) allDataReads = false;
  }
  // Groups of writes alone, or of data reads alone, are kept however often they repeat.
  if (!anyRead || allDataReads) return false;
  return n > 1 || IsStatusLike(t[from].port);
}

// Drops one failed poll at the end of T, if there is one there.
bool DropOne(std::vector<Access>* trace) {
  std::vector<Access>& t = *trace;
  const size_t size = t.size();
  for (size_t n = 1; n <= kMaxGroup; ++n) {
    for (size_t y = 0; y <= kMaxReselect; ++y) {
      // Keeps the unsigned subtractions below from wrapping when the trace is still too short.
      if (size < 2 * n + y) continue;
      const size_t second = size - n;
      const size_t between = second - y;
      const size_t first = between - n;
      bool match = true;
      for (size_t i = 0; i < n && match; ++i) match = SameShape(t[first + i], t[second + i]);
      for (size_t i = between; i < second && match; ++i) match = t[i].kind == 'O' && Register(t[i].port) == 6;
      if (!match || !IsPollGroup(t, second, n)) continue;
      // The earlier round goes together with the re-selection after it, and the later one stays,
      // since its value is what the wait ended on. Reads of 60h and 70h from 1F7h with a 1F6h
      // write between them leave only the 70h read.
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(first), t.begin() + static_cast<std::ptrdiff_t>(second));
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Access> ReadTrace(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the trace " + path);
  std::vector<Access> out;
  std::string line;
  while (std::getline(in, line)) {
    vdrive::PortAccess a{};
    // The simulator's PCI BIOS calls and interrupt-flag changes are no port
    // accesses (the trap bench traces none). The accesses are tried first:
    // they are nearly every line.
    vdrive::PcEvent e{};
    if (!testsupport::ParseTraceLine(line.c_str(), &a)) {
      if (testsupport::ParseTraceEvent(line.c_str(), &e)) continue;
      throw std::runtime_error("bad trace line in " + path + ": " + line);
    }
    out.push_back({a.kind == vdrive::AccessKind::In ? 'I' : a.kind == vdrive::AccessKind::Out ? 'O' : 'W', a.port,
                   a.value});
  }
  return out;
}

std::vector<Access> FoldPolls(const std::vector<Access>& accesses) {
  std::vector<Access> out;
  out.reserve(accesses.size());
  for (const Access& a : accesses) {
    out.push_back(a);
    // Each removal puts the kept round next to older accesses, which may match in turn.
    while (DropOne(&out)) {
    }
  }
  return out;
}

std::string Format(const Access& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %04X %0*X", a.kind == 'I' ? "IN " : a.kind == 'O' ? "OUT" : "OUTW", a.port,
                a.kind == 'W' ? 4 : 2, a.value);
  return text;
}

std::string FirstDifference(const std::vector<Access>& want, const std::vector<Access>& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return std::string();
  std::ostringstream o;
  o << "folded traces part at access " << i << " (of " << want.size() << " emulated, " << got.size()
    << " trapped):\n";
  const size_t from = i > 6 ? i - 6 : 0;
  // Rows may run past either trace's end, where "-" stands in; with i = 10 they cover 4 to 15.
  for (size_t k = from; k < i + 6; ++k) {
    o << (k == i ? "> " : "  ") << (k < want.size() ? Format(want[k]) : std::string("-")) << "    |    "
      << (k < got.size() ? Format(got[k]) : std::string("-")) << "\n";
  }
  return o.str();
}

}  // namespace traptest
