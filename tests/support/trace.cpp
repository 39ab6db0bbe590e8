// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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

// ---- the writer's layout: "%10llu %-4s %04X %0*X", nothing around it
//
// A line is read a word at a time, and its digits tested and converted a
// word at a time: in a sanitizer build each load is checked, and a trace
// has tens of millions of lines.

// Eight bytes of a line, the first in the low byte.
inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}
// The same of a text of up to eight bytes.
constexpr uint64_t Text8(const char* text) {
  uint64_t w = 0;
  for (size_t i = 0; text[i] != '\0'; ++i) w |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return w;
}
inline unsigned Byte(uint64_t w, int i) { return static_cast<unsigned>(w >> (8 * i)) & 0xFF; }

constexpr uint64_t kOnes = 0x0101010101010101;
// The top bit of each byte set where the byte is a hex digit in upper case
// (lower case is the general parser's): each byte tested for lying between
// two bounds, all bytes at once, with no carry from one byte to the next.
inline uint64_t HexDigits(uint64_t w) {
  const uint64_t low7 = w & (kOnes * 0x7F);
  const uint64_t digit = (kOnes * (127 + '9' + 1) - low7) & ~w & (low7 + kOnes * (127 - ('0' - 1)));
  const uint64_t letter = (kOnes * (127 + 'F' + 1) - low7) & ~w & (low7 + kOnes * (127 - ('A' - 1)));
  return (digit | letter) & (kOnes * 0x80);
}
// Each byte's hex digit with the next byte's, the two as a byte: right
// where both are digits and the byte before them is a digit or a space.
inline uint64_t HexPairs(uint64_t w) {
  const uint64_t nibbles = (w & (kOnes * 0x0F)) + ((w >> 6) & kOnes) * 9;
  return (nibbles << 4) | (nibbles >> 8);
}
// Four decimal digits, the first in the low byte, and their value.
inline bool FourDigits(uint32_t w) {
  return ((w & 0xF0F0F0F0) | (((w + 0x06060606) & 0xF0F0F0F0) >> 4)) == 0x33333333;
}
inline unsigned FourDigitsValue(uint32_t w) {
  const uint32_t digits = w - 0x30303030;
  const uint32_t pairs = digits * 10 + (digits >> 8);  // the first two, the last two
  return (pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF);
}

constexpr size_t kLongestCanonical = 25;  // an OUTW line, without its end

struct EndsString {
  bool operator()(unsigned c) const { return c == '\0' || c == '\n' || c == '\r'; }
};
struct EndsLine {
  bool operator()(unsigned c) const { return c == '\n'; }
};

// The time column of the line before: its first six bytes and what they
// stand for, kept when the four after them were digits (all but the first
// 10 ms of a run), so that the next line, which nearly always has the same
// six, costs four digits.
struct TimeColumn {
  bool known = false;
  uint64_t head = 0;   // bytes 0-5
  uint64_t above = 0;  // their value: the time in units of 10000 µs
};

// An access line exactly as the writer lays it out, at P, of which READABLE
// bytes may be read, up to the byte that ENDS it: the length before that
// byte, or 0 for any other line, which the general parser then reads.
// What it takes, the general parser takes alike.
template <typename Ends>
inline size_t Canonical(const char* p, size_t readable, Ends ends, TimeColumn* column, vdrive::PortAccess* a) {
  // The shorter lines' end: an access line of a byte has 23 bytes.
  if (readable < 24) return 0;
  const uint64_t w0 = Load8(p), w1 = Load8(p + 8), w2 = Load8(p + 16);
  // Bytes 10-15: the space after the time column, the kind in four, a space.
  const uint64_t kindText = w1 >> 16;
  vdrive::AccessKind kind;
  if (kindText == Text8(" IN   ")) {
    kind = vdrive::AccessKind::In;
  } else if (kindText == Text8(" OUT  ")) {
    kind = vdrive::AccessKind::Out;
  } else if (kindText == Text8(" OUTW ") && readable >= 26) {
    kind = vdrive::AccessKind::OutW;
  } else {
    return 0;
  }
  // Bytes 0-9, the time column: spaces, then at least one digit.
  const uint32_t lastFour = static_cast<uint32_t>(w0 >> 48) | static_cast<uint32_t>(w1 & 0xFFFF) << 16;
  const bool fourDigits = FourDigits(lastFour);
  const uint64_t head = w0 & 0xFFFFFFFFFFFF;
  uint64_t time = 0;
  if (fourDigits && column->known && head == column->head) {
    time = column->above * 10000 + FourDigitsValue(lastFour);
  } else {
    size_t i = 0;
    while (i < 10 && p[i] == ' ') ++i;
    if (i == 10) return 0;
    for (; i < 10; ++i) {
      const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
      if (digit > 9) return 0;
      time = time * 10 + digit;
    }
    if (fourDigits) {
      column->known = true;
      column->head = head;
      column->above = time / 10000;
    }
  }
  // Bytes 16-19 the port, a space, the value in two digits (bytes 21-22;
  // for OUTW four, bytes 21-24), the end.
  const uint64_t pairs = HexPairs(w2);
  const unsigned port = Byte(pairs, 0) << 8 | Byte(pairs, 2);
  if (kind != vdrive::AccessKind::OutW) {
    constexpr uint64_t kPortAndValue = 0x0080800080808080;  // bytes 16-19, 21-22
    if ((HexDigits(w2) & kPortAndValue) != kPortAndValue || Byte(w2, 4) != ' ' || !ends(Byte(w2, 7))) {
      return 0;
    }
    a->value = static_cast<uint16_t>(Byte(pairs, 5));
  } else {
    const uint64_t w3 = Load8(p + 18);  // bytes 18-25
    const uint64_t tail = HexPairs(w3);
    constexpr uint64_t kPort = 0x80808080;                // bytes 16-19
    constexpr uint64_t kWordValue = 0x0080808080000000;  // bytes 21-24
    if ((HexDigits(w2) & kPort) != kPort || (HexDigits(w3) & kWordValue) != kWordValue || Byte(w2, 4) != ' ' ||
        !ends(Byte(w3, 7))) {
      return 0;
    }
    a->value = static_cast<uint16_t>(Byte(tail, 3) << 8 | Byte(tail, 5));
  }
  a->timeUs = time;
  a->port = static_cast<uint16_t>(port);
  a->kind = kind;
  return kind == vdrive::AccessKind::OutW ? 25 : 23;
}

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
  // The writer's own layout first: it is every access line of a trace.
  const size_t readable = strnlen(line, kLongestCanonical) + 1;
  TimeColumn column;
  if (Canonical(line, readable, EndsString(), &column, a) != 0) return true;
  const char* p = SkipSpaces(line);
  if (*p < '0' || *p > '9') return false;
  uint64_t time = 0;
  while (*p >= '0' && *p <= '9') time = time * 10 + static_cast<uint64_t>(*p++ - '0');
  if (*p != ' ') return false;
  p = SkipSpaces(p);
  vdrive::AccessKind kind;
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

