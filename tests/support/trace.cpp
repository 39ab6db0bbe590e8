// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/trace.h"

#include <fcntl.h>

#include <cstdio>

namespace testsupport {

namespace {

// Reads trace lines back into port accesses and PC events, and renders accesses as register texts
// or flash-bus cycles. The small readers move the caller's pointer past what they took, and the
// two line parsers fill the caller's struct only once the whole line has fitted. ForEachTraceLine
// tries a line as an access first and as an event second. Accesses and Cycles then work on a
// collected list, one channel at a time.
const char* SkipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Hex digits up to the next space or the end; FALSE when there are none.
bool Hex(const char** pp, unsigned* value) {
  const char* p = *pp;
  unsigned v = 0;
  int n = 0;
  for (;; ++p, ++n) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
    else break;
  }
  *pp = p;
  *value = v;
  // Five digits or more fail as well, since the fields are at most 16 bits wide. Pointer and value
  // are already set by then, so a caller may use them only on TRUE.
  return n > 0 && n <= 4;
}

// The time column of a line; FALSE when the line has none.
bool Time(const char** pp, uint64_t* time) {
  const char* p = SkipSpaces(*pp);
  if (*p < '0' || *p > '9') return false;
  uint64_t t = 0;
  while (*p >= '0' && *p <= '9') t = t * 10 + static_cast<uint64_t>(*p++ - '0');
  if (*p != ' ') return false;
  *pp = SkipSpaces(p);
  *time = t;
  return true;
}

// On a mismatch *pp stays where it was, so the next word can be tried at the same place. The
// line's terminator is a mismatch too, which keeps the comparison inside the line.
bool Word(const char** pp, const char* word) {
  const char* p = *pp;
  while (*word != '\0') {
    if (*p++ != *word++) return false;
  }
  *pp = p;
  return true;
}

// " XX": a space and a hexadecimal field of at most DIGITS digits.
bool Field(const char** pp, int digits, unsigned* value) {
  const char* p = *pp;
  if (*p != ' ') return false;
  ++p;
  const char* from = p;
  if (!Hex(&p, value) || p - from > digits) return false;
  *pp = p;
  return true;
}

bool AtEnd(const char* p) { return *p == '\0' || *p == '\n' || *p == '\r'; }

}  // namespace

bool ParseTraceEvent(const char* line, vdrive::PcEvent* e) {
  const char* p = line;
  uint64_t time = 0;
  if (!Time(&p, &time)) return false;
  vdrive::PcEvent out{};
  out.timeUs = time;
  unsigned a = 0, b = 0, c = 0, status = 0, answer = 0;
  if (Word(&p, "CLI") || Word(&p, "STI")) {
    // Word has moved p past the three letters, so p[-3] is the first of them: C for CLI, S for
    // STI.
    out.kind = p[-3] == 'C' ? vdrive::PcEventKind::InterruptsDisabled : vdrive::PcEventKind::InterruptsEnabled;
    if (!AtEnd(p)) return false;
    *e = out;
    return true;
  }
  if (Word(&p, "PCI  FIND")) {
    if (!Field(&p, 4, &a) || !Field(&p, 4, &b) || !Field(&p, 4, &c)) return false;
    out.kind = vdrive::PcEventKind::PciFindDevice;
    out.deviceId = static_cast<uint16_t>(a);
    out.vendorId = static_cast<uint16_t>(b);
    out.index = static_cast<uint16_t>(c);
  } else if (Word(&p, "PCI  READ")) {
    if (!Field(&p, 4, &a) || !Field(&p, 2, &b)) return false;
    out.kind = vdrive::PcEventKind::PciReadConfigWord;
    out.busDevFn = static_cast<uint16_t>(a);
    out.reg = static_cast<uint8_t>(b);
  } else {
    return false;
  }
  if (!Word(&p, " ->") || !Field(&p, 2, &status)) return false;
  out.status = static_cast<uint8_t>(status);
  // An answer follows only status 00; after any other status the line must end here. In "READ 00E9
  // 20 -> 00 FF81" the answer FF81 is the register's value, while after FIND it is the device's
  // place on the bus.
  if (status == 0) {
    if (!Field(&p, 4, &answer)) return false;
    if (out.kind == vdrive::PcEventKind::PciFindDevice) out.busDevFn = static_cast<uint16_t>(answer);
    else out.value = static_cast<uint16_t>(answer);
  }
  if (!AtEnd(p)) return false;
  *e = out;
  return true;
}

bool ParseTraceLine(const char* line, vdrive::PortAccess* a) {
  const char* p = SkipSpaces(line);
  if (*p < '0' || *p > '9') return false;
  uint64_t time = 0;
  while (*p >= '0' && *p <= '9') time = time * 10 + static_cast<uint64_t>(*p++ - '0');
  if (*p != ' ') return false;
  p = SkipSpaces(p);
  vdrive::AccessKind kind;
  // The blank belongs to each test, so an OUTW line cannot pass for OUT. The chain stops at the
  // first mismatch and so never reads beyond a short line's terminator.
  if (p[0] == 'O' && p[1] == 'U' && p[2] == 'T' && p[3] == 'W' && p[4] == ' ') {
    kind = vdrive::AccessKind::OutW;
    p += 5;
  } else if (p[0] == 'O' && p[1] == 'U' && p[2] == 'T' && p[3] == ' ') {
    kind = vdrive::AccessKind::Out;
    p += 4;
  } else if (p[0] == 'I' && p[1] == 'N' && p[2] == ' ') {
    kind = vdrive::AccessKind::In;
    p += 3;
  } else {
    return false;
  }
  unsigned port = 0, value = 0;
  p = SkipSpaces(p);
  if (!Hex(&p, &port) || *p != ' ') return false;
  p = SkipSpaces(p);
  if (!Hex(&p, &value)) return false;
  if (*p != '\0' && *p != '\n' && *p != '\r') return false;
  *a = vdrive::PortAccess{time, static_cast<uint16_t>(port), static_cast<uint16_t>(value), kind};
  return true;
}

