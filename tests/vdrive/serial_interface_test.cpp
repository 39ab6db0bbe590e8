// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's serial block interface: start code and chip mark, the
// address registers, busy bits that last the chip's time, and the transfer
// buffer behind Sector Number.
#include <gtest/gtest.h>

#include "tests/vdrive/drive_fakes.h"

namespace {

using drivetest::FakeSerialChip;
using drivetest::Host;
using drivetest::SerialOp;

class SerialTest : public ::testing::Test {
 protected:
  void Attach(bool needsMark, std::vector<std::string> faults = {}) {
    auto chip = std::make_unique<FakeSerialChip>(needsMark, &ops);
    fake = chip.get();
    vdrive::ChipModel model;
    model.serial = std::move(chip);
    vdrive::DriveConfig config;
    config.faults = std::move(faults);
    std::string error;
    ASSERT_TRUE(pc.AttachDrive(config, std::move(model), &error)) << error;
    host.Select(false);
    host.EnterUpgrade();
    mark = needsMark;
  }
  void Start() {
    host.Out(2, 0x00);
    if (mark) host.Out(2, 0x10);
  }
  void Address(uint32_t addr, uint8_t flags = 0) {
    host.Out(1, static_cast<uint8_t>((addr >> 16) | flags));
    host.Out(5, static_cast<uint8_t>(addr >> 8));
    host.Out(4, static_cast<uint8_t>(addr));
  }
  // Polls the busy bit; returns the modelled time it stayed set.
  uint64_t WaitBit(uint8_t bit) {
    const uint64_t start = pc.NowUs();
    for (int i = 0; i < 200000 && (host.In(2) & bit); ++i) pc.DelayMs(1);
    EXPECT_EQ(host.In(2) & bit, 0);
    return pc.NowUs() - start;
  }
  void Index(uint16_t i) {
    host.Out(5, static_cast<uint8_t>(i >> 8));
    host.Out(4, static_cast<uint8_t>(i));
  }

  vdrive::VirtualPc pc;
  Host host{pc};
  std::vector<SerialOp> ops;
  FakeSerialChip* fake = nullptr;
  bool mark = false;
};

TEST_F(SerialTest, StatusShowsTheSerialFlashInUpgradeMode) {
  Attach(true);
  EXPECT_EQ(host.In(7), 0x71);
  host.Out(7, 0x81);
  EXPECT_EQ(host.In(7), 0x50);
}

TEST_F(SerialTest, EraseProgramAndReadBack) {
  Attach(true);
  // Erase at 23000h: the busy bit lasts the chip's time.
  Start();
  Address(0x23000);
  host.Out(2, 0x08);
  EXPECT_EQ(host.In(2) & 0x08, 0x08);
  EXPECT_GE(WaitBit(0x08), FakeSerialChip::kEraseUs - 2000);

  // Load 2048 bytes, then program the eight pages of the block at 20800h
  // with the flag bits 90h in Features.
  Index(0);
  for (int i = 0; i < 2048; ++i) host.Out(3, static_cast<uint8_t>(i * 7 + i / 256));
  for (uint32_t k = 0; k < 8; ++k) {
    Address(0x20800 + k * 0x100, 0x90);
    host.Out(2, 0x02);
    EXPECT_EQ(host.In(2) & 0x02, 0x02);
    WaitBit(0x02);
  }
  // Clear the buffer and read the block back.
  Index(0);
  for (int i = 0; i < 2048; ++i) host.Out(3, 0x00);
  Address(0x20800, 0x90);
  host.Out(2, 0x01);
  WaitBit(0x01);
  for (uint16_t block = 0; block < 8; ++block) {
    Index(static_cast<uint16_t>(block * 0x100));
    for (int i = 0; i < 256; ++i) {
      const int n = block * 256 + i;
      ASSERT_EQ(host.In(3), static_cast<uint8_t>(n * 7 + n / 256)) << n;
    }
  }
  ASSERT_EQ(ops.size(), 10u);
  EXPECT_EQ(ops[0].kind, 'E');
  EXPECT_EQ(ops[0].addr, 0x23000u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(ops[1 + k].kind, 'P');
    EXPECT_EQ(ops[1 + k].addr, 0x20800 + k * 0x100);
  }
  EXPECT_EQ(ops[9].kind, 'R');
  EXPECT_EQ(ops[9].addr, 0x20800u);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(SerialTest, BufferIndexWrapsInsideTheBuffer) {
  Attach(false);
  Index(0x07FF);
  host.Out(3, 0xAA);
  host.Out(3, 0xBB);  // index 0800h is buffer byte 0
  Index(0x07FF);
  EXPECT_EQ(host.In(3), 0xAA);
  EXPECT_EQ(host.In(3), 0xBB);
  Index(0xFFFF);  // anything the host writes stays inside the buffer
  EXPECT_EQ(host.In(3), 0xAA);
}

// The chip mark chooses the command set the controller speaks to the chip.
// With the other family's set the chip answers nothing: an erase and a
// program change nothing and end at once, a read fills the buffer with 00h.
// The host's sequence is sound either way: no violation.
TEST_F(SerialTest, ChipMarkOfTheOtherFamilyReadsZeroAndChangesNothing) {
  struct Case {
    bool needsMark;
    bool sendMark;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, false}, Case{false, true}}) {
    const bool ok = c.needsMark == c.sendMark;
    SCOPED_TRACE(testing::Message() << "needs mark " << c.needsMark << ", sent " << c.sendMark);
    vdrive::VirtualPc p;
    std::vector<SerialOp> log;
    vdrive::ChipModel model;
    auto chip = std::make_unique<FakeSerialChip>(c.needsMark, &log);
    FakeSerialChip* raw = chip.get();
    raw->Memory()[0x10000] = 0x42;
    raw->Memory()[0x20001] = 0x17;
    model.serial = std::move(chip);
    std::string error;
    ASSERT_TRUE(p.AttachDrive(vdrive::DriveConfig{}, std::move(model), &error));
    Host h{p};
    h.EnterUpgrade();
    auto operate = [&](uint32_t addr, uint8_t code) {
      h.Out(2, 0x00);
      if (c.sendMark) h.Out(2, 0x10);
      h.Out(1, static_cast<uint8_t>(addr >> 16));
      h.Out(5, static_cast<uint8_t>(addr >> 8));
      h.Out(4, static_cast<uint8_t>(addr));
      h.Out(2, code);
      for (int i = 0; i < 1000 && (h.In(2) & code); ++i) p.DelayMs(1);
      EXPECT_EQ(h.In(2) & code, 0) << "the busy bit clears";
    };
    operate(0x10000, 0x08);
    operate(0x20000, 0x01);
    h.Out(5, 0x00);
    h.Out(4, 0x00);
    EXPECT_EQ(h.In(3), ok ? 0xFF : 0x00);
    EXPECT_EQ(h.In(3), ok ? 0x17 : 0x00);
    EXPECT_EQ(raw->Memory()[0x10000], ok ? 0xFF : 0x42) << "the erase reached the chip only with its mark";
    EXPECT_EQ(log.size(), ok ? 2u : 0u);
    EXPECT_TRUE(p.Violations().Empty());
  }
}

