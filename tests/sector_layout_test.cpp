// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layouts on the catalogue's rows: each known layout covering its
// chip exactly, and no sector of a chip that is
// erased bank by bank reaching into a neighbouring bank, which the write's
// plan of the banks an erase reaches takes for granted.
#include <gtest/gtest.h>

#include <string>

#include "flash/chip_quirks.h"
#include "flash/sector_layout.h"

namespace {

using namespace qulflash;

TEST(SectorLayout, OneLayoutPerCatalogueRowCoveringItsChip) {
  for (int row = 0; row < MANU_INFO_ROWS; ++row) {
    const strucManuInfo& rChip = _rManuInfo[row];
    const strucSectorLayout& rLayout = rChip.rLayout;
    SCOPED_TRACE(std::string(rChip.pcFlashStr) + " (row " + std::to_string(row) + ")");
    if (rLayout.rRuns[0].wCount == 0) {
      EXPECT_EQ(dSectorEndOf(static_cast<BYTE>(row), 0), 0u);
      continue;
    }
    EXPECT_EQ(rChip.eWrt, WRT_JEDEC) << "only a JEDEC chip is erased by sectors";
    // Walk the sectors as the erase does: each ends where the next starts,
    // the last at the chip's end.
    DWORD dAddr = 0;
    int nSectors = 0;
    while (dAddr < rChip.dSize && nSectors <= 4096) {
      const DWORD dEnd = dSectorEndOf(static_cast<BYTE>(row), dAddr);
      ASSERT_GT(dEnd, dAddr) << "at " << dAddr;
      EXPECT_EQ(dSectorEndOf(static_cast<BYTE>(row), dEnd - 1), dEnd);
      const DWORD dQuirks = dQuirksOfRow(static_cast<BYTE>(row));
      if (!(dQuirks & QUIRK_ERASE_WHOLE) && rChip.dSize > BANK_SIZE) {
        EXPECT_EQ(dAddr / BANK_SIZE, (dEnd - 1) / BANK_SIZE) << "sector " << dAddr << " spans two banks";
      }
      dAddr = dEnd;
      ++nSectors;
    }
    EXPECT_EQ(dAddr, rChip.dSize);
    EXPECT_EQ(dSectorEndOf(static_cast<BYTE>(row), rChip.dSize), 0u);
  }
}

}  // namespace
