// The chip algorithms: identification, erase, programming, the ICE flash.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

BYTE fgIdentifyFlash();
BYTE fgEraseFlash();
BYTE fgSProgramFlash(DWORD dAddr);

void FlashProtection(BYTE Action);
BYTE fgICE_EraseFlash();
BYTE fgICE_SProgramFlash(DWORD dAddr);

QULFLASH_END