TEST_F(SerialTest, OperationsNeedAStartCodeAndOneAtATime) {
  Attach(false);
  Address(0);
  host.Out(2, 0x01);  // no start code since entry
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(pc.Violations().Entries().size(), 1u);
  host.Out(2, 0x00);
  host.Out(2, 0x08);
  host.Out(2, 0x01);  // the erase still runs
  EXPECT_EQ(ops.size(), 1u);
  EXPECT_EQ(pc.Violations().Entries().size(), 2u);
  host.Out(2, 0x10);  // a mark not right after 00h
  EXPECT_EQ(pc.Violations().Entries().size(), 3u);
}

TEST_F(SerialTest, BufferIsTheOperationsUntilItsBusyBitClears) {
  Attach(false);
  Start();
  Address(0);
  host.Out(2, 0x08);  // the erase runs for the chip's time
  Index(0);
  host.In(3);
  host.Out(3, 0x5A);
  EXPECT_EQ(pc.Violations().Entries().size(), 2u) << "a read and a write while busy";
  WaitBit(0x08);
  Index(0);
  host.In(3);
  host.Out(3, 0x5A);
  EXPECT_EQ(pc.Violations().Entries().size(), 2u) << "none once it is done";
}

// A new start code drops an operation that hung, so the host can try again.
TEST_F(SerialTest, StartCodeDropsAHungOperation) {
  Attach(false, {"bus-timeout=0:1"});
  Start();
  Address(0);
  host.Out(2, 0x01);
  pc.DelayMs(20000);
  EXPECT_EQ(host.In(2) & 0x01, 0x01);
  Start();
  Address(0);
  host.Out(2, 0x01);
  WaitBit(0x01);
  EXPECT_TRUE(pc.Violations().Empty());
}

TEST_F(SerialTest, BusTimeoutKeepsTheBusyBitSet) {
  Attach(false, {"bus-timeout=40000:1"});
  fake->Memory()[0x40000] = 0x42;
  host.Out(2, 0x00);
  Address(0x30000);
  host.Out(2, 0x01);
  WaitBit(0x01);
  Address(0x40000);
  host.Out(2, 0x01);
  pc.DelayMs(60000);
  EXPECT_EQ(host.In(2) & 0x01, 0x01);  // never clears
}

TEST_F(SerialTest, PowerCutCountsProgramAndErase) {
  Attach(false, {"power-cut=1"});
  host.Out(2, 0x00);
  Address(0);
  host.Out(2, 0x08);
  EXPECT_EQ(host.In(7), 0xFF);
  EXPECT_EQ(ops.size(), 1u);
}

}  // namespace
