// SPDX-License-Identifier: GPL-2.0-or-later
// Erase on the virtual drive: which chips are erased whole and which sector
// by sector, what reaches the chip, the progress line and the retries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash.h"
#include "tests/flash_rig.h"

namespace {

using namespace qulflash;
using flashrig::Bytes;
using flashrig::Cycle;
using flashrig::ErasePercent;
using flashrig::kEraseLead;

const std::string kDone = "\rErasing.....100%" + std::string(37, ' ');
const std::string kChip = "\b\b\bChip Erased    ";

using EraseTest = flashrig::FlashRig;

struct NoEraseCase {
  const char* chip;
};

// Page-write chips erase as they program and the serial flash is erased
// during programming: the routine only shows its progress line.
TEST_F(EraseTest, PageWriteAndSerialChipsOnlyShowTheLine) {
  const NoEraseCase cases[] = {
      {"W29C040"}, {"AT29C010A"}, {"SST25VF040"}, {"M25P40"}};
  for (const NoEraseCase& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Bytes old = Filled(c.chip, 0x00);
    Start(c.chip, old);
    if (HasFatalFailure()) return;
    _bFileCnt = 1;
    CaptureConsole();
    EXPECT_EQ(fgEraseFlash(), TRUE);
    EXPECT_EQ(Console(), kEraseLead + kDone);
    EXPECT_EQ(flashrig::Text(pc->Trace()), "");
    EXPECT_EQ(pc->Flash(), old);
  }
}

// A write whose command line gave no image has an empty erase range.
// A write with no image (the command line may end with the /O values, or
// /M0) has nothing to erase: not even under /M or on a chip that is
// otherwise erased whole, where a chip erase would wipe the drive for nothing.
TEST_F(EraseTest, NoImageErasesNothing) {
  const struct {
    const char* chip;
    BYTE fgMerge;
  } cases[] = {{"SST39SF040", 0}, {"SST39SF040", 1}, {"AT49F040", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.fgMerge ? " /M" : ""));
    Restart();
    Start(c.chip, Filled(c.chip, 0x00));
    _bFileCnt = 0;
    _fgMerge = c.fgMerge;
    CaptureConsole();
    EXPECT_EQ(fgEraseFlash(), TRUE);
    EXPECT_EQ(Console(), kEraseLead + kDone);
    EXPECT_EQ(flashrig::Text(pc->Trace()), "");
    EXPECT_EQ(pc->Flash(), Bytes(0x80000, 0x00));
  }
}

struct ChipEraseCase {
  const char* chip;
  BYTE bFiles;
  BYTE fgMerge;
};

TEST_F(EraseTest, ChipEraseWhenImagesCoverTheChipUnderMergeAndForTheChipsErasedWhole) {
  const ChipEraseCase cases[] = {
      {"AM29F010", 2, 0},    // 128 KB, two images
      {"SST39SF040", 1, 1},  // /M
      {"AT49F001NT", 1, 0},  {"AT49F040", 1, 0},
      {"AT49F001N", 1, 0},   {"W49F002U", 1, 0},
      {"MX29LV008T", 1, 0},  {"MX29LV008B", 1, 0},
      {"AM29LV008BT", 1, 0}, {"AM29LV008BB", 1, 0},
      {"AT49BV040T", 1, 0},  {"PM29F002T", 1, 0},
      {"HY29F002T", 1, 0},   {"AT49F002", 1, 0},
      {"AT49F002T", 1, 0},   {"F49B002UA", 1, 0},
  };
  for (const ChipEraseCase& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Start(c.chip, Filled(c.chip, 0x00));
    if (HasFatalFailure()) return;
    DWORD dSize = _rManuInfo[_bFlashId].dSize;
    _bFileCnt = c.bFiles;
    _fgMerge = c.fgMerge;
    CaptureConsole();
    EXPECT_EQ(fgEraseFlash(), TRUE);
    EXPECT_EQ(Console(), kEraseLead + kChip + kDone);
    std::vector<Cycle> cycles = flashrig::Cycles(pc->Trace());
    std::vector<Cycle> writes = flashrig::Writes(cycles);
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[2].data, 0x80);
    EXPECT_EQ(writes[5].data, 0x10);
    EXPECT_EQ(writes[5].addr, 0x5555u);
    EXPECT_EQ(pc->Flash(), Bytes(dSize, 0xFF));
    ExpectNoViolation();
  }
}

