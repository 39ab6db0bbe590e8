// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "tests/support/trace.h"
#include "vdrive/virtual_pc.h"

namespace {

TEST(PciSpace, FindsOnlyTheControllersPresent) {
  vdrive::VirtualPc pc;
  uint16_t bdf = 0;
  EXPECT_NE(pc.PciFindDevice(0x24C2, 0x8086, 0, &bdf), 0);

  pc.AddUhci(0x24C4, 0xFF81);
  EXPECT_NE(pc.PciFindDevice(0x24C2, 0x8086, 0, &bdf), 0);
  EXPECT_NE(pc.PciFindDevice(0x24C4, 0x1234, 0, &bdf), 0);  // another vendor
  EXPECT_NE(pc.PciFindDevice(0x24C4, 0x8086, 1, &bdf), 0);  // only one of it
  ASSERT_EQ(pc.PciFindDevice(0x24C4, 0x8086, 0, &bdf), 0);
  uint16_t word = 0;
  ASSERT_EQ(pc.PciReadConfigWord(bdf, 0x20, &word), 0);
  EXPECT_EQ(word, 0xFF81);
  ASSERT_EQ(pc.PciReadConfigWord(bdf, 0x00, &word), 0);
  EXPECT_EQ(word, 0x8086);
  ASSERT_EQ(pc.PciReadConfigWord(bdf, 0x02, &word), 0);
  EXPECT_EQ(word, 0x24C4);
  EXPECT_NE(pc.PciReadConfigWord(static_cast<uint16_t>(bdf + 1), 0x20, &word), 0);  // no such function
}

TEST(PciSpace, RecordsWordWritesToUsbintrOnly) {
  vdrive::VirtualPc pc;
  pc.AddUhci(0x24C2, 0xE001);
  pc.AddUhci(0x24C7, 0xE01F);  // bits 1-4 are part of the base as the program masks it
  pc.OutW(0xE004, 0x0000);
  pc.OutW(0xE000, 0x0001);  // USBCMD: not recorded
  pc.OutW(0xE022, 0x0000);
  pc.Out(0xE004, 0x00);  // byte writes are not recorded
  using W = std::pair<uint16_t, uint16_t>;
  EXPECT_EQ(pc.UsbIntrWrites(), (std::vector<W>{{0xE004, 0x0000}, {0xE022, 0x0000}}));
}

// The PCI BIOS calls and the interrupt flag go into the trace between the
// port accesses, questions and answers both, and a trace reader reads them
// back as events while it passes them over as accesses.
TEST(PciSpace, CallsAndTheInterruptFlagAreTraced) {
  vdrive::VirtualPc pc;
  pc.AddUhci(0x24C4, 0xFF81);
  uint16_t bdf = 0, word = 0;
  pc.PciFindDevice(0x24C4, 0x8086, 0, &bdf);  // not traced yet
  pc.EnableTrace(true);
  pc.Out(0x80, 0x01);
  EXPECT_NE(pc.PciFindDevice(0x24C2, 0x8086, 0, &bdf), 0);
  ASSERT_EQ(pc.PciFindDevice(0x24C4, 0x8086, 0, &bdf), 0);
  ASSERT_EQ(pc.PciReadConfigWord(bdf, 0x20, &word), 0);
  EXPECT_NE(pc.PciReadConfigWord(bdf, 0x21, &word), 0);
  pc.DisableInterrupts();
  pc.In(0x80);
  pc.EnableInterrupts();

  const std::vector<std::string> want = {
      "         1 PCI  FIND 24C2 8086 0000 -> 86",
      "         1 PCI  FIND 24C4 8086 0000 -> 00 00E8",
      "         1 PCI  READ 00E8 20 -> 00 FF81",
      "         1 PCI  READ 00E8 21 -> 87",
      "         1 CLI",
      "         2 STI",
  };
  const std::vector<size_t> wantAt = {1, 1, 1, 1, 1, 2};
  const std::vector<vdrive::PcEvent>& events = pc.Events();
  ASSERT_EQ(events.size(), want.size());
  EXPECT_EQ(pc.Trace().size(), 2u);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string line = vdrive::FormatEvent(events[i]);
    EXPECT_EQ(line, want[i]);
    EXPECT_EQ(events[i].at, wantAt[i]) << line;
    vdrive::PcEvent back{};
    ASSERT_TRUE(testsupport::ParseTraceEvent(line.c_str(), &back)) << line;
    EXPECT_EQ(vdrive::FormatEvent(back), line);
    vdrive::PortAccess access{};
    EXPECT_FALSE(testsupport::ParseTraceLine(line.c_str(), &access)) << line;
  }
  for (const char* bad : {"         1 CLI 1", "         1 PCI  FIND 24C2 8086 0000 -> 00", "         1 PCI  READ 00E8 20",
                          "         1 PCI  READ 00E8 200 -> 87", "CLI", "         1 OUT  0080 01"}) {
    vdrive::PcEvent e{};
    EXPECT_FALSE(testsupport::ParseTraceEvent(bad, &e)) << bad;
  }
  pc.ClearTrace();
  EXPECT_TRUE(pc.Events().empty());
  pc.EnableTrace(false);
  pc.DisableInterrupts();
  EXPECT_TRUE(pc.Events().empty());
}

}  // namespace