bool ForEachTraceBlock(const std::string& path,
                       const std::function<void(const vdrive::PortAccess* accesses, size_t n)>& visit,
                       const std::function<void(const vdrive::PcEvent&)>& visitEvent) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
#ifdef F_SETPIPE_SZ
  // A FIFO that the simulator writes while this reads: a larger pipe lets
  // the two run with fewer switches (a regular file refuses, which is fine).
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
  // Read in large blocks: a whole-chip write traces tens of millions of
  // lines. The lines are parsed where they were read; the start of a line
  // that a block cuts moves to the front, ahead of the next read.
  size_t size = 1 << 20;
  std::unique_ptr<char[]> buf(new char[size + 1]);  // and a byte to end the last line
  size_t held = 0;
  // The accesses parsed and not yet visited; an event is visited after the
  // accesses before it.
  constexpr size_t kBatch = 1024;
  std::unique_ptr<vdrive::PortAccess[]> batch(new vdrive::PortAccess[kBatch]);
  size_t batched = 0;
  size_t accesses = 0;
  const auto flush = [&] {
    if (batched > 0) visit(batch.get(), batched);
    accesses += batched;
    batched = 0;
  };
  TimeColumn column;
  vdrive::PcEvent e{};
  const auto take = [&](const char* line) {
    if (ParseTraceLine(line, &batch[batched])) {
      if (++batched == kBatch) flush();
    } else if (visitEvent && ParseTraceEvent(line, &e)) {
      flush();
      e.at = accesses;
      visitEvent(e);
    }
  };
  bool ok = true;
  for (;;) {
    if (held == size) {  // a line longer than the buffer
      std::unique_ptr<char[]> larger(new char[2 * size + 1]);
      std::memcpy(larger.get(), buf.get(), held);
      buf = std::move(larger);
      size *= 2;
    }
    const ssize_t got = read(fd, buf.get() + held, size - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    char* p = buf.get();
    char* const end = p + held + static_cast<size_t>(got);
    while (p < end) {
      const size_t n = Canonical(p, static_cast<size_t>(end - p), EndsLine(), &column, &batch[batched]);
      if (n != 0) {
        if (++batched == kBatch) flush();
        p += n + 1;
        continue;
      }
      char* const eol = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (eol == nullptr) break;
      *eol = '\0';
      take(p);
      p = eol + 1;
    }
    held = static_cast<size_t>(end - p);
    std::memmove(buf.get(), p, held);
  }
  if (held > 0) {
    buf[held] = '\0';
    take(buf.get());
  }
  flush();
  close(fd);
  return ok;
}

bool ForEachTraceLine(const std::string& path, const std::function<void(const vdrive::PortAccess&)>& visit,
                      const std::function<void(const vdrive::PcEvent&)>& visitEvent) {
  return ForEachTraceBlock(
      path,
      [&](const vdrive::PortAccess* accesses, size_t n) {
        for (size_t i = 0; i < n; ++i) visit(accesses[i]);
      },
      visitEvent);
}

size_t AccessText(const vdrive::PortAccess& a, char (&text)[16]) {
  static const char hex[] = "0123456789ABCDEF";
  const char* kind = a.kind == vdrive::AccessKind::In ? "IN" : a.kind == vdrive::AccessKind::OutW ? "OUTW" : "OUT";
  char* p = text;
  while (*kind != '\0') *p++ = *kind++;
  *p++ = ' ';
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = hex[(a.port >> shift) & 0xF];
  *p++ = ' ';
  // At least the width's digits, and as many more as the value has.
  int top = a.kind == vdrive::AccessKind::OutW ? 12 : 4;
  while (top < 12 && (a.value >> (top + 4)) != 0) top += 4;
  for (int shift = top; shift >= 0; shift -= 4) *p++ = hex[(a.value >> shift) & 0xF];
  *p = '\0';
  return static_cast<size_t>(p - text);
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