// Unit addresses from dFrom up to dTo, dStep apart.
std::vector<uint32_t> Steps(uint32_t dFrom, uint32_t dTo, uint32_t dStep) {
  std::vector<uint32_t> v;
  for (uint32_t d = dFrom; d < dTo; d += dStep) v.push_back(d);
  return v;
}

struct SectorCase {
  const char* chip;
  DWORD dStart;
  BYTE bFiles;
  BYTE bCmd;
  std::vector<uint32_t> units;     // where the loop stands: one percentage each
  std::vector<uint32_t> commands;  // where an erase command goes; empty: at every unit
};

// One command per sector of the chip's layout over the image banks; a chip
// without a known layout is stepped by its catalogue row's sector size.
TEST_F(EraseTest, SectorEraseSendsOneCommandPerSectorOverTheImageBanks) {
  const SectorCase cases[] = {
      {"SST39SF040", 0x20000, 1, 0x30, Steps(0x20000, 0x30000, 0x1000), {}},  // bank 2 of a 512 KB chip
      {"EN29F040", 0x20000, 1, 0x30, {0x20000}, {}},                          // one command per 64 KB bank
      {"F49L040A", 0x10000, 2, 0x30, {0x10000, 0x20000}, {}},                 // 64 KB sectors, 1 KB step
      {"SST39SF040", 0x00000, 3, 0x30, Steps(0, 0x30000, 0x1000), {}},        // Features = 1 from 20000h on
      {"W39F010", 0x00000, 1, 0x50, Steps(0, 0x10000, 0x1000), {}},           // 50h erase chips
      {"SST39VF080", 0x20000, 1, 0x50, {0x20000}, {}},
      {"W39L020", 0x10000, 2, 0x30, {0x10000, 0x20000}, {}},                  // 30h: its 64 KB sectors
      // Boot sectors: 16K, 8K, 8K, 32K at the bottom, 32K, 8K, 8K, 16K at the top.
      {"MX29LV004B", 0x00000, 2, 0x30, {0, 0x4000, 0x6000, 0x8000, 0x10000}, {}},
      {"MX29LV004T", 0x60000, 2, 0x30, {0x60000, 0x70000, 0x78000, 0x7A000, 0x7C000}, {}},
      {"MX29F001B", 0x00000, 1, 0x30, {0, 0x2000, 0x3000, 0x4000, 0x6000, 0x8000}, {}},
      {"IM29F004B", 0x10000, 1, 0x30, Steps(0x10000, 0x20000, 0x400), {}},    // no layout known
      // Either way round: the sectors of both maps; a unit the command before
      // erased with its sector gets none of its own. The model of the
      // A29L004T has its boot sectors at the top, the A29L004U's at the bottom.
      {"A29L004T", 0x00000, 1, 0x30, {0, 0x4000, 0x6000, 0x8000}, {0}},
      {"A29L004T", 0x70000, 1, 0x30, {0x70000, 0x78000, 0x7A000, 0x7C000}, {}},
      {"A29L004U", 0x00000, 1, 0x30, {0, 0x4000, 0x6000, 0x8000}, {}},
      {"A29L004U", 0x70000, 1, 0x30, {0x70000, 0x78000, 0x7A000, 0x7C000}, {0x70000}},
      {"A29001", 0x00000, 1, 0x30, {0, 0x2000, 0x3000, 0x4000, 0x8000}, {0, 0x8000}},
      {"A29001U", 0x10000, 1, 0x30, {0x10000, 0x18000, 0x1C000, 0x1D000, 0x1E000}, {0x10000, 0x18000}},
  };
  for (const SectorCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " from " + std::to_string(c.dStart));
    Restart();
    Start(c.chip, Filled(c.chip, 0x00));
    if (HasFatalFailure()) return;
    DWORD dSize = _rManuInfo[_bFlashId].dSize;
    DWORD dEnd = c.dStart + c.bFiles * 0x10000u;
    _bFileCnt = c.bFiles;
    _dStartAddr = c.dStart;
    CaptureConsole();
    EXPECT_EQ(fgEraseFlash(), TRUE);

    std::string expected = kEraseLead;
    for (uint32_t d : c.units) expected += ErasePercent((d - c.dStart) * 100u / (c.bFiles * 0x10000u));
    EXPECT_EQ(Console(), expected + kDone);
    std::vector<uint32_t> seen;
    for (const Cycle& cmd : flashrig::CommandCycles(flashrig::Cycles(pc->Trace()), c.bCmd)) seen.push_back(cmd.addr);
    EXPECT_EQ(seen, c.commands.empty() ? c.units : c.commands);
    // The opposite command byte never appears.
    EXPECT_TRUE(flashrig::CommandCycles(flashrig::Cycles(pc->Trace()), c.bCmd == 0x30 ? 0x50 : 0x30).empty());

    Bytes want(dSize, 0x00);
    for (DWORD d = c.dStart; d < dEnd; ++d) want[d] = 0xFF;
    EXPECT_EQ(pc->Flash(), want);
    ExpectNoViolation();
  }
}

