// PLACEHOLDER until identification lands: delete this file when implementing.
#include "flash/flash.h"
QULFLASH_BEGIN
BYTE fgIdentifyFlash() { return FALSE; }
QULFLASH_END
