// The drive link: IDE port and upgrade mode, the parallel and serial flash
// buses over the task-file registers, chunk read and verify, USB controllers.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

// Task-file registers, by offset from _wPort.
constexpr WORD IDE_DATA = 0;
constexpr WORD IDE_FEATURES = 1;
constexpr WORD IDE_SECTOR_COUNT = 2;
constexpr WORD IDE_SECTOR_NUMBER = 3;
constexpr WORD IDE_CYL_LOW = 4;
constexpr WORD IDE_CYL_HIGH = 5;
constexpr WORD IDE_DRIVE_HEAD = 6;
constexpr WORD IDE_STATUS = 7;  // Command on write
constexpr WORD IDE_COMMAND = 7;
constexpr WORD IDE_ALT_STATUS = 0x206;

// IDE port and upgrade mode.
int iInitIDE();
BYTE fgResetIDE();
void AtapiSoftRst();
int iTestUnitReady();
int iStopUnit();
int ATAPIIDEUpgInit();

// Parallel flash bus.
BYTE fgWaitFlash(BYTE bStatus);
BYTE fgFlashBRead(DWORD dAddr);
BYTE fgFlashBWrite(DWORD dAddr);
BYTE fgFlashCmd(BYTE bCmd);
BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd);
BYTE fgWaitToggle();

// Serial flash bus.
BYTE fgSWaitFlash(BYTE bMask);

// Chunk read and verify.
BYTE fgSReadFlash(DWORD dAddr);
BYTE fgVerifyFlash(DWORD dAddr, WORD wLen);

// USB host controllers around a write.
void DisableUSB();
void RestoreUSB();

QULFLASH_END