// Image banks that run past the chip's end (bank 7 of a 512 KB chip with
// four images) erase up to the end only: the wrapped addresses of banks 8 to
// 10 would otherwise erase banks 0 to 2, which the write never reaches.
TEST_F(EraseTest, SectorEraseEndsAtTheChipsEnd) {
  Start("SST39SF040", Filled("SST39SF040", 0x00));
  if (HasFatalFailure()) return;
  _bFileCnt = 4;
  _dStartAddr = 0x70000;
  CaptureConsole();
  EXPECT_EQ(fgEraseFlash(), TRUE);
  std::string expected = kEraseLead;
  std::vector<uint32_t> sectors;
  for (uint32_t d = 0x70000; d < 0x80000; d += 0x1000) {
    expected += ErasePercent((d - 0x70000) * 100u / 0x40000u);
    sectors.push_back(d);
  }
  EXPECT_EQ(Console(), expected + kDone);
  std::vector<uint32_t> seen;
  for (const Cycle& cmd : flashrig::CommandCycles(flashrig::Cycles(pc->Trace()), 0x30)) seen.push_back(cmd.addr);
  EXPECT_EQ(seen, sectors);
  Bytes want(0x80000, 0x00);
  for (DWORD d = 0x70000; d < 0x80000; ++d) want[d] = 0xFF;
  EXPECT_EQ(pc->Flash(), want);
  ExpectNoViolation();
}

TEST_F(EraseTest, PercentagesOfBankTwoOfA512KChip) {
  Start("SST39SF040");
  _bFileCnt = 1;
  _dStartAddr = 0x20000;
  CaptureConsole();
  ASSERT_EQ(fgEraseFlash(), TRUE);
  std::string expected = kEraseLead;
  for (unsigned v : {0, 6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93}) expected += ErasePercent(v);
  EXPECT_EQ(Console(), expected + kDone);
}

struct RetryCase {
  const char* fault;
  BYTE bFiles;  // 1: sector erase of bank 2, 8: chip erase
  BYTE fgResult;
};

// A sector or chip that reads back unerased gets the command again, eleven
// commands at most; the 11th failure ends the erase without its last line.
TEST_F(EraseTest, UnerasedReadBackIsRetriedTenTimes) {
  const RetryCase cases[] = {
      {"erase-fail=21000:10", 1, TRUE},
      {"erase-fail=21000:11", 1, FALSE},
      {"erase-fail=0:10", 8, TRUE},
      {"erase-fail=0:11", 8, FALSE},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.fault);
    Restart();
    Start("SST39SF040", Bytes(0x80000, 0x00), {c.fault});
    if (HasFatalFailure()) return;
    _bFileCnt = c.bFiles;
    _dStartAddr = c.bFiles == 1 ? 0x20000 : 0;
    CaptureConsole();
    EXPECT_EQ(fgEraseFlash(), c.fgResult);
    std::string out = Console();
    EXPECT_EQ(out.size() >= kDone.size() && out.compare(out.size() - kDone.size(), kDone.size(), kDone) == 0,
              c.fgResult == TRUE);
    std::vector<Cycle> cycles = flashrig::Cycles(pc->Trace());
    if (c.bFiles == 1) {
      int nAt21000 = 0, nAfter = 0;
      for (const Cycle& cmd : flashrig::CommandCycles(cycles, 0x30)) {
        nAt21000 += cmd.addr == 0x21000;
        nAfter += cmd.addr > 0x21000;
      }
      EXPECT_EQ(nAt21000, 11);
      EXPECT_EQ(nAfter, c.fgResult ? 14 : 0);
    } else {
      EXPECT_EQ(flashrig::Commands(cycles, 0x10), 11);
    }
  }
}

