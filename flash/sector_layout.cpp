// SPDX-License-Identifier: GPL-2.0-or-later
// Walking a catalogue row's sector layout.
#include "flash/sector_layout.h"

#include "flash/catalogue.h"

QULFLASH_BEGIN

DWORD dSectorEndOf(BYTE bRow, DWORD dAddr) {
  if (bRow >= MANU_INFO_ROWS) return 0;
  DWORD dStart = 0;
  for (const strucSectorRun& rRun : _rManuInfo[bRow].rLayout.rRuns) {
    if (rRun.wCount == 0 || rRun.dSize == 0) break;
    const DWORD dEnd = dStart + rRun.dSize * rRun.wCount;
    if (dAddr < dEnd) return dStart + ((dAddr - dStart) / rRun.dSize + 1) * rRun.dSize;
    dStart = dEnd;
  }
  return 0;
}

BYTE fgLayoutEitherSide(BYTE bRow) { return bRow < MANU_INFO_ROWS ? _rManuInfo[bRow].rLayout.fgEitherSide : FALSE; }

QULFLASH_END
