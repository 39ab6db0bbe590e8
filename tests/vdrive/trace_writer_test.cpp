// SPDX-License-Identifier: GPL-2.0-or-later
// The trace file's writer: its lines are FormatAccess's and FormatEvent's,
// byte for byte, whatever path through the writer a line takes, and all of
// them reach the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vdrive/trace_writer.h"

namespace {

using vdrive::AccessKind;
using vdrive::PortAccess;

// Megabytes of text compared: the first line that differs, not the whole.
void ExpectSameText(const std::string& got, const std::string& want) {
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
  ADD_FAILURE() << "the texts differ at byte " << at << " (of " << got.size() << " written, " << want.size()
                << " wanted), in the line\n  written: " << got.substr(from, got.find('\n', from) - from)
                << "\n  wanted:  " << want.substr(from, want.find('\n', from) - from);
}

std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
  return s;
}

// Accesses whose lines leave the writer's common path: the first 10 ms,
// whose column is formatted whole, a time in another block of 10000 µs
// (later, earlier, with more than ten digits, the largest), a byte access
// with a value above FFh, and the first line of all.
const std::vector<PortAccess> kAccesses = {
    {0, 0x1F6, 0xA0, AccessKind::Out},
    {1, 0x1F7, 0x50, AccessKind::In},
    {9999, 0x1F0, 0xBEEF, AccessKind::OutW},
    {10000, 0x3F6, 0x00, AccessKind::In},
    {10001, 0xFFFF, 0xFF, AccessKind::Out},
    {19999, 0x0000, 0x0001, AccessKind::OutW},
    {20000, 0x0177, 0x123, AccessKind::Out},
    {20000, 0x0170, 0x0, AccessKind::In},
    {5, 0x1F2, 0x42, AccessKind::Out},
    {33440799, 0xFF84, 0x0000, AccessKind::OutW},
    {9999999999, 0x1F3, 0x5A, AccessKind::In},
    {10000000000, 0x1F4, 0x07, AccessKind::Out},
    {uint64_t{1} << 63, 0x1F5, 0x80, AccessKind::In},
    {(uint64_t{1} << 63) + 10001, 0x1F5, 0x81, AccessKind::In},
    {~uint64_t{0}, 0x1F7, 0xD0, AccessKind::In},
};

TEST(TraceWriter, LinesAreTheFormattedAccessesAndEvents) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string want;
  {
    vdrive::TraceWriter writer;
    writer.SetFile(f);
    vdrive::PcEvent cli{};
    cli.timeUs = 7;
    cli.kind = vdrive::PcEventKind::InterruptsDisabled;
    writer.Event(cli);
    want += vdrive::FormatEvent(cli) + "\n";
    for (const PortAccess& a : kAccesses) {
      writer.Access(a.timeUs, a.kind, a.port, a.value);
      want += vdrive::FormatAccess(a) + "\n";
    }
    vdrive::PcEvent find{};
    find.timeUs = 123456;
    find.kind = vdrive::PcEventKind::PciFindDevice;
    find.deviceId = 0x24C4;
    find.vendorId = 0x8086;
    find.busDevFn = 0xE8;
    writer.Event(find);
    want += vdrive::FormatEvent(find) + "\n";
    // Blocks and blocks of time: a run's lines, some megabytes of them.
    for (uint64_t t = 1234567; t < 1234567 + 200000; ++t) {
      const PortAccess a{t, static_cast<uint16_t>(0x1F0 + t % 8), static_cast<uint16_t>(t & 0xFF),
                         t % 3 == 0 ? AccessKind::In : AccessKind::Out};
      writer.Access(a.timeUs, a.kind, a.port, a.value);
      want += vdrive::FormatAccess(a) + "\n";
    }
    // Leaving the stream hands it every line held; a later stream starts
    // empty, and what the writer holds at its end goes to that one.
    writer.SetFile(nullptr);
    ExpectSameText(Contents(f), want);
    std::FILE* g = std::tmpfile();
    ASSERT_NE(g, nullptr);
    writer.SetFile(g);
    writer.Access(42, AccessKind::In, 0x1F7, 0x58);
    writer.SetFile(g);
    EXPECT_EQ(Contents(g), "");
    std::fclose(f);
    f = g;
  }
  EXPECT_EQ(Contents(f), "        42 IN   01F7 58\n");
  std::fclose(f);
}

}  // namespace
