// SPDX-License-Identifier: GPL-2.0-or-later
// The AMD-type JEDEC engine, driven cycle by cycle.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/vdrive/chip_bench.h"

using chiptest::Bench;
using chiptest::Cmd;
using chiptest::EraseCmd;
using chiptest::ProgramByte;
using chiptest::WaitToggle;

namespace {

struct IdCase {
  const char* chip;
  bool x16;
  uint32_t addr;
  uint8_t expect;
};

// A test name of a chip name ("SST39SF040:protected" gives "SST39SF040_protected").
std::string NameOf(const char* chip) {
  std::string name;
  for (const char* p = chip; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

std::string IdCaseName(const IdCase& c) {
  char at[16];
  std::snprintf(at, sizeof at, "_at_%X", static_cast<unsigned>(c.addr));
  return NameOf(c.chip) + (c.x16 ? "_x16" : "") + at;
}
void PrintTo(const IdCase& c, std::ostream* os) { *os << IdCaseName(c); }

class JedecIdMode : public ::testing::TestWithParam<IdCase> {};

TEST_P(JedecIdMode, AnswersLikeTheDatasheet) {
  const IdCase& c = GetParam();
  Bench b;
  auto chip = b.Parallel(c.chip, std::vector<uint8_t>(0x100, 0x00));
  Cmd(*chip, 0xF0, c.x16);
  Cmd(*chip, 0x90, c.x16);
  EXPECT_EQ(chip->Read(c.addr), c.expect) << c.chip << " at " << std::hex << c.addr;
  Cmd(*chip, 0xF0, c.x16);
  EXPECT_EQ(chip->Read(c.addr & 0xFF), 0x00) << "back in read mode";
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

INSTANTIATE_TEST_SUITE_P(
    Table, JedecIdMode,
    ::testing::Values(IdCase{"SST39SF040", false, 0, 0xBF}, IdCase{"SST39SF040", false, 1, 0xB7},
                      IdCase{"sst39sf040", false, 0x40001, 0xB7},  // upper bits don't care
                      IdCase{"SST39SF040", false, 2, 0x00},         // sector unprotected
                      IdCase{"SST39SF040:protected", false, 0x7F002, 0x01},
                      IdCase{"EN29F040", false, 0, 0x7F}, IdCase{"EN29F040", false, 1, 0x7F},
                      IdCase{"EN29F040", false, 0x100, 0x1C}, IdCase{"EN29F040", false, 0x101, 0x04},
                      IdCase{"EN29F002NT", false, 0x101, 0x92}, IdCase{"EN29F002NB", false, 0x101, 0x97},
                      IdCase{"A29L004T", false, 3, 0x7F}, IdCase{"A29L004T", false, 1, 0x34},
                      IdCase{"F49B002UA", false, 0, 0x8C}, IdCase{"F49B002UA", false, 1, 0x00},
                      IdCase{"F49B002UA", false, 4, 0x7F}, IdCase{"F49B002UA", false, 8, 0x7F},
                      IdCase{"F49B002UA", false, 12, 0x7F}, IdCase{"MBM29LV800BA", true, 0, 0x04},
                      IdCase{"MBM29LV800BA", true, 2, 0x5B}, IdCase{"MBM29LV800BA", true, 3, 0x22},
                      IdCase{"MBM29LV800BA", true, 4, 0x00}, IdCase{"M29W400BB", true, 2, 0xEF},
                      IdCase{"MX29LV400T", true, 2, 0xB9}, IdCase{"AM29F010", false, 1, 0x20},
                      IdCase{"NX29F010", false, 1, 0x20}, IdCase{"V29C51002T", false, 0, 0x40},
                      IdCase{"V29C51002T-7FAF", false, 1, 0xAF}, IdCase{"IM29F004T", false, 0, 0x7F},
                      IdCase{"12:34", false, 0, 0x12}, IdCase{"12:34", false, 1, 0x34}),
    [](const ::testing::TestParamInfo<IdCase>& i) { return IdCaseName(i.param); });

TEST(JedecUnlock, ByteModePartIgnoresX8CyclesAndAnswersX16) {
  Bench b;
  std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44};
  for (const char* name : {"MBM29LV800BA", "MX29LV400B", "M29W400BB"}) {
    auto chip = b.Parallel(name, data);
    Cmd(*chip, 0xF0);
    Cmd(*chip, 0x90);
    EXPECT_EQ(chip->Read(0), 0x11) << name << ": 5555h/2AAAh must not reach a byte-mode part";
    EXPECT_EQ(chip->Read(1), 0x22) << name;
    ProgramByte(*chip, 3, 0x00);  // neither does a program
    EXPECT_EQ(chip->Contents()[3], 0x44) << name;
    Cmd(*chip, 0x90, true);
    EXPECT_NE(chip->Read(0), 0x11) << name;
  }
  EXPECT_TRUE(b.log.Empty()) << "identification's x8 attempt is normal use:\n" << b.Violations();
}

TEST(JedecUnlock, EveryClassAcceptsTheX8Addresses) {
  // 5555h/2AAAh reach the 555h/2AAh parts (low 11 bits) and the EON
  // 555h/AAAh part (low 12 bits) as well as the full-decode parts.
  for (const char* name : {"SST39SF040", "AM29F002BB", "EN29F002NT", "HY29F040"}) {
    Bench b;
    auto chip = b.Parallel(name);
    ProgramByte(*chip, 0x1234, 0x5A);
    b.clock.Advance(1000);
    EXPECT_EQ(chip->Read(0x1234), 0x5A) << name;
    EXPECT_TRUE(b.log.Empty()) << b.Violations();
  }
}

TEST(JedecUnlock, UndecodedUnlockInAStartedSequenceIsAViolation) {
  Bench b;
  auto chip = b.Parallel("SST39SF040");
  chip->Write(0x5555, 0xAA);
  chip->Write(0x2AA, 0x55);  // 555h/2AAh style: the SST part decodes A14-A0
  chip->Write(0x555, 0xA0);
  chip->Write(0x100, 0x00);
  EXPECT_EQ(chip->Contents()[0x100], 0xFF) << "nothing programmed";
  ASSERT_FALSE(b.log.Empty());
  EXPECT_NE(b.log.Entries()[0].find("55h at 002AAh"), std::string::npos) << b.Violations();
}

TEST(JedecUnlock, ResetAndNoResetParts) {
  Bench b;
  auto amd = b.Parallel("AM29F010", {0x42});
  Cmd(*amd, 0x90);
  amd->Write(0x1234, 0xF0);  // single-cycle reset at any address
  EXPECT_EQ(amd->Read(0), 0x42);

  // The Mosel part has no reset command: a lone F0h leaves it in ID mode,
  // the three-cycle sequence (an unknown command) restores read mode.
  auto mosel = b.Parallel("V29C51002T", {0x42});
  Cmd(*mosel, 0x90);
  mosel->Write(0x0, 0xF0);
  EXPECT_EQ(mosel->Read(0), 0x40);
  Cmd(*mosel, 0xF0);
  EXPECT_EQ(mosel->Read(0), 0x42);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(JedecProgram, StatusWhileBusyThenData) {
  Bench b;
  auto chip = b.Parallel("SST39SF040");
  ProgramByte(*chip, 0x4000, 0x35);
  uint8_t s1 = chip->Read(0x4000);
  uint8_t s2 = chip->Read(0x4000);
  EXPECT_EQ(s1 & 0x80, 0x80) << "DQ7 is the complement of bit 7 of 35h";
  EXPECT_NE(s1 & 0x40, s2 & 0x40) << "DQ6 toggles on every read";
  EXPECT_EQ(chip->Read(0x123) & 0x80, 0x80) << "any address gives status while busy";
  uint64_t t = WaitToggle(*chip, b.clock, 0x4000, 1);
  EXPECT_GE(t, 10u);
  EXPECT_LE(t, 20u) << "about the typical 14 us";
  EXPECT_EQ(chip->Read(0x4000), 0x35);
  EXPECT_EQ(chip->OperationsStarted(), 1u);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

// A 0 programmed back to 1: the bits that can go to 0 do. A part without
// DQ5 reports the byte done; a DQ5 part tries until its 300 us limit, then
// shows DQ5 and answers status until it is reset.
TEST(JedecProgram, OnlyClearsBitsAndFlagsZeroToOne) {
  struct Case {
    const char* chip;
    bool halts;
  } cases[] = {{"SST39SF040", false}, {"AM29F010", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Bench b;
    auto chip = b.Parallel(c.chip, {0xF0});
    ProgramByte(*chip, 0, 0x3C);
    if (c.halts) {
      b.clock.Advance(290);
      EXPECT_EQ(chip->Read(0) & 0xA0, 0x80) << "DQ7 the complement of bit 7 written, no DQ5 yet";
      b.clock.Advance(10);
      EXPECT_EQ(chip->Read(0) & 0xA0, 0xA0) << "DQ5 at the limit";
      EXPECT_NE(chip->Read(0) & 0x40, chip->Read(0) & 0x40) << "DQ6 still toggles";
      chip->Write(0, 0xF0);
    } else {
      b.clock.Advance(100);
    }
    EXPECT_EQ(chip->Read(0), 0x30) << "new = old AND data";
    EXPECT_EQ(b.log.Entries().size(), 1u) << "3Ch over F0h tries to raise bits 2-3";
  }
}

TEST(JedecProgram, WritesDuringTheOperationAreIgnored) {
  Bench b;
  auto chip = b.Parallel("AM29F010");
  ProgramByte(*chip, 0x10, 0x00);
  ProgramByte(*chip, 0x11, 0x00);  // too early: the chip is still programming
  b.clock.Advance(100);
  EXPECT_EQ(chip->Read(0x10), 0x00);
  EXPECT_EQ(chip->Read(0x11), 0xFF);
  EXPECT_EQ(b.log.Entries().size(), 4u) << b.Violations();
  EXPECT_EQ(chip->OperationsStarted(), 1u);
}

TEST(JedecErase, SectorEraseFollowsTheRealMap) {
  Bench b;
  auto chip = b.Parallel("MX29LV008T", std::vector<uint8_t>(0x100000, 0x00));
  // Top boot: 64K x 15, then 32K at F0000h, 8K at F8000h and FA000h, 16K at FC000h.
  EraseCmd(*chip, 0xF9000, 0x30);
  EXPECT_EQ(chip->Read(0xF9000) & 0x80, 0x00) << "DQ7 reads 0 while erasing";
  uint64_t t = WaitToggle(*chip, b.clock, 0, 1000);
  EXPECT_NEAR(static_cast<double>(t), 700000.0, 2000.0);
  const auto& m = chip->Contents();
  EXPECT_EQ(m[0xF7FFF], 0x00);
  EXPECT_EQ(m[0xF8000], 0xFF);
  EXPECT_EQ(m[0xF9FFF], 0xFF);
  EXPECT_EQ(m[0xFA000], 0x00);

  EraseCmd(*chip, 0x12345, 0x30);
  WaitToggle(*chip, b.clock, 0, 1000);
  EXPECT_EQ(m[0x0FFFF], 0x00);
  EXPECT_EQ(m[0x10000], 0xFF);
  EXPECT_EQ(m[0x1FFFF], 0xFF);
  EXPECT_EQ(m[0x20000], 0x00);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(JedecErase, ChipErase) {
  Bench b;
  auto chip = b.Parallel("SST39SF040", std::vector<uint8_t>(0x80000, 0x12));
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x10);
  uint64_t t = WaitToggle(*chip, b.clock, 0, 10);
  EXPECT_NEAR(static_cast<double>(t), 70000.0, 100.0);
  for (uint32_t a : {0u, 0x3FFFFu, 0x7FFFFu}) EXPECT_EQ(chip->Read(a), 0xFF);
  EXPECT_EQ(chip->OperationsStarted(), 1u);
}

struct EraseCase {
  const char* chip;
  uint8_t cmd;
  uint32_t addr;
  uint32_t first;  // erased range; first == end: nothing erased, a violation
  uint32_t end;
};

std::string EraseCaseName(const EraseCase& c) {
  char cmd[8];
  std::snprintf(cmd, sizeof cmd, "_%02Xh", c.cmd);
  return NameOf(c.chip) + cmd;
}
void PrintTo(const EraseCase& c, std::ostream* os) { *os << EraseCaseName(c); }

class JedecEraseCommands : public ::testing::TestWithParam<EraseCase> {};

TEST_P(JedecEraseCommands, EraseTheUnitTheDatasheetGives) {
  const EraseCase& c = GetParam();
  Bench b;
  auto chip = b.Parallel(c.chip, std::vector<uint8_t>(0x20000, 0x00));
  EraseCmd(*chip, c.addr, c.cmd);
  b.clock.Advance(60000000);
  const auto& m = chip->Contents();
  for (uint32_t a = 0; a < 0x20000; a += 0x100) {
    bool inside = a >= c.first && a < c.end;
    ASSERT_EQ(m[a], inside ? 0xFF : 0x00) << c.chip << " at " << std::hex << a;
  }
  EXPECT_EQ(b.log.Empty(), c.first != c.end) << b.Violations();
}

INSTANTIATE_TEST_SUITE_P(
    Table, JedecEraseCommands,
    ::testing::Values(EraseCase{"W39F010", 0x50, 0x3456, 0x3000, 0x4000},
                      EraseCase{"W39F010", 0x30, 0x3456, 0, 0},  // has no 30h
                      EraseCase{"SST39LF080", 0x30, 0x13456, 0x13000, 0x14000},
                      EraseCase{"SST39LF080", 0x50, 0x13456, 0x10000, 0x20000},
                      EraseCase{"W39L020", 0x30, 0x3456, 0x0000, 0x10000},
                      EraseCase{"AT49F040", 0x30, 0x3456, 0, 0},  // chip erase only
                      EraseCase{"AT49F002", 0x30, 0x1000, 0x0000, 0x4000},
                      EraseCase{"AM29LV001BB", 0x30, 0x2800, 0x2000, 0x3000},
                      EraseCase{"A29001U", 0x30, 0x5000, 0x4000, 0x8000}),
    [](const ::testing::TestParamInfo<EraseCase>& i) { return EraseCaseName(i.param); });

TEST(JedecErase, SuspendOnlyWhereThePartHasIt) {
  Bench b;
  auto en = b.Parallel("EN29F040", std::vector<uint8_t>(0x20000, 0x00));
  EraseCmd(*en, 0x0, 0x30);
  b.clock.Advance(100000);
  en->Write(0, 0xB0);
  EXPECT_EQ(en->Read(0x10000), 0x00) << "another sector reads as data while suspended";
  b.clock.Advance(10000000);
  en->Write(0, 0x30);
  EXPECT_NE(en->Read(0) & 0x40, en->Read(0) & 0x40) << "resumed, DQ6 toggles again";
  EXPECT_NE(WaitToggle(*en, b.clock, 0, 1000), UINT64_MAX) << "the resumed erase ends";
  EXPECT_EQ(en->Read(0x0), 0xFF);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();

  auto amd = b.Parallel("AM29F010", std::vector<uint8_t>(0x20000, 0x00));
  EraseCmd(*amd, 0x0, 0x30);
  amd->Write(0, 0xB0);
  EXPECT_EQ(amd->Read(0x10000) & 0x80, 0x00) << "the original Am29F010 has no suspend";
  EXPECT_EQ(b.log.Entries().size(), 1u);
}

TEST(JedecFaults, ProgramFailCountsDown) {
  Bench b;
  b.faults.programFail.push_back({0x1234, 2});
  auto chip = b.Parallel("SST39SF040");
  for (int i = 0; i < 3; ++i) {
    ProgramByte(*chip, 0x1234, 0x00);
    WaitToggle(*chip, b.clock, 0x1234, 1);
    EXPECT_EQ(chip->Read(0x1234), i < 2 ? 0xFF : 0x00) << "attempt " << i;
  }
  EXPECT_EQ(chip->OperationsStarted(), 3u);
}

TEST(JedecFaults, EraseFailLeavesTheSectorAndReportsDone) {
  Bench b;
  b.faults.eraseFail.push_back({0x21000, 1});
  auto chip = b.Parallel("HY29F040", std::vector<uint8_t>(0x80000, 0x00));
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x10);
  EXPECT_NE(WaitToggle(*chip, b.clock, 0, 1000), UINT64_MAX);
  EXPECT_EQ(chip->Read(0x1FFFF), 0xFF);
  EXPECT_EQ(chip->Read(0x20000), 0x00) << "the sector holding 21000h stays";
  EXPECT_EQ(chip->Read(0x2FFFF), 0x00);
  EXPECT_EQ(chip->Read(0x30000), 0xFF);
  EraseCmd(*chip, 0x20000, 0x30);  // the fault is spent
  WaitToggle(*chip, b.clock, 0, 1000);
  EXPECT_EQ(chip->Read(0x21000), 0xFF);
}

TEST(JedecFaults, ToggleStuckUntilTheHostWritesAgain) {
  Bench b;
  b.faults.toggleStuck = 1;
  auto chip = b.Parallel("AM29F010");
  ProgramByte(*chip, 0x10, 0x00);
  EXPECT_EQ(WaitToggle(*chip, b.clock, 0, 10, 100000), UINT64_MAX);
  EXPECT_EQ(chip->Read(0) & 0x20, 0x20) << "DQ5: exceeded timing limits";
  chip->Write(0, 0xF0);
  EXPECT_EQ(chip->Read(0x10), 0x00);
  ProgramByte(*chip, 0x11, 0x00);  // the next operation is not affected
  EXPECT_LT(WaitToggle(*chip, b.clock, 0x11, 1), 100u);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

// A DQ5 part whose operation hangs runs on to the family maximum (a byte
// 300 us, a sector 8 s on the 5 V parts and 15 s on the 3.3 V ones): until
// then a write is one during the operation; from then on DQ5 reads 1 and
// the part answers status until F0h, which may end the long reset AA/55/F0.
// A part without DQ5 takes the next write as the end of a hung operation.
TEST(JedecFaults, HungOperationOfADq5PartNeedsTheReset) {
  struct Case {
    const char* chip;
    bool erase;
    uint64_t limitUs;
  } cases[] = {{"AM29F010", false, 300}, {"AM29F010", true, 8000000}, {"AM29LV010", true, 15000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.erase ? " erase" : " program"));
    Bench b;
    b.faults.toggleStuck = 1;
    auto chip = b.Parallel(c.chip, std::vector<uint8_t>(0x20000, 0x5A));
    const uint32_t at = c.erase ? 0x4000 : 0x10;
    if (c.erase) {
      EraseCmd(*chip, at, 0x30);
    } else {
      ProgramByte(*chip, at, 0x00);
    }
    b.clock.Advance(c.limitUs - 10);
    EXPECT_EQ(chip->Read(at) & 0x20, 0x00);
    chip->Write(0x5555, 0xF0);
    EXPECT_EQ(b.log.Entries().size(), 1u) << "a write during the operation";
    b.clock.Advance(10);
    EXPECT_EQ(chip->Read(at) & 0x20, 0x20) << "DQ5: exceeded timing limits";
    ProgramByte(*chip, 0x20, 0x00);  // AA and 55 pass, A0h and the data byte are violations
    EXPECT_EQ(b.log.Entries().size(), 3u) << b.Violations();
    EXPECT_EQ(chip->Read(0x20) & 0x20, 0x20) << "still status";
    Cmd(*chip, 0xF0);
    EXPECT_EQ(chip->Read(at), c.erase ? 0xFF : 0x00) << "array data after AA/55/F0";
    EXPECT_EQ(chip->Read(0x20), 0x5A) << "the program sent after DQ5 was not run";
    EXPECT_EQ(b.log.Entries().size(), 3u) << b.Violations();
  }

  Bench b;
  b.faults.toggleStuck = 1;
  auto sst = b.Parallel("SST39SF040");
  ProgramByte(*sst, 0x10, 0x00);
  EXPECT_EQ(WaitToggle(*sst, b.clock, 0, 10, 100000), UINT64_MAX);
  EXPECT_EQ(sst->Read(0) & 0x20, 0x00) << "no DQ5";
  ProgramByte(*sst, 0x11, 0x00);
  EXPECT_LT(WaitToggle(*sst, b.clock, 0x11, 1), 100u);
  EXPECT_EQ(sst->Read(0x11), 0x00) << "the next command counts";
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

// DQ2 toggles on reads inside the sector being erased, on the DQ5 parts
// that have it; the original Am29F010 has none.
TEST(JedecErase, Dq2TogglesInTheErasingSectorOnlyWhereThePartHasIt) {
  struct Case {
    const char* chip;
    bool dq2;
  } cases[] = {{"AM29LV010", true}, {"AM29F010", false}, {"SST39SF010", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Bench b;
    auto chip = b.Parallel(c.chip, std::vector<uint8_t>(0x20000, 0x00));
    EraseCmd(*chip, 0x4000, 0x30);
    const uint8_t first = chip->Read(0x4000);
    const uint8_t second = chip->Read(0x4100);
    EXPECT_EQ((first ^ second) & 0x04, c.dq2 ? 0x04 : 0x00);
    EXPECT_EQ((first ^ second) & 0x40, 0x40) << "DQ6 toggles on every part";
    EXPECT_EQ((chip->Read(0x10000) ^ chip->Read(0x10000)) & 0x04, 0x00) << "no DQ2 outside the sector";
  }
}

TEST(JedecSpecialParts, MtpPartReadsIdsButCannotBeWritten) {
  Bench b;
  auto chip = b.Parallel("SST27SF010", {0x55});
  Cmd(*chip, 0x90);
  EXPECT_EQ(chip->Read(0), 0xBF);
  EXPECT_EQ(chip->Read(1), 0x01);
  Cmd(*chip, 0xF0);
  ProgramByte(*chip, 0, 0x00);
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x10);
  EXPECT_EQ(chip->Read(0), 0x55);
  EXPECT_EQ(chip->OperationsStarted(), 0u);
  EXPECT_EQ(b.log.Entries().size(), 2u);
}

TEST(JedecSpecialParts, ProtectedSectorsKeepTheirData) {
  Bench b;
  auto chip = b.Parallel("V29C51002T:protected", {0x00, 0xFF});
  ProgramByte(*chip, 1, 0x00);
  EraseCmd(*chip, 0, 0x30);
  b.clock.Advance(1000000);
  EXPECT_EQ(chip->Read(0), 0x00);
  EXPECT_EQ(chip->Read(1), 0xFF);
  EXPECT_EQ(b.log.Entries().size(), 2u);
}

}  // namespace

namespace {

// The event record the simulator's flash map is told from: the bank of
// every program and every bank an erase reaches, noted as the operation
// starts, and nothing for reads or commands that change nothing.
TEST(JedecEvents, NoteTheBanksOfEachEraseAndProgram) {
  Bench b;
  vdrive::FlashEvents events;
  b.env.events = &events;
  auto chip = b.Parallel("SST39SF040", std::vector<uint8_t>(0x80000, 0x00));
  Cmd(*chip, 0x90);
  chip->Read(0x30000);
  Cmd(*chip, 0xF0);
  EXPECT_EQ(events.erasedBanks, 0u);
  EXPECT_EQ(events.programmedBanks, 0u);

  EraseCmd(*chip, 0x1F000, 0x30);  // the last 4 KB sector of bank 1
  WaitToggle(*chip, b.clock, 0x1F000);
  EXPECT_EQ(events.erasedBanks, 0x02u);
  ProgramByte(*chip, 0x2FFFF, 0x00);  // the last byte of bank 2
  WaitToggle(*chip, b.clock, 0x2FFFF);
  EXPECT_EQ(events.programmedBanks, 0x04u);

  EraseCmd(*chip, 0x5555, 0x10);  // the whole chip: all eight banks
  WaitToggle(*chip, b.clock, 0);
  EXPECT_EQ(events.erasedBanks, 0xFFu);
  EXPECT_EQ(events.programmedBanks, 0x04u);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

}  // namespace
