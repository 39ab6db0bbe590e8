// SPDX-License-Identifier: GPL-2.0-or-later
// The IDE port: the ATAPI set-up that switches the drive into upgrade mode,
// the check-only short set-up, a drive stuck in upgrade mode, and the leave
// sequence, as the virtual drive sees them.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

std::string WritesOnly(const std::vector<std::string>& acc) {
  std::vector<std::string> w;
  for (const std::string& a : acc) {
    if (a.back() != '?') w.push_back(a);
  }
  return linktest::Join(w);
}

std::string Packet(uint8_t op, uint16_t lastWord) {
  char text[160];
  std::snprintf(text, sizeof text,
                "FEAT=00 CL=0C CH=00 CMD=A0 DATA:=%04X DATA:=0000 DATA:=0000 DATA:=0000 "
                "DATA:=0000 DATA:=%04X",
                op, lastWord);
  return text;
}

std::string EnterUpgradeWrites() {
  char text[32];
  std::snprintf(text, sizeof text, "SN=%02X CMD=80", unsigned(QULFLASH_GUARD_BYTE & 0xFF));
  return text;
}

uint64_t TimeOfFirst(const std::vector<vdrive::PortAccess>& trace, uint16_t port, uint16_t value) {
  for (const vdrive::PortAccess& a : trace) {
    if (a.kind == vdrive::AccessKind::Out && a.port == port && a.value == value) return a.timeUs;
  }
  return UINT64_MAX;
}

class IdeSetUpTest : public DriveLinkTest, public ::testing::WithParamInterface<int> {};

