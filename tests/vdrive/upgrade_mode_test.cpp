// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's upgrade mode and its parallel flash bus, checked against
// the bus cycles a logging chip sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/vdrive/drive_fakes.h"

namespace {

using drivetest::Cycle;
using drivetest::Host;

class UpgradeTest : public ::testing::Test {
 protected:
  void Attach(std::vector<std::string> faults = {}) {
    vdrive::DriveConfig config;
    config.faults = std::move(faults);
    std::string error;
    ASSERT_TRUE(pc.AttachDrive(config, drivetest::ParallelModel(&cycles), &error)) << error;
    host.Select(false);
  }
  void AttachAndEnter(std::vector<std::string> faults = {}) {
    Attach(std::move(faults));
    host.EnterUpgrade();
    ASSERT_EQ(host.In(7), 0x70);
  }
  size_t ViolationCount() const { return pc.Violations().Entries().size(); }

  vdrive::VirtualPc pc;
  std::vector<Cycle> cycles;
  Host host{pc};
};

TEST_F(UpgradeTest, EnteredOnlyWithTheGuardByteAndLeftWith81h) {
  Attach();
  host.EnterUpgrade(QULFLASH_GUARD_BYTE ^ 0xFF);
  EXPECT_EQ(host.In(7), 0x51);  // refused
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x70);
  host.Out(7, 0x08);  // normal-mode commands are not taken here
  EXPECT_EQ(host.In(7), 0x70);
  host.Out(7, 0x81);
  EXPECT_EQ(host.In(7), 0x50);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(UpgradeTest, StuckAndNoUpgradeFaultsFireTheirCounts) {
  Attach({"no-upgrade=1", "stuck=1"});
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x50);  // 80h ignored once
  host.EnterUpgrade();
  EXPECT_EQ(host.In(7), 0x70);
  host.Out(7, 0x81);
  EXPECT_EQ(host.In(7), 0x70);  // stuck once
  host.Out(7, 0x81);
  EXPECT_EQ(host.In(7), 0x50);
}

TEST_F(UpgradeTest, ByteAccessSequencesMakeBusCycles) {
  AttachAndEnter();
  // Read at 12345h: A17-19 from Features, A16 in bit 7 of the codes.
  host.Out(1, 0x12345 >> 17);
  host.Out(2, 0x95);
  host.Out(5, 0x23);
  host.Out(4, 0x45);
  EXPECT_EQ(host.In(7), 0x70);
  host.Out(2, 0xA0);
  EXPECT_TRUE(cycles.empty());  // the read happens at the closing strobe
  host.Out(2, 0x88);
  EXPECT_EQ(host.In(3), 0xFF);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0], (Cycle{false, 0x12345, 0xFF}));

  // Write at 10000h: the cycle happens at 01h.
  cycles.clear();
  host.Out(1, 0);
  host.Out(2, 0x95);
  host.Out(5, 0x00);
  host.Out(4, 0x00);
  host.Out(3, 0x5A);
  host.Out(2, 0xE0);
  host.Out(2, 0xC2);
  EXPECT_TRUE(cycles.empty());
  host.Out(2, 0x81);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0], (Cycle{true, 0x10000, 0x5A}));

  // 60h, 42h, 05h: write, then re-reads without a new address phase, by
  // 05h/08h and by 20h/08h; Sector Number alone moves no cycle.
  cycles.clear();
  host.Out(1, 0x07);
  host.Out(2, 0x15);
  host.Out(5, 0xAB);
  host.Out(4, 0xCD);
  host.Out(3, 0x12);
  host.Out(2, 0x60);
  host.Out(2, 0x42);
  host.Out(2, 0x05);
  host.Out(2, 0x08);
  EXPECT_EQ(host.In(3), 0x12);
  host.Out(2, 0x05);
  host.Out(2, 0x08);
  host.Out(2, 0x20);
  host.Out(2, 0x08);
  EXPECT_EQ(host.In(3), 0x12);
  const std::vector<Cycle> want = {{true, 0xEABCD, 0x12}, {false, 0xEABCD, 0x12}, {false, 0xEABCD, 0x12},
                                   {false, 0xEABCD, 0x12}};
  EXPECT_EQ(cycles, want);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(UpgradeTest, OutOfOrderCodesAreViolationsAndMoveNothing) {
  AttachAndEnter();
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"read strobe without an address phase", {0x20}},
      {"60h twice", {0x15, 0x60, 0x60}},
      {"01h without 42h", {0x15, 0x60, 0x01}},
      {"42h without 60h", {0x15, 0x42}},
      {"05h right after the address phase", {0x15, 0x05}},
      {"write strobe after a read", {0x15, 0x20, 0x08, 0x60}},
      {"unknown code", {0x15, 0x33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.EnterUpgrade();  // a fresh bus state (80h is ignored once inside)
    host.Out(7, 0x81);
    host.EnterUpgrade();
    cycles.clear();
    pc.ClearTrace();
    const size_t before = ViolationCount();
    for (uint8_t code : c.codes) host.Out(2, code);
    EXPECT_EQ(ViolationCount(), before + 1);
    for (const Cycle& cy : cycles) EXPECT_FALSE(cy.write);
  }
  // The lone 08h of the leave sequence is no violation in any state.
  const size_t before = ViolationCount();
  host.Out(2, 0x08);
  host.Out(2, 0x15);
  host.Out(2, 0x08);
  EXPECT_EQ(ViolationCount(), before);
}

