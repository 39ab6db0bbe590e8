// SPDX-License-Identifier: GPL-2.0-or-later
// The drive in normal mode, through its IDE channel: position decoding,
// floating and empty positions, the PACKET protocol, its times and faults.
#include <gtest/gtest.h>

#include "tests/vdrive/drive_fakes.h"

namespace {

using drivetest::Cycle;
using drivetest::Host;

constexpr uint8_t kTestUnitReady[12] = {};
constexpr uint8_t kStopUnit[12] = {0x1B};
constexpr uint8_t kUpgradePacket[12] = {0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, QULFLASH_GUARD_WORD & 0xFF,
                                        QULFLASH_GUARD_WORD >> 8};
constexpr uint8_t kWrongGuardPacket[12] = {0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

class AtapiTest : public ::testing::Test {
 protected:
  void Attach(int position, std::vector<std::string> faults = {}) {
    vdrive::DriveConfig config;
    config.position = position;
    config.faults = std::move(faults);
    std::string error;
    ASSERT_TRUE(pc.AttachDrive(config, drivetest::ParallelModel(&cycles), &error)) << error;
  }
  // Runs one packet to its end; returns the Status after completion and
  // how long BSY was set.
  uint8_t Run(const uint8_t (&packet)[12], uint64_t* busyUs = nullptr) {
    host.SendPacket(packet);
    const uint64_t start = pc.NowUs();
    EXPECT_TRUE(host.WaitNotBusy(30000));
    if (busyUs) *busyUs = pc.NowUs() - start;
    return host.In(7);
  }

  vdrive::VirtualPc pc;
  std::vector<Cycle> cycles;
  Host host{pc};
};

TEST_F(AtapiTest, PositionsAnswerByChannelAndDevBit) {
  struct Case {
    int position;
    uint16_t base;
    bool slave;
  };
  for (const Case& c : {Case{1, 0x1F0, false}, Case{2, 0x1F0, true}, Case{3, 0x170, false}, Case{4, 0x170, true}}) {
    SCOPED_TRACE(c.position);
    vdrive::VirtualPc p;
    std::vector<Cycle> log;
    vdrive::DriveConfig config;
    config.position = c.position;
    std::string error;
    ASSERT_TRUE(p.AttachDrive(config, drivetest::ParallelModel(&log), &error)) << error;
    Host here{p, c.base};
    Host other{p, static_cast<uint16_t>(c.base == 0x1F0 ? 0x170 : 0x1F0)};
    here.Select(c.slave);
    EXPECT_EQ(here.In(7), 0x50);
    EXPECT_EQ(here.AltStatus(), 0x50);  // 3F6h or 376h
    here.Select(!c.slave);
    EXPECT_EQ(here.In(7), 0xFF);  // the empty position floats
    p.SetEmptyPositionReadsZero(true);
    EXPECT_EQ(here.In(7), 0x00);
    other.Select(false);
    EXPECT_EQ(other.In(7), 0xFF);  // a channel with no device floats whatever the setting
    other.Select(true);
    EXPECT_EQ(other.In(7), 0xFF);
    // The pull-down on DD7: 7Fh beside the drive and on the empty channel.
    p.SetEmptyPositionValue(0x7F);
    EXPECT_EQ(here.In(7), 0x7F);
    EXPECT_EQ(here.AltStatus(), 0x7F);
    EXPECT_EQ(other.In(7), 0x7F);
    EXPECT_EQ(other.AltStatus(), 0x7F);
    here.Select(c.slave);
    EXPECT_EQ(here.In(7), 0x50);
    EXPECT_TRUE(p.Violations().Empty());
  }
}

TEST_F(AtapiTest, UnselectedDriveLatchesWritesButTakesNoCommand) {
  Attach(2);
  host.Select(false);  // the empty master
  host.Out(3, QULFLASH_GUARD_BYTE);
  host.Out(7, 0x80);  // goes to the master only
  host.Select(true);
  EXPECT_EQ(host.In(7), 0x50);  // still in normal mode
  host.Out(7, 0x80);            // now selected: Sector Number was latched
  EXPECT_EQ(host.In(7), 0x70);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(AtapiTest, PacketProtocolAndTimes) {
  Attach(1);
  host.Select(false);
  // TEST UNIT READY: DRQ for the packet, then a short BSY.
  host.Out(1, 0);
  host.Out(4, 0x0C);
  host.Out(5, 0);
  host.Out(7, 0xA0);
  EXPECT_EQ(host.In(7), 0x58);
  EXPECT_EQ(host.In(2), 0x01);  // interrupt reason: command packet to the device
  for (int k = 0; k < 6; ++k) host.OutW(0, 0);
  EXPECT_EQ(host.AltStatus() & 0x88, 0x80);
  ASSERT_TRUE(host.WaitNotBusy(100));
  EXPECT_EQ(host.In(7), 0x50);

  // START STOP UNIT spins the disc down: it takes real time; a second stop does not.
  uint64_t firstUs = 0;
  uint64_t secondUs = 0;
  EXPECT_EQ(Run(kStopUnit, &firstUs), 0x50);
  EXPECT_GE(firstUs, 1000000u);
  EXPECT_EQ(Run(kStopUnit, &secondUs), 0x50);
  EXPECT_LT(secondUs, 100000u);

  EXPECT_EQ(Run(kUpgradePacket), 0x50);
  EXPECT_EQ(Run(kWrongGuardPacket), 0x51);  // CHECK CONDITION
  EXPECT_EQ(Run(kTestUnitReady), 0x50);     // the next command clears it
  const uint8_t unknown[12] = {0x5A};
  EXPECT_EQ(Run(unknown), 0x51);
  EXPECT_TRUE(pc.Violations().Empty());
}

// An upgrade packet with another guard word than the drive's bars upgrade
// mode: command 80h is refused (CHECK, bits 4-6 not all set) until a DEVICE
// RESET or a good upgrade packet; without any packet 80h is taken.
TEST_F(AtapiTest, WrongGuardWordBarsUpgradeModeUntilResetOrGoodPacket) {
  Attach(1);
  EXPECT_EQ(Run(kWrongGuardPacket), 0x51);
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x51);
  EXPECT_EQ(Run(kTestUnitReady), 0x50);  // another packet does not lift it
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x51);
  EXPECT_EQ(Run(kUpgradePacket), 0x50);
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x70);
  host.Out(7, 0x81);

