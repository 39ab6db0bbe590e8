// SPDX-License-Identifier: GPL-2.0-or-later
// The chips' flags: a chip's are its catalogue row's and its maker's, the
// makers' table names makers of the catalogue, the chip chosen brings the
// facts the bus reads, and the lists of chips that
// the manual page and the README give are the catalogue's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flash/catalogue.h"
#include "flash/chip_quirks.h"

namespace {

using namespace qulflash;

// A file of the source tree, by the tree's path as the build knows it: a
// build that maps the source paths away (as a distribution's does, for
// reproducible binaries) gives __FILE__ relative to nothing the test runs in.
std::string SourceFile(const std::string& sName) { return std::string(QULFLASH_SOURCE_DIR "/") + sName; }

// The file with its line ends as blanks and roff's request lines left out,
// so that a sentence reads as one line.
std::string FlatText(const std::string& sName) {
  std::ifstream in(SourceFile(sName));
  EXPECT_TRUE(in.good()) << sName;
  std::string sFlat, sLine;
  while (std::getline(in, sLine)) {
    if (!sLine.empty() && sLine[0] == '.') continue;
    sFlat += sLine + " ";
  }
  return sFlat;
}

// The items of the list that stands between sBefore and sAfter in sText:
// "A, B, C and D" or "A, B or C".
std::set<std::string> ListBetween(const std::string& sText, const std::string& sBefore,
                                  const std::string& sAfter) {
  size_t uStart = sText.find(sBefore);
  EXPECT_NE(uStart, std::string::npos) << "no \"" << sBefore << "\"";
  if (uStart == std::string::npos) return {};
  uStart += sBefore.size();
  size_t uEnd = sText.find(sAfter, uStart);
  EXPECT_NE(uEnd, std::string::npos) << "no \"" << sAfter << "\" after \"" << sBefore << "\"";
  if (uEnd == std::string::npos) return {};
  std::string sList = sText.substr(uStart, uEnd - uStart);
  for (const char* pcJoin : {" and ", " or "}) {
    for (size_t u; (u = sList.find(pcJoin)) != std::string::npos;) sList.replace(u, std::string(pcJoin).size(), ", ");
  }
  std::set<std::string> items;
  std::stringstream ss(sList);
  for (std::string sItem; std::getline(ss, sItem, ',');) {
    size_t uFirst = sItem.find_first_not_of(' ');
    size_t uLast = sItem.find_last_not_of(' ');
    if (uFirst != std::string::npos) items.insert(sItem.substr(uFirst, uLast - uFirst + 1));
  }
  return items;
}

// The part as the manual page names it: the catalogue name's part number
// (the text in its first parentheses) without the "(N)" of the AT49F002
// rows; the W29C020CP goes by its family's name.
std::string ManualName(const strucManuInfo& rChip) {
  std::string sName = rChip.pcFlashStr;
  const size_t uOpen = sName.find('(');
  if (uOpen == std::string::npos) return sName;
  int iDepth = 0;
  size_t uClose = uOpen;
  for (; uClose < sName.size(); ++uClose) {
    if (sName[uClose] == '(') ++iDepth;
    if (sName[uClose] == ')' && --iDepth == 0) break;
  }
  std::string sPart = sName.substr(uOpen + 1, uClose - uOpen - 1);
  for (size_t u; (u = sPart.find("(N)")) != std::string::npos;) sPart.erase(u, 3);
  return sPart == "W29C020CP" ? "W29C020" : sPart;
}

std::set<std::string> PartsWith(DWORD dQuirk) {
  std::set<std::string> parts;
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    if (_rManuInfo[i].dQuirks & dQuirk) parts.insert(ManualName(_rManuInfo[i]));
  }
  return parts;
}

std::set<std::string> PairsWith(DWORD dQuirk) {
  std::set<std::string> pairs;
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    if (!(_rManuInfo[i].dQuirks & dQuirk)) continue;
    char pcPair[16];
    std::snprintf(pcPair, sizeof pcPair, "%02Xh/%02Xh", _rManuInfo[i].bManuId, _rManuInfo[i].bDevId);
    pairs.insert(pcPair);
  }
  return pairs;
}

