// SPDX-License-Identifier: GPL-2.0-or-later
// Page-write parts: protected page writes, the load window, ID modes and
// the W29C040's boot-block lock.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/vdrive/chip_bench.h"

using chiptest::Bench;
using chiptest::Cmd;
using chiptest::WaitToggle;

namespace {

// AA/55/A0, then BYTES at ADDR, ADDR+1, ..., STEP µs apart.
void LoadPage(vdrive::ParallelChip& c, vdrive::Clock& clock, uint32_t addr, const std::vector<uint8_t>& bytes,
              uint64_t stepUs = 7) {
  Cmd(c, 0xA0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    c.Write(addr + static_cast<uint32_t>(i), bytes[i]);
    clock.Advance(stepUs);
  }
}

TEST(PageWrite, HalfLoadedPageIsWrittenWholeWithFfForTheRest) {
  Bench b;
  auto chip = b.Parallel("SST29EE010", std::vector<uint8_t>(0x200, 0x00));
  LoadPage(*chip, b.clock, 0x80, {0x11, 0x22, 0x33});
  b.clock.Advance(150);  // the load window closes: the self-timed write starts
  uint8_t s1 = chip->Read(0x82);
  uint8_t s2 = chip->Read(0x82);
  EXPECT_EQ(s1 & 0x80, 0x80) << "DQ7: complement of 33h's bit 7";
  EXPECT_NE(s1 & 0x40, s2 & 0x40);
  uint64_t t = WaitToggle(*chip, b.clock, 0x82);
  EXPECT_LE(t, 6000u) << "done well within the host's 5 ms wait and its polls";
  const auto& m = chip->Contents();
  EXPECT_EQ(m[0x7F], 0x00) << "the page before is untouched";
  EXPECT_EQ(m[0x80], 0x11);
  EXPECT_EQ(m[0x82], 0x33);
  EXPECT_EQ(m[0x83], 0xFF) << "not loaded: erased with the page";
  EXPECT_EQ(m[0xFF], 0xFF);
  EXPECT_EQ(m[0x100], 0x00);
  EXPECT_EQ(chip->OperationsStarted(), 1u);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(PageWrite, FullPageAtTheHostsPaceAndContentsWithoutAFurtherAccess) {
  Bench b;
  auto chip = b.Parallel("W29C040");
  std::vector<uint8_t> page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i);
  LoadPage(*chip, b.clock, 0x7FF00, page);
  b.clock.Advance(6000);
  EXPECT_EQ(chip->Contents()[0x7FF00 + 200], 200);
  EXPECT_EQ(chip->Read(0x7FFFF), 0xFF);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(PageWrite, ProtectedAgainstPlainWrites) {
  Bench b;
  auto chip = b.Parallel("AT29C512", {0x12});
  chip->Write(0, 0x00);
  b.clock.Advance(10000);
  EXPECT_EQ(chip->Read(0), 0x12);
  EXPECT_EQ(chip->OperationsStarted(), 0u);
  EXPECT_TRUE(b.log.Empty()) << "a stray write is what the protection is for";
}

// A part that starts with its protection off (":sdp-off") takes any write
// that starts no command as the first byte of a page: its page is erased
// and written. The first protected write turns the protection on.
TEST(PageWrite, UnprotectedPartTakesStrayWritesUntilAProtectedWrite) {
  Bench b;
  auto chip = b.Parallel("AT29C512:sdp-off", std::vector<uint8_t>(0x200, 0x12));
  chip->Write(0x85, 0x00);
  b.clock.Advance(10000);
  const auto& m = chip->Contents();
  EXPECT_EQ(m[0x7F], 0x12) << "the page before is untouched";
  EXPECT_EQ(m[0x80], 0xFF) << "the stray write's page is erased";
  EXPECT_EQ(m[0x85], 0x00);
  EXPECT_EQ(m[0xFF], 0xFF);
  EXPECT_EQ(m[0x100], 0x12);
  LoadPage(*chip, b.clock, 0x100, {0x34});
  b.clock.Advance(10000);
  chip->Write(0x185, 0x00);  // protected now
  b.clock.Advance(10000);
  EXPECT_EQ(m[0x100], 0x34);
  EXPECT_EQ(m[0x101], 0xFF) << "the rest of the protected write's page";
  EXPECT_EQ(m[0x180], 0x12) << "the stray write's page is untouched";
  EXPECT_EQ(m[0x185], 0x12);
  EXPECT_EQ(chip->OperationsStarted(), 2u);
  EXPECT_TRUE(b.log.Empty()) << b.Violations();
}

TEST(PageWrite, MistakesOfTheHostAreViolations) {
  Bench b;
  auto chip = b.Parallel("W29C020CP");
  LoadPage(*chip, b.clock, 0x100, {1, 2});
  chip->Write(0x180, 3);  // another page during the load window
  b.clock.Advance(300);
  chip->Write(0x102, 4);  // during the self-timed write
  b.clock.Advance(10000);
  EXPECT_EQ(chip->Read(0x180), 0xFF);
  EXPECT_EQ(chip->Read(0x102), 0xFF);
  EXPECT_EQ(b.log.Entries().size(), 2u) << b.Violations();
}

TEST(PageWrite, SlowHostSplitsThePage) {
  Bench b;
  auto chip = b.Parallel("W29C512A", std::vector<uint8_t>(0x80, 0x00));
  LoadPage(*chip, b.clock, 0, {0xA1, 0xA2}, 250);  // slower than TBLC
  b.clock.Advance(10000);
  // The first byte was written alone; the second met the write in progress.
  EXPECT_EQ(chip->Read(0), 0xA1);
  EXPECT_EQ(chip->Read(1), 0xFF);
  EXPECT_EQ(b.log.Entries().size(), 1u) << b.Violations();
}

TEST(PageWrite, SoftwareProtectionOffLetsPlainWritesLoad) {
  Bench b;
  auto chip = b.Parallel("SST29EE512");
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x20);
  chip->Write(0x40, 0x5A);  // the page data of the unprotect command
  b.clock.Advance(6000);
  chip->Write(0x200, 0x6B);  // now unprotected: a plain write loads a page
  b.clock.Advance(6000);
  EXPECT_EQ(chip->Read(0x40), 0x5A);
  EXPECT_EQ(chip->Read(0x200), 0x6B);
  EXPECT_EQ(chip->OperationsStarted(), 2u);
}

struct PageIdCase {
  const char* chip;
  bool sixByte;
  uint8_t manu;  // expected at 0: the maker, or the array byte 00h when no ID mode answers
  uint8_t dev;
  uint32_t pauseUs;  // after the entry and after the exit
};

// "W29C040_six_byte_entry", "W29EE011P_any_id_90h_entry".
std::string PageIdCaseName(const PageIdCase& c) {
  std::string name;
  for (const char* p = c.chip; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + (c.sixByte ? "_six_byte_entry" : "_90h_entry");
}
void PrintTo(const PageIdCase& c, std::ostream* os) { *os << PageIdCaseName(c); }

class PageWriteIdMode : public ::testing::TestWithParam<PageIdCase> {};

TEST_P(PageWriteIdMode, Entries) {
  const PageIdCase& c = GetParam();
  Bench b;
  auto chip = b.Parallel(c.chip, std::vector<uint8_t>(0x10, 0x00));
  if (c.sixByte) {
    Cmd(*chip, 0x80);
    Cmd(*chip, 0x60);
  } else {
    Cmd(*chip, 0x90);
  }
  // Until the entry's pause has passed the part reads as its array, and
  // until the exit's it still gives its IDs.
  const bool answers = c.manu != 0x00;
  b.clock.Advance(c.pauseUs - 1);
  EXPECT_EQ(chip->Read(0), 0x00);
  b.clock.Advance(1);
  EXPECT_EQ(chip->Read(0), c.manu);
  EXPECT_EQ(chip->Read(1), c.dev);
  chip->Write(0x1234, 0xF0);
  b.clock.Advance(c.pauseUs - 1);
  EXPECT_EQ(chip->Read(1), c.dev);
  b.clock.Advance(1);
  EXPECT_EQ(chip->Read(0), 0x00);
  // The two reads inside a pause are what the part lets a host get wrong.
  ASSERT_EQ(b.log.Entries().size(), answers ? 2u : 0u) << b.Violations();
  if (answers) {
    EXPECT_NE(b.log.Entries()[0].find("after the ID-mode command, inside its"), std::string::npos);
    EXPECT_NE(b.log.Entries()[1].find("after the ID-mode exit, inside its"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageWriteIdMode,
    ::testing::Values(PageIdCase{"W29C040", false, 0xDA, 0x46, 10}, PageIdCase{"W29C040", true, 0xDA, 0x46, 10},
                      PageIdCase{"AT29C010A", false, 0x1F, 0xD5, 10000},
                      PageIdCase{"AT29C512", true, 0x1F, 0x5D, 10000},
                      PageIdCase{"SST29EE010", true, 0xBF, 0x07, 10}, PageIdCase{"W29C011A", true, 0xDA, 0xC1, 10},
                      PageIdCase{"W29C011A", false, 0x00, 0x00, 10},  // documents only the six-byte entry
                      PageIdCase{"W29EE011P", false, 0x00, 0x00, 10},
                      PageIdCase{"W29EE011P:any-id", false, 0xDA, 0x06, 10}),
    [](const ::testing::TestParamInfo<PageIdCase>& i) { return PageIdCaseName(i.param); });

// The host's protection check: lock-detect entry, the two lock bytes, and
// for each locked block the unlock sequence with its 100 ms wait.
void ReadLocks(vdrive::ParallelChip& c, vdrive::Clock& clock, uint8_t* lower, uint8_t* upper) {
  Cmd(c, 0xF0);
  Cmd(c, 0x80);
  Cmd(c, 0x60);
  clock.Advance(10000);  // the longest of the parts' pauses before they answer in ID mode (AT29: 10 ms)
  *lower = c.Read(0x00002);
  *upper = c.Read(0x7FFF2);
}

void Unlock(vdrive::ParallelChip& c, vdrive::Clock& clock) {
  Cmd(c, 0xF0);
  Cmd(c, 0x80);
  Cmd(c, 0x40);
  c.Write(0x2AAA, 0xAA);
  clock.Advance(100000);
}

// No command undoes a lock: the host's unlock sequence leaves both blocks
// locked, and each attempt is a violation. With ":unlock-works" the first
// sequence opens the lower block and the second the upper one.
TEST(W29C040Lock, LockedChipReportsFfAndOnlyAWorkingUnlockOpensIt) {
  struct Case {
    const char* chip;
    uint8_t afterFirst, afterSecond;
    size_t violations;
  } cases[] = {{"W29C040:locked", 0xFF, 0xFF, 2}, {"W29C040:locked:unlock-works", 0xFE, 0xFE, 0},
               {"AT29C010A:locked:unlock-works", 0xFE, 0xFE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Bench b;
    auto chip = b.Parallel(c.chip);
    const uint32_t upper = chip->Size() - 0x10 + 2;
    auto locks = [&](uint8_t* lower, uint8_t* top) {
      ReadLocks(*chip, b.clock, lower, top);
      *top = chip->Read(upper);
    };
    uint8_t lo = 0, hi = 0;
    locks(&lo, &hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    EXPECT_EQ(chip->Read(0), c.chip[0] == 'W' ? 0xDA : 0x1F);
    Unlock(*chip, b.clock);
    locks(&lo, &hi);
    EXPECT_EQ(lo, c.afterFirst) << "the first sequence is for the lower block";
    EXPECT_EQ(hi, 0xFF);
    Unlock(*chip, b.clock);
    locks(&lo, &hi);
    EXPECT_EQ(lo, c.afterFirst);
    EXPECT_EQ(hi, c.afterSecond);
    Cmd(*chip, 0xF0);
    EXPECT_EQ(b.log.Entries().size(), c.violations) << b.Violations();
  }
}

TEST(W29C040Lock, LockedBlockTakesNoWritesAndBlocksChipErase) {
  Bench b;
  auto chip = b.Parallel("W29C040:locked-upper", std::vector<uint8_t>(0x80000, 0x00));
  uint8_t lo = 0, hi = 0;
  ReadLocks(*chip, b.clock, &lo, &hi);
  EXPECT_EQ(lo, 0xFE);
  EXPECT_EQ(hi, 0xFF);
  Cmd(*chip, 0xF0);
  LoadPage(*chip, b.clock, 0x7C000, {0x11});
  b.clock.Advance(10000);
  LoadPage(*chip, b.clock, 0x7BF00, {0x22});
  b.clock.Advance(10000);
  EXPECT_EQ(chip->Read(0x7C000), 0x00) << "inside the locked last 16 KB";
  EXPECT_EQ(chip->Read(0x7BF00), 0x22) << "just below it";
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x10);
  b.clock.Advance(100000);
  EXPECT_EQ(chip->Read(0x100), 0x00);
  EXPECT_EQ(b.log.Entries().size(), 2u) << b.Violations();
}

TEST(W29C040Lock, LockCommandLocksTheChosenBlock) {
  Bench b;
  auto chip = b.Parallel("W29C040");
  Cmd(*chip, 0x80);
  Cmd(*chip, 0x40);
  chip->Write(0x7FFFF, 0xFF);
  b.clock.Advance(10000);
  uint8_t lo = 0, hi = 0;
  ReadLocks(*chip, b.clock, &lo, &hi);
  EXPECT_EQ(lo, 0xFE);
  EXPECT_EQ(hi, 0xFF);
}

TEST(PageWriteFaults, ProgramFailAndToggleStuck) {
  Bench b;
  b.faults.programFail.push_back({0x10, 1});
  b.faults.toggleStuck = 1;
  auto chip = b.Parallel("W29C011A", std::vector<uint8_t>(0x80, 0x77));
  LoadPage(*chip, b.clock, 0x00, std::vector<uint8_t>(0x80, 0x00));
  b.clock.Advance(200);
  EXPECT_EQ(WaitToggle(*chip, b.clock, 0x7F, 3, 50000), UINT64_MAX) << "DQ6 never settles";
  EXPECT_EQ(chip->Contents()[0x10], 0x77) << "the failing byte kept its old value";
  EXPECT_EQ(chip->Contents()[0x11], 0x00);
  LoadPage(*chip, b.clock, 0x00, std::vector<uint8_t>(0x80, 0x00));  // the host tries again
  b.clock.Advance(200);
  EXPECT_LT(WaitToggle(*chip, b.clock, 0x7F), 6000u);
  EXPECT_EQ(chip->Read(0x10), 0x00);
  EXPECT_EQ(chip->OperationsStarted(), 2u);
}

}  // namespace
