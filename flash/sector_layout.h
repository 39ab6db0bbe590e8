// SPDX-License-Identifier: GPL-2.0-or-later
// The erase sectors of each chip, as data beside the catalogue: one layout
// per catalogue row, in the same order. The sector erase sends one command
// per sector of the layout that the erase range reaches; a chip whose
// layout is not known (an empty layout) is stepped by its catalogue row's
// sector size, as before, whatever its sectors are.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

// A run of wCount equal sectors of dSize bytes; a layout lists its runs
// from address 0 up, and ends at the first run with a count of 0.
struct _strucSectorRun {
  DWORD dSize;
  WORD wCount;
};
typedef _strucSectorRun strucSectorRun;

constexpr int SECTOR_RUNS = 7;

struct _strucSectorLayout {
  BYTE bManuId;  // the catalogue row's ID pair, which the layout is checked against
  BYTE bDevId;
  // The part may be the top- or the bottom-boot one: the layout holds the
  // sectors of both, and a unit that already reads erased after the command
  // before it (one sector of the other map) needs no command of its own.
  BYTE fgEitherSide;
  strucSectorRun rRuns[SECTOR_RUNS];
};
typedef _strucSectorLayout strucSectorLayout;

// Row N is the layout of catalogue row N; there are MANU_INFO_ROWS rows.
extern const strucSectorLayout _rSectorLayouts[];

// The end of the sector of catalogue row bRow that holds dAddr: where the
// next erase command of a sector erase goes. 0 when the row's layout is not
// known or does not reach dAddr.
DWORD dSectorEndOf(BYTE bRow, DWORD dAddr);
// TRUE when the layout of catalogue row bRow is that of a part that may be
// either way round (fgEitherSide).
BYTE fgLayoutEitherSide(BYTE bRow);

QULFLASH_END