// The AT49 parts publish one erase figure, 10 s, that may be typical. A hung
// chip erase (these parts have no DQ5) is given a minute before the call
// gives up, at once and with one command only; a slow part that takes
// longer than the figure still finishes.
TEST_F(EraseTest, HungAt49ChipEraseGivesUpAfterAMinute) {
  for (const char* chip : {"AT49F040", "AT49F002"}) {
    SCOPED_TRACE(chip);
    Restart();
    Start(chip, Filled(chip, 0x00), {"toggle-stuck=1"});
    if (HasFatalFailure()) return;
    _bFileCnt = 1;
    CaptureConsole();
    const uint64_t start = pc->NowUs();
    EXPECT_EQ(fgEraseFlash(), FALSE);
    EXPECT_GE(pc->NowUs() - start, 60000000u);
    EXPECT_LE(pc->NowUs() - start, 61000000u);
    Console();
    EXPECT_EQ(flashrig::Commands(flashrig::Cycles(pc->Trace()), 0x10), 1);
  }
}

class SpinnerTest : public EraseTest {};

// The two x16 boot-sector parts in word addressing show a spinner while DQ7
// reads 0 during their chip erase.
TEST_F(SpinnerTest, DQ7PollsTurnTheSpinnerOnMBM29LV800BA) {
  Start("MBM29LV800BA", Filled("MBM29LV800BA", 0x00));
  _fgX16Adrsing = 1;
  _fgMerge = 1;
  _bFileCnt = 1;
  CaptureConsole();
  EXPECT_EQ(fgEraseFlash(), TRUE);
  std::string out = Console();

  // The reads of address 0 with bit 7 = 0 after the 10h command are the polls.
  std::vector<Cycle> cycles = flashrig::Cycles(pc->Trace());
  unsigned nPolls = 0;
  for (const Cycle& c : cycles) {
    if (!c.write && c.addr == 0) {
      if (c.data & 0x80) break;
      ++nPolls;
    }
  }
  ASSERT_GE(nPolls, 768u) << "the modelled chip erase is too short to show the spinner";
  std::string expected = kEraseLead + kChip;
  for (unsigned k = 1; k <= nPolls; ++k) {
    unsigned phase = k & 0x7FF;
    if (phase == 0) expected += "\b\b\b(/)";
    if (phase == 0x300) expected += "\b\b\b(-)";
    if (phase == 0x600) expected += "\b\b\b(\\)";
  }
  EXPECT_EQ(out, expected + kDone);
  EXPECT_NE(out.find("Chip Erased    \b\b\b(-)"), std::string::npos);
  EXPECT_EQ(pc->Flash(), Bytes(0x100000, 0xFF));
  ExpectNoViolation();
}

TEST_F(SpinnerTest, NoSpinnerUnderX8Addressing) {
  Start("MBM29LV800BA");
  _fgX16Adrsing = 0;
  _fgMerge = 1;
  _bFileCnt = 1;
  CaptureConsole();
  EXPECT_EQ(fgEraseFlash(), TRUE);
  EXPECT_EQ(Console().find('('), std::string::npos);
  EXPECT_EQ(pc->Flash(), Bytes(0x100000, 0xFF));
}

// A chip erase that never ends keeps DQ7 at 0 while the part raises DQ5
// once it runs past its time: the poll stops there, and the call gives up
// at once instead of issuing the command ten times more. Whether the hang
// lasts for one erase or for all, the write's own retry decides what comes
// next; the poll never costs more than the chip's maximum erase time.
TEST_F(SpinnerTest, DQ7PollEndsAtDq5AndTheCallGivesUp) {
  for (const char* fault : {"toggle-stuck=1", "toggle-stuck"}) {
    SCOPED_TRACE(fault);
    Restart();
    Start("MBM29LV800BA", Filled("MBM29LV800BA", 0x00), {fault});
    if (HasFatalFailure()) return;
    _fgX16Adrsing = 1;
    _fgMerge = 1;
    _bFileCnt = 1;
    CaptureConsole();
    const uint64_t start = pc->NowUs();
    EXPECT_EQ(fgEraseFlash(), FALSE);
    // DQ5 comes at the maker's maximum: one sector maximum (15 s) for each
    // of the chip's 19 sectors, inside the program's own bound of 300 s.
    EXPECT_GE(pc->NowUs() - start, 19 * 15000000u);
    EXPECT_LE(pc->NowUs() - start, 19 * 15000000u + 1000000u);
    Console();
    EXPECT_EQ(flashrig::Commands(flashrig::Cycles(pc->Trace()), 0x10), 1);
  }
}

}  // namespace
