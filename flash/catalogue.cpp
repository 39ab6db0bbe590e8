// SPDX-License-Identifier: GPL-2.0-or-later
// The run's copy of the catalogue, and the search by ID pair.
#include "flash/catalogue.h"

QULFLASH_BEGIN

namespace {
// The copy is made when the program is built (a constant initialization),
// so it holds the stored rows before any code runs.
struct _strucCatalogue {
  strucManuInfo rRows[MANU_INFO_ROWS];
};
constexpr _strucCatalogue rStoredCatalogue() {
  _strucCatalogue rCopy{};
  for (int i = 0; i < MANU_INFO_ROWS; ++i) rCopy.rRows[i] = CATALOGUE_ROWS[i];
  return rCopy;
}
_strucCatalogue _rCatalogue = rStoredCatalogue();
}  // namespace

strucManuInfo (&_rManuInfo)[MANU_INFO_ROWS] = _rCatalogue.rRows;

BYTE bCatalogueRow(BYTE bManuId, BYTE bDevId) {
  for (BYTE b = 0; b < UNKNOWN_FLASH_ID; ++b) {
    if (_rManuInfo[b].bManuId == bManuId && _rManuInfo[b].bDevId == bDevId) return b;
  }
  return UNKNOWN_FLASH_ID;
}

void RestoreCatalogue() { _rManuInfo[UNKNOWN_FLASH_ID].dSize = UNKNOWN_FLASH_SIZE; }

QULFLASH_END
