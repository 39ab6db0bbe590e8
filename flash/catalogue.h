// The chip catalogue: the stored rows and the writable copy the run uses (the
// command SR changes the unknown row's size in the copy).
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

extern const strucManuInfo _rManuInfoStored[MANU_INFO_ROWS];

// Puts the stored rows back into _rManuInfo.
void RestoreCatalogue();

QULFLASH_END
