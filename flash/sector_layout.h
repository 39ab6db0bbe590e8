// SPDX-License-Identifier: GPL-2.0-or-later
// The erase sectors of a chip, as a field of its catalogue row. The sector
// erase sends one command per sector of the layout that the erase range
// reaches; a chip whose layout is not known (an empty layout) is stepped by
// its catalogue row's sector size, whatever its sectors are.
#pragma once
#include "state/runstate.h"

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
  // The part may be the top- or the bottom-boot one: the layout holds the
  // sectors of both, and a unit that already reads erased after the command
  // before it (one sector of the other map) needs no command of its own.
  BYTE fgEitherSide;
  strucSectorRun rRuns[SECTOR_RUNS];
};
typedef _strucSectorLayout strucSectorLayout;

constexpr DWORD KB = 0x400;

// The layouts the catalogue's rows name, from the sector tables of the
// makers' datasheets. A layout lists the units that the sector-erase
// command the program sends erases: for the chips erased with 50h
// (W39F010, SST39LF/VF080, PM39LV040) the units of 50h, for the W39L020,
// which the program erases with 30h, its 64 KB sectors. A row gets no
// layout where nothing is published (IMT parts, the MX29F512, the SST39VF040
// with 87h), where the sector erase does not apply (page-write, serial,
// chip-erase-only and 12 V parts) and for the unknown row; those keep the
// catalogue's step.
//
// Where the datasheets leave open which ID is the top-boot and which the
// bottom-boot part (A29L004T/U, A29001/A29001U), the layout is the finer
// of the two: a unit starts wherever a sector starts in either map, so that
// each real sector gets a command whichever way round the part is. Taking
// one map on trust would leave sectors of the other unerased. The erase
// skips a unit that reads erased already, so that a large sector that
// spans several units is still erased once.
#define LAYOUT_NONE {FALSE, {{0, 0}}}
#define LAYOUT_UNIFORM(dSize, wCount) {FALSE, {{dSize, wCount}}}
#define LAYOUT_RUNS(...) {FALSE, {__VA_ARGS__}}
// 8 Mbit: 64K x 15 and a 64 KB boot area of 32K, 8K, 8K, 16K (top) or
// 16K, 8K, 8K, 32K (bottom); 4 Mbit: 64K x 7; 2 Mbit: 64K x 3.
#define LAYOUT_TOP_BOOT(wBig) LAYOUT_RUNS({64 * KB, wBig}, {32 * KB, 1}, {8 * KB, 2}, {16 * KB, 1})
#define LAYOUT_BOTTOM_BOOT(wBig) LAYOUT_RUNS({16 * KB, 1}, {8 * KB, 2}, {32 * KB, 1}, {64 * KB, wBig})
// 2 Mbit parts with 128K and 96K main sectors.
#define LAYOUT_TOP_BOOT_2M_WIDE LAYOUT_RUNS({128 * KB, 1}, {96 * KB, 1}, {8 * KB, 2}, {16 * KB, 1})
#define LAYOUT_BOTTOM_BOOT_2M_WIDE LAYOUT_RUNS({16 * KB, 1}, {8 * KB, 2}, {96 * KB, 1}, {128 * KB, 1})
// A 4 Mbit part that may be either: the bottom boot area at 0 and the top one
// at 70000h, the 64 KB sectors between.
#define LAYOUT_EITHER_BOOT_4M \
  {TRUE, {{16 * KB, 1}, {8 * KB, 2}, {32 * KB, 1}, {64 * KB, 6}, {32 * KB, 1}, {8 * KB, 2}, {16 * KB, 1}}}
// The A29001: 8K, 4K, 4K, 16K, 32K x 3 or the same upside down.
#define LAYOUT_EITHER_BOOT_A29001 \
  {TRUE, {{8 * KB, 1}, {4 * KB, 2}, {16 * KB, 1}, {32 * KB, 2}, {16 * KB, 1}, {4 * KB, 2}, {8 * KB, 1}}}

// The end of the sector of catalogue row bRow that holds dAddr: where the
// next erase command of a sector erase goes. 0 when the row's layout is not
// known or does not reach dAddr.
DWORD dSectorEndOf(BYTE bRow, DWORD dAddr);
// TRUE when the layout of catalogue row bRow is that of a part that may be
// either way round (fgEitherSide).
BYTE fgLayoutEitherSide(BYTE bRow);

QULFLASH_END
