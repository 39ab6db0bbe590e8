// SPDX-License-Identifier: GPL-2.0-or-later
// The chip rows. Sector maps, IDs and unlock classes come from the makers'
// datasheets. Each time is given twice: the typical value, which the models
// take by default (every modelled millisecond of a busy poll costs the
// emulator polls), and the maximum, which they take under --timing max and
// where a hung operation raises DQ5. Where a datasheet gives no typical
// chip-erase time, the row uses the sum of its sector-erase times, which
// matches the parts whose figure is known.
//
// Maxima the datasheets at hand do not give are the family's usual ones
// (marked in maxFrom, and in the listing): AMD-class parts 300 us a byte,
// a sector 8 s (5 V) or 15 s (3 V), and a chip erase, for which the family
// tables give no maximum, one sector maximum for each sector (the 4 Mbit
// 5 V uniform parts: 64 s); SST39 25 ms a sector, 100 ms a chip; Winbond
// W39/W49 50 us a byte and 100 ms an erase; Atmel AT49 50 us a byte, 10 s
// an erase; Mosel V29C (and the IMT parts, which answer like them) 20 us a
// byte and 10 ms a sector. The PMC Pm39LV parts publish no time at all and
// are taken as AMD-class 3 V parts, their chip erase as one 15 s for each
// 64 KB block. The MX29F512, of which nothing is published, gets the 5 V
// family's chip-erase maximum of 64 s rather than 16 sectors' worth. The
// page-write parts publish only a typical chip erase, which serves both
// settings; the AT29LV512 is taken to pause 10 ms in ID mode as the
// AT29C512 does.
//
// ID-mode pauses hold in both settings: the page-write parts answer with
// their IDs 10 us after the entry command, the AT29C010A and AT29C512 only
// after 10 ms; the W49F002U pauses 10 us.
#include "vdrive/chips/chip_table.h"

