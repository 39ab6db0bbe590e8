// PLACEHOLDER until the chip algorithms land: delete this file when implementing.
#include "flash/flash.h"
QULFLASH_BEGIN
BYTE fgEraseFlash() { return FALSE; }
BYTE fgSProgramFlash(DWORD) { return FALSE; }
void FlashProtection(BYTE) {}
BYTE fgICE_EraseFlash() { return FALSE; }
BYTE fgICE_SProgramFlash(DWORD) { return FALSE; }
QULFLASH_END
