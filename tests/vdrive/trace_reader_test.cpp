// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' trace reader: it takes from a file what ParseTraceLine takes
// from each of its lines, whether the line is laid out as the writer lays
// it out or otherwise, and ParseTraceLine takes what it always took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/trace.h"

namespace {

using vdrive::AccessKind;
using vdrive::PortAccess;

struct Parsed {
  const char* line;
  bool access;  // ParseTraceLine takes it, as:
  PortAccess want;
};

// The writer's own lines, and lines that only the general parser takes or
// refuses (other spacing, case, widths and ends); each as a line of a file
// too.
const std::vector<Parsed> kLines = {
    {"         0 OUT  01F6 A0", true, {0, 0x1F6, 0xA0, AccessKind::Out}},
    {"   2645147 IN   03F6 50", true, {2645147, 0x3F6, 0x50, AccessKind::In}},
    {"   2645148 IN   03F6 51", true, {2645148, 0x3F6, 0x51, AccessKind::In}},
    {"   2655148 OUTW 01F0 BEEF", true, {2655148, 0x1F0, 0xBEEF, AccessKind::OutW}},
    {"9999999999 OUT  ffff ff", true, {9999999999, 0xFFFF, 0xFF, AccessKind::Out}},
    {"12345678901 IN   01F7 50", true, {12345678901, 0x1F7, 0x50, AccessKind::In}},
    {"         0 OUTW 01F0 1B", true, {0, 0x1F0, 0x1B, AccessKind::OutW}},
    {"      1234 IN   01F7 123", true, {1234, 0x1F7, 0x123, AccessKind::In}},
    {"7 IN 1F7 5", true, {7, 0x1F7, 0x5, AccessKind::In}},
    {"      0123 OUT  01F6 A0\r", true, {123, 0x1F6, 0xA0, AccessKind::Out}},
    {"   2645149 IN   03F6 5\r0", true, {2645149, 0x3F6, 0x5, AccessKind::In}},
    {"   2645147 CLI", false, {}},
    {"   2645147 PCI  READ 00E8 20 -> 00 FF81", false, {}},
    {"qulflash-sim: violation: a write while busy", false, {}},
    {"", false, {}},
    {"          OUT  01F6 A0", false, {}},
    {"   26 5147 IN   03F6 50", false, {}},
    {"   2645147 IN   03F6 50 ", false, {}},
    {"   2645147 IN   03F6 5G", false, {}},
    {"   2645147 IN   03F6", false, {}},
    {"   2645147 IN   03F60 50", false, {}},
    {"   2645147 IN   03F6 12345", false, {}},
    {"   2645147 INW  03F6 50", false, {}},
    {"   2645147 OUT W03F6 50", false, {}},
    {"   2645147\tIN   03F6 50", false, {}},
    // The bytes next to the digits' and letters' ranges, and with the top bit.
    {"   2645147 IN   03F: 50", false, {}},
    {"   2645147 IN   03F6 @0", false, {}},
    {"   2645147 OUT  /3F6 50", false, {}},
    {"   2645147 OUT  03F6 5G", false, {}},
    {"   2645147 IN   \xB0" "3F6 50", false, {}},
    {"   26451:7 IN   03F6 50", false, {}},
    {"   264514/ IN   03F6 50", false, {}},
    {"   2645147 OUTW 01F0 BEE:", false, {}},
    {"   2645147 OUTW 01F0 `EEF", false, {}},
};

void ExpectSame(const PortAccess& got, const PortAccess& want, const std::string& line) {
  EXPECT_EQ(got.timeUs, want.timeUs) << line;
  EXPECT_EQ(got.port, want.port) << line;
  EXPECT_EQ(got.value, want.value) << line;
  EXPECT_EQ(got.kind, want.kind) << line;
}

TEST(TraceReader, TakesTheLinesParseTraceLineTakes) {
  std::string file;
  std::vector<PortAccess> want;
  for (const Parsed& p : kLines) {
    PortAccess got{};
    EXPECT_EQ(testsupport::ParseTraceLine(p.line, &got), p.access) << p.line;
    if (p.access) ExpectSame(got, p.want, p.line);
    file += std::string(p.line) + "\n";
    if (p.access) want.push_back(p.want);
  }
  // More than the reader's block, so that lines are cut between reads, and
  // a last line without its end.
  for (uint64_t t = 3000000; t < 3000000 + 60000; ++t) {
    const PortAccess a{t, 0x1F2, static_cast<uint16_t>(t & 0xFF), AccessKind::Out};
    file += vdrive::FormatAccess(a) + "\n";
    want.push_back(a);
  }
  file += "        99 IN   01F7 58";
  want.push_back({99, 0x1F7, 0x58, AccessKind::In});

  const std::string path = testsupport::FreshDir("trace_file_reader") + "/trace.txt";
  testsupport::WriteText(path, file);
  std::vector<PortAccess> got;
  std::vector<vdrive::PcEvent> events;
  ASSERT_TRUE(testsupport::ForEachTraceLine(
      path, [&](const PortAccess& a) { got.push_back(a); }, [&](const vdrive::PcEvent& e) { events.push_back(e); }));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ExpectSame(got[i], want[i], "access " + std::to_string(i));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, vdrive::PcEventKind::InterruptsDisabled);
  EXPECT_EQ(events[0].at, 11u);
  EXPECT_EQ(events[1].kind, vdrive::PcEventKind::PciReadConfigWord);
  EXPECT_EQ(events[1].value, 0xFF81);
  // A block at a time: the same accesses, each event after those before it.
  size_t visited = 0;
  std::vector<size_t> eventsAfter;
  ASSERT_TRUE(testsupport::ForEachTraceBlock(
      path,
      [&](const PortAccess* accesses, size_t n) {
        for (size_t i = 0; i < n; ++i) ExpectSame(accesses[i], want.at(visited + i), "block " + std::to_string(visited));
        visited += n;
      },
      [&](const vdrive::PcEvent& e) {
        EXPECT_EQ(e.at, visited);
        eventsAfter.push_back(visited);
      }));
  EXPECT_EQ(visited, want.size());
  EXPECT_EQ(eventsAfter, (std::vector<size_t>{11, 11}));
  EXPECT_FALSE(testsupport::ForEachTraceLine(path + ".none", [](const PortAccess&) {}));
}

}  // namespace
