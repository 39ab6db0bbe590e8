// SPDX-License-Identifier: GPL-2.0-or-later
// What the program asks of the PC apart from its ports, as the simulator's
// trace and report show it: the PCI BIOS search for the USB controllers and
// the interrupt flag around a write's flash work, and the flash operations
// made while interrupts were enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

constexpr uint16_t kBase = 0x1F0;

struct Traced {
  std::vector<vdrive::PortAccess> accesses;
  std::vector<vdrive::PcEvent> events;
};

Traced ReadTraced(const std::string& path) {
  Traced t;
  EXPECT_TRUE(ForEachTraceLine(
      path, [&](const vdrive::PortAccess& a) { t.accesses.push_back(a); },
      [&](const vdrive::PcEvent& e) { t.events.push_back(e); }));
  return t;
}

// An event line without its time column.
std::string Text(const vdrive::PcEvent& e) { return vdrive::FormatEvent(e).substr(11); }

// Where each flash-bus cycle of the primary channel stands among all the
// accesses of the trace.
std::vector<size_t> CycleIndexes(const std::vector<vdrive::PortAccess>& accesses, const std::vector<Cycle>& cycles) {
  std::vector<size_t> channel;  // the indexes of the channel's register accesses
  for (size_t i = 0; i < accesses.size(); ++i) {
    if (accesses[i].port >= kBase && accesses[i].port < kBase + 8) channel.push_back(i);
  }
  std::vector<size_t> out;
  for (const Cycle& c : cycles) out.push_back(channel.at(c.at));
  return out;
}

TEST(TraceEvents, WriteSearchesTheControllersAndMasksAroundTheFlashWork) {
  const std::string dir = FreshDir("sim_trace_events_write");
  WriteBytes(dir + "/fw.bin", Pattern(0x2000, 51));
  const ProcessResult r = Sim(dir,
                              Plus(Drive("SST39SF040", dir, Pattern(0x80000, 52)),
                                   {"--uhci", "24C4:FF81", "--trace", dir + "/trace.txt", "--report"}),
                              {"1", "w", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.err.find("qulflash-sim: flash operations with interrupts enabled: 0\n"), std::string::npos) << r.err;

  const Traced t = ReadTraced(dir + "/trace.txt");
  std::vector<std::string> texts;
  for (const vdrive::PcEvent& e : t.events) texts.push_back(Text(e));
  // The three controllers in their order, the one present found and its
  // I/O base read; then the mask, and at the end the unmask.
  const std::vector<std::string> want = {
      "PCI  FIND 24C2 8086 0000 -> 86",      "PCI  FIND 24C4 8086 0000 -> 00 00E8", "PCI  READ 00E8 20 -> 00 FF81",
      "PCI  FIND 24C7 8086 0000 -> 86",      "CLI",                                 "STI",
  };
  ASSERT_EQ(texts, want);
  const size_t cli = t.events[4].at;
  const size_t sti = t.events[5].at;
  for (size_t i = 1; i < t.events.size(); ++i) EXPECT_LE(t.events[i - 1].timeUs, t.events[i].timeUs);

  // The first erase command (its 80h set-up cycle) comes after the mask;
  // the last flash write before the unmask.
  const std::vector<Cycle> cycles = Cycles(t.accesses, kBase);
  const std::vector<size_t> at = CycleIndexes(t.accesses, cycles);
  size_t firstErase = t.accesses.size();
  size_t lastWrite = 0;
  for (size_t i = 0; i < cycles.size(); ++i) {
    if (!cycles[i].write) continue;
    lastWrite = at[i];
    if (firstErase == t.accesses.size() && cycles[i].addr == 0x5555 && cycles[i].data == 0x80) firstErase = at[i];
  }
  ASSERT_LT(firstErase, t.accesses.size()) << "no erase in the trace";
  EXPECT_LE(cli, firstErase);
  EXPECT_GT(sti, lastWrite);
  // The controller's interrupts are switched off after the unmask.
  size_t usb = t.accesses.size();
  for (size_t i = 0; i < t.accesses.size(); ++i) {
    if (t.accesses[i].kind == vdrive::AccessKind::OutW && t.accesses[i].port == 0xFF84) usb = i;
  }
  ASSERT_LT(usb, t.accesses.size());
  EXPECT_GE(usb, sti);
}

// The ICE write runs with interrupts as they are: the report counts its
// operations, and its trace has no event at all.
TEST(TraceEvents, IceWriteRunsUnmaskedAndSaysSo) {
  const std::string dir = FreshDir("sim_trace_events_ice");
  WriteText(dir + "/fw.hex", HexOf({Pattern(kBank, 53)}));
  const ProcessResult r =
      Sim(dir, Plus(Drive("ICE28LF010", dir, Pattern(0x20000, 54)), {"--trace", dir + "/trace.txt", "--report"}),
          {"1", "sw", "fw.hex"});
  ExpectGoodEnd(r);
  const std::string key = "qulflash-sim: flash operations with interrupts enabled: ";
  const size_t from = r.err.find(key);
  ASSERT_NE(from, std::string::npos) << r.err;
  // At least a program operation for every byte of the bank.
  EXPECT_GE(std::stoull(r.err.substr(from + key.size())), uint64_t{kBank}) << r.err;
  EXPECT_TRUE(ReadTraced(dir + "/trace.txt").events.empty());
}

}  // namespace
