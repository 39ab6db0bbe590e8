// SPDX-License-Identifier: GPL-2.0-or-later
// The trace lines: FormatAccess and FormatEvent, and the writer's block.
#include "vdrive/trace_writer.h"

#include <string>

namespace vdrive {

namespace {

// "%10llu %-4s %04X %0*X" (the value in 2 hex digits, 4 for OUTW), written
// by hand: FormatAccess's lines, and the writer's that its common path
// leaves, which makes the same lines from tables.
int FormatInto(char* line, size_t size, const PortAccess& a) {
  if (size < 40) return std::snprintf(line, size, "?");
  static const char hex[] = "0123456789ABCDEF";
  char digits[24];
  int n = 0;
  uint64_t t = a.timeUs;
  do {
    digits[n++] = static_cast<char>('0' + t % 10);
    t /= 10;
  } while (t != 0);
  char* p = line;
  for (int pad = 10 - n; pad > 0; --pad) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  const char* dir = a.kind == AccessKind::In ? " IN   " : a.kind == AccessKind::Out ? " OUT  " : " OUTW ";
  for (int i = 0; i < 6; ++i) *p++ = dir[i];
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = hex[(a.port >> shift) & 0xF];
  *p++ = ' ';
  int top = a.kind == AccessKind::OutW ? 12 : 4;
  while (top < 12 && (a.value >> (top + 4)) != 0) top += 4;
  for (int shift = top; shift >= 0; shift -= 4) *p++ = hex[(a.value >> shift) & 0xF];
  *p = '\0';
  return static_cast<int>(p - line);
}

// The event lines are rare (a handful a run): snprintf will do. Their time
// column is that of the accesses, and their second column no access's, so
// that a reader of accesses passes them over.
int FormatEventInto(char* line, size_t size, const PcEvent& e) {
  const unsigned long long t = e.timeUs;
  switch (e.kind) {
    case PcEventKind::InterruptsDisabled:
      return std::snprintf(line, size, "%10llu CLI", t);
    case PcEventKind::InterruptsEnabled:
      return std::snprintf(line, size, "%10llu STI", t);
    case PcEventKind::PciFindDevice:
      if (e.status != 0) {
        return std::snprintf(line, size, "%10llu PCI  FIND %04X %04X %04X -> %02X", t, e.deviceId, e.vendorId, e.index,
                             e.status);
      }
      return std::snprintf(line, size, "%10llu PCI  FIND %04X %04X %04X -> %02X %04X", t, e.deviceId, e.vendorId,
                           e.index, e.status, e.busDevFn);
    case PcEventKind::PciReadConfigWord:
      if (e.status != 0) {
        return std::snprintf(line, size, "%10llu PCI  READ %04X %02X -> %02X", t, e.busDevFn, e.reg, e.status);
      }
      return std::snprintf(line, size, "%10llu PCI  READ %04X %02X -> %02X %04X", t, e.busDevFn, e.reg, e.status,
                           e.value);
  }
  return std::snprintf(line, size, "?");
}

constexpr size_t kEventLine = 96;  // more than any event line takes

constexpr uint64_t Text(const char* text) {
  uint64_t w = 0;
  for (int i = 0; text[i] != '\0'; ++i) w |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return w;
}

}  // namespace

constexpr TraceWriter::Pairs TraceWriter::MakePairs() {
  Pairs t{};
  const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 100; ++i) t.decimal[i] = static_cast<uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  for (int i = 0; i < 256; ++i) t.hex[i] = static_cast<uint16_t>(hex[i >> 4] | hex[i & 15] << 8);
  return t;
}
const TraceWriter::Pairs TraceWriter::kPairs = MakePairs();
const uint64_t TraceWriter::kKindText[2] = {Text(" IN   "), Text(" OUT  ")};
static_assert(static_cast<int>(AccessKind::In) == 0 && static_cast<int>(AccessKind::Out) == 1);
static_assert(Text("     1") == 0x312020202020);

void TraceWriter::SetFile(std::FILE* file) {
  if (file == file_) return;
  Drain();
  file_ = file;
}

void TraceWriter::Drain() {
  if (file_ && block_ && next_ > block_.get()) {
    std::fwrite(block_.get(), 1, static_cast<size_t>(next_ - block_.get()), file_);
  }
  next_ = block_.get();
}

// A trace that is never written keeps no block, and costs a PC nothing.
void TraceWriter::MakeRoom() {
  if (!block_) {
    block_ = std::make_unique<char[]>(kBlockBytes);
    end_ = block_.get() + kBlockBytes;
  }
  Drain();
}

void TraceWriter::Rare(uint64_t timeUs, AccessKind kind, uint16_t port, uint16_t value) {
  if (static_cast<size_t>(end_ - next_) < kLineRoom) MakeRoom();
  if (kind == AccessKind::OutW || value > 0xFF || (timeUs - spanUs_ >= kSpanUs && !StartSpan(timeUs))) {
    return Slow(timeUs, kind, port, value);
  }
  ByteLine(static_cast<unsigned>(timeUs - spanUs_), kind, port, value);
}

bool TraceWriter::StartSpan(uint64_t timeUs) {
  // Below 10000 µs the column's last four bytes are not all digits, and
  // from 10^10 µs on it is wider than ten. The span before stays.
  if (timeUs < kSpanUs || timeUs >= 10000000000) return false;
  uint64_t above = timeUs / kSpanUs;
  spanUs_ = above * kSpanUs;
  head_ = Text("      ");
  for (int byte = 5; above != 0; --byte, above /= 10) {
    head_ = (head_ & ~(uint64_t{0xFF} << (8 * byte))) | uint64_t{'0' + above % 10} << (8 * byte);
  }
  return true;
}

void TraceWriter::Slow(uint64_t timeUs, AccessKind kind, uint16_t port, uint16_t value) {
  const int n = FormatInto(next_, kLineRoom - 1, PortAccess{timeUs, port, value, kind});
  next_[n] = '\n';
  next_ += n + 1;
}

void TraceWriter::Event(const PcEvent& e) {
  if (static_cast<size_t>(end_ - next_) < kEventLine + 1) MakeRoom();
  const int n = FormatEventInto(next_, kEventLine, e);
  if (n > 0 && static_cast<size_t>(n) < kEventLine) {
    next_[n] = '\n';
    next_ += n + 1;
  }
}

std::string FormatAccess(const PortAccess& a) {
  char line[64];
  FormatInto(line, sizeof line, a);
  return line;
}

std::string FormatEvent(const PcEvent& e) {
  char line[96];
  FormatEventInto(line, sizeof line, e);
  return line;
}

}  // namespace vdrive
