// SPDX-License-Identifier: GPL-2.0-or-later
// The trace file's writer: a line per port access and per PC event, as
// FormatAccess and FormatEvent make them. A whole-chip write traces tens of
// millions of accesses, so that the line of a byte access is made here from
// tables, a word at a time, and collected with the lines before it in a
// block of whole lines, which goes to the stream in one fwrite when it is
// nearly full. The stream sees the same bytes in the same order as from a
// write per line; the block goes to it when the writer leaves the stream
// and when it is destroyed (the simulator's PC is a static one: at exit,
// before the C library flushes its streams).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vdrive/virtual_pc.h"

namespace vdrive {

class TraceWriter {
 public:
  TraceWriter() = default;
  ~TraceWriter() { Drain(); }
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // The lines held go to the stream being left first. Null: no stream.
  void SetFile(std::FILE* file);
  std::FILE* File() const { return file_; }

  // Only while File() is set. Inline in the PC's one call of it; what is
  // rare (a full block, another span of time, a word access, a time column
  // of another width) leaves by a tail call, so that the common line saves
  // no registers.
  [[gnu::always_inline]] void Access(uint64_t timeUs, AccessKind kind, uint16_t port, uint16_t value) {
    // The time column: the digits above the last four are those of the
    // line before, nearly always (a line is an access later, a microsecond
    // by default).
    const uint64_t low = timeUs - spanUs_;
    // Not a byte access (OUTW, the only kind above 1), or a value above FFh.
    const unsigned notByte = (static_cast<unsigned>(kind) >> 1) | (value >> 8);
    if (static_cast<size_t>(end_ - next_) < kLineRoom || low >= kSpanUs || notByte != 0) {
      return Rare(timeUs, kind, port, value);
    }
    ByteLine(static_cast<unsigned>(low), kind, port, value);
  }
  void Event(const PcEvent& event);
  // The lines held, to the stream.
  void Drain();

 private:
  static constexpr size_t kBlockBytes = 1 << 20;
  static constexpr size_t kLineRoom = 64;  // more than any access line takes
  static constexpr uint64_t kSpanUs = 10000;
  // Two characters a table entry, the first in the low byte: 00 to 99,
  // and 00 to FF.
  struct Pairs {
    uint16_t decimal[100];
    uint16_t hex[256];
  };
  static constexpr Pairs MakePairs();
  static const Pairs kPairs;
  static const uint64_t kKindText[2];  // bytes 10-15 of an IN and an OUT line

  // The bytes from P on, the first from the low byte of W.
  static void Store8(char* p, uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, sizeof w);
  }
  // The line of a byte access LOW µs into the head's span of time, made as
  // the three words of its 24 bytes.
  [[gnu::always_inline]] void ByteLine(unsigned low, AccessKind kind, uint16_t port, uint16_t value) {
    const unsigned hundreds = low / 100;
    const uint64_t lastFour = kPairs.decimal[hundreds] | uint64_t{kPairs.decimal[low - hundreds * 100]} << 16;
    const uint64_t hex = kPairs.hex[port >> 8] | uint64_t{kPairs.hex[port & 0xFF]} << 16 |
                         uint64_t{kPairs.hex[value]} << 40;
    const uint64_t w0 = head_ | lastFour << 48;
    const uint64_t w1 = lastFour >> 16 | kKindText[static_cast<int>(kind)] << 16;
    const uint64_t w2 = hex | uint64_t{' '} << 32 | uint64_t{'\n'} << 56;
    char* const p = next_;  // loaded once: the stores might be to it, for all the compiler knows
    Store8(p, w0);
    Store8(p + 8, w1);
    Store8(p + 16, w2);
    next_ = p + 24;
  }
  void Rare(uint64_t timeUs, AccessKind kind, uint16_t port, uint16_t value);
  void MakeRoom();
  bool StartSpan(uint64_t timeUs);
  void Slow(uint64_t timeUs, AccessKind kind, uint16_t port, uint16_t value);

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> block_;
  char* next_ = nullptr;  // no block: no room
  char* end_ = nullptr;
  // The span of 10000 µs that the head stands for: the time column's first
  // six bytes, the first in the low byte. Only a column of ten bytes has
  // one, from 10000 µs to 10^10 µs; the others are formatted whole.
  uint64_t spanUs_ = kSpanUs;
  uint64_t head_ = 0x312020202020;  // "     1"
};

}  // namespace vdrive
