// PLACEHOLDER until the drive link lands: delete this file when implementing.
#include "drivelink/drivelink.h"
// Touches no port: the int routines return -1, the value of IDE_NOT_READY, and the flash routines
// FALSE, as if no drive answered.
QULFLASH_BEGIN
int iInitIDE() { return -1; }
BYTE fgResetIDE() { return TRUE; }
void AtapiSoftRst() {}
int iTestUnitReady() { return -1; }
int iStopUnit() { return -1; }
int ATAPIIDEUpgInit() { return -1; }
BYTE fgWaitFlash(BYTE) { return FALSE; }
BYTE fgFlashBRead(DWORD) { return FALSE; }
BYTE fgFlashBWrite(DWORD) { return FALSE; }
BYTE fgFlashCmd(BYTE) { return FALSE; }
BYTE fgFlashErsCmd(DWORD, BYTE) { return FALSE; }
BYTE fgWaitToggle() { return FALSE; }
BYTE fgSWaitFlash(BYTE) { return FALSE; }
// Leaves _pbRBuf and _wSecSum unchanged, so after FALSE neither describes the chunk at the
// requested address.
BYTE fgSReadFlash(DWORD) { return FALSE; }
BYTE fgVerifyFlash(DWORD, WORD) { return FALSE; }
void DisableUSB() {}
void RestoreUSB() {}
QULFLASH_END
