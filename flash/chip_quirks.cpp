// SPDX-License-Identifier: GPL-2.0-or-later
// The chip quirks table. A chip's flags are those of its maker's row (a
// device wildcard) and of the row of its own ID pair. The ID pairs are the
// catalogue's, so a pair that the catalogue lists twice (7Fh/AFh) has the
// flags of both chips. The FFh/FFh row is the catalogue's unknown row.
#include "flash/chip_quirks.h"

QULFLASH_BEGIN

namespace {
constexpr BYTE ANY_DEV = TRUE;
constexpr BYTE ONE_DEV = FALSE;
}  // namespace

const strucChipQuirk _rChipQuirks[] = {
    // Makers.
    // AMD: the toggle bit shows from the second read of a status poll on, so
    // the toggle wait and the byte program's DQ6 poll each begin with one
    // read more. DQ5 is the AMD command set's "exceeded timing limits".
    {0x01, 0x00, ANY_DEV, QUIRK_TOGGLE_EXTRA_READ | QUIRK_PROGRAM_EXTRA_READ | QUIRK_DQ5, "AMD"},
    // AMIC: these parts do not keep up with the bus, so every access waits
    // for the controller's ready state (Status 70h), and the byte program
    // reads Status once between the address and the data byte. AMD command
    // set, with DQ5.
    {0x37, 0x00, ANY_DEV, QUIRK_READY_WAIT | QUIRK_PROGRAM_STATUS_READ | QUIRK_DQ5, "AMIC"},
    // MXIC: after the DQ6 poll the byte program writes Cylinder High with the
    // inverted and then the true address bits 8-15, the sequence these parts
    // are programmed with. AMD command set, with DQ5.
    {0xC2, 0x00, ANY_DEV, QUIRK_CYL_HIGH_TOGGLE | QUIRK_DQ5, "MXIC"},
    // Fujitsu, EON, ST and Hynix: the AMD command set, with DQ5. (The SST,
    // Atmel and Winbond parts have no DQ5, nor do the ESMT/EFST parts, whose
    // datasheet lists DQ7 and DQ6 only: on them bit 5 of a status read means
    // nothing.)
    {0x04, 0x00, ANY_DEV, QUIRK_DQ5, "Fujitsu"},
    {0x1C, 0x00, ANY_DEV, QUIRK_DQ5, "EON"},
    {0x20, 0x00, ANY_DEV, QUIRK_DQ5, "ST"},
    {0xAD, 0x00, ANY_DEV, QUIRK_DQ5, "Hynix"},
    // SST39 and Winbond W39/W49: a sector erases within 25 ms, the whole chip
    // within 100 ms; their erase waits are bounded by that.
    {0xBF, 0x00, ANY_DEV, QUIRK_ERASE_FAST, "SST"},
    {0xDA, 0x00, ANY_DEV, QUIRK_ERASE_FAST, "Winbond"},
    // Mosel V29C: 512-byte sectors that erase within 10 ms, and no published
    // chip-erase time: a chip erase is bounded as every sector in turn.
    {0x40, 0x00, ANY_DEV, QUIRK_ERASE_SMALL_SECTORS, "Mosel"},
    // Atmel AT49: a chip erase takes 10 s, a figure that may be typical.
    {0x1F, 0x00, ANY_DEV, QUIRK_CHIP_ERASE_10S, "Atmel"},

    // Chips.
    // SST25VF040, the serial chip chosen without /ST: the drive's serial
    // interface wants its chip mark 10h after the start code of every
    // sequence.
    {0x00, 0x01, ONE_DEV, QUIRK_SST_MARK, "SST25VF040"},
    // A29L004T, A29L004U: their toggle bit, like AMD's, shows from the
    // second read on.
    {0x37, 0x34, ONE_DEV, QUIRK_TOGGLE_EXTRA_READ, "A29L004T"},
    {0x37, 0xB5, ONE_DEV, QUIRK_TOGGLE_EXTRA_READ, "A29L004U"},
    // Always erased whole, and not again between the banks of an image:
    // their erase granularity makes a sector erase pointless or unsafe here.
    // The AT49F040 has chip erase only. The 8 Mbit boot-sector parts (64 KB
    // sectors) and the AT49F001N/NT (32K and 64K blocks) were erased whole
    // rather than have each sector erased over and over by the catalogue's
    // 8 KB step, before the erase knew their layouts; a write of them has
    // always been a whole-chip erase, and stays one. The W49F002U's 128K and
    // 96K blocks span two banks, as the AT49F002's below.
    {0x1F, 0x04, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49F001NT"},
    {0x1F, 0x13, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49F040"},
    {0x1F, 0x05, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49F001N"},
    {0xDA, 0x0B, ONE_DEV, QUIRK_ERASE_WHOLE, "W49F002U"},
    {0xC2, 0x3E, ONE_DEV, QUIRK_ERASE_WHOLE, "MX29LV008T"},
    {0xC2, 0x37, ONE_DEV, QUIRK_ERASE_WHOLE, "MX29LV008B"},
    {0x01, 0x3E, ONE_DEV, QUIRK_ERASE_WHOLE, "AM29LV008BT"},
    {0x01, 0x37, ONE_DEV, QUIRK_ERASE_WHOLE, "AM29LV008BB"},
    // The AT49BV/LV040T has no sector erase at all and ignores 30h.
    {0x1F, 0x12, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49BV/LV040T"},
    // The PM29F002T (128K, 96K, 8K, 8K, 16K, like the W49F002U) and the
    // HY29F002T (64K x 3, 32K, 8K, 8K, 16K) step through their top bank by
    // more than its small sectors: a sector erase would leave the image's end
    // unerased.
    {0x9D, 0x1D, ONE_DEV, QUIRK_ERASE_WHOLE, "PM29F002T"},
    {0xAD, 0xB0, ONE_DEV, QUIRK_ERASE_WHOLE, "HY29F002T"},
    // The AT49F002 (16K, 8K, 8K, 96K, 128K), the AT49F002T and the F49B002UA
    // (its map upside down): their 96K and 128K sectors span two banks, so
    // erasing one bank would wipe its neighbour, written or not.
    {0x1F, 0x07, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49F002"},
    {0x1F, 0x08, ONE_DEV, QUIRK_ERASE_WHOLE, "AT49F002T"},
    // The F49B002UA is also told from look-alikes with the same pair by the
    // 7Fh its ID mode gives at addresses 4, 8 and 12.
    {0x8C, 0x00, ONE_DEV, QUIRK_ERASE_WHOLE | QUIRK_ID_SIGNATURE_7F, "F49B002UA"},
    // The W39F010 and the SST39LF/VF080 take their erase unit (the
    // catalogue's step) with 50h. So does the PM39LV040, whose catalogue step
    // is its 64 KB block: its 30h erases only a 4 KB sector and would leave
    // the rest of each step unerased.
    {0xDA, 0xA1, ONE_DEV, QUIRK_ERASE_50H, "W39F010"},
    {0xBF, 0xD8, ONE_DEV, QUIRK_ERASE_50H, "SST39LF/VF080"},
    {0x9D, 0x3E, ONE_DEV, QUIRK_ERASE_50H, "PM39LV040"},
    // The x16 boot-sector parts in word-addressing mode report a running
    // chip erase on DQ7 before their toggle bit settles; the DQ7 poll turns
    // the spinner, the only sign of life during their long chip erase.
    {0x04, 0x5B, ONE_DEV, QUIRK_DQ7_POLL_X16, "MBM29LV800BA"},
    {0x20, 0xEF, ONE_DEV, QUIRK_DQ7_POLL_X16, "M29W400BB"},
    // Page-write chips with lockable boot blocks: in ID mode the byte at
    // offset 2 of each block reads FFh while it is locked. A locked block
    // takes no page, so a write over it would end half done. The W29C040
    // also reports both lock bytes to the check after 80h, 60h, and a locked
    // block is unlocked there.
    {0xDA, 0x46, ONE_DEV, QUIRK_BOOT_BLOCK_LOCK | QUIRK_BOOT_LOCK_REPORT, "W29C040"},
    {0xDA, 0x45, ONE_DEV, QUIRK_BOOT_BLOCK_LOCK, "W29C020"},
    {0x1F, 0xD5, ONE_DEV, QUIRK_BOOT_BLOCK_LOCK, "AT29C010A"},
    // The V29C51002T (40h/02h) and the chips that answer 7Fh/AFh show their
    // protection in bit 0 of the byte at address 2 in ID mode; the check
    // prints it.
    {0x40, 0x02, ONE_DEV, QUIRK_SHOWS_PROTECTION, "V29C51002T"},
    {0x7F, 0xAF, ONE_DEV, QUIRK_SHOWS_PROTECTION, "IM29F004T/V29C51002T"},

    // Not chips.
    // 7Fh/7Fh is the JEDEC continuation code, read before any row is
    // chosen: the maker's IDs sit at 100h and 101h (EON parts).
    {0x7F, 0x7F, ONE_DEV, QUIRK_ID_CONTINUATION, "continuation code"},
    // The unknown row, a chip not identified (yet): the bus is waited for
    // before every access, as for AMIC, since nothing is known of the chip.
    {0xFF, 0xFF, ONE_DEV, QUIRK_READY_WAIT, "unknown chip"},
};

const int CHIP_QUIRK_ROWS = static_cast<int>(sizeof _rChipQuirks / sizeof _rChipQuirks[0]);

DWORD dQuirksOf(BYTE bManuId, BYTE bDevId) {
  DWORD dQuirks = 0;
  for (const strucChipQuirk& rRow : _rChipQuirks) {
    if (rRow.bManuId == bManuId && (rRow.fgAnyDev || rRow.bDevId == bDevId)) dQuirks |= rRow.dQuirks;
  }
  return dQuirks;
}

_strucQuirkMemo _rQuirkMemo = {0xFFFFFFFFu, 0};

void RefreshQuirkMemo(DWORD dPair) {
  _rQuirkMemo.dQuirks = dQuirksOf(static_cast<BYTE>(dPair >> 8), static_cast<BYTE>(dPair));
  _rQuirkMemo.dPair = dPair;
}

QULFLASH_END
