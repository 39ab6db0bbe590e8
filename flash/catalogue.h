// SPDX-License-Identifier: GPL-2.0-or-later
// The chip catalogue. It is one writable table: the command SR changes the
// unknown row's size, and RestoreCatalogue puts the stored size back.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

constexpr DWORD UNKNOWN_FLASH_SIZE = 0x80000;

void RestoreCatalogue();

QULFLASH_END
