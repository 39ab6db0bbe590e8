// SPDX-License-Identifier: GPL-2.0-or-later
// The chip catalogue: every fact the program keeps about a chip, in one row
// per chip. Identification takes the first row whose ID pair matches, so
// the order of the rows matters (7Fh/AFh appears twice and the earlier row
// wins); the serial rows come first and the unknown row last. The basic
// edition lacks the AM29F002BB. The counts follow from the table.
//
// Adding a chip is one row here (and one in the virtual drive's table,
// vdrive/chips/chip_table.cpp, plus its tests): its IDs, write method,
// size, erase step and name, the flags of what it needs beyond the plain
// sequences (its maker's flags, chip_quirks.cpp, come with it) and its
// sector layout.
#pragma once
#include "flash/sector_layout.h"
#include "state/runstate.h"

QULFLASH_BEGIN

// What sets a chip apart from the plain sequences: one flag bit per
// behaviour. Every layer that changes a sequence for some chips asks for
// the flag (chip_quirks.h) and never compares IDs itself.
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
// Asked with the IDs just read, of the first row with that pair.
constexpr DWORD QUIRK_SHOWS_PROTECTION = 1u << 14;    // the check prints Protected or Unprotected
constexpr DWORD QUIRK_BOOT_LOCK_REPORT = 1u << 15;    // the check reads the lock bytes, unlocks
// Asked on the row chosen.
constexpr DWORD QUIRK_ID_SIGNATURE_7F = 1u << 16;     // only with 7Fh at 4, 8 and 12 in ID mode

struct _strucManuInfo {
  BYTE bManuId;
  BYTE bDevId;
  eWriteMethod eWrt;
  DWORD dSize;
  DWORD dSecSize;
  char pcFlashStr[40];
  DWORD dQuirks;               // the chip's own QUIRK_ flags; its maker's are added on look-up
  strucSectorLayout rLayout;   // its erase sectors
};
typedef _strucManuInfo strucManuInfo;

