// SPDX-License-Identifier: GPL-2.0-or-later
// The ICE28LF010: its own command set at FFFFh and write protection by reads.
#include <gtest/gtest.h>

#include "tests/vdrive/chip_bench.h"

using chiptest::Bench;

namespace {

// Six reads in a fixed order arm the switch and the seventh picks the direction, 041Ah to
// unprotect and 040Ah to protect. The values read do not matter, but another read in between
// breaks the sequence.
void Protection(vdrive::ParallelChip& c, bool unprotect) {
  for (uint32_t a : {0x1823u, 0x1820u, 0x1822u, 0x0418u, 0x041Bu, 0x0419u}) c.Read(a);
  c.Read(unprotect ? 0x041A : 0x040A);
}

// Advances the clock 1000 µs instead of polling, so the byte is finished when this returns and the
// caller may read the array at once. On a protected chip the data stays as it was.
void Program(vdrive::ParallelChip& c, vdrive::Clock& clock, uint32_t addr, uint8_t data) {
  c.Write(0xFFFF, 0x10);
  c.Write(addr, data);
  clock.Advance(1000);
}

TEST(IceChip, NoIdModeAndProtectedFromTheStart) {
  Bench b;
  auto chip = b.Parallel("ICE28LF010", {0x12, 0x34});
  // A JEDEC probe is not seen at all.
  chiptest::Cmd(*chip, 0xF0);
  // If the probe were taken, addresses 0 and 1 would answer with IDs in place of the 12h and 34h
  // stored there.
  chiptest::Cmd(*chip, 0x90);
  EXPECT_EQ(chip->Read(0), 0x12);
  EXPECT_EQ(chip->Read(1), 0x34);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
  Program(*chip, b.clock, 0, 0x00);
  EXPECT_EQ(chip->Read(0), 0x12) << "protected: ignored";
  EXPECT_EQ(b.log.Entries().size(), 1u) << "the command at FFFFh:\n" << b.Violations();
  EXPECT_EQ(chip->OperationsStarted(), 0u);
}

TEST(IceChip, UnprotectEraseProgramProtect) {
  Bench b;
  auto chip = b.Parallel("ICE28LF010", std::vector<uint8_t>(0x20000, 0x00));
  Protection(*chip, true);
  chip->Write(0xFFFF, 0x20);
  // Any address in the block selects it: 1085h with its low seven bits cleared is 1080h. The reads
  // at 107Fh and 1100h show that the neighbours are untouched.
  chip->Write(0x1085, 0xD0);  // erases the 128-byte block 1080h-10FFh
  b.clock.Advance(200000);
  EXPECT_EQ(chip->Read(0x107F), 0x00);
  EXPECT_EQ(chip->Read(0x1080), 0xFF);
  EXPECT_EQ(chip->Read(0x10FF), 0xFF);
  EXPECT_EQ(chip->Read(0x1100), 0x00);
  Program(*chip, b.clock, 0x1090, 0xA5);
  EXPECT_EQ(chip->Read(0x1090), 0xA5);
  Protection(*chip, false);
  Program(*chip, b.clock, 0x1091, 0x00);
  EXPECT_EQ(chip->Read(0x1091), 0xFF);
  // Chip erase is 30h written twice to FFFFh.
  chip->Write(0xFFFF, 0x30);
  chip->Write(0xFFFF, 0x30);
  b.clock.Advance(200000);
  EXPECT_EQ(chip->Read(0), 0x00) << "chip erase refused while protected";
  // The block erase and the first program count; the two attempts made after protecting do not.
  EXPECT_EQ(chip->OperationsStarted(), 2u);
}

TEST(IceChip, InterruptedSequenceDoesNotSwitch) {
  Bench b;
  auto chip = b.Parallel("ICE28LF010");
  // The stray read of 0000h falls between the third and fourth addresses, so the correct ones
  // after it do not complete the switch.
  for (uint32_t a : {0x1823u, 0x1820u, 0x1822u, 0x0000u, 0x0418u, 0x041Bu, 0x0419u, 0x041Au}) chip->Read(a);
  Program(*chip, b.clock, 5, 0x00);
  EXPECT_EQ(chip->Read(5), 0xFF);
}

TEST(IceChip, ChipEraseAndFaults) {
  Bench b;
  b.faults.iceVerify.push_back(0x20);
  // The count of 1 makes only the first program of 21h fail, which is why the same call succeeds
  // further down.
  b.faults.programFail.push_back({0x21, 1});
  auto chip = b.Parallel("ICE28LF010", std::vector<uint8_t>(0x20000, 0x00));
  Protection(*chip, true);
  chip->Write(0xFFFF, 0x30);
  chip->Write(0xFFFF, 0x30);
  b.clock.Advance(200000);
  EXPECT_EQ(chip->Read(0x1FFFF), 0xFF);
  EXPECT_EQ(chip->Read(0x20), 0xFF) << "reads right until programmed";
  Program(*chip, b.clock, 0x20, 0x3C);
  Program(*chip, b.clock, 0x21, 0x3C);
  EXPECT_NE(chip->Read(0x20), 0x3C) << "ice-verify: reads back wrong";
  // Contents() shows the array itself, so the byte was stored correctly and only the read is
  // falsified.
  EXPECT_EQ(chip->Contents()[0x20], 0x3C);
  EXPECT_EQ(chip->Read(0x21), 0xFF) << "program-fail";
  Program(*chip, b.clock, 0x21, 0x3C);
  EXPECT_EQ(chip->Read(0x21), 0x3C);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(IceChip, AccessWhileBusyIsAViolation) {
  Bench b;
  auto chip = b.Parallel("ICE28LF010");
  Protection(*chip, true);
  // Written out instead of calling Program(), which would advance the clock and let the operation
  // finish before the read.
  chip->Write(0xFFFF, 0x10);
  chip->Write(0x10, 0x00);
  chip->Read(0x10);
  EXPECT_EQ(b.log.Entries().size(), 1u) << b.Violations();
}

}  // namespace