TEST_F(UpgradeTest, PageLoadThroughTheDataRegister) {
  AttachAndEnter();
  pc.DisableInterrupts();
  // The chip command before the page sets A17-19 = 5 at the last byte access.
  host.BusWrite(0xB5555, 0xA0);
  cycles.clear();
  // Page at BFF80h: Features now holds the length - 1.
  host.Out(1, 0x7F);
  host.Out(2, 0x95);
  host.Out(5, 0xFF);
  host.Out(4, 0x80);
  EXPECT_EQ(host.In(7) & 0x80, 0);
  host.Out(7, 0x82);
  EXPECT_EQ(host.In(7), 0x78);  // DRQ
  for (int i = 0; i < 128; ++i) host.Out(0, static_cast<uint8_t>(i));
  EXPECT_EQ(host.In(7) & 0x88, 0x80);  // DRQ off, BSY for a moment
  ASSERT_TRUE(host.WaitNotBusy(10));
  EXPECT_EQ(host.In(7), 0x70);
  ASSERT_EQ(cycles.size(), 128u);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(cycles[i], (Cycle{true, 0xBFF80u + i, static_cast<uint8_t>(i)}));
  EXPECT_EQ(host.BusRead(0xBFFFF), 0x7F);
  EXPECT_TRUE(pc.Violations().Empty());
  EXPECT_EQ(pc.FlashOperationsUnmasked(), 0u);

  host.Out(0, 0x00);  // no DRQ any more
  EXPECT_EQ(ViolationCount(), 1u);

  // A second page: a register written during its BSY phase is a violation
  // and is not taken.
  host.Out(1, 0x00);
  host.Out(2, 0x15);
  host.Out(7, 0x82);
  host.Out(0, 0x11);
  host.Out(2, 0x15);
  EXPECT_EQ(ViolationCount(), 2u);
  EXPECT_NE(pc.Violations().Entries().back().find("while BSY"), std::string::npos);
}

