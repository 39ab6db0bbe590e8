// SPDX-License-Identifier: GPL-2.0-or-later
// The chip catalogue as the program sees it: row order, the unknown row per
// edition, the names, and the one field that a command line may change.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "flash/catalogue.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace qulflash;

// Identification takes the first row whose pair matches and ends on the
// unknown row otherwise; the row order is what decides it.
int FirstRowFor(BYTE bManu, BYTE bDev) {
  // The search stops short of the unknown row, so a miss and a request for that row's own pair
  // both return UNKNOWN_FLASH_ID. With 7Fh/AFh it returns 17 and never gets to row 42, which holds
  // the same pair.
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    if (_rManuInfo[i].bManuId == bManu && _rManuInfo[i].bDevId == bDev) return i;
  }
  return UNKNOWN_FLASH_ID;
}

// The unknown row must be the last one: its index is also the number of real chips, so the array
// holds one row more (85 and 86, or 86 and 87).
TEST(Catalogue, RowCountAndUnknownRowPerEdition) {
#if QULFLASH_BASIC
  EXPECT_EQ(UNKNOWN_FLASH_ID, 85);
  EXPECT_EQ(sizeof(_rManuInfo) / sizeof(_rManuInfo[0]), 86u);
#else
  EXPECT_EQ(UNKNOWN_FLASH_ID, 86);
  EXPECT_EQ(sizeof(_rManuInfo) / sizeof(_rManuInfo[0]), 87u);
#endif
  // These are the values before any command line is parsed. The size of 80000h is the one that
  // CatalogueRun below sees change and come back.
  const strucManuInfo& unk = _rManuInfo[UNKNOWN_FLASH_ID];
  EXPECT_EQ(unk.bManuId, 0xFF);
  EXPECT_EQ(unk.bDevId, 0xFF);
  EXPECT_EQ(unk.eWrt, WRT_ATMEL);
  EXPECT_EQ(unk.dSize, 0x80000u);
  EXPECT_EQ(unk.dSecSize, 0u);
  EXPECT_STREQ(unk.pcFlashStr, "Unknown Flash Memory");
  EXPECT_EQ(sizeof(eWriteMethod), 2u);
}

