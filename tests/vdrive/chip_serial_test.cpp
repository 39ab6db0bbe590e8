// SPDX-License-Identifier: GPL-2.0-or-later
// The serial chips behind the drive's block interface.
#include <gtest/gtest.h>

#include "tests/vdrive/chip_bench.h"

using chiptest::Bench;

namespace {

// Runs serial flash models, built by part name on a fresh bench, through sector erase, page
// program and block read. The tests then compare the array contents, the reported busy times and
// the logged violations. Ownership of the chip moves out of the bench's model to the test.
std::unique_ptr<vdrive::SerialChip> Serial(Bench& b, const char* name, std::vector<uint8_t> contents = {}) {
  vdrive::ChipModel m = b.Make(name, contents);
  EXPECT_TRUE(m.serial);
  return std::move(m.serial);
}

TEST(SerialChip, Sst25SectorsAndByteProgramming) {
  Bench b;
  auto chip = Serial(b, "SST25VF040", std::vector<uint8_t>(0x80000, 0x00));
  EXPECT_TRUE(chip->NeedsChipMark());
  // The address need not be aligned: 0x1234 selects the 4 KB sector 0x1000 to 0x1FFF, whose outer
  // neighbours must keep 00h.
  uint64_t us = chip->EraseSector(0x1234);
  EXPECT_EQ(us, 18000u);
  EXPECT_EQ(chip->Contents()[0x0FFF], 0x00);
  EXPECT_EQ(chip->Contents()[0x1000], 0xFF);
  EXPECT_EQ(chip->Contents()[0x1FFF], 0xFF);
  EXPECT_EQ(chip->Contents()[0x2000], 0x00);
  std::vector<uint8_t> page(256, 0x5A);
  us = chip->ProgramPage(0x1000, page.data(), page.size());
  EXPECT_NEAR(static_cast<double>(us), 3600.0, 100.0) << "256 bytes at 14 us each";
  std::vector<uint8_t> back(256);
  EXPECT_GT(chip->ReadBlock(0x1000, back.data(), back.size()), 0u);
  EXPECT_EQ(back, page);
  EXPECT_EQ(chip->OperationsStarted(), 2u);
}

TEST(SerialChip, M25p40PagesWrapAndOnlyClearBits) {
  Bench b;
  auto chip = Serial(b, "M25P40");
  EXPECT_FALSE(chip->NeedsChipMark());
  EXPECT_EQ(chip->EraseSector(0x23456), 600000u);
  std::vector<uint8_t> data = {0x0F, 0xF0};
  // 0x100FF is the last byte of its 256-byte page, so the second byte lands at 0x10000, not
  // 0x10100.
  chip->ProgramPage(0x100FF, data.data(), data.size());  // crosses its page: wraps
  EXPECT_EQ(chip->Contents()[0x100FF], 0x0F);
  EXPECT_EQ(chip->Contents()[0x10000], 0xF0);
  EXPECT_EQ(chip->Contents()[0x10100], 0xFF);
  std::vector<uint8_t> more = {0xF3};
  chip->ProgramPage(0x10000, more.data(), 1);
  EXPECT_EQ(chip->Contents()[0x10000], 0xF0) << "a 1 over a 0 leaves the 0";
  EXPECT_EQ(b.log.Entries().size(), 1u) << b.Violations();
}

TEST(SerialChip, Faults) {
  Bench b;
  b.faults.programFail.push_back({0x2010, 1});
  // The fault sits at 0x3001, yet it fails the erase called with 0x3000, since both share a
  // sector. Its count of 1 is then used up.
  b.faults.eraseFail.push_back({0x3001, 1});
  auto chip = Serial(b, "SST25VF040", std::vector<uint8_t>(0x4000, 0x00));
  chip->EraseSector(0x3000);
  EXPECT_EQ(chip->Contents()[0x3000], 0x00) << "the sector stays unerased";
  chip->EraseSector(0x3000);
  EXPECT_EQ(chip->Contents()[0x3000], 0xFF);
  chip->EraseSector(0x2000);
  std::vector<uint8_t> page(256, 0x11);
  chip->ProgramPage(0x2000, page.data(), page.size());
  EXPECT_EQ(chip->Contents()[0x2010], 0xFF);
  EXPECT_EQ(chip->Contents()[0x2011], 0x11);
  // No erase is needed before the retry: 0x2010 is still FFh, and 11h over 11h changes nothing
  // elsewhere.
  chip->ProgramPage(0x2000, page.data(), page.size());
  EXPECT_EQ(chip->Contents()[0x2010], 0x11);
}

}  // namespace