TEST(ChipQuirks, ManualPageAndReadmeListTheTablesChips) {
  const std::string sMan = FlatText("man/qulflash.8");
  const std::string sReadme = FlatText("README.md");
  EXPECT_EQ(ListBetween(sMan, "and for the ", "; otherwise sector by sector"), PartsWith(QUIRK_ERASE_WHOLE));
  EXPECT_EQ(ListBetween(sReadme, "and always for the ", "), the program reads"), PartsWith(QUIRK_ERASE_WHOLE));
  EXPECT_EQ(ListBetween(sMan, "and a locked boot block of a ", " in the write's range"),
            PartsWith(QUIRK_BOOT_BLOCK_LOCK));
  std::set<std::string> protection;  // "40h/02h (V29C51002T)": the pair alone
  for (const std::string& sItem : ListBetween(sMan, "for the chips with the IDs ", " also")) {
    protection.insert(sItem.substr(0, sItem.find(' ')));
  }
  EXPECT_EQ(protection, PairsWith(QUIRK_SHOWS_PROTECTION));
  EXPECT_EQ(ListBetween(sMan, "unlock a locked boot block of the Winbond ", ", print the chip's"),
            PartsWith(QUIRK_BOOT_LOCK_REPORT));
}

// A maker row with a wrong ID would quietly give its flags to no chip (or
// to another maker's): every maker of the table has chips in the catalogue.
// The JEDEC continuation code, which identification reads before it picks
// a row, is no chip of it.
TEST(ChipQuirks, EveryMakerRowNamesCatalogueChips) {
  for (int i = 0; i < MAKER_QUIRK_ROWS; ++i) {
    const strucMakerQuirk& rRow = _rMakerQuirks[i];
    SCOPED_TRACE(rRow.pcMaker);
    int iChips = 0;
    for (int k = 0; k < UNKNOWN_FLASH_ID; ++k) iChips += _rManuInfo[k].bManuId == rRow.bManuId;
    EXPECT_GT(iChips, 0);
    for (int k = 0; k < i; ++k) EXPECT_NE(_rMakerQuirks[k].bManuId, rRow.bManuId) << "one row per maker";
  }
  EXPECT_EQ(bCatalogueRow(0x7F, 0x7F), UNKNOWN_FLASH_ID);
}