TEST(Catalogue, ChosenRowsAsStored) {
  // Basic-edition indexes shift by one from the AM29F002BB on.
#if QULFLASH_BASIC
  constexpr int kShift = 1;
#else
  // The full edition has the AM29F002BB at 53, so AM29LV010 stands at 54 - 0 = 54 here and at 54 -
  // 1 = 53 in the basic edition. Rows up to 52 need no shift.
  constexpr int kShift = 0;
#endif
  const struct {
    int index;
    BYTE manu, dev;
    eWriteMethod wrt;
    DWORD size, sec;
    const char* name;
  } rows[] = {
      {0, 0x00, 0x01, WRT_SERIAL, 0x80000, 0x1000, "SST(SST25VF040)(Serial)"},
      {1, 0x00, 0x02, WRT_SERIAL, 0x80000, 0x10000, "ST (M25P40V6)(Serial)"},
      {2, 0xBF, 0xD8, WRT_JEDEC, 0x100000, 0x10000, "SST(SST39LF/VF080)(+3.3V)"},
      {17, 0x7F, 0xAF, WRT_JEDEC, 0x80000, 0x400, "IMT(IM29F004T)(+5.0V)"},
      {31, 0xDA, 0x46, WRT_ATMEL, 0x80000, 0x100, "WINBOND(W29C040)(+5.0V)"},
      {42, 0x7F, 0xAF, WRT_JEDEC, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
      {43, 0x40, 0x02, WRT_JEDEC, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
      {50, 0xDA, 0x0B, WRT_JEDEC, 0x40000, 0x20000, "WIBOND(W49F002U)"},
      {52, 0xDA, 0xB5, WRT_JEDEC, 0x40000, 0x1000, "WINBOND(W39L020)"},
      {54 - kShift, 0x01, 0x6E, WRT_JEDEC, 0x20000, 0x4000, "AMD(AM29LV010)"},
      {55 - kShift, 0x01, 0x20, WRT_JEDEC, 0x20000, 0x4000, "AMD(AM29F010)/NEX(NX29F010)"},
      {64 - kShift, 0x40, 0x01, WRT_JEDEC, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)"},
      {65 - kShift, 0x40, 0xA1, WRT_JEDEC, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)"},
      {85 - kShift, 0xDA, 0xC8, WRT_ATMEL, 0x10000, 0x80, "WINBOND(W29C512A/W29EE512)"},
#if !QULFLASH_BASIC
      {53, 0x01, 0x34, WRT_JEDEC, 0x40000, 0x1000, "AMD(AM29F002BB)"},
#endif
  };
  // The checks do not stop at a mismatch, so one run reports each wrong field, with the row index
  // from the trace.
  for (const auto& r : rows) {
    SCOPED_TRACE("row " + std::to_string(r.index));
    const strucManuInfo& row = _rManuInfo[r.index];
    EXPECT_EQ(row.bManuId, r.manu);
    EXPECT_EQ(row.bDevId, r.dev);
    EXPECT_EQ(row.eWrt, r.wrt);
    EXPECT_EQ(row.dSize, r.size);
    EXPECT_EQ(row.dSecSize, r.sec);
    EXPECT_STREQ(row.pcFlashStr, r.name);
  }
}

// Rows 17 and 42 share 7Fh/AFh, so the lower index must win. Row 43 has the same name as row 42
// but a pair of its own, and is found by it.
TEST(Catalogue, FirstMatchDecidesAndOnlyOnePairRepeats) {
  EXPECT_EQ(FirstRowFor(0x7F, 0xAF), 17);
  EXPECT_EQ(FirstRowFor(0x40, 0x02), 43);
  EXPECT_EQ(FirstRowFor(0x12, 0x34), UNKNOWN_FLASH_ID);

  std::set<std::pair<int, int>> seen;
  std::set<std::pair<int, int>> repeated;
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    auto pair = std::make_pair(_rManuInfo[i].bManuId, _rManuInfo[i].bDevId);
    // insert reports false in second when the pair is already there, so a pair enters repeated
    // from its second appearance on.
    if (!seen.insert(pair).second) repeated.insert(pair);
    // No listed chip may carry the pair that marks the end of the search.
    EXPECT_FALSE(pair.first == 0xFF && pair.second == 0xFF) << "row " << i;
  }
  // Comparing the whole set fails on a new duplicate as well as on the loss of the known one.
  EXPECT_EQ(repeated, (std::set<std::pair<int, int>>{{0x7F, 0xAF}}));
}

TEST(Catalogue, AM29F002BBOnlyInTheFullEdition) {
  bool found = false;
  for (const strucManuInfo& row : _rManuInfo) {
    if (std::strstr(row.pcFlashStr, "AM29F002BB")) found = true;
  }
#if QULFLASH_BASIC
  EXPECT_FALSE(found);
  // In the basic edition 85 is the unknown row, so the pair must match no chip at all.
  EXPECT_EQ(FirstRowFor(0x01, 0x34), 85);
#else
  EXPECT_TRUE(found);
  EXPECT_EQ(FirstRowFor(0x01, 0x34), 53);
#endif
}

TEST(Catalogue, EveryRowIsUsable) {
  for (int i = 0; i < MANU_INFO_ROWS; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const strucManuInfo& row = _rManuInfo[i];
    // The name must end inside its 40-character field.
    size_t len = strnlen(row.pcFlashStr, sizeof row.pcFlashStr);
    // strnlen returns 40 when the field has no terminator, so a limit of 39 proves that there is
    // one.
    EXPECT_LE(len, 39u);
    EXPECT_GT(len, 0u);
    // The unknown row stores a sector size of 0 and would fail the checks below.
    if (i == UNKNOWN_FLASH_ID) continue;
    // The sector-erase loop and the page chunks step through the whole chip.
    ASSERT_GT(row.dSecSize, 0u);
    // The assertion above ends the test on a zero sector size, which would otherwise be a division
    // by zero here. For example, 40000h % 200h = 0.
    EXPECT_EQ(row.dSize % row.dSecSize, 0u);
    EXPECT_LE(row.dSize, 0x100000u);
  }
}

class CatalogueRun : public testsupport::ProgramTest {};

TEST_F(CatalogueRun, IceReadMakesTheUnknownRow128KUntilTheNextRun) {
  // Writable arrays, because argv takes char* and a string literal is const.
  char prog[] = "qulflash", port[] = "1", sr[] = "sr", r[] = "r", file[] = "x.hex";
  char* argvSr[] = {prog, port, sr, nullptr};
  char* argvR[] = {prog, port, r, file, nullptr};

  ASSERT_EQ(fgChkUsage(4, argvR), TRUE);
  EXPECT_EQ(_rManuInfo[UNKNOWN_FLASH_ID].dSize, 0x80000u);

  // The first parse must be undone before the snapshot, so that the copy holds the table as a new
  // run finds it.
  ResetRunState();
  std::vector<strucManuInfo> before(_rManuInfo, _rManuInfo + MANU_INFO_ROWS);
  ASSERT_EQ(fgChkUsage(3, argvSr), TRUE);
  // 20000h is 131072 bytes, the 128K of the test's name, against 512K before.
  EXPECT_EQ(_rManuInfo[UNKNOWN_FLASH_ID].dSize, 0x20000u);
  // Only that one field moves.
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    // The comparison is bytewise, so it also covers the part of the name field behind the
    // terminator.
    EXPECT_EQ(std::memcmp(&_rManuInfo[i], &before[i], sizeof(strucManuInfo)), 0)
        << "row " << i;
  }

  ResetRunState();
  // The table is global and outlives a run, so the reset has to put the size back or the next
  // command line would start with 128K.
  EXPECT_EQ(_rManuInfo[UNKNOWN_FLASH_ID].dSize, 0x80000u);
}

}  // namespace