TEST_F(UpgradeTest, OnlyTheSelectedDeviceDrivesTheBus) {
  AttachAndEnter();
  host.Select(true);  // the empty slave
  EXPECT_EQ(host.In(7), 0xFF);
  host.BusWrite(0x40, 0x00);
  host.Select(false);
  EXPECT_TRUE(cycles.empty());
  EXPECT_EQ(host.In(7), 0x70);
  EXPECT_EQ(host.BusRead(0x40), 0xFF);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(UpgradeTest, FlashOperationsWithInterruptsEnabledAreCounted) {
  AttachAndEnter();
  host.BusWrite(0x100, 1);
  pc.DisableInterrupts();
  host.BusWrite(0x101, 2);
  pc.EnableInterrupts();
  host.BusWrite(0x102, 3);
  host.BusRead(0x102);
  EXPECT_EQ(pc.FlashOperationsUnmasked(), 2u);
}

// A port-write watch is a plain function pointer (a signal handler sets
// it), so that what it sees goes through a pointer of the test's.
std::vector<std::pair<uint16_t, uint8_t>>* watched = nullptr;
void Watch(uint16_t port, uint8_t value) { watched->push_back({port, value}); }

// The writes of the bus's short path reach a watch set in mid-run, as the
// others do, and their cycles and counts are those of an unwatched run;
// once the watch is gone the writes take the short path again unseen.
TEST_F(UpgradeTest, AWatchSeesEveryWriteAndChangesNothing) {
  AttachAndEnter();
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  watched = &seen;
  const uint64_t before = pc.GetCounters().portOut;
  pc.WatchPortWrites(Watch);
  host.BusWrite(0x12345, 0x5A);
  EXPECT_EQ(host.BusRead(0x12345), 0x5A);
  pc.WatchPortWrites(nullptr);
  const uint64_t during = pc.GetCounters().portOut - before;
  host.BusWrite(0x00010, 0xA5);
  watched = nullptr;
  EXPECT_EQ(seen.size(), during);
  ASSERT_EQ(seen.size(), 14u);  // a bus write is 8 writes, a bus read 6
  EXPECT_EQ(seen[1], (std::pair<uint16_t, uint8_t>{0x1F2, 0x95}));
  EXPECT_EQ(seen[4], (std::pair<uint16_t, uint8_t>{0x1F3, 0x5A}));
  const std::vector<Cycle> want = {{true, 0x12345, 0x5A}, {false, 0x12345, 0x5A}, {true, 0x00010, 0xA5}};
  EXPECT_EQ(cycles, want);
  EXPECT_EQ(pc.GetCounters().portOut - before, during + 8);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(UpgradeTest, BusTimeoutHangsTheFirstAccessesAtOrAboveTheAddress) {
  AttachAndEnter({"bus-timeout=10000:2"});
  EXPECT_EQ(host.BusRead(0xFFFF), 0xFF);
  EXPECT_EQ(host.In(7), 0x70);
  // Two accesses from 10000h on never get ready; their cycles do not happen.
  for (uint32_t addr : {0x10000u, 0x20000u}) {
    cycles.clear();
    host.Out(1, static_cast<uint8_t>(addr >> 17));
    host.Out(2, (addr & 0x10000) ? 0x95 : 0x15);
    host.Out(5, 0);
    host.Out(4, 0);
    EXPECT_NE(host.In(7), 0x70);
    EXPECT_NE(host.In(7), 0x70);
    host.Out(3, 0x00);
    host.Out(2, 0x60);
    host.Out(2, 0x42);
    host.Out(2, 0x01);
    EXPECT_TRUE(cycles.empty());
  }
  host.BusWrite(0x30000, 0x00);
  EXPECT_EQ(host.In(7), 0x70);
  EXPECT_EQ(pc.Flash()[0x30000], 0x00);
}

TEST_F(UpgradeTest, PowerCutSilencesTheDriveAfterNWrites) {
  AttachAndEnter({"power-cut=2"});
  host.BusWrite(0, 0x00);
  EXPECT_EQ(host.In(7), 0x70);
  host.BusWrite(1, 0x00);
  EXPECT_EQ(host.In(7), 0xFF);  // gone
  host.BusWrite(2, 0x00);
  EXPECT_EQ(pc.Flash()[0], 0x00);
  EXPECT_EQ(pc.Flash()[1], 0x00);
  EXPECT_EQ(pc.Flash()[2], 0xFF);
}

TEST_F(UpgradeTest, FlashBusAccessOutsideUpgradeMode) {
  Attach();
  host.BusRead(0x1234);
  EXPECT_FALSE(pc.Violations().Empty());
  EXPECT_TRUE(cycles.empty());
  const size_t before = ViolationCount();
  host.Out(7, 0x82);
  EXPECT_GT(ViolationCount(), before);
  EXPECT_EQ(host.In(7), 0x51);
}

}  // namespace
