// SPDX-License-Identifier: GPL-2.0-or-later
// What sets a chip apart from the plain sequences, as data beside the
// catalogue: one flag bit per behaviour, a table of ID pairs (or makers)
// with the flags they carry. Every layer that changes a sequence for some
// chips asks for the flag here and never compares IDs itself; the catalogue
// and this table are data that the bus routines below the chip algorithms
// read as well.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

// The flags. Each table row says why a chip carries them.
constexpr DWORD QUIRK_SST_MARK = 1u << 0;             // serial: chip mark 10h after the start code
constexpr DWORD QUIRK_READY_WAIT = 1u << 1;           // every bus access waits for Status 70h
constexpr DWORD QUIRK_PROGRAM_STATUS_READ = 1u << 2;  // byte program: Status read before the data
constexpr DWORD QUIRK_TOGGLE_EXTRA_READ = 1u << 3;    // toggle wait: one read more at the start
constexpr DWORD QUIRK_PROGRAM_EXTRA_READ = 1u << 4;   // byte program's DQ6 poll: one read more
constexpr DWORD QUIRK_CYL_HIGH_TOGGLE = 1u << 5;      // byte program: Cylinder High inverted, true
constexpr DWORD QUIRK_DQ5 = 1u << 6;                  // DQ5: an operation past its timing limits
constexpr DWORD QUIRK_ERASE_WHOLE = 1u << 7;          // always erased as a whole chip
constexpr DWORD QUIRK_ERASE_50H = 1u << 8;            // sector erase with 50h instead of 30h
constexpr DWORD QUIRK_DQ7_POLL_X16 = 1u << 9;         // x16 addressing: chip erase polls DQ7 first
constexpr DWORD QUIRK_ERASE_FAST = 1u << 10;          // sector erase 25 ms, chip erase 100 ms at most
constexpr DWORD QUIRK_ERASE_SMALL_SECTORS = 1u << 11; // sector erase 10 ms at most, no chip figure
constexpr DWORD QUIRK_CHIP_ERASE_10S = 1u << 12;      // chip erase: a 10 s figure, maybe typical
constexpr DWORD QUIRK_BOOT_BLOCK_LOCK = 1u << 13;     // page-write boot blocks that may be locked
// Looked up with the IDs just read, before a catalogue row is chosen.
constexpr DWORD QUIRK_ID_CONTINUATION = 1u << 14;     // no chip: the maker's IDs follow at 100h
constexpr DWORD QUIRK_SHOWS_PROTECTION = 1u << 15;    // the check prints Protected or Unprotected
constexpr DWORD QUIRK_BOOT_LOCK_REPORT = 1u << 16;    // the check reads the lock bytes, unlocks
// Looked up on the row chosen.
constexpr DWORD QUIRK_ID_SIGNATURE_7F = 1u << 17;     // only with 7Fh at 4, 8 and 12 in ID mode

struct _strucChipQuirk {
  BYTE bManuId;
  BYTE bDevId;         // ignored where fgAnyDev is set
  BYTE fgAnyDev;       // the row holds for every device of the maker
  DWORD dQuirks;
  const char* pcPart;  // the part as the manual page names it
};
typedef _strucChipQuirk strucChipQuirk;

extern const strucChipQuirk _rChipQuirks[];
extern const int CHIP_QUIRK_ROWS;

// The flags of the ID pair: those of its maker's row and of its own row.
DWORD dQuirksOf(BYTE bManuId, BYTE bDevId);
// The identified chip's flags are asked for on every bus access of some
// paths, so they are looked up once per ID pair and kept here. The memo
// depends on the constant table alone, never on a run, so it carries
// nothing from one run into the next.
struct _strucQuirkMemo {
  DWORD dPair;  // manufacturer << 8 | device; above FFFFh: nothing looked up
  DWORD dQuirks;
};
extern _strucQuirkMemo _rQuirkMemo;
void RefreshQuirkMemo(DWORD dPair);

// TRUE when the identified chip (row _bFlashId of the catalogue) has one of
// the flags in dQuirks.
inline BYTE fgChipHas(DWORD dQuirks) {
  const strucManuInfo& rChip = _rManuInfo[_bFlashId];
  const DWORD dPair = (static_cast<DWORD>(rChip.bManuId) << 8) | rChip.bDevId;
  if (dPair != _rQuirkMemo.dPair) RefreshQuirkMemo(dPair);
  return (_rQuirkMemo.dQuirks & dQuirks) != 0 ? TRUE : FALSE;
}

QULFLASH_END