  EXPECT_EQ(Run(kWrongGuardPacket), 0x51);
  host.Out(7, 0x08);
  ASSERT_TRUE(host.WaitNotBusy(50));
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x70);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(AtapiTest, ResetIsTakenWhileBusyAndUnknownCommandsAbort) {
  Attach(1);
  host.SendPacket(kStopUnit);
  ASSERT_EQ(host.AltStatus() & 0x80, 0x80);
  host.Out(7, 0x08);  // DEVICE RESET while busy: no violation
  EXPECT_TRUE(pc.Violations().Empty());
  EXPECT_TRUE(host.WaitNotBusy(50));
  EXPECT_EQ(host.In(7), 0x50);

  host.Out(7, 0xEC);  // not a packet device's command
  EXPECT_EQ(host.In(7), 0x51);
  EXPECT_EQ(host.In(1) & 0x04, 0x04);  // ABRT
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(AtapiTest, ProtocolViolationsAreRecorded) {
  Attach(1);
  host.OutW(0, 0x1234);  // no DRQ
  ASSERT_EQ(pc.Violations().Entries().size(), 1u);
  EXPECT_NE(pc.Violations().Entries()[0].find("without DRQ"), std::string::npos);

  host.SendPacket(kStopUnit);
  host.Out(1, 0x00);  // while BSY
  ASSERT_EQ(pc.Violations().Entries().size(), 2u);
  EXPECT_NE(pc.Violations().Entries()[1].find("while BSY"), std::string::npos);
  ASSERT_TRUE(host.WaitNotBusy(3000));

  host.Out(2, 0x15);  // a flash-bus code in normal mode
  host.In(3);
  EXPECT_EQ(pc.Violations().Entries().size(), 4u);
  host.Out(2, 0x08);  // the leave sequence's lone 08h is harmless
  EXPECT_EQ(pc.Violations().Entries().size(), 4u);
}

TEST_F(AtapiTest, BusyFaultKeepsBsyUntilTheNextReset) {
  Attach(1, {"busy=1"});
  host.Out(7, 0x08);
  EXPECT_FALSE(host.WaitNotBusy(2000));
  host.Out(7, 0x08);  // a second reset gets through
  EXPECT_TRUE(host.WaitNotBusy(50));
}

TEST_F(AtapiTest, StopCheckFaultFiresItsCount) {
  Attach(1, {"stop-check=2"});
  EXPECT_EQ(Run(kStopUnit), 0x51);
  EXPECT_EQ(Run(kStopUnit), 0x51);
  EXPECT_EQ(Run(kStopUnit), 0x50);
  EXPECT_EQ(Run(kTestUnitReady), 0x50);
}

TEST_F(AtapiTest, PortCostAndDelaysMakeTheClock) {
  Attach(1);
  pc.SetPortCostUs(3);
  const uint64_t t0 = pc.NowUs();
  host.In(7);
  host.Out(6, 0xA0);
  pc.OutW(0x2000, 0);  // a port nobody decodes still costs
  pc.DelayMs(7);
  EXPECT_EQ(pc.NowUs() - t0, 3u * 3 + 7000);
  const vdrive::Counters c = pc.GetCounters();
  EXPECT_EQ(c.portIn, 1u);
  EXPECT_EQ(c.portOut, 1u);
  EXPECT_EQ(c.portOutW, 1u);
  EXPECT_EQ(c.delays, 1u);
  EXPECT_EQ(c.delayMs, 7u);
  EXPECT_EQ(c.modelledUs, pc.NowUs());
}

// Only the Data register is 16 bits wide. A word write to any other
// register reaches the drive as a PC's bus hands it on, as two byte writes
// (the high byte to the next register), and is a violation: a program that
// did it on a real PC would clobber that register on every write.
TEST_F(AtapiTest, WordWriteToAByteRegisterReachesTheNextOneAndIsAViolation) {
  const struct {
    uint16_t port;
    uint16_t value;
    int reg;     // the register that takes the low byte; the next takes the high
  } cases[] = {{0x1F4, 0xEB14, 4}, {0x1F5, 0xA012, 5}, {0x174, 0x5678, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    vdrive::VirtualPc fresh;
    vdrive::DriveConfig config;
    config.position = c.port == 0x174 ? 3 : 1;
    std::string error;
    ASSERT_TRUE(fresh.AttachDrive(config, drivetest::ParallelModel(&cycles), &error)) << error;
    Host h{fresh};
    h.base = static_cast<uint16_t>(c.port & 0xFFF8);
    h.Select(false);
    fresh.OutW(c.port, c.value);
    EXPECT_EQ(h.In(c.reg), c.value & 0xFF);
    EXPECT_EQ(h.In(c.reg + 1), c.value >> 8);
    ASSERT_EQ(fresh.Violations().Entries().size(), 1u) << ::testing::PrintToString(fresh.Violations().Entries());
    EXPECT_NE(fresh.Violations().Entries()[0].find("16-bit write"), std::string::npos)
        << fresh.Violations().Entries()[0];
  }
  // The Data register takes words, with no violation of its own here: the
  // packet protocol is what decides (no DRQ, no packet).
  Attach(1);
  host.Out(6, 0xA0);
  pc.OutW(0x1F0, 0x1234);
  for (const std::string& v : pc.Violations().Entries()) EXPECT_EQ(v.find("16-bit write"), std::string::npos) << v;
}

TEST_F(AtapiTest, TraceKeepsEveryAccess) {
  Attach(1);
  pc.EnableTrace(true);
  host.Out(6, 0xA0);
  host.In(7);
  host.OutW(0, 0xBEEF);
  ASSERT_EQ(pc.Trace().size(), 3u);
  EXPECT_EQ(vdrive::FormatAccess(pc.Trace()[0]), "         0 OUT  01F6 A0");
  EXPECT_EQ(vdrive::FormatAccess(pc.Trace()[1]), "         1 IN   01F7 50");
  EXPECT_EQ(vdrive::FormatAccess(pc.Trace()[2]), "         2 OUTW 01F0 BEEF");
}

}  // namespace
