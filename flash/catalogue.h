// SPDX-License-Identifier: GPL-2.0-or-later
// The chip catalogue. It is one writable table: the command SR changes the
// unknown row's size, and RestoreCatalogue puts the stored size back.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

constexpr DWORD UNKNOWN_FLASH_SIZE = 0x80000;
// The ICE28LF010 is no row of the catalogue: it gives no IDs. Its size.
constexpr DWORD ICE_FLASH_SIZE = 0x20000;

// The rows of the serial chips, which give no IDs: the drive's status tells
// a serial flash, /ST which one.
constexpr BYTE SERIAL_SST_ROW = 0;  // SST25VF040
constexpr BYTE SERIAL_ST_ROW = 1;   // M25P40

// The first row whose ID pair is bManuId/bDevId, or UNKNOWN_FLASH_ID.
BYTE bCatalogueRow(BYTE bManuId, BYTE bDevId);

// The unknown row's stored size back, after the command SR changed it.
void RestoreCatalogue();

QULFLASH_END
