// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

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

}  // namespace