namespace vdrive::chips {

namespace {

// Holds the data that tell one flash chip from another, as three constant tables: parts driven by
// JEDEC commands, parts written a page at a time, and serial parts. The only code is three
// accessors, each handing out a table's first row and its row count. Rows are filled by position,
// so a value left out or swapped lands in a neighbouring field, often without a compile error,
// since many neighbours are plain integers. Row order counts too: where two rows carry the same
// IDs, the earlier one is found by them and the later one only by its name.
constexpr uint8_t AMD = kHasDq5 | kErasesAsDq3;
// Adds erase suspend to the AMD flags. A row keeps plain AMD where the part is not to have it:
// AM29F010 uses AMD | kNoDq2, which gives it DQ5 and DQ3 but neither suspend nor DQ2. Rows with
// flags 0, such as the SST39 parts, have none of these bits, so their maximum times are not tied
// to a DQ5 flag.
constexpr uint8_t AMDS = AMD | kSuspend;
// The unlock class belongs to the part, not to its maker: HY29F002T takes FULL while HY29F040
// takes L11, and AM29F010 takes FULL while AM29LV010 takes L11. A new row copied from a sister
// part therefore needs its class checked along with its IDs.
constexpr Unlock FULL = Unlock::Full;
// The two other classes in use have no short name and are written out in their rows: ByteModeX16
// for the x16 parts in byte mode, which goes with the ID layout of the same name, and Low12Eon for
// the EN29F002 parts.
constexpr Unlock L11 = Unlock::Low11;

// Boot-sector maps, low to high.
#define MAP_T8 {{0x10000, 15}, {0x8000, 1}, {0x2000, 2}, {0x4000, 1}}
// Each pair is a sector size and how many such sectors follow one another, starting at address 0.
// Here 4000h + 2 * 2000h + 8000h = 10000h, so the small sectors fill exactly the first 64 KB and
// the 15 large ones bring the sum to 100000h. That makes 19 sectors, from which the 3 V rows
// derive their chip-erase maximum: 19 * 15 s = 285 s.
#define MAP_B8 {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 15}}
// The small sectors lie in the last 64 KB: 32 KB at 70000h, 8 KB at 78000h and at 7A000h, and 16
// KB at 7C000h, ending at 80000h. With 11 sectors, MX29LV004T gets a typical chip erase of 11 *
// 0.7 s = 7.7 s and a derived maximum of 11 * 15 s = 165 s. A change to the map calls for both
// figures to be worked out again.
#define MAP_T4 {{0x10000, 7}, {0x8000, 1}, {0x2000, 2}, {0x4000, 1}}
// The mirror of MAP_T4: 16 KB at 0, 8 KB at 4000h and 6000h, 32 KB at 8000h, then 64 KB sectors
// from 10000h on. Not every row using it derives its times from the 11 sectors: M29W400BB has a
// chip maximum of 35 s, well under 11 * 6 s = 66 s, and its maxFrom of 0 marks no maximum as a
// family or derived value.
#define MAP_B4 {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 7}}
// Seven sectors, with the 16 KB boot sector at 3C000h to 3FFFFh. The 5 V rows derive their
// chip-erase maximum from that count, 7 * 8 s = 56 s, even where the typical sector time differs,
// as between EN29F002NT (0.5 s) and MX29F002T (1 s).
#define MAP_T2 {{0x10000, 3}, {0x8000, 1}, {0x2000, 2}, {0x4000, 1}}
// The same seven sectors from the other end, so the boot sector is 0 to 3FFFh and the first 64 KB
// sector starts at 10000h. For EN29F002NB the typical chip erase is again the plain sum, 7 * 0.5 s
// = 3.5 s.
#define MAP_B2 {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 3}}
// The same size as MAP_T2 and the same top 32 KB, but only five sectors, as the space below is cut
// into 128 KB and 96 KB. The choice between the two changes what an erase takes with it: address
// 30000h lies in a 32 KB sector under MAP_T2, but here in the 96 KB sector from 20000h to 37FFFh.
// It also changes the derived maximum, 5 * 8 s = 40 s instead of 56 s.
#define MAP_T2A {{0x20000, 1}, {0x18000, 1}, {0x2000, 2}, {0x4000, 1}}
// The mirror of MAP_T2A: after the 16 KB boot block and two 8 KB sectors, the 96 KB sector runs
// from 8000h to 1FFFFh and the 128 KB one from 20000h to the end at 3FFFFh. The large sectors thus
// still meet at a 128 KB boundary.
#define MAP_B2A {{0x4000, 1}, {0x2000, 2}, {0x18000, 1}, {0x20000, 1}}
// One run of N equal sectors. SIZE * N has to come to the size given in the same row, and nothing
// here checks it: UNI(0x1000, 128) is 80000h, right for a 512 KB part, while the 128 KB parts with
// the same sectors need 32. The macro brings its own outer braces, so it stands in a row just
// where the boot maps do.
#define UNI(size, n) {{size, n}}

// Times are in microseconds, typical values first and maxima after them. A command code of 0 means
// the part has no such erase: AT49F040 has both at 0 and knows only chip erase, so its sector
// times are 0 as well. sectorCmd goes with the map and blockCmd with blockSize, whatever the
// codes: SST39LF080 erases 4 KB by 30h and 64 KB by 50h, W39L020 the other way round. Every map
// adds up to its row's size, and each size is a power of two, as ChipCore needs for its size - 1
// mask. Names in one string are separated by a bar.
const JedecRow kJedec[] = {
    // names, maker, note, manu, dev, devHigh, size, map, sectorCmd, blockCmd, blockSize,
    // unlock, id, flags, programUs, sectorEraseUs, blockEraseUs, chipEraseUs,
    // programMaxUs, sectorEraseMaxUs, blockEraseMaxUs, chipEraseMaxUs, maxFrom, idPauseUs
    {"SST39LF080|SST39VF080|SST39LF/VF080", "SST", "3.3 V, 4 KB sectors (30h) and 64 KB blocks (50h)",
     0xBF, 0xD8, 0, 0x100000, UNI(0x1000, 256), 0x30, 0x50, 0x10000, FULL, IdLayout::Plain, 0, 14,
     18000, 18000, 70000,
     20, 25000, 25000, 100000, kEraseFamily | kChipFamily, 0},
    {"MX29LV081", "MXIC", "3.3 V, uniform 64 KB sectors", 0xC2, 0x38, 0, 0x100000, UNI(0x10000, 16),
     0x30, 0, 0, L11, IdLayout::Plain, AMDS, 9, 700000, 0, 11200000,
     300, 15000000, 0, 240000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV008T", "MXIC", "3.3 V, top boot sectors", 0xC2, 0x3E, 0, 0x100000, MAP_T8, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 7, 700000, 0, 14000000,
     300, 15000000, 0, 285000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV008B", "MXIC", "3.3 V, bottom boot sectors", 0xC2, 0x37, 0, 0x100000, MAP_B8, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 7, 700000, 0, 14000000,
     300, 15000000, 0, 285000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29LV008BT", "AMD", "3.3 V, top boot sectors", 0x01, 0x3E, 0, 0x100000, MAP_T8, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 9, 700000, 0, 14000000,
     300, 15000000, 0, 285000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29LV008BB", "AMD", "3.3 V, bottom boot sectors", 0x01, 0x37, 0, 0x100000, MAP_B8, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 9, 700000, 0, 14000000,
     300, 15000000, 0, 285000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MBM29LV800BA", "Fujitsu", "3.3 V x16 part in byte mode (AAAh/555h), bottom boot", 0x04, 0x5B,
     0x22, 0x100000, MAP_B8, 0x30, 0, 0, Unlock::ByteModeX16, IdLayout::ByteModeX16, AMDS, 8, 1000000,
     0, 14000000,
     300, 15000000, 0, 285000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"HY29F040|HY29F040A", "Hynix", "5 V, uniform 64 KB sectors", 0xAD, 0xA4, 0, 0x80000,
     UNI(0x10000, 8), 0x30, 0, 0, L11, IdLayout::Plain, AMDS, 7, 1000000, 0, 8000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipFamily, 0},
    {"A29L004T", "AMIC", "3.3 V, top boot sectors", 0x37, 0x34, 0, 0x80000, MAP_T4, 0x30, 0, 0, L11,
     IdLayout::AmicCont, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"A29L004U", "AMIC", "3.3 V, bottom boot sectors", 0x37, 0xB5, 0, 0x80000, MAP_B4, 0x30, 0, 0, L11,
     IdLayout::AmicCont, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29040A|A29040A|A29040B", "AMIC", "5 V, uniform 64 KB sectors", 0x37, 0x86, 0, 0x80000,
     UNI(0x10000, 8), 0x30, 0, 0, L11, IdLayout::AmicCont, AMD, 7, 1000000, 0, 8000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipFamily, 0},
    {"AT49F040", "Atmel", "5 V, chip erase only, 16 KB boot block at the bottom", 0x1F, 0x13, 0, 0x80000,
     {{0x4000, 1}, {0x7C000, 1}}, 0, 0, 0, FULL, IdLayout::Plain, 0, 50, 0, 0, 10000000,
     50, 0, 0, 10000000, 0, 0},
    {"AT49BV040T|AT49LV040T|AT49BV/LV040T", "Atmel", "3.3 V, chip erase only, 16 KB boot block at the top",
     0x1F, 0x12, 0, 0x80000, {{0x7C000, 1}, {0x4000, 1}}, 0, 0, 0, FULL, IdLayout::Plain, 0, 30, 0, 0,
     10000000,
     50, 0, 0, 10000000, kProgramFamily, 0},
    {"EN29F040|EN29F040A", "EON", "5 V, uniform 64 KB sectors, IDs behind continuation codes", 0x1C, 0x04,
     0, 0x80000, UNI(0x10000, 8), 0x30, 0, 0, L11, IdLayout::EonCont, AMDS, 10, 500000, 0, 3500000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipFamily, 0},
    {"IM29F004B", "IMT", "5 V, uniform 1 KB sectors", 0x7F, 0xAE, 0, 0x80000, UNI(0x400, 512), 0x30, 0, 0,
     FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"IM29F004T", "IMT", "5 V, uniform 1 KB sectors", 0x7F, 0xAF, 0, 0x80000, UNI(0x400, 512), 0x30, 0, 0,
     FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"F49L040A", "EFST", "3.0 V, uniform 64 KB sectors", 0x8C, 0x4F, 0, 0x80000, UNI(0x10000, 8), 0x30, 0,
     0, L11, IdLayout::Plain, AMD, 9, 700000, 0, 5600000,
     300, 15000000, 0, 120000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV004B", "MXIC", "3.3 V, bottom boot sectors", 0xC2, 0xB6, 0, 0x80000, MAP_B4, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV004T", "MXIC", "3.3 V, top boot sectors", 0xC2, 0xB5, 0, 0x80000, MAP_T4, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV040", "MXIC", "3.3 V, uniform 64 KB sectors", 0xC2, 0x4F, 0, 0x80000, UNI(0x10000, 8), 0x30, 0,
     0, L11, IdLayout::Plain, AMDS, 9, 700000, 0, 5600000,
     300, 15000000, 0, 120000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29F040", "MXIC", "5 V, uniform 64 KB sectors", 0xC2, 0xA4, 0, 0x80000, UNI(0x10000, 8), 0x30, 0, 0,
     L11, IdLayout::Plain, AMDS, 7, 1000000, 0, 8000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipFamily, 0},
    {"MX29F004B", "MXIC", "5 V, bottom boot sectors", 0xC2, 0x46, 0, 0x80000, MAP_B4, 0x30, 0, 0, L11,
     IdLayout::Plain, AMDS, 7, 1000000, 0, 11000000,
     300, 8000000, 0, 88000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV400T", "MXIC", "3.3 V x16 part in byte mode (AAAh/555h), top boot", 0xC2, 0xB9, 0x22, 0x80000,
     MAP_T4, 0x30, 0, 0, Unlock::ByteModeX16, IdLayout::ByteModeX16, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29LV400B", "MXIC", "3.3 V x16 part in byte mode (AAAh/555h), bottom boot", 0xC2, 0xBA, 0x22,
     0x80000, MAP_B4, 0x30, 0, 0, Unlock::ByteModeX16, IdLayout::ByteModeX16, AMDS, 9, 700000, 0, 7700000,
     300, 15000000, 0, 165000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"SST39LV040|SST39LV/VF040", "SST", "3.3 V, 4 KB sectors", 0xBF, 0xD7, 0, 0x80000, UNI(0x1000, 128),
     0x30, 0, 0, FULL, IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"SST39SF040", "SST", "5 V, 4 KB sectors", 0xBF, 0xB7, 0, 0x80000, UNI(0x1000, 128), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"SST39VF040", "SST", "3.3 V, 4 KB sectors", 0xBF, 0x87, 0, 0x80000, UNI(0x1000, 128), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"M29W400BB", "ST", "3.3 V x16 part in byte mode (AAAh/555h), bottom boot", 0x20, 0xEF, 0x00, 0x80000,
     MAP_B4, 0x30, 0, 0, Unlock::ByteModeX16, IdLayout::ByteModeX16, AMDS, 10, 800000, 0, 6000000,
     200, 6000000, 0, 35000000, 0, 0},
    {"PM39LV040", "PMC", "3.3 V, 4 KB sectors (30h) and 64 KB blocks (50h)", 0x9D, 0x3E, 0, 0x80000,
     UNI(0x1000, 128), 0x30, 0x50, 0x10000, L11, IdLayout::Plain, 0, 11, 40000, 40000, 40000,
     300, 15000000, 15000000, 120000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"A29002L|A29002T", "AMIC", "5 V, top boot sectors", 0x37, 0x8C, 0, 0x40000, MAP_T2, 0x30, 0, 0, L11,
     IdLayout::AmicCont, AMDS, 35, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"A29002U|A29002B", "AMIC", "5 V, bottom boot sectors", 0x37, 0x0D, 0, 0x40000, MAP_B2, 0x30, 0, 0, L11,
     IdLayout::AmicCont, AMDS, 35, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AT49F002|AT49F002N", "Atmel", "5 V, 16 KB boot block at the bottom", 0x1F, 0x07, 0, 0x40000, MAP_B2A,
     0x30, 0, 0, FULL, IdLayout::Plain, 0, 10, 1000000, 0, 10000000,
     50, 10000000, 0, 10000000, kEraseFamily, 0},
    {"AT49F002T|AT49F002NT", "Atmel", "5 V, 16 KB boot block at the top", 0x1F, 0x08, 0, 0x40000, MAP_T2A,
     0x30, 0, 0, FULL, IdLayout::Plain, 0, 10, 1000000, 0, 10000000,
     50, 10000000, 0, 10000000, kEraseFamily, 0},
    {"F49B002UA", "EFST", "5 V, upper boot, 7Fh at 4, 8 and 0Ch in ID mode", 0x8C, 0x00, 0, 0x40000,
     MAP_T2A, 0x30, 0, 0, FULL, IdLayout::EfstCont, 0, 10, 1000000, 0, 5000000,
     300, 8000000, 0, 40000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"EN29F002NT|EN29F002|EN29F002T", "EON", "5 V, top boot, 555h/AAAh unlock, continuation codes", 0x1C,
     0x92, 0, 0x40000, MAP_T2, 0x30, 0, 0, Unlock::Low12Eon, IdLayout::EonCont, AMDS, 10, 500000, 0,
     3500000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"EN29F002NB|EN29F002B", "EON", "5 V, bottom boot, 555h/AAAh unlock, continuation codes", 0x1C, 0x97, 0,
     0x40000, MAP_B2, 0x30, 0, 0, Unlock::Low12Eon, IdLayout::EonCont, AMDS, 10, 500000, 0, 3500000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"HY29F002T|HY29F002", "Hyundai", "5 V, top boot sectors", 0xAD, 0xB0, 0, 0x40000, MAP_T2, 0x30, 0, 0,
     FULL, IdLayout::Plain, AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"IM29002T", "IMT", "5 V, uniform 512-byte sectors", 0x7F, 0xA1, 0, 0x40000, UNI(0x200, 512), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"IM29002B", "IMT", "5 V, uniform 512-byte sectors", 0x7F, 0xA2, 0, 0x40000, UNI(0x200, 512), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    // The Mosel part listed a second time with IDs 7Fh/AFh; those IDs always
    // select the IMT row first, so this one is reachable by this name only.
    {"V29C51002T-7FAF", "Mosel", "5 V, 512-byte sectors, answering 7Fh/AFh", 0x7F, 0xAF, 0, 0x40000,
     UNI(0x200, 512), 0x30, 0, 0, FULL, IdLayout::Plain, kNoShortReset, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kChipDerived, 0},
    {"V29C51002T|F29C51002T", "Mosel/SyncMOS", "5 V, 512-byte sectors, no reset command", 0x40, 0x02, 0,
     0x40000, UNI(0x200, 512), 0x30, 0, 0, FULL, IdLayout::Plain, kNoShortReset, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kChipDerived, 0},
    {"V29C51002B|F29C51002B", "Mosel/SyncMOS", "5 V, 512-byte sectors, no reset command", 0x40, 0xA2, 0,
     0x40000, UNI(0x200, 512), 0x30, 0, 0, FULL, IdLayout::Plain, kNoShortReset, 10, 5000, 0, 100000,
     20, 10000, 0, 5120000, kChipDerived, 0},
    {"MX29F002T|MX29F002NT", "MXIC", "5 V, top boot sectors", 0xC2, 0xB0, 0, 0x40000, MAP_T2, 0x30, 0, 0,
     L11, IdLayout::Plain, AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29F002B|MX29F002NB", "MXIC", "5 V, bottom boot sectors", 0xC2, 0x34, 0, 0x40000, MAP_B2, 0x30, 0, 0,
     L11, IdLayout::Plain, AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"PM29F002T", "PMC", "5 V, top boot, 128/96/8/8/16 KB sectors", 0x9D, 0x1D, 0, 0x40000, MAP_T2A, 0x30, 0,
     0, L11, IdLayout::Plain, AMD, 10, 1000000, 0, 5000000,
     300, 8000000, 0, 40000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"SST39SF020|SST39SF020A", "SST", "5 V, 4 KB sectors", 0xBF, 0xB6, 0, 0x40000, UNI(0x1000, 64), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"SST39VF020", "SST", "3.3 V, 4 KB sectors", 0xBF, 0xD6, 0, 0x40000, UNI(0x1000, 64), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"W49F002U", "Winbond", "5 V, top boot, 128/96/8/8/16 KB blocks", 0xDA, 0x0B, 0, 0x40000, MAP_T2A, 0x30,
     0, 0, FULL, IdLayout::Plain, 0, 35, 100000, 0, 100000,
     50, 100000, 0, 100000, kProgramFamily | kEraseFamily | kChipFamily, 10},
    {"W39L020", "Winbond", "3.3 V, 4 KB pages (50h) in 64 KB sectors (30h)", 0xDA, 0xB5, 0, 0x40000,
     UNI(0x1000, 64), 0x50, 0x30, 0x10000, FULL, IdLayout::Plain, 0, 35, 20000, 20000, 50000,
     50, 25000, 25000, 100000, 0, 0},
    {"AM29F002BB|AM29F002B", "AMD", "5 V, bottom boot sectors", 0x01, 0x34, 0, 0x40000, MAP_B2, 0x30, 0, 0,
     L11, IdLayout::Plain, AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29LV010|AM29LV010B", "AMD", "3.3 V, uniform 16 KB sectors", 0x01, 0x6E, 0, 0x20000, UNI(0x4000, 8),
     0x30, 0, 0, L11, IdLayout::Plain, AMDS, 9, 700000, 0, 5600000,
     300, 15000000, 0, 120000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29F010|NX29F010", "AMD/NEX", "5 V, uniform 16 KB sectors, no erase suspend, no DQ2", 0x01, 0x20, 0,
     0x20000, UNI(0x4000, 8), 0x30, 0, 0, FULL, IdLayout::Plain, AMD | kNoDq2, 7, 1000000, 0, 8000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29LV001BT", "AMD", "3.3 V, top boot sectors", 0x01, 0xED, 0, 0x20000,
     {{0x4000, 7}, {0x1000, 2}, {0x2000, 1}}, 0x30, 0, 0, L11, IdLayout::Plain, AMDS, 9, 700000, 0, 7000000,
     300, 15000000, 0, 150000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AM29LV001BB", "AMD", "3.3 V, bottom boot sectors", 0x01, 0x6D, 0, 0x20000,
     {{0x2000, 1}, {0x1000, 2}, {0x4000, 7}}, 0x30, 0, 0, L11, IdLayout::Plain, AMDS, 9, 700000, 0, 7000000,
     300, 15000000, 0, 150000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"PM39LV010R|PM39LV010", "PMC", "3.3 V, 4 KB sectors (30h) and 64 KB blocks (50h)", 0x9D, 0x1C, 0,
     0x20000, UNI(0x1000, 32), 0x30, 0x50, 0x10000, L11, IdLayout::Plain, 0, 11, 40000, 40000, 40000,
     300, 15000000, 15000000, 30000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"A29001|A290011", "AMIC", "5 V, top boot sectors", 0x37, 0xA1, 0, 0x20000,
     {{0x8000, 3}, {0x4000, 1}, {0x1000, 2}, {0x2000, 1}}, 0x30, 0, 0, L11, IdLayout::AmicCont, AMD, 7,
     1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"A29001U|A290011U", "AMIC", "5 V, bottom boot sectors", 0x37, 0x4C, 0, 0x20000,
     {{0x2000, 1}, {0x1000, 2}, {0x4000, 1}, {0x8000, 3}}, 0x30, 0, 0, L11, IdLayout::AmicCont, AMD, 7,
     1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AT49F001N|AT49F001", "Atmel", "5 V, 16 KB boot block at the bottom", 0x1F, 0x05, 0, 0x20000,
     {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 1}}, 0x30, 0, 0, FULL, IdLayout::Plain, 0, 10,
     1000000, 0, 10000000,
     50, 10000000, 0, 10000000, kProgramFamily | kEraseFamily, 0},
    {"AT49F001NT|AT49F001T", "Atmel", "5 V, 16 KB boot block at the top", 0x1F, 0x04, 0, 0x20000,
     {{0x10000, 1}, {0x8000, 1}, {0x2000, 2}, {0x4000, 1}}, 0x30, 0, 0, FULL, IdLayout::Plain, 0, 10,
     1000000, 0, 10000000,
     50, 10000000, 0, 10000000, kProgramFamily | kEraseFamily, 0},
    {"V29C51001T|F29C51001T", "Mosel/SyncMOS", "5 V, 512-byte sectors, no reset command", 0x40, 0x01, 0,
     0x20000, UNI(0x200, 256), 0x30, 0, 0, FULL, IdLayout::Plain, kNoShortReset, 10, 5000, 0, 100000,
     20, 10000, 0, 2560000, kChipDerived, 0},
    {"V29C51001B|F29C51001B", "Mosel/SyncMOS", "5 V, 512-byte sectors, no reset command", 0x40, 0xA1, 0,
     0x20000, UNI(0x200, 256), 0x30, 0, 0, FULL, IdLayout::Plain, kNoShortReset, 10, 5000, 0, 100000,
     20, 10000, 0, 2560000, kChipDerived, 0},
    {"MX29F001T", "MXIC", "5 V, top boot sectors", 0xC2, 0x18, 0, 0x20000,
     {{0x10000, 1}, {0x8000, 1}, {0x2000, 2}, {0x1000, 2}, {0x2000, 1}}, 0x30, 0, 0, L11, IdLayout::Plain,
     AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"MX29F001B", "MXIC", "5 V, bottom boot sectors", 0xC2, 0x19, 0, 0x20000,
     {{0x2000, 1}, {0x1000, 2}, {0x2000, 2}, {0x8000, 1}, {0x10000, 1}}, 0x30, 0, 0, L11, IdLayout::Plain,
     AMDS, 7, 1000000, 0, 7000000,
     300, 8000000, 0, 56000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"SST27SF010", "SST", "5 V many-time-programmable: program and erase need 12 V", 0xBF, 0x01, 0,
     0x20000, UNI(0x20000, 1), 0, 0, 0, FULL, IdLayout::Plain, kNeedsVpp, 20, 0, 0, 100000,
     20, 0, 0, 100000, kChipTypical, 0},
    {"SST39VF010", "SST", "3.3 V, 4 KB sectors", 0xBF, 0xD5, 0, 0x20000, UNI(0x1000, 32), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"SST39SF010|SST39SF010A", "SST", "5 V, 4 KB sectors", 0xBF, 0xB5, 0, 0x20000, UNI(0x1000, 32), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"IM29001T", "IMT", "5 V, uniform 512-byte sectors", 0x7F, 0xA0, 0, 0x20000, UNI(0x200, 256), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 2560000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"IM29001B", "IMT", "5 V, uniform 512-byte sectors", 0x7F, 0xA3, 0, 0x20000, UNI(0x200, 256), 0x30, 0,
     0, FULL, IdLayout::Plain, 0, 10, 5000, 0, 100000,
     20, 10000, 0, 2560000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"SST39SF512", "SST", "5 V, 4 KB sectors", 0xBF, 0xB4, 0, 0x10000, UNI(0x1000, 16), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"SST39VF512", "SST", "3.3 V, 4 KB sectors", 0xBF, 0xD4, 0, 0x10000, UNI(0x1000, 16), 0x30, 0, 0, FULL,
     IdLayout::Plain, 0, 14, 18000, 0, 70000,
     20, 25000, 0, 100000, kEraseFamily | kChipFamily, 0},
    {"W39F010", "Winbond", "5 V, 4 KB pages erased by 50h", 0xDA, 0xA1, 0, 0x20000, UNI(0x1000, 32), 0x50, 0,
     0, FULL, IdLayout::Plain, 0, 35, 10000, 0, 50000,
     50, 25000, 0, 100000, 0, 0},
    {"M29F010B", "ST", "5 V, uniform 16 KB blocks", 0x20, 0x20, 0, 0x20000, UNI(0x4000, 8), 0x30, 0, 0, L11,
     IdLayout::Plain, AMD, 10, 1000000, 0, 8000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipDerived, 0},
    {"AT49F512", "Atmel", "5 V, chip erase only, 8 KB boot block at the bottom", 0x1F, 0x03, 0, 0x10000,
     {{0x2000, 1}, {0xE000, 1}}, 0, 0, 0, FULL, IdLayout::Plain, 0, 10, 0, 0, 10000000,
     50, 0, 0, 10000000, kProgramFamily, 0},
    {"MX29F512T|MX29F512", "MXIC", "5 V, 4 KB sectors", 0xC2, 0x17, 0, 0x10000, UNI(0x1000, 16), 0x30, 0, 0,
     L11, IdLayout::Plain, AMD, 7, 1000000, 0, 4000000,
     300, 8000000, 0, 64000000, kProgramFamily | kEraseFamily | kChipFamily, 0},
};

// These parts take a page's bytes as one load and then write the page by themselves. tblcUs is the
// longest gap between two bytes of a load, 100 to 200 us here, and writeUs the time for the whole
// page, not for a byte: filling a 128 KB part with 128-byte pages takes 1024 writes, about 5.1 s
// at 5 ms each. A bootBlock of 0 means no lockable blocks. IDs are told apart by both bytes:
// AT29C512 and SST29EE512 share device code 5Dh and differ only in the maker's, 1Fh and BFh. The
// last column is in microseconds, so 10000 is 10 ms.
const PageRow kPage[] = {
    // names, maker, note, manu, dev, size, page, tblcUs, writeUs, chipEraseUs, bootBlock, sixByteIdOnly,
    // writeMaxUs, chipEraseMaxUs, maxFrom, idPauseUs
    {"W29C040", "Winbond", "5 V, 256-byte pages, lockable 16 KB boot blocks", 0xDA, 0x46, 0x80000, 256, 200,
     5000, 50000, 0x4000, false, 10000, 50000, kProgramFamily | kChipTypical, 10},
    {"W29C020CP|W29C020|W29C020C", "Winbond", "5 V, 128-byte pages, lockable 8 KB boot blocks", 0xDA, 0x45,
     0x40000, 128, 200, 5000, 50000, 0x2000, false, 10000, 50000, kChipTypical, 10},
    {"W29C011A", "Winbond", "5 V, 128-byte pages, ID only by the six-byte entry", 0xDA, 0xC1, 0x20000, 128,
     200, 5000, 50000, 0, true, 10000, 50000, kChipTypical, 10},
    {"W29EE011P|W29EE011", "Winbond", "5 V, 128-byte pages, ID only by the six-byte entry", 0xDA, 0x06,
     0x20000, 128, 200, 5000, 50000, 0, true, 10000, 50000, kChipTypical, 10},
    {"W29C512A|W29EE512|W29C512A/W29EE512", "Winbond", "5 V, 128-byte pages", 0xDA, 0xC8, 0x10000, 128, 200,
     5000, 50000, 0, false, 10000, 50000, kChipTypical, 10},
    {"AT29C010A", "Atmel", "5 V, 128-byte sectors, lockable 8 KB boot blocks", 0x1F, 0xD5, 0x20000, 128, 150,
     5000, 20000, 0x2000, false, 10000, 20000, kChipTypical, 10000},
    {"AT29C512", "Atmel", "5 V, 128-byte sectors", 0x1F, 0x5D, 0x10000, 128, 150, 5000, 20000, 0, false,
     10000, 20000, kChipTypical, 10000},
    {"AT29LV512", "Atmel", "3.3 V, 128-byte sectors", 0x1F, 0x3D, 0x10000, 128, 150, 5000, 20000, 0, false,
     20000, 20000, kChipTypical | kIdPauseFamily, 10000},
    {"SST29EE010", "SST", "5 V, 128-byte pages", 0xBF, 0x07, 0x20000, 128, 100, 5000, 20000, 0, false,
     10000, 20000, kProgramFamily | kChipTypical, 10},
    {"SST29EE512", "SST", "5 V, 128-byte pages", 0xBF, 0x5D, 0x10000, 128, 100, 5000, 20000, 0, false,
     10000, 20000, kProgramFamily | kChipTypical, 10},
};

// Serial parts program in one of two ways, and the row fills only the fields of its own. With
// pageSize 0 the time per byte counts: SST25VF040 needs 14 us for each, about 7.3 s for its 524288
// bytes. With a page size the time per page counts: M25P40 needs 800 us for each 256 bytes, about
// 1.6 s for 2048 pages. The unused times are 0 in both settings, so a row that mixes the two ways
// would program in no time. Unlike the tables above, this one has no columns for ID bytes.
const SpiRow kSpi[] = {
    // names, maker, note, size, sectorSize, pageSize, chipMark, eraseUs, programUsPerByte, pageProgramUs,
    // eraseMaxUs, programMaxUsPerByte, pageProgramMaxUs, maxFrom
    {"SST25VF040", "SST", "serial, 4 KB sectors, byte programming", 0x80000, 0x1000, 0, true, 18000, 14, 0, 25000,
     20, 0, kProgramFamily | kEraseFamily},
    {"M25P40|M25P40V6", "ST", "serial, 64 KB sectors, 256-byte pages", 0x80000, 0x10000, 256, false, 600000,
     0, 800, 3000000, 0, 5000, kProgramFamily | kEraseFamily},
};

}  // namespace

// The count is worked out here because only here is the array's full type known: outside, the
// result is a bare pointer, and sizeof would give the pointer's size. A row added to the table is
// therefore counted without any other change. COUNT is written without a test, so the caller must
// pass a real variable.
const JedecRow* JedecRows(std::size_t* count) {
  *count = sizeof kJedec / sizeof kJedec[0];
  // The array turns into a pointer to its first row. It has static storage, so the pointer stays
  // good for the whole run, there is nothing for the caller to free, and two rows can be compared
  // by address. Valid indexes are 0 to count - 1, as no empty row marks the end.
  return kJedec;
}
// The page-write parts have a row type of their own, so a look-up over all chips has to walk each
// table separately. The count comes from the division of the two sizes, which is exact because an
// array has no padding between its elements.
const PageRow* PageRows(std::size_t* count) {
  *count = sizeof kPage / sizeof kPage[0];
  // With the rows above, the count is 10 and the last valid row is index 9. The rows are const, so
  // a caller that needs other times has to copy what it changes.
  return kPage;
}
// Serial rows carry no manufacturer or device byte, so of the fields here only the name or
// properties such as the size can select one, and both rows have the same size, 80000h.
const SpiRow* SpiRows(std::size_t* count) {
  *count = sizeof kSpi / sizeof kSpi[0];
  // The count that goes with this pointer is 2 at present; callers should loop up to the count
  // rather than rely on that number.
  return kSpi;
}

}  // namespace vdrive::chips
