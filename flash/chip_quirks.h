// SPDX-License-Identifier: GPL-2.0-or-later
// A chip's flags (the QUIRK_ bits of catalogue.h): those of its catalogue
// row and those its maker's parts all share, which a table of makers holds
// so that a new chip of a known maker brings them along.
#pragma once
#include "flash/catalogue.h"
#include "state/runstate.h"

QULFLASH_BEGIN

struct _strucMakerQuirk {
  BYTE bManuId;
  DWORD dQuirks;
  const char* pcMaker;
};
typedef _strucMakerQuirk strucMakerQuirk;

extern const strucMakerQuirk _rMakerQuirks[];
extern const int MAKER_QUIRK_ROWS;

// The makers' flags by manufacturer ID, made from _rMakerQuirks when the
// program is built: the identified chip's flags are asked for on every bus
// access of some paths, so the look-up is one index.
extern const DWORD (&_pdMakerQuirks)[256];

// The flags of catalogue row bRow: its own and its maker's.
inline DWORD dQuirksOfRow(BYTE bRow) {
  const strucManuInfo& rChip = _rManuInfo[bRow];
  return rChip.dQuirks | _pdMakerQuirks[rChip.bManuId];
}

// TRUE when the identified chip (row _bFlashId of the catalogue) has one of
// the flags in dQuirks.
inline BYTE fgChipHas(DWORD dQuirks) { return (dQuirksOfRow(_bFlashId) & dQuirks) != 0 ? TRUE : FALSE; }

// Chooses catalogue row bRow (UNKNOWN_FLASH_ID: no chip known) for the run:
// _bFlashId, and the facts of the row that the bus reads from the run state
// (QULFLASH_CHIP_VALUES), all together. Every choice of a row goes through
// here, so the bus never works with the facts of another row.
void SetFlashId(BYTE bRow);
// The chip values back to their start values: no chip identified.
void ResetChipValues();

QULFLASH_END
