// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel flash bus: the register sequences of a byte read and write,
// the unlock cycles in both addressings, the erase command, the ready wait
// and the toggle wait, on chips of the virtual drive.
#include <cstdio>
#include <string>
#include <vector>

#include "drivelink/poll.h"
#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

// The bus cycle of one byte write, as it shows in the trace.
std::string WriteCycle(uint32_t addr, uint8_t data) {
  const unsigned a16 = (addr >> 9) & 0x80;
  char text[96];
  std::snprintf(text, sizeof text, "SC=%02X CH=%02X CL=%02X SN=%02X SC=%02X SC=%02X SC=%02X",
                0x15 | a16, (addr >> 8) & 0xFF, addr & 0xFF, data, 0x60 | a16, 0x42 | a16,
                0x01 | a16);
  return text;
}

TEST_F(DriveLinkTest, ByteReadAt12345hOnAnIdentifiedChip) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  Attach("SST39SF040", 1, {}, flash);
  EnterUpgrade(true);
  ASSERT_TRUE(fgFlashBRead(0x12345));
  EXPECT_EQ(Seen(), "SC=95 CH=23 CL=45 SC=A0 SC=88 SN?");
  EXPECT_EQ(_bRWData, flash[0x12345]);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// Until a chip is identified, and for the AMIC parts, every byte access
// waits for the bus-ready status after its address phase.
TEST_F(DriveLinkTest, ByteReadWaitsForTheBusWhereItMust) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  struct Case {
    const char* chip;
    bool identify;
    const char* want;
  };
  const Case cases[] = {
      {"SST39SF040", false, "SC=95 CH=23 CL=45 ST? SC=A0 SC=88 SN?"},
      {"A29L004T", true, "SC=95 CH=23 CL=45 ST? SC=A0 SC=88 SN?"},
      {"SST39SF040", true, "SC=95 CH=23 CL=45 SC=A0 SC=88 SN?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.identify ? " identified" : " before identification"));
    Restart();
    Attach(c.chip, 1, {}, flash);
    EnterUpgrade(c.identify);
    ASSERT_TRUE(fgFlashBRead(0x12345));
    EXPECT_EQ(Seen(), c.want);
    EXPECT_EQ(_bRWData, flash[0x12345]);
    EXPECT_TRUE(pc->Violations().Empty()) << Violations();
  }
}

// A byte program at 10000h: the write cycle carries A16 in every control
// code, and the chip takes the byte.
TEST_F(DriveLinkTest, ByteWriteAt10000hProgramsTheChip) {
  Attach("SST39SF040");
  EnterUpgrade(true);
  ASSERT_TRUE(fgFlashCmd(0xA0));
  pc->ClearTrace();
  _bRWData = 0x5A;
  ASSERT_TRUE(fgFlashBWrite(0x10000));
  EXPECT_EQ(Seen(), "SC=95 CH=00 CL=00 SN=5A SC=E0 SC=C2 SC=81");
  EXPECT_EQ(_bRWData, 0x5A);
  ASSERT_TRUE(fgWaitToggle(SECTOR_ERASE_MAX_MS));
  EXPECT_EQ(pc->Flash()[0x10000], 0x5A);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// The three unlock cycles at the x8 or the x16 addresses; the chip that
// decodes them enters ID mode and shows its maker ID at address 0.
TEST_F(DriveLinkTest, CommandUnlockCyclesInBothAddressings) {
  struct Case {
    const char* chip;
    BYTE x16;
    uint32_t a1, a2;
    uint8_t maker;
  };
  const Case cases[] = {{"SST39SF040", FALSE, 0x5555, 0x2AAA, 0xBF},
                        {"MBM29LV800BA", TRUE, 0xAAAA, 0x5555, 0x04}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip);
    EnterUpgrade(true);
    _fgX16Adrsing = c.x16;
    pc->ClearTrace();
    ASSERT_TRUE(fgFlashCmd(0x90));
    EXPECT_EQ(Seen(), WriteCycle(c.a1, 0xAA) + " " + WriteCycle(c.a2, 0x55) + " " +
                          WriteCycle(c.a1, 0x90));
    EXPECT_EQ(_bRWData, 0x90);
    ASSERT_TRUE(fgFlashBRead(0));
    EXPECT_EQ(_bRWData, c.maker);
    ASSERT_TRUE(fgFlashCmd(0xF0));
    EXPECT_TRUE(pc->Violations().Empty()) << Violations();
  }
}

