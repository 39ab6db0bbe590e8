// SPDX-License-Identifier: GPL-2.0-or-later
// The flags a maker's parts share. A chip's own flags are on its catalogue
// row.
#include "flash/chip_quirks.h"

QULFLASH_BEGIN

constexpr strucMakerQuirk _rMakerQuirks[] = {
    // AMD: the toggle bit shows from the second read of a status poll on, so
    // the toggle wait and the byte program's DQ6 poll each begin with one
    // read more. DQ5 is the AMD command set's "exceeded timing limits".
    {0x01, QUIRK_TOGGLE_EXTRA_READ | QUIRK_PROGRAM_EXTRA_READ | QUIRK_DQ5, "AMD"},
    // AMIC: these parts do not keep up with the bus, so every access waits
    // for the controller's ready state (Status 70h), and the byte program
    // reads Status once between the address and the data byte. AMD command
    // set, with DQ5.
    {0x37, QUIRK_READY_WAIT | QUIRK_PROGRAM_STATUS_READ | QUIRK_DQ5, "AMIC"},
    // MXIC: after the DQ6 poll the byte program writes Cylinder High with the
    // inverted and then the true address bits 8-15, the sequence these parts
    // are programmed with. AMD command set, with DQ5.
    {0xC2, QUIRK_CYL_HIGH_TOGGLE | QUIRK_DQ5, "MXIC"},
    // Fujitsu, EON, ST and Hynix: the AMD command set, with DQ5. (The SST,
    // Atmel and Winbond parts have no DQ5, nor do the ESMT/EFST parts, whose
    // datasheet lists DQ7 and DQ6 only: on them bit 5 of a status read means
    // nothing.)
    {0x04, QUIRK_DQ5, "Fujitsu"},
    {0x1C, QUIRK_DQ5, "EON"},
    {0x20, QUIRK_DQ5, "ST"},
    {0xAD, QUIRK_DQ5, "Hynix"},
    // SST39 and Winbond W39/W49: a sector erases within 25 ms, the whole chip
    // within 100 ms; their erase waits are bounded by that.
    {0xBF, QUIRK_ERASE_FAST, "SST"},
    {0xDA, QUIRK_ERASE_FAST, "Winbond"},
    // Mosel V29C: 512-byte sectors that erase within 10 ms, and no published
    // chip-erase time: a chip erase is bounded as every sector in turn.
    {0x40, QUIRK_ERASE_SMALL_SECTORS, "Mosel"},
    // Atmel AT49: a chip erase takes 10 s, a figure that may be typical.
    {0x1F, QUIRK_CHIP_ERASE_10S, "Atmel"},
};

constexpr int MAKER_QUIRK_ROWS = static_cast<int>(sizeof _rMakerQuirks / sizeof _rMakerQuirks[0]);

namespace {
struct _strucMakerTable {
  DWORD pdQuirks[256];
};
constexpr _strucMakerTable rMakerTable() {
  _strucMakerTable rTable{};
  for (int i = 0; i < MAKER_QUIRK_ROWS; ++i) rTable.pdQuirks[_rMakerQuirks[i].bManuId] |= _rMakerQuirks[i].dQuirks;
  return rTable;
}
constexpr _strucMakerTable MAKER_TABLE = rMakerTable();
}  // namespace

const DWORD (&_pdMakerQuirks)[256] = MAKER_TABLE.pdQuirks;

// The chip values start as the unknown row's own flags: no maker may add to
// them.
static_assert(MAKER_TABLE.pdQuirks[CATALOGUE_ROWS[UNKNOWN_FLASH_ID].bManuId] == 0,
              "the unknown row's maker ID has no flags of its own");

#define QULFLASH_DEFINE_VALUE(TYPE, NAME, START) TYPE NAME = START;
QULFLASH_CHIP_VALUES(QULFLASH_DEFINE_VALUE)
#undef QULFLASH_DEFINE_VALUE

void SetFlashId(BYTE bRow) {
  _bFlashId = bRow;
  const DWORD dQuirks = dQuirksOfRow(bRow);
  _fgFlashKnown = bRow < UNKNOWN_FLASH_ID ? TRUE : FALSE;
  _fgReadyWait = (dQuirks & QUIRK_READY_WAIT) != 0 ? TRUE : FALSE;
  _fgToggleExtraRead = (dQuirks & QUIRK_TOGGLE_EXTRA_READ) != 0 ? TRUE : FALSE;
  _fgDQ5Timeout = (dQuirks & QUIRK_DQ5) != 0 ? TRUE : FALSE;
  _fgSSTMark = (dQuirks & QUIRK_SST_MARK) != 0 ? TRUE : FALSE;
}

void ResetChipValues() {
#define QULFLASH_RESET_VALUE(TYPE, NAME, START) NAME = START;
  QULFLASH_CHIP_VALUES(QULFLASH_RESET_VALUE)
#undef QULFLASH_RESET_VALUE
}

QULFLASH_END
