// SPDX-License-Identifier: GPL-2.0-or-later
// The way back to the start values of a run. Each room puts back what it
// keeps; the entry, which alone sees every room, calls them all.
#include "driver/driver.h"
#include "flash/catalogue.h"
#include "flash/chip_quirks.h"
#include "image/image.h"

QULFLASH_BEGIN

void ResetRunState() {
  ResetRunValues();
  ResetChipValues();
  RestoreCatalogue();
  ResetImageReader();
}

QULFLASH_END