// The two rows with the pair 7Fh/AFh each keep their own facts: the flags
// and the layout are the row's, not the pair's.
TEST(ChipQuirks, RowsWithOnePairKeepTheirOwnFacts) {
  std::vector<int> rows;
  for (int i = 0; i < UNKNOWN_FLASH_ID; ++i) {
    if (_rManuInfo[i].bManuId == 0x7F && _rManuInfo[i].bDevId == 0xAF) rows.push_back(i);
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(bCatalogueRow(0x7F, 0xAF), rows[0]);
  EXPECT_EQ(_rManuInfo[rows[0]].rLayout.rRuns[0].wCount, 0) << "IM29F004T: no published layout";
  EXPECT_EQ(_rManuInfo[rows[1]].rLayout.rRuns[0].dSize, 512u) << "V29C51002T: 512-byte sectors";
  EXPECT_EQ(_rManuInfo[rows[0]].dSize, 0x80000u);
  EXPECT_EQ(_rManuInfo[rows[1]].dSize, 0x40000u);
}

// A chip's flags are those of its maker's row and of its own; a pair of
// the same maker without a row of its own has the maker's alone.
TEST(ChipQuirks, ChipHasItsMakersFlagsAndItsOwn) {
  const DWORD dA29L004T = dQuirksOfRow(bCatalogueRow(0x37, 0x34));
  EXPECT_TRUE(dA29L004T & QUIRK_READY_WAIT);
  EXPECT_TRUE(dA29L004T & QUIRK_TOGGLE_EXTRA_READ);
  const DWORD dAm29040 = dQuirksOfRow(bCatalogueRow(0x37, 0x86));
  EXPECT_TRUE(dAm29040 & QUIRK_READY_WAIT);
  EXPECT_FALSE(dAm29040 & QUIRK_TOGGLE_EXTRA_READ);
  EXPECT_EQ(dQuirksOfRow(bCatalogueRow(0x01, 0x3E)),
            QUIRK_TOGGLE_EXTRA_READ | QUIRK_PROGRAM_EXTRA_READ | QUIRK_DQ5 | QUIRK_ERASE_WHOLE);
  EXPECT_EQ(dQuirksOfRow(bCatalogueRow(0x8C, 0x4F)), 0u);  // the EFST maker has no row: F49L040A plain

  // On the identified row; the unknown row waits on the bus.
  const BYTE bSaved = _bFlashId;
  SetFlashId(bCatalogueRow(0x8C, 0x00));
  EXPECT_TRUE(fgChipHas(QUIRK_ID_SIGNATURE_7F));
  EXPECT_TRUE(fgChipHas(QUIRK_ERASE_WHOLE | QUIRK_ERASE_50H));
  EXPECT_FALSE(fgChipHas(QUIRK_ERASE_50H));
  SetFlashId(UNKNOWN_FLASH_ID);
  EXPECT_TRUE(fgChipHas(QUIRK_READY_WAIT));
  EXPECT_FALSE(fgChipHas(QUIRK_DQ5));
  SetFlashId(bSaved);
}

// The bus reads the chosen chip's facts from the run state: each choice of a
// row sets them all from that row's flags, and the start values are those
// of the unknown row.
TEST(ChipQuirks, ChosenRowSetsTheBusFacts) {
  const BYTE bSaved = _bFlashId;
  struct Case {
    BYTE bRow;
    BYTE fgKnown, fgReadyWait, fgToggleExtraRead, fgDQ5, fgSSTMark;
  };
  const Case pCases[] = {
      {SERIAL_SST_ROW, TRUE, FALSE, FALSE, FALSE, TRUE},
      {SERIAL_ST_ROW, TRUE, FALSE, FALSE, FALSE, FALSE},
      {bCatalogueRow(0x37, 0x34), TRUE, TRUE, TRUE, TRUE, FALSE},    // A29L004T: AMIC, and its own extra read
      {bCatalogueRow(0x01, 0x3E), TRUE, FALSE, TRUE, TRUE, FALSE},   // AMD
      {bCatalogueRow(0xBF, 0xB7), TRUE, FALSE, FALSE, FALSE, FALSE}, // SST39SF040: none
      {UNKNOWN_FLASH_ID, FALSE, TRUE, FALSE, FALSE, FALSE},
  };
  for (const Case& c : pCases) {
    SetFlashId(c.bRow);
    EXPECT_EQ(_bFlashId, c.bRow);
    EXPECT_EQ(_fgFlashKnown, c.fgKnown) << int(c.bRow);
    EXPECT_EQ(_fgReadyWait, c.fgReadyWait) << int(c.bRow);
    EXPECT_EQ(_fgToggleExtraRead, c.fgToggleExtraRead) << int(c.bRow);
    EXPECT_EQ(_fgDQ5Timeout, c.fgDQ5) << int(c.bRow);
    EXPECT_EQ(_fgSSTMark, c.fgSSTMark) << int(c.bRow);
  }
  SetFlashId(SERIAL_SST_ROW);
  ResetChipValues();
  EXPECT_EQ(_bFlashId, UNKNOWN_FLASH_ID);
  EXPECT_FALSE(_fgFlashKnown);
  EXPECT_TRUE(_fgReadyWait);
  EXPECT_FALSE(_fgToggleExtraRead);
  EXPECT_FALSE(_fgDQ5Timeout);
  EXPECT_FALSE(_fgSSTMark);
  SetFlashId(bSaved);
}

}  // namespace