// A sector erase: two unlock cycles of the erase command, the command at the
// target address with its A16, and the sector erased, nothing else.
TEST_F(DriveLinkTest, EraseCommandTargetsItsAddress) {
  Attach("SST39SF040", 1, {}, std::vector<uint8_t>(0x80000, 0x00));
  EnterUpgrade(true);
  ASSERT_TRUE(fgFlashCmd(0x80));
  pc->ClearTrace();
  ASSERT_TRUE(fgFlashErsCmd(0x14000, 0x30));
  EXPECT_EQ(Seen(), WriteCycle(0x5555, 0xAA) + " " + WriteCycle(0x2AAA, 0x55) + " " +
                        "SC=95 CH=40 CL=00 SN=30 SC=E0 SC=C2 SC=81");
  ASSERT_TRUE(fgWaitToggle(SECTOR_ERASE_MAX_MS));
  const std::vector<uint8_t> after = pc->Flash();
  EXPECT_EQ(after[0x13FFF], 0x00);
  EXPECT_EQ(after[0x14000], 0xFF);
  EXPECT_EQ(after[0x14FFF], 0xFF);
  EXPECT_EQ(after[0x15000], 0x00);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// No identified chip has bManuId other than 37h and still reads the Status
// register through these primitives.
TEST_F(DriveLinkTest, IdentifiedChipsOtherThanAmicNeverReadStatus) {
  for (const char* chip : {"SST39SF040", "AM29F010", "MBM29LV800BA", "EN29F040"}) {
    SCOPED_TRACE(chip);
    Restart();
    Attach(chip);
    EnterUpgrade(true);
    ASSERT_TRUE(fgFlashCmd(0x90));
    ASSERT_TRUE(fgFlashBRead(0));
    ASSERT_TRUE(fgFlashErsCmd(0x30000, 0xF0));
    ASSERT_TRUE(fgFlashCmd(0xF0));
    ASSERT_TRUE(fgWaitToggle(SECTOR_ERASE_MAX_MS));
    EXPECT_EQ(linktest::Count(SeenList(), "ST?"), 0);
  }
}

// DQ6 that does not toggle: the wait ends after two reads of address 0, or
// three for the AMD parts and the A29L004T/U.
TEST_F(DriveLinkTest, ToggleWaitOnAQuietChip) {
  struct Case {
    const char* chip;
    int reads;
  };
  const Case cases[] = {{"SST39SF040", 2}, {"AM29F010", 3}, {"A29L004T", 3}, {"MBM29LV800BA", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip);
    EnterUpgrade(true);
    ASSERT_TRUE(fgWaitToggle(SECTOR_ERASE_MAX_MS));
    const std::vector<std::string> seen = SeenList();
    EXPECT_EQ(linktest::Count(seen, "SN?"), c.reads);
    EXPECT_EQ(linktest::Count(seen, "CH=00"), c.reads);
    EXPECT_EQ(linktest::Count(seen, "CL=00"), c.reads);
    EXPECT_EQ(linktest::Count(seen, "SC=15"), c.reads) << "A16 clear";
  }
}

// The bounded waits: each gives up after its time-out, re-selecting the
// device and discarding keystrokes on every pass.
TEST_F(DriveLinkTest, ReadyWaitGivesUpAfterItsTimeOut) {
  // Before a chip is known the bound is the shorter one; an AMIC chip, whose
  // accesses also wait while it erases, gets the long one.
  const struct {
    int row;
    DWORD limitMs;
  } cases[] = {{UNKNOWN_FLASH_ID, FLASH_READY_UNKNOWN_TIMEOUT_MS}, {linktest::RowOf(0x37, 0x34), FLASH_READY_TIMEOUT_MS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Restart();
    // A serial drive answers 71h in upgrade mode: not the 70h a parallel
    // access waits for.
    Attach("SST25VF040");
    EnterUpgrade(false);
    SetFlashId(static_cast<BYTE>(c.row));
    pc->TypeKeys("yes");
    const uint64_t start = pc->NowUs();
    EXPECT_FALSE(fgWaitFlash(0x70));
    const uint64_t took = pc->NowUs() - start;
    EXPECT_GE(took, uint64_t{c.limitMs} * 1000);
    EXPECT_LT(took, uint64_t{c.limitMs} * 1000 + 1000000);
    EXPECT_FALSE(pc->KeyWaiting());
    const std::vector<std::string> seen = SeenList();
    const int statusReads = linktest::Count(seen, "ST?");
    EXPECT_GT(statusReads, 1000);
    EXPECT_EQ(linktest::Count(seen, "DH=A0"), statusReads - 1);
    EXPECT_EQ(seen.size(), size_t(2 * statusReads - 1)) << "nothing but Status and Drive/Head";
  }
}

TEST_F(DriveLinkTest, ByteAccessFailsWithoutItsDataPhaseWhenTheBusStaysBusy) {
  Attach("A29L004T", 1, {"bus-timeout=0:1"});
  SetFlashId(uint8_t(linktest::RowOf(0x37, 0x34)));  // as identification leaves it
  EnterUpgrade(false);
  _bRWData = 0x33;
  EXPECT_FALSE(fgFlashBWrite(0x100));
  const std::vector<std::string> seen = SeenList();
  EXPECT_EQ(linktest::Count(seen, "SN=33"), 0);
  EXPECT_EQ(linktest::Count(seen, "SC=60"), 0);
  // The fault fired once; the next access goes through.
  EXPECT_TRUE(fgFlashBRead(0x100));
}

TEST_F(DriveLinkTest, ToggleWaitGivesUpAfterItsTimeOut) {
  Attach("SST39SF040", 1, {"toggle-stuck"});
  EnterUpgrade(true);
  // Start an erase so that DQ6 has something to toggle for.
  ASSERT_TRUE(fgFlashCmd(0x80));
  ASSERT_TRUE(fgFlashErsCmd(0x0000, 0x30));
  const uint64_t start = pc->NowUs();
  EXPECT_FALSE(fgWaitToggle(SECTOR_ERASE_MAX_MS));
  const uint64_t took = pc->NowUs() - start;
  EXPECT_GE(took, uint64_t{SECTOR_ERASE_MAX_MS} * 1000);
  EXPECT_LT(took, uint64_t{SECTOR_ERASE_MAX_MS} * 1000 + 1000000);
}

// A part that reports a run-over erase with DQ5 ends the wait then, at the
// maker's maximum and long before the bound, and only while DQ6 still
// toggles: the same hung erase on a part without DQ5 runs the bound out
// (above), and a healthy erase on the DQ5 part settles in its typical time.
TEST_F(DriveLinkTest, ToggleWaitStopsAtDq5OnTheMakersThatHaveIt) {
  const struct {
    const char* chip;
    bool stuck;
    bool settles;
    uint64_t atLeastUs, atMostUs;
  } cases[] = {
      {"HY29F040", true, false, 8000000, 8100000},        // 5 V: a sector erase takes 8 s at most
      {"HY29F040", false, true, 1000000, 1100000},        // typically 1 s
      {"MBM29LV800BA", true, false, 15000000, 15100000},  // 3 V: 15 s at most
      {"SST39SF040", false, true, 18000, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.stuck ? " stuck" : ""));
    Restart();
    Attach(c.chip, 1, c.stuck ? std::vector<std::string>{"toggle-stuck"} : std::vector<std::string>{});
    EnterUpgrade(true);
    ASSERT_TRUE(fgFlashCmd(0x80));
    ASSERT_TRUE(fgFlashErsCmd(0x10000, 0x30));
    const uint64_t start = pc->NowUs();
    EXPECT_EQ(fgWaitToggle(SECTOR_ERASE_MAX_MS * SECTOR_ERASE_MARGIN) != 0, c.settles);
    EXPECT_GE(pc->NowUs() - start, c.atLeastUs);
    EXPECT_LE(pc->NowUs() - start, c.atMostUs);
  }
}

}  // namespace
