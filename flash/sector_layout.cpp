// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layouts, one per catalogue row, from the sector tables of the
// makers' datasheets. A layout lists the
// units that the sector-erase command the program sends erases: for the
// chips erased with 50h (W39F010, SST39LF/VF080, PM39LV040) the units of
// 50h, for the W39L020, which the program erases with 30h, its 64 KB
// sectors. A row gets no layout where nothing is published (IMT parts, the
// MX29F512, the SST39VF040 with 87h), where the sector erase does not apply
// (page-write, serial, chip-erase-only and 12 V parts) and for the unknown
// row; those keep the catalogue's step.
//
// Where the datasheets leave open which ID is the top-boot and which the
// bottom-boot part (A29L004T/U, A29001/A29001U), the layout is the finer
// of the two: a unit starts wherever a sector starts in either map, so that
// each real sector gets a command whichever way round the part is. Taking
// one map on trust would leave sectors of the other unerased. The erase
// skips a unit that reads erased already, so that a large sector that
// spans several units is still erased once.
#include "flash/sector_layout.h"

QULFLASH_BEGIN

namespace {

constexpr DWORD K = 0x400;

}  // namespace

// The boot-sector maps (low to high) and uniform maps.
#define NO_LAYOUT {{0, 0}}
#define UNIFORM(dSize, wCount) {{dSize, wCount}}
// 8 Mbit: 64K x 15 and a 64 KB boot area of 32K, 8K, 8K, 16K (top) or
// 16K, 8K, 8K, 32K (bottom); 4 Mbit: 64K x 7; 2 Mbit: 64K x 3.
#define TOP_BOOT(wBig) {{64 * K, wBig}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}
#define BOTTOM_BOOT(wBig) {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, wBig}}
// A 4 Mbit part that may be either: the bottom boot area at 0 and the top one
// at 70000h, the 64 KB sectors between.
#define EITHER_BOOT_4M {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 6}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}
// 2 Mbit parts with 128K and 96K main sectors.
#define TOP_BOOT_2M_WIDE {{128 * K, 1}, {96 * K, 1}, {8 * K, 2}, {16 * K, 1}}
#define BOTTOM_BOOT_2M_WIDE {{16 * K, 1}, {8 * K, 2}, {96 * K, 1}, {128 * K, 1}}
// The A29001: 8K, 4K, 4K, 16K, 32K x 3 or the same upside down.
#define EITHER_BOOT_A29001 {{8 * K, 1}, {4 * K, 2}, {16 * K, 1}, {32 * K, 2}, {16 * K, 1}, {4 * K, 2}, {8 * K, 1}}

