// SPDX-License-Identifier: GPL-2.0-or-later
// The two timing settings of the chip models: each operation takes the
// row's typical time or its maximum, chosen when the chip is built; and the
// ID-mode pauses, which hold in both.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/vdrive/chip_bench.h"

namespace {

using chiptest::Bench;
using chiptest::Cmd;
using chiptest::EraseCmd;
using chiptest::ProgramByte;
using chiptest::WaitToggle;

enum class Op { Program, SectorErase, BlockErase, ChipErase, PageWrite, SerialProgram, SerialErase };

struct TimeCase {
  const char* chip;
  Op op;
  uint64_t typicalUs, maxUs;
};

std::string OpName(Op op) {
  switch (op) {
    case Op::Program: return "program";
    case Op::SectorErase: return "sector_erase";
    case Op::BlockErase: return "block_erase";
    case Op::ChipErase: return "chip_erase";
    case Op::PageWrite: return "page_write";
    case Op::SerialProgram: return "serial_program";
    case Op::SerialErase: return "serial_erase";
  }
  return "?";
}

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.chip << " " << OpName(c.op); }

// How long the operation keeps the chip busy: by its toggle bit on the
// parallel bus (a page from its last byte loaded), by the busy time the
// serial chip reports.
uint64_t Busy(const TimeCase& c, vdrive::Timing timing) {
  Bench b;
  b.env.timing = timing;
  vdrive::ChipModel m = b.Make(c.chip, std::vector<uint8_t>(0x10000, 0x00));
  if (m.serial) {
    const std::vector<uint8_t> page(256, 0x5A);
    return c.op == Op::SerialErase ? m.serial->EraseSector(0) : m.serial->ProgramPage(0, page.data(), page.size());
  }
  vdrive::ParallelChip& chip = *m.parallel;
  switch (c.op) {
    case Op::Program: ProgramByte(chip, 0x100, 0x00); break;
    case Op::SectorErase: EraseCmd(chip, 0, 0x30); break;
    case Op::BlockErase: EraseCmd(chip, 0, 0x50); break;
    case Op::ChipErase: EraseCmd(chip, 0x5555, 0x10); break;
    default:
      Cmd(chip, 0xA0);
      chip.Write(0x100, 0x00);
      break;
  }
  const uint64_t busy = WaitToggle(chip, b.clock, 0x100, c.typicalUs < 1000 ? 1 : 1000, 600000000);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
  return busy;
}

class ChipTiming : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ChipTiming, TypicalOrMaximumAsBuilt) {
  const TimeCase& c = GetParam();
  // The toggle wait sees the end at its next read or the one after (when
  // the last status read had DQ6 as the data has it): two steps late at most.
  const uint64_t step = 2 * (c.typicalUs < 1000 ? 1 : 1000);
  const uint64_t typical = Busy(c, vdrive::Timing::Typical);
  const uint64_t max = Busy(c, vdrive::Timing::Max);
  EXPECT_GE(typical, c.typicalUs);
  EXPECT_LE(typical, c.typicalUs + step);
  EXPECT_GE(max, c.maxUs);
  EXPECT_LE(max, c.maxUs + step);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChipTiming,
    ::testing::Values(TimeCase{"SST39SF040", Op::Program, 14, 20},
                      TimeCase{"SST39SF040", Op::SectorErase, 18000, 25000},
                      TimeCase{"SST39LF080", Op::BlockErase, 18000, 25000},
                      TimeCase{"AM29F010", Op::Program, 7, 300},
                      TimeCase{"HY29F040", Op::SectorErase, 1000000, 8000000},
                      // No maximum in the family tables: one 15 s sector maximum a sector.
                      TimeCase{"MX29LV008T", Op::ChipErase, 14000000, 19 * 15000000ull},
                      TimeCase{"MX29LV004T", Op::ChipErase, 7700000, 11 * 15000000ull},
                      // The page write counts from the last byte loaded: the load
                      // window (TBLC) runs out, then the page is written.
                      TimeCase{"W29C040", Op::PageWrite, 200 + 5000, 200 + 10000},
                      TimeCase{"AT29LV512", Op::PageWrite, 150 + 5000, 150 + 20000},
                      TimeCase{"SST25VF040", Op::SerialProgram, 256 * 14, 256 * 20},
                      TimeCase{"SST25VF040", Op::SerialErase, 18000, 25000},
                      TimeCase{"M25P40", Op::SerialProgram, 800, 5000},
                      TimeCase{"M25P40", Op::SerialErase, 600000, 3000000}),
    [](const ::testing::TestParamInfo<TimeCase>& i) {
      std::string name = std::string(i.param.chip) + "_" + OpName(i.param.op);
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The W49F002U pauses 10 us after its ID-mode command and after the exit;
// an AMD-type part answers at once. Inside a pause the part gives the other
// mode's byte, which the log reports.
TEST(JedecIdPause, OnlyThePartWithAPauseReadsAsItsArrayFirst) {
  for (const char* name : {"W49F002U", "SST39SF040"}) {
    SCOPED_TRACE(name);
    Bench b;
    auto chip = b.Parallel(name, {0x12, 0x34});
    const bool pause = std::string(name) == "W49F002U";
    Cmd(*chip, 0x90);
    EXPECT_EQ(chip->Read(0), pause ? 0x12 : 0xBF);
    b.clock.Advance(10);
    const uint8_t manu = chip->Read(0);
    EXPECT_EQ(manu, pause ? 0xDA : 0xBF);
    chip->Write(0, 0xF0);
    EXPECT_EQ(chip->Read(1), pause ? 0x0B : 0x34);
    b.clock.Advance(10);
    EXPECT_EQ(chip->Read(1), 0x34);
    EXPECT_EQ(b.log.Entries().size(), pause ? 2u : 0u) << b.Violations();
  }
}

}  // namespace