bool ForEachTraceLine(const std::string& path, const std::function<void(const vdrive::PortAccess&)>& visit,
                      const std::function<void(const vdrive::PcEvent&)>& visitEvent) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
#ifdef F_SETPIPE_SZ
  // A FIFO that the simulator writes while this reads: a larger pipe lets
  // the two run with fewer switches (a regular file refuses, which is fine).
  fcntl(fileno(f), F_SETPIPE_SZ, 1 << 20);
#endif
  // Read in large blocks: a whole-chip write traces tens of millions of lines.
  std::vector<char> buf(1 << 20);
  std::string carry;
  vdrive::PortAccess a{};
  vdrive::PcEvent e{};
  size_t accesses = 0;
  const auto take = [&](const char* line) {
    if (ParseTraceLine(line, &a)) {
      ++accesses;
      visit(a);
    } else if (visitEvent && ParseTraceEvent(line, &e)) {
      // The number of accesses visited before the event: 0 ahead of the first, 3 after the third.
      e.at = accesses;
      visitEvent(e);
    }
  };
  size_t got;
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    size_t from = 0;
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != '\n') continue;
      // The newline becomes the terminator, so a line that lies within one block is parsed in
      // place. Only a line cut by a block's end is copied, through carry.
      buf[i] = '\0';
      const char* line = buf.data() + from;
      if (!carry.empty()) {
        carry += line;
        line = carry.c_str();
      }
      take(line);
      carry.clear();
      from = i + 1;
    }
    // Appends nothing when the block ended with a newline, since from then equals got.
    carry.append(buf.data() + from, got - from);
  }
  // The last line may lack its newline.
  if (!carry.empty()) take(carry.c_str());
  // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before fclose. Lines read before an error have been visited all the same.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string RegName(uint16_t off, vdrive::AccessKind kind) {
  static const char* const names[8] = {"DATA", "FEAT", "SC", "SN", "CL", "CH", "DH", "CMD"};
  // Counted from the channel's base: 1F0h + 206h = 3F6h.
  if (off == 0x206) return "ALT";
  if (off == 7 && kind == vdrive::AccessKind::In) return "ST";
  return off < 8 ? names[off] : "?";
}

std::string Token(const vdrive::PortAccess& a, uint16_t base) {
  const std::string name = RegName(static_cast<uint16_t>(a.port - base), a.kind);
  char text[24];
  if (a.kind == vdrive::AccessKind::In) {
    std::snprintf(text, sizeof text, "%s?", name.c_str());
  } else if (a.kind == vdrive::AccessKind::Out) {
    std::snprintf(text, sizeof text, "%s=%02X", name.c_str(), a.value);
  } else {
    std::snprintf(text, sizeof text, "%s:=%04X", name.c_str(), a.value);
  }
  return text;
}

std::vector<std::string> Accesses(const std::vector<vdrive::PortAccess>& trace, uint16_t base) {
  std::vector<std::string> out;
  for (const vdrive::PortAccess& a : trace) {
    // A port below base wraps to a large offset and is dropped too: 80h - 1F0h gives FE90h.
    const uint16_t off = static_cast<uint16_t>(a.port - base);
    if (off >= 8 && off != 0x206) continue;
    out.push_back(Token(a, base));
  }
  return out;
}

std::vector<Cycle> Cycles(const std::vector<vdrive::PortAccess>& trace, uint16_t base, uint8_t bFeatures) {
  std::vector<Cycle> out;
  uint8_t ch = 0, cl = 0, a16 = 0, sn = 0, feat = bFeatures;
  size_t at = 0;  // index among the channel's eight registers' accesses
  for (const vdrive::PortAccess& a : trace) {
    if (a.port < base || a.port >= base + 8) continue;
    const uint16_t off = static_cast<uint16_t>(a.port - base);
    // Built before this access changes a register, so a strobe takes the A16 bit of the control
    // code before it, not its own. Bit 7 moves to bit 16: Features 01, A16 set, CH=23 and CL=45
    // give 20000h + 10000h + 2345h = 32345h.
    const uint32_t addr = (uint32_t(feat & 7) << 17) | (uint32_t(a16) << 9) | (uint32_t(ch) << 8) | cl;
    if (a.kind == vdrive::AccessKind::Out) {
      const uint8_t v = static_cast<uint8_t>(a.value);
      if (off == 1) feat = v;
      if (off == 3) sn = v;
      if (off == 4) cl = v;
      if (off == 5) ch = v;
      if (off == 2) {
        a16 = v & 0x80;
        // With bit 7 masked off, 42h and C2h both count as the strobe; the data is the last Sector
        // Number written.
        if ((v & 0x7F) == 0x42) out.push_back({true, addr, sn, at});
      }
    } else if (a.kind == vdrive::AccessKind::In && off == 3) {
      out.push_back({false, addr, static_cast<uint8_t>(a.value), at});
    }
    // Counts accesses that make no cycle as well, 16-bit writes among them. The Alternate Status
    // is left out, so the index differs from one into Accesses() once the trace holds an ALT
    // token.
    ++at;
  }
  return out;
}

}  // namespace testsupport