// Every position: the device is selected first, the three packets follow in
// order, and the guard byte and 80h come a full second after the upgrade
// packet. Only the drive's own channel is touched, and the BSY waits read
// that channel's Alternate Status (3F6h primary, 376h secondary).
TEST_P(IdeSetUpTest, FullSetUpSendsThreePacketsThenEntersUpgradeMode) {
  const int position = GetParam();
  Attach("SST39SF040", position);
  ASSERT_EQ(iInitIDE(), 1);

  char sel[8];
  std::snprintf(sel, sizeof sel, "DH=%02X", linktest::SelOf(position));
  const std::string want = std::string(sel) + " CMD=08 " + Packet(0x00, 0) + " " +
                           Packet(0x1B, 0) + " " +
                           Packet(0xF4, uint16_t(QULFLASH_GUARD_WORD)) + " " +
                           EnterUpgradeWrites();
  EXPECT_EQ(WritesOnly(SeenList()), want);

  const uint16_t alt = uint16_t(base + 0x206);
  const uint16_t otherAlt = base == 0x1F0 ? 0x376 : 0x3F6;
  int altReads = 0;
  for (const vdrive::PortAccess& a : pc->Trace()) {
    EXPECT_TRUE((a.port >= base && a.port < base + 8) || a.port == alt)
        << "access to port " << std::hex << a.port;
    EXPECT_NE(a.port, otherAlt);
    altReads += a.port == alt && a.kind == vdrive::AccessKind::In;
  }
  EXPECT_GT(altReads, 0);

  // The 1000 ms settle between the upgrade packet and the guard byte.
  uint64_t guardAt = TimeOfFirst(pc->Trace(), uint16_t(base + 3), QULFLASH_GUARD_BYTE & 0xFF);
  uint64_t lastPacketWord = 0;
  for (const vdrive::PortAccess& a : pc->Trace()) {
    if (a.kind == vdrive::AccessKind::OutW) lastPacketWord = a.timeUs;
  }
  EXPECT_GE(guardAt - lastPacketWord, 1000000u);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

INSTANTIATE_TEST_SUITE_P(Positions, IdeSetUpTest, ::testing::Values(1, 2, 3, 4));

TEST_F(DriveLinkTest, CheckOnlySetUpIsResetGuardByteAndEnterOnly) {
  Attach("W29C040");
  _fgChkProtect = 1;
  _fgOnly_ChkProtect = 1;
  ASSERT_EQ(iInitIDE(), 1);
  EXPECT_EQ(WritesOnly(SeenList()), "DH=A0 CMD=08 " + EnterUpgradeWrites());
  EXPECT_LT(pc->NowUs(), 1000000u) << "no settle wait without the upgrade packet";
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

TEST_F(DriveLinkTest, ProtectionCheckWithTransferKeepsTheFullSetUp) {
  Attach("W29C040");
  _fgChkProtect = 1;
  _fgOnly_ChkProtect = 0;  // option /C on a read or write
  ASSERT_EQ(iInitIDE(), 1);
  EXPECT_NE(Seen().find("DATA:=00F4"), std::string::npos);
}

// START STOP UNIT answered with CHECK CONDITION is repeated once, never more,
// and the set-up goes on to the upgrade packet.
TEST_F(DriveLinkTest, StopUnitIsRepeatedOnceAfterCheckCondition) {
  struct Case {
    std::vector<std::string> faults;
    int stopsSent;
  };
  const Case cases[] = {{{}, 1}, {{"stop-check=1"}, 2}, {{"stop-check=2"}, 2}, {{"stop-check=3"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "no fault" : c.faults[0]);
    Restart();
    Attach("SST39SF040", 1, c.faults);
    ASSERT_EQ(iInitIDE(), 1);
    const std::string seen = Seen();
    EXPECT_EQ(linktest::Occurrences(seen, "DATA:=001B"), c.stopsSent);
    EXPECT_EQ(linktest::Occurrences(seen, "DATA:=00F4"), 1);
    EXPECT_EQ(linktest::Occurrences(seen, "DATA:=0000 DATA:=0000 DATA:=0000 DATA:=0000 DATA:=0000 DATA:=0000"), 1)
        << "one TEST UNIT READY";
    EXPECT_NE(seen.find(EnterUpgradeWrites()), std::string::npos);
  }
}

// A drive that never clears BSY: the soft reset and each packet give up
// after 100 polls of 5 ms, no packet word is written, and the set-up still
// ends with the guard byte and 80h.
TEST_F(DriveLinkTest, BusyDriveGetsNoPacketButStillTheEnterCommand) {
  Attach("SST39SF040", 1, {"busy"});
  ASSERT_EQ(iInitIDE(), 1);
  EXPECT_EQ(WritesOnly(SeenList()), "DH=A0 CMD=08 " + EnterUpgradeWrites());
  // Soft reset: 101 reads; each packet's ready wait: 101 reads.
  EXPECT_EQ(linktest::Count(SeenList(), "ALT?"), 4 * 101);
  const vdrive::Counters counters = pc->GetCounters();
  EXPECT_EQ(counters.delayMs, 4 * 100 * 5 + 1000u);
}

// An empty position that reads 00h never requests the packet: each packet
// gives up after 100 polls of the Status register, without writing it.
TEST_F(DriveLinkTest, NoPacketRequestEndsEachPacketAfterOneHundredPolls) {
  Attach("SST39SF040", 1);
  pc->SetEmptyPositionReadsZero(true);
  Select(2);  // the slave position of the drive's channel is empty
  ASSERT_EQ(iInitIDE(), 1);
  const std::vector<std::string> seen = SeenList();
  EXPECT_EQ(WritesOnly(seen), "DH=B0 CMD=08 FEAT=00 CL=0C CH=00 CMD=A0 FEAT=00 CL=0C CH=00 CMD=A0 "
                              "FEAT=00 CL=0C CH=00 CMD=A0 " + EnterUpgradeWrites());
  EXPECT_EQ(linktest::Count(seen, "ST?"), 1 + 3 * 101);
}

// Still in upgrade mode at the start (a floating bus reads FFh, which looks
// the same): the leave sequence is tried, and when the Status keeps bits 4-6
// set the set-up fails before the soft reset.
TEST_F(DriveLinkTest, DriveStuckInUpgradeModeFailsWithoutSoftReset) {
  Select(3);  // an empty channel: floating bus
  EXPECT_EQ(iInitIDE(), -1);
  EXPECT_EQ(Seen(), "DH=A0 ST? SC=08 FEAT=00 CMD=81 ST? ST?");
}

TEST_F(DriveLinkTest, StuckFaultIsDetectedOnTheNextSetUp) {
  Attach("SST39SF040", 1, {"stuck"});
  // A healthy drive enters upgrade mode; the fault then holds it there.
  ASSERT_EQ(iInitIDE(), 1);
  fgResetIDE();
  pc->ClearTrace();
  EXPECT_EQ(iInitIDE(), -1);
  EXPECT_EQ(Seen(), "DH=A0 ST? SC=08 FEAT=00 CMD=81 ST? ST?");
}

TEST_F(DriveLinkTest, LeftOverUpgradeModeIsLeftAndTheSetUpGoesOn) {
  Attach("SST39SF040");
  EnterUpgrade(false);
  // A second run finds the drive still in upgrade mode.
  ASSERT_EQ(iInitIDE(), 1);
  const std::string seen = Seen();
  EXPECT_EQ(seen.substr(0, 31), "DH=A0 ST? SC=08 FEAT=00 CMD=81 ");
  EXPECT_NE(seen.find("CMD=08"), std::string::npos);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// The leave sequence: a serial flash gets 81h alone (08h in Sector Count
// would start a sector erase there); every other write method, and a run
// that identified nothing, get the closing read code and Features 00h first.
TEST_F(DriveLinkTest, ResetSequenceDependsOnTheWriteMethod) {
  struct Case {
    eWriteMethod md;
    const char* want;
  };
  const Case cases[] = {{WRT_ATMEL, "SC=08 FEAT=00 CMD=81 ST?"},
                        {WRT_JEDEC, "SC=08 FEAT=00 CMD=81 ST?"},
                        {WRT_SERIAL, "CMD=81 ST?"}};
  Select(1);
  for (const Case& c : cases) {
    pc->ClearTrace();
    _eWrtMd = c.md;
    EXPECT_EQ(fgResetIDE(), TRUE);
    EXPECT_EQ(Seen(), c.want) << "write method " << c.md;
  }
}

TEST_F(DriveLinkTest, ResetLeavesUpgradeModeOnBothBuses) {
  for (const char* chip : {"SST39SF040", "SST25VF040"}) {
    SCOPED_TRACE(chip);
    Restart();
    Attach(chip);
    EnterUpgrade(true);
    fgResetIDE();
    EXPECT_EQ(Seen(), _eWrtMd == WRT_SERIAL ? "CMD=81 ST?" : "SC=08 FEAT=00 CMD=81 ST?");
    // Out of upgrade mode, the next set-up goes straight to the soft reset.
    pc->ClearTrace();
    ASSERT_EQ(iInitIDE(), 1);
    EXPECT_EQ(Seen().substr(0, 16), "DH=A0 ST? CMD=08");
    EXPECT_TRUE(pc->Violations().Empty()) << Violations();
  }
}

}  // namespace
