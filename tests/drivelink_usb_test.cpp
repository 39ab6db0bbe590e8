// SPDX-License-Identifier: GPL-2.0-or-later
// The USB host controllers around a write: found through the PCI BIOS, and
// afterwards silenced through their interrupt-enable registers.
#include <utility>
#include <vector>

#include "drivelink/drivelink.h"
#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;

class UsbTest : public testsupport::ProgramTest {};

TEST_F(UsbTest, OnlyTheControllerFoundGetsItsInterruptsCleared) {
  pc->AddUhci(0x24C4, 0xFF81);
  pc->EnableTrace(true);

  DisableUSB();
  EXPECT_EQ(base_addr[0], 0u);
  EXPECT_EQ(base_addr[1], 0xFF80u);
  EXPECT_EQ(base_addr[2], 0u);
  EXPECT_TRUE(pc->Trace().empty()) << "finding the controllers touches no port";

  RestoreUSB();
  const std::vector<std::pair<uint16_t, uint16_t>> want = {{0xFF84, 0x0000}};
  EXPECT_EQ(pc->UsbIntrWrites(), want);
  ASSERT_EQ(pc->Trace().size(), 1u);
  EXPECT_EQ(pc->Trace()[0].kind, vdrive::AccessKind::OutW);
  EXPECT_EQ(pc->Trace()[0].port, 0xFF84);
}

TEST_F(UsbTest, NoControllerMeansNoPortWrite) {
  pc->AddUhci(0x7112, 0xE001);  // a UHCI controller that is not looked for
  pc->EnableTrace(true);
  DisableUSB();
  RestoreUSB();
  EXPECT_EQ(base_addr[0] | base_addr[1] | base_addr[2], 0u);
  EXPECT_TRUE(pc->Trace().empty());
  EXPECT_TRUE(pc->UsbIntrWrites().empty());
}

TEST_F(UsbTest, AllThreeInOrderAndOnlyBitZeroMasked) {
  pc->AddUhci(0x24C7, 0xD0A1);
  pc->AddUhci(0x24C2, 0xD01F);  // bits 1-4 pass through
  pc->AddUhci(0x24C4, 0xD041);
  DisableUSB();
  EXPECT_EQ(base_addr[0], 0xD01Eu);
  EXPECT_EQ(base_addr[1], 0xD040u);
  EXPECT_EQ(base_addr[2], 0xD0A0u);
  RestoreUSB();
  const std::vector<std::pair<uint16_t, uint16_t>> want = {
      {0xD022, 0x0000}, {0xD044, 0x0000}, {0xD0A4, 0x0000}};
  EXPECT_EQ(pc->UsbIntrWrites(), want);
}

}  // namespace