// Why chips carry their own flags:
// - SST25VF040, the serial chip chosen without /ST: the drive's serial
//   interface wants its chip mark 10h after the start code of every
//   sequence.
// - A29L004T, A29L004U: their toggle bit, like AMD's, shows from the second
//   read on.
// - Always erased whole, and not again between the banks of an image: their
//   erase granularity makes a sector erase pointless or unsafe here. The
//   AT49F040 has chip erase only, the AT49BV/LV040T no sector erase at all
//   (it ignores 30h). The 8 Mbit boot-sector parts (64 KB sectors) and the
//   AT49F001N/NT (32K and 64K blocks) were erased whole rather than have
//   each sector erased over and over by the catalogue's 8 KB step, before
//   the erase knew their layouts; a write of them has always been a
//   whole-chip erase, and stays one. The PM29F002T (128K, 96K, 8K, 8K, 16K,
//   like the W49F002U) and the HY29F002T (64K x 3, 32K, 8K, 8K, 16K) step
//   through their top bank by more than its small sectors: a sector erase
//   would leave the image's end unerased. The AT49F002 (16K, 8K, 8K, 96K,
//   128K), the AT49F002T, the W49F002U and the F49B002UA (its map upside
//   down): their 96K and 128K sectors span two banks, so erasing one bank
//   would wipe its neighbour, written or not.
// - The F49B002UA is also told from look-alikes with the same pair by the
//   7Fh its ID mode gives at addresses 4, 8 and 12.
// - The W39F010 and the SST39LF/VF080 take their erase unit (the
//   catalogue's step) with 50h. So does the PM39LV040, whose catalogue step
//   is its 64 KB block: its 30h erases only a 4 KB sector and would leave
//   the rest of each step unerased.
// - The x16 boot-sector parts (MBM29LV800BA, M29W400BB) in word-addressing
//   mode report a running chip erase on DQ7 before their toggle bit
//   settles; the DQ7 poll turns the spinner, the only sign of life during
//   their long chip erase.
// - Page-write chips with lockable boot blocks (W29C040, W29C020,
//   AT29C010A): in ID mode the byte at offset 2 of each block reads FFh
//   while it is locked. A locked block takes no page, so a write over it
//   would end half done. The W29C040 also reports both lock bytes to the
//   check after 80h, 60h, and a locked block is unlocked there.
// - The V29C51002T (40h/02h) and the chips that answer 7Fh/AFh show their
//   protection in bit 0 of the byte at address 2 in ID mode; the check
//   prints it.
// - The unknown row, a chip not identified (yet): the bus is waited for
//   before every access, as for AMIC, since nothing is known of the chip.
//
// The stored rows; the run works on a copy of them (_rManuInfo), of which
// the command SR changes the unknown row's size.
inline constexpr strucManuInfo CATALOGUE_ROWS[] = {
    {0x00, 0x01, WRT_SERIAL, 0x80000, 0x1000, "SST(SST25VF040)(Serial)",
     QUIRK_SST_MARK, LAYOUT_NONE},  // SST25VF040 (serial)
    {0x00, 0x02, WRT_SERIAL, 0x80000, 0x10000, "ST (M25P40V6)(Serial)",
     0, LAYOUT_NONE},  // M25P40 (serial)
    {0xBF, 0xD8, WRT_JEDEC, 0x100000, 0x10000, "SST(SST39LF/VF080)(+3.3V)",
     QUIRK_ERASE_50H, LAYOUT_UNIFORM(64 * KB, 16)},  // SST39LF/VF080: 64 KB blocks (50h)
    {0xC2, 0x38, WRT_JEDEC, 0x100000, 0x10000, "MXIC(MX29LV081)(+3.3V)",
     0, LAYOUT_UNIFORM(64 * KB, 16)},  // MX29LV081
    {0xC2, 0x3E, WRT_JEDEC, 0x100000, 0x2000, "MXIC(MX29LV008T)(+3.3V)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT(15)},  // MX29LV008T
    {0xC2, 0x37, WRT_JEDEC, 0x100000, 0x2000, "MXIC(MX29LV008B)(+3.3V)",
     QUIRK_ERASE_WHOLE, LAYOUT_BOTTOM_BOOT(15)},  // MX29LV008B
    {0x01, 0x3E, WRT_JEDEC, 0x100000, 0x2000, "AMD(AM29LV008BT)(+3.3V)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT(15)},  // AM29LV008BT
    {0x01, 0x37, WRT_JEDEC, 0x100000, 0x2000, "AMD(AM29LV008BB)(+3.3V)",
     QUIRK_ERASE_WHOLE, LAYOUT_BOTTOM_BOOT(15)},  // AM29LV008BB
    {0x04, 0x5B, WRT_JEDEC, 0x100000, 0x2000, "FUJI(MBM29LV800BA)(+3.3V)",
     QUIRK_DQ7_POLL_X16, LAYOUT_BOTTOM_BOOT(15)},  // MBM29LV800BA (byte mode)
    {0xAD, 0xA4, WRT_JEDEC, 0x80000, 0x10000, "HYNIX(HY29F040)(+5.0V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // HY29F040
    {0x37, 0x34, WRT_JEDEC, 0x80000, 0x2000, "AMIC(A29L004T)(+3.3V)",
     QUIRK_TOGGLE_EXTRA_READ, LAYOUT_EITHER_BOOT_4M},  // A29L004T
    {0x37, 0xB5, WRT_JEDEC, 0x80000, 0x2000, "AMIC(A29L004U)(+3.3V)",
     QUIRK_TOGGLE_EXTRA_READ, LAYOUT_EITHER_BOOT_4M},  // A29L004U
    {0x37, 0x86, WRT_JEDEC, 0x80000, 0x10000, "AMIC(AM29040A)(+5.0V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // AMIC A29040
    {0x1F, 0x13, WRT_JEDEC, 0x80000, 0x4000, "ATMEL(AT49F040)(+5.0V)",
     QUIRK_ERASE_WHOLE, LAYOUT_NONE},  // AT49F040: chip erase only
    {0x1F, 0x12, WRT_JEDEC, 0x80000, 0x4000, "ATMEL(AT49BV/LV040T)(+3.3V)",
     QUIRK_ERASE_WHOLE, LAYOUT_NONE},  // AT49BV/LV040T: chip erase only
    {0x1C, 0x04, WRT_JEDEC, 0x80000, 0x10000, "EON(EN29F040)(+5.0V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // EN29F040
    {0x7F, 0xAE, WRT_JEDEC, 0x80000, 0x400, "IMT(IM29F004B)(+5.0V)",
     0, LAYOUT_NONE},  // IM29F004B
    {0x7F, 0xAF, WRT_JEDEC, 0x80000, 0x400, "IMT(IM29F004T)(+5.0V)",
     QUIRK_SHOWS_PROTECTION, LAYOUT_NONE},  // IM29F004T
    {0x8C, 0x4F, WRT_JEDEC, 0x80000, 0x400, "EFST(F49L040A)(+3.0V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // F49L040A
    {0xC2, 0xB6, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV004B)(+3.3V)",
     0, LAYOUT_BOTTOM_BOOT(7)},  // MX29LV004B
    {0xC2, 0xB5, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV004T)(+3.3V)",
     0, LAYOUT_TOP_BOOT(7)},  // MX29LV004T
    {0xC2, 0x4F, WRT_JEDEC, 0x80000, 0x10000, "MXIC(MX29LV040)(+3.3V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // MX29LV040
    {0xC2, 0xA4, WRT_JEDEC, 0x80000, 0x10000, "MXIC(MX29F040)(+5.0V)",
     0, LAYOUT_UNIFORM(64 * KB, 8)},  // MX29F040
    {0xC2, 0x46, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29F004B)(+5.0V)",
     0, LAYOUT_BOTTOM_BOOT(7)},  // MX29F004B
    {0xC2, 0xB9, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV400T)(+3.3V)",
     0, LAYOUT_TOP_BOOT(7)},  // MX29LV400T (byte mode)
    {0xC2, 0xBA, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV400B)(+3.3V)",
     0, LAYOUT_BOTTOM_BOOT(7)},  // MX29LV400B (byte mode)
    {0xBF, 0xD7, WRT_JEDEC, 0x80000, 0x1000, "SST(SST39LV/VF040)(+3.3V)",
     0, LAYOUT_UNIFORM(4 * KB, 128)},  // SST39LV/VF040
    {0xBF, 0xB7, WRT_JEDEC, 0x80000, 0x1000, "SST(SST39SF040)(+5.0V)",
     0, LAYOUT_UNIFORM(4 * KB, 128)},  // SST39SF040
    {0xBF, 0x87, WRT_JEDEC, 0x80000, 0x1000, "SST(SST39VF040)(+3.3V)",
     0, LAYOUT_NONE},  // SST39VF040 (87h)
    {0x20, 0xEF, WRT_JEDEC, 0x80000, 0x2000, "ST(M29W400BB)(+3.3V)",
     QUIRK_DQ7_POLL_X16, LAYOUT_BOTTOM_BOOT(7)},  // M29W400BB (byte mode)
    {0x9D, 0x3E, WRT_JEDEC, 0x80000, 0x10000, "PMC(PM39LV040)(+3.3V)",
     QUIRK_ERASE_50H, LAYOUT_UNIFORM(64 * KB, 8)},  // PM39LV040: 64 KB blocks (50h)
    {0xDA, 0x46, WRT_ATMEL, 0x80000, 0x100, "WINBOND(W29C040)(+5.0V)",
     QUIRK_BOOT_BLOCK_LOCK | QUIRK_BOOT_LOCK_REPORT, LAYOUT_NONE},  // W29C040 (page write)
    {0x37, 0x8C, WRT_JEDEC, 0x40000, 0x2000, "AMIC(A29002L)",
     0, LAYOUT_TOP_BOOT(3)},  // A29002T
    {0x37, 0x0D, WRT_JEDEC, 0x40000, 0x2000, "AMIC(A29002U)",
     0, LAYOUT_BOTTOM_BOOT(3)},  // A29002B
    {0x1F, 0x07, WRT_JEDEC, 0x40000, 0x2000, "ATMEL(AT49F002(N))",
     QUIRK_ERASE_WHOLE, LAYOUT_BOTTOM_BOOT_2M_WIDE},  // AT49F002(N)
    {0x1F, 0x08, WRT_JEDEC, 0x40000, 0x2000, "ATMEL(AT49F002(N)T)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT_2M_WIDE},  // AT49F002(N)T
    {0x8C, 0x00, WRT_JEDEC, 0x40000, 0x2000, "EFST(F49B002UA)",
     QUIRK_ERASE_WHOLE | QUIRK_ID_SIGNATURE_7F, LAYOUT_TOP_BOOT_2M_WIDE},  // F49B002UA
    {0x1C, 0x92, WRT_JEDEC, 0x40000, 0x2000, "EON(EN29F002/EN29F002NT)",
     0, LAYOUT_TOP_BOOT(3)},  // EN29F002T
    {0x1C, 0x97, WRT_JEDEC, 0x40000, 0x2000, "EON(EN29F002/EN29F002NB)",
     0, LAYOUT_BOTTOM_BOOT(3)},  // EN29F002B
    {0xAD, 0xB0, WRT_JEDEC, 0x40000, 0x10000, "HYUNDAI(HY29F002T)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT(3)},  // HY29F002T
    {0x7F, 0xA1, WRT_JEDEC, 0x40000, 0x200, "IMT(IM29002T)",
     0, LAYOUT_NONE},  // IM29002T
    {0x7F, 0xA2, WRT_JEDEC, 0x40000, 0x200, "IMT(IM29002B)",
     0, LAYOUT_NONE},  // IM29002B
    {0x7F, 0xAF, WRT_JEDEC, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)",
     QUIRK_SHOWS_PROTECTION, LAYOUT_UNIFORM(512, 512)},  // V29C51002T (never selected: row 17 wins)
    {0x40, 0x02, WRT_JEDEC, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)",
     QUIRK_SHOWS_PROTECTION, LAYOUT_UNIFORM(512, 512)},  // V29C51002T
    {0x40, 0xA2, WRT_JEDEC, 0x40000, 0x200, "MOSEL(V29C51002B)/SYNCMOS(F29C51002B)",
     0, LAYOUT_UNIFORM(512, 512)},  // V29C51002B
    {0xC2, 0xB0, WRT_JEDEC, 0x40000, 0x2000, "MXIC(MX29F002T)",
     0, LAYOUT_TOP_BOOT(3)},  // MX29F002T
    {0xC2, 0x34, WRT_JEDEC, 0x40000, 0x2000, "MXIC(MX29F002B)",
     0, LAYOUT_BOTTOM_BOOT(3)},  // MX29F002B
    {0x9D, 0x1D, WRT_JEDEC, 0x40000, 0x20000, "PMC(PM29F002T)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT_2M_WIDE},  // PM29F002T
    {0xBF, 0xB6, WRT_JEDEC, 0x40000, 0x1000, "SST(SST39SF020)",
     0, LAYOUT_UNIFORM(4 * KB, 64)},  // SST39SF020
    {0xBF, 0xD6, WRT_JEDEC, 0x40000, 0x1000, "SST(SST39VF020)",
     0, LAYOUT_UNIFORM(4 * KB, 64)},  // SST39VF020
    {0xDA, 0x0B, WRT_JEDEC, 0x40000, 0x20000, "WIBOND(W49F002U)",
     QUIRK_ERASE_WHOLE, LAYOUT_TOP_BOOT_2M_WIDE},  // W49F002U
    {0xDA, 0x45, WRT_ATMEL, 0x40000, 0x80, "WINBOND(W29C020CP)",
     QUIRK_BOOT_BLOCK_LOCK, LAYOUT_NONE},  // W29C020 (page write)
    {0xDA, 0xB5, WRT_JEDEC, 0x40000, 0x1000, "WINBOND(W39L020)",
     0, LAYOUT_UNIFORM(64 * KB, 4)},  // W39L020: 64 KB sectors (30h)
#if !QULFLASH_BASIC
    {0x01, 0x34, WRT_JEDEC, 0x40000, 0x1000, "AMD(AM29F002BB)",
     0, LAYOUT_BOTTOM_BOOT(3)},  // AM29F002BB
#endif
    {0x01, 0x6E, WRT_JEDEC, 0x20000, 0x4000, "AMD(AM29LV010)",
     0, LAYOUT_UNIFORM(16 * KB, 8)},  // AM29LV010
    {0x01, 0x20, WRT_JEDEC, 0x20000, 0x4000, "AMD(AM29F010)/NEX(NX29F010)",
     0, LAYOUT_UNIFORM(16 * KB, 8)},  // AM29F010
    {0x01, 0xED, WRT_JEDEC, 0x20000, 0x1000, "AMD(AM29LV001BT)",
     0, LAYOUT_RUNS({16 * KB, 7}, {4 * KB, 2}, {8 * KB, 1})},  // AM29LV001BT
    {0x01, 0x6D, WRT_JEDEC, 0x20000, 0x1000, "AMD(AM29LV001BB)",
     0, LAYOUT_RUNS({8 * KB, 1}, {4 * KB, 2}, {16 * KB, 7})},  // AM29LV001BB
    {0x9D, 0x1C, WRT_JEDEC, 0x20000, 0x1000, "PMC(PM39LV010R)",
     0, LAYOUT_UNIFORM(4 * KB, 32)},  // PM39LV010: 4 KB sectors (30h)
    {0x37, 0xA1, WRT_JEDEC, 0x20000, 0x1000, "AMIC(A29001/290011)",
     0, LAYOUT_EITHER_BOOT_A29001},  // A29001
    {0x37, 0x4C, WRT_JEDEC, 0x20000, 0x1000, "AMIC(A29001/290011U)",
     0, LAYOUT_EITHER_BOOT_A29001},  // A29001U
    {0x1F, 0xD5, WRT_ATMEL, 0x20000, 0x80, "ATMEL(AT29C010A)",
     QUIRK_BOOT_BLOCK_LOCK, LAYOUT_NONE},  // AT29C010A (page write)
    {0x1F, 0x05, WRT_JEDEC, 0x20000, 0x2000, "ATMEL(AT49F001N)",
     QUIRK_ERASE_WHOLE, LAYOUT_RUNS({16 * KB, 1}, {8 * KB, 2}, {32 * KB, 1}, {64 * KB, 1})},  // AT49F001N
    {0x1F, 0x04, WRT_JEDEC, 0x20000, 0x2000, "ATMEL(AT49F001NT)",
     QUIRK_ERASE_WHOLE, LAYOUT_RUNS({64 * KB, 1}, {32 * KB, 1}, {8 * KB, 2}, {16 * KB, 1})},  // AT49F001NT
    {0x40, 0x01, WRT_JEDEC, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)",
     0, LAYOUT_UNIFORM(512, 256)},  // V29C51001T
    {0x40, 0xA1, WRT_JEDEC, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)",
     0, LAYOUT_UNIFORM(512, 256)},  // V29C51001B
    {0xC2, 0x18, WRT_JEDEC, 0x20000, 0x1000, "MXIC(MX29F001T)",
     0, LAYOUT_RUNS({64 * KB, 1}, {32 * KB, 1}, {8 * KB, 2}, {4 * KB, 2}, {8 * KB, 1})},  // MX29F001T
    {0xC2, 0x19, WRT_JEDEC, 0x20000, 0x1000, "MXIC(MX29F001B)",
     0, LAYOUT_RUNS({8 * KB, 1}, {4 * KB, 2}, {8 * KB, 2}, {32 * KB, 1}, {64 * KB, 1})},  // MX29F001B
    {0xBF, 0x01, WRT_JEDEC, 0x20000, 0x1000, "SST(SST27SF010)",
     0, LAYOUT_NONE},  // SST27SF010: erased only with 12 V
    {0xBF, 0x07, WRT_ATMEL, 0x20000, 0x80, "SST(SST29EE010)",
     0, LAYOUT_NONE},  // SST29EE010 (page write)
    {0xBF, 0xD5, WRT_JEDEC, 0x20000, 0x1000, "SST(SST39VF010)",
     0, LAYOUT_UNIFORM(4 * KB, 32)},  // SST39VF010
    {0xBF, 0xB5, WRT_JEDEC, 0x20000, 0x1000, "SST(SST39SF010)",
     0, LAYOUT_UNIFORM(4 * KB, 32)},  // SST39SF010
    {0x7F, 0xA0, WRT_JEDEC, 0x20000, 0x200, "IMT(IM29001T)",
     0, LAYOUT_NONE},  // IM29001T
    {0x7F, 0xA3, WRT_JEDEC, 0x20000, 0x200, "IMT(IM29001B)",
     0, LAYOUT_NONE},  // IM29001B
    {0xDA, 0xC1, WRT_ATMEL, 0x20000, 0x80, "WINBOND(W29C011A)",
     0, LAYOUT_NONE},  // W29C011A (page write)
    {0xDA, 0x06, WRT_ATMEL, 0x20000, 0x80, "WINBOND(W29EE011P)",
     0, LAYOUT_NONE},  // W29EE011 (page write)
    {0xDA, 0xA1, WRT_JEDEC, 0x20000, 0x1000, "WINBOND(W39F010)",
     QUIRK_ERASE_50H, LAYOUT_UNIFORM(4 * KB, 32)},  // W39F010: 4 KB pages (50h)
    {0x20, 0x20, WRT_JEDEC, 0x20000, 0x4000, "ST (M29F010B)",
     0, LAYOUT_UNIFORM(16 * KB, 8)},  // M29F010B
    {0x1F, 0x03, WRT_JEDEC, 0x10000, 0x10000, "ATMEL(AT49F512)",
     0, LAYOUT_NONE},  // AT49F512: chip erase only
    {0x1F, 0x5D, WRT_ATMEL, 0x10000, 0x80, "ATMEL(AT29C512)",
     0, LAYOUT_NONE},  // AT29C512 (page write)
    {0x1F, 0x3D, WRT_ATMEL, 0x10000, 0x80, "ATMEL(AT29LV512)",
     0, LAYOUT_NONE},  // AT29LV512 (page write)
    {0xC2, 0x17, WRT_JEDEC, 0x10000, 0x1000, "MXIC(MX29F512T)",
     0, LAYOUT_NONE},  // MX29F512
    {0xBF, 0x5D, WRT_ATMEL, 0x10000, 0x80, "SST(SST29EE512)",
     0, LAYOUT_NONE},  // SST29EE512 (page write)
    {0xBF, 0xB4, WRT_JEDEC, 0x10000, 0x1000, "SST(SST39SF512)",
     0, LAYOUT_UNIFORM(4 * KB, 16)},  // SST39SF512
    {0xBF, 0xD4, WRT_JEDEC, 0x10000, 0x1000, "SST(SST39VF512)",
     0, LAYOUT_UNIFORM(4 * KB, 16)},  // SST39VF512
    {0xDA, 0xC8, WRT_ATMEL, 0x10000, 0x80, "WINBOND(W29C512A/W29EE512)",
     0, LAYOUT_NONE},  // W29C512A/W29EE512 (page write)
    {0xFF, 0xFF, WRT_ATMEL, 0x80000, 0, "Unknown Flash Memory",
     QUIRK_READY_WAIT, LAYOUT_NONE},  // the unknown row
};

constexpr int MANU_INFO_ROWS = static_cast<int>(sizeof CATALOGUE_ROWS / sizeof CATALOGUE_ROWS[0]);
// The unknown row, the last: 86 in the full edition, 85 in the basic one.
constexpr BYTE UNKNOWN_FLASH_ID = static_cast<BYTE>(MANU_INFO_ROWS - 1);
static_assert(MANU_INFO_ROWS <= 0xFF, "a row index is a BYTE");

// The rows of the serial chips, which give no IDs: the drive's status tells
// a serial flash, /ST which one.
constexpr BYTE SERIAL_SST_ROW = 0;  // SST25VF040
constexpr BYTE SERIAL_ST_ROW = 1;   // M25P40
static_assert(CATALOGUE_ROWS[SERIAL_SST_ROW].eWrt == WRT_SERIAL && CATALOGUE_ROWS[SERIAL_SST_ROW].bDevId == 0x01 &&
                  (CATALOGUE_ROWS[SERIAL_SST_ROW].dQuirks & QUIRK_SST_MARK) != 0,
              "the SST serial chip is the first row");
static_assert(CATALOGUE_ROWS[SERIAL_ST_ROW].eWrt == WRT_SERIAL && CATALOGUE_ROWS[SERIAL_ST_ROW].bDevId == 0x02,
              "the ST serial chip is the second row");
static_assert(CATALOGUE_ROWS[UNKNOWN_FLASH_ID].bManuId == 0xFF && CATALOGUE_ROWS[UNKNOWN_FLASH_ID].bDevId == 0xFF,
              "the unknown row is the last");

constexpr DWORD UNKNOWN_FLASH_SIZE = CATALOGUE_ROWS[UNKNOWN_FLASH_ID].dSize;
// The unknown row's own flags, which are the start values of the bus's chip
// facts (state/runstate.h): no maker's flags come with it.
constexpr BYTE fgUnknownRowHas(DWORD dQuirks) {
  return (CATALOGUE_ROWS[UNKNOWN_FLASH_ID].dQuirks & dQuirks) != 0 ? TRUE : FALSE;
}
// The ICE28LF010 is no row of the catalogue: it gives no IDs. Its size.
constexpr DWORD ICE_FLASH_SIZE = 0x20000;

// The run's catalogue: the stored rows, of which the command SR changes the
// unknown row's size; RestoreCatalogue puts it back.
extern strucManuInfo (&_rManuInfo)[MANU_INFO_ROWS];

// The first row whose ID pair is bManuId/bDevId, or UNKNOWN_FLASH_ID.
BYTE bCatalogueRow(BYTE bManuId, BYTE bDevId);

// The unknown row's stored size back, after the command SR changed it.
void RestoreCatalogue();

QULFLASH_END