const strucSectorLayout _rSectorLayouts[] = {
    {0x00, 0x01, FALSE, NO_LAYOUT},                  // SST25VF040 (serial)
    {0x00, 0x02, FALSE, NO_LAYOUT},                  // M25P40 (serial)
    {0xBF, 0xD8, FALSE, UNIFORM(64 * K, 16)},        // SST39LF/VF080: 64 KB blocks (50h)
    {0xC2, 0x38, FALSE, UNIFORM(64 * K, 16)},        // MX29LV081
    {0xC2, 0x3E, FALSE, TOP_BOOT(15)},               // MX29LV008T
    {0xC2, 0x37, FALSE, BOTTOM_BOOT(15)},            // MX29LV008B
    {0x01, 0x3E, FALSE, TOP_BOOT(15)},               // AM29LV008BT
    {0x01, 0x37, FALSE, BOTTOM_BOOT(15)},            // AM29LV008BB
    {0x04, 0x5B, FALSE, BOTTOM_BOOT(15)},            // MBM29LV800BA (byte mode)
    {0xAD, 0xA4, FALSE, UNIFORM(64 * K, 8)},         // HY29F040
    {0x37, 0x34, TRUE, EITHER_BOOT_4M},             // A29L004T
    {0x37, 0xB5, TRUE, EITHER_BOOT_4M},             // A29L004U
    {0x37, 0x86, FALSE, UNIFORM(64 * K, 8)},         // AMIC A29040
    {0x1F, 0x13, FALSE, NO_LAYOUT},                  // AT49F040: chip erase only
    {0x1F, 0x12, FALSE, NO_LAYOUT},                  // AT49BV/LV040T: chip erase only
    {0x1C, 0x04, FALSE, UNIFORM(64 * K, 8)},         // EN29F040
    {0x7F, 0xAE, FALSE, NO_LAYOUT},                  // IM29F004B
    {0x7F, 0xAF, FALSE, NO_LAYOUT},                  // IM29F004T
    {0x8C, 0x4F, FALSE, UNIFORM(64 * K, 8)},         // F49L040A
    {0xC2, 0xB6, FALSE, BOTTOM_BOOT(7)},             // MX29LV004B
    {0xC2, 0xB5, FALSE, TOP_BOOT(7)},                // MX29LV004T
    {0xC2, 0x4F, FALSE, UNIFORM(64 * K, 8)},         // MX29LV040
    {0xC2, 0xA4, FALSE, UNIFORM(64 * K, 8)},         // MX29F040
    {0xC2, 0x46, FALSE, BOTTOM_BOOT(7)},             // MX29F004B
    {0xC2, 0xB9, FALSE, TOP_BOOT(7)},                // MX29LV400T (byte mode)
    {0xC2, 0xBA, FALSE, BOTTOM_BOOT(7)},             // MX29LV400B (byte mode)
    {0xBF, 0xD7, FALSE, UNIFORM(4 * K, 128)},        // SST39LV/VF040
    {0xBF, 0xB7, FALSE, UNIFORM(4 * K, 128)},        // SST39SF040
    {0xBF, 0x87, FALSE, NO_LAYOUT},                  // SST39VF040 (87h)
    {0x20, 0xEF, FALSE, BOTTOM_BOOT(7)},             // M29W400BB (byte mode)
    {0x9D, 0x3E, FALSE, UNIFORM(64 * K, 8)},         // PM39LV040: 64 KB blocks (50h)
    {0xDA, 0x46, FALSE, NO_LAYOUT},                  // W29C040 (page write)
    {0x37, 0x8C, FALSE, TOP_BOOT(3)},                // A29002T
    {0x37, 0x0D, FALSE, BOTTOM_BOOT(3)},             // A29002B
    {0x1F, 0x07, FALSE, BOTTOM_BOOT_2M_WIDE},        // AT49F002(N)
    {0x1F, 0x08, FALSE, TOP_BOOT_2M_WIDE},           // AT49F002(N)T
    {0x8C, 0x00, FALSE, TOP_BOOT_2M_WIDE},           // F49B002UA
    {0x1C, 0x92, FALSE, TOP_BOOT(3)},                // EN29F002T
    {0x1C, 0x97, FALSE, BOTTOM_BOOT(3)},             // EN29F002B
    {0xAD, 0xB0, FALSE, TOP_BOOT(3)},                // HY29F002T
    {0x7F, 0xA1, FALSE, NO_LAYOUT},                  // IM29002T
    {0x7F, 0xA2, FALSE, NO_LAYOUT},                  // IM29002B
    {0x7F, 0xAF, FALSE, UNIFORM(512, 512)},          // V29C51002T (never selected: row 17 wins)
    {0x40, 0x02, FALSE, UNIFORM(512, 512)},          // V29C51002T
    {0x40, 0xA2, FALSE, UNIFORM(512, 512)},          // V29C51002B
    {0xC2, 0xB0, FALSE, TOP_BOOT(3)},                // MX29F002T
    {0xC2, 0x34, FALSE, BOTTOM_BOOT(3)},             // MX29F002B
    {0x9D, 0x1D, FALSE, TOP_BOOT_2M_WIDE},           // PM29F002T
    {0xBF, 0xB6, FALSE, UNIFORM(4 * K, 64)},         // SST39SF020
    {0xBF, 0xD6, FALSE, UNIFORM(4 * K, 64)},         // SST39VF020
    {0xDA, 0x0B, FALSE, TOP_BOOT_2M_WIDE},           // W49F002U
    {0xDA, 0x45, FALSE, NO_LAYOUT},                  // W29C020 (page write)
    {0xDA, 0xB5, FALSE, UNIFORM(64 * K, 4)},         // W39L020: 64 KB sectors (30h)
#if !QULFLASH_BASIC
    {0x01, 0x34, FALSE, BOTTOM_BOOT(3)},             // AM29F002BB
#endif
    {0x01, 0x6E, FALSE, UNIFORM(16 * K, 8)},         // AM29LV010
    {0x01, 0x20, FALSE, UNIFORM(16 * K, 8)},         // AM29F010
    {0x01, 0xED, FALSE, {{16 * K, 7}, {4 * K, 2}, {8 * K, 1}}},  // AM29LV001BT
    {0x01, 0x6D, FALSE, {{8 * K, 1}, {4 * K, 2}, {16 * K, 7}}},  // AM29LV001BB
    {0x9D, 0x1C, FALSE, UNIFORM(4 * K, 32)},         // PM39LV010: 4 KB sectors (30h)
    {0x37, 0xA1, TRUE, EITHER_BOOT_A29001},         // A29001
    {0x37, 0x4C, TRUE, EITHER_BOOT_A29001},         // A29001U
    {0x1F, 0xD5, FALSE, NO_LAYOUT},                  // AT29C010A (page write)
    {0x1F, 0x05, FALSE, {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 1}}},  // AT49F001N
    {0x1F, 0x04, FALSE, {{64 * K, 1}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}},  // AT49F001NT
    {0x40, 0x01, FALSE, UNIFORM(512, 256)},          // V29C51001T
    {0x40, 0xA1, FALSE, UNIFORM(512, 256)},          // V29C51001B
    {0xC2, 0x18, FALSE, {{64 * K, 1}, {32 * K, 1}, {8 * K, 2}, {4 * K, 2}, {8 * K, 1}}},  // MX29F001T
    {0xC2, 0x19, FALSE, {{8 * K, 1}, {4 * K, 2}, {8 * K, 2}, {32 * K, 1}, {64 * K, 1}}},  // MX29F001B
    {0xBF, 0x01, FALSE, NO_LAYOUT},                  // SST27SF010: erased only with 12 V
    {0xBF, 0x07, FALSE, NO_LAYOUT},                  // SST29EE010 (page write)
    {0xBF, 0xD5, FALSE, UNIFORM(4 * K, 32)},         // SST39VF010
    {0xBF, 0xB5, FALSE, UNIFORM(4 * K, 32)},         // SST39SF010
    {0x7F, 0xA0, FALSE, NO_LAYOUT},                  // IM29001T
    {0x7F, 0xA3, FALSE, NO_LAYOUT},                  // IM29001B
    {0xDA, 0xC1, FALSE, NO_LAYOUT},                  // W29C011A (page write)
    {0xDA, 0x06, FALSE, NO_LAYOUT},                  // W29EE011 (page write)
    {0xDA, 0xA1, FALSE, UNIFORM(4 * K, 32)},         // W39F010: 4 KB pages (50h)
    {0x20, 0x20, FALSE, UNIFORM(16 * K, 8)},         // M29F010B
    {0x1F, 0x03, FALSE, NO_LAYOUT},                  // AT49F512: chip erase only
    {0x1F, 0x5D, FALSE, NO_LAYOUT},                  // AT29C512 (page write)
    {0x1F, 0x3D, FALSE, NO_LAYOUT},                  // AT29LV512 (page write)
    {0xC2, 0x17, FALSE, NO_LAYOUT},                  // MX29F512
    {0xBF, 0x5D, FALSE, NO_LAYOUT},                  // SST29EE512 (page write)
    {0xBF, 0xB4, FALSE, UNIFORM(4 * K, 16)},         // SST39SF512
    {0xBF, 0xD4, FALSE, UNIFORM(4 * K, 16)},         // SST39VF512
    {0xDA, 0xC8, FALSE, NO_LAYOUT},                  // W29C512A/W29EE512 (page write)
    {0xFF, 0xFF, FALSE, NO_LAYOUT},                  // the unknown row
};

static_assert(sizeof _rSectorLayouts / sizeof _rSectorLayouts[0] == MANU_INFO_ROWS,
              "one sector layout per catalogue row");

DWORD dSectorEndOf(BYTE bRow, DWORD dAddr) {
  if (bRow >= MANU_INFO_ROWS) return 0;
  DWORD dStart = 0;
  for (const strucSectorRun& rRun : _rSectorLayouts[bRow].rRuns) {
    if (rRun.wCount == 0 || rRun.dSize == 0) break;
    const DWORD dEnd = dStart + rRun.dSize * rRun.wCount;
    if (dAddr < dEnd) return dStart + ((dAddr - dStart) / rRun.dSize + 1) * rRun.dSize;
    dStart = dEnd;
  }
  return 0;
}

BYTE fgLayoutEitherSide(BYTE bRow) { return bRow < MANU_INFO_ROWS ? _rSectorLayouts[bRow].fgEitherSide : FALSE; }

QULFLASH_END
