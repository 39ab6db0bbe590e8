// SPDX-License-Identifier: GPL-2.0-or-later
// The drive link: IDE port and upgrade mode, the parallel and serial flash
// buses over the task-file registers, chunk read and verify, USB controllers.
#pragma once
#include "driver/runstate.h"
#include "platform/platform.h"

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

// Status bits.
constexpr BYTE ST_BSY = 0x80;
constexpr BYTE ST_DRQ = 0x08;
constexpr BYTE ST_CHECK = 0x01;
// In upgrade mode the drive sets bit 0 when its flash is a serial chip.
constexpr BYTE ST_SERIAL_FLASH = 0x01;
// Status with these three bits set: the controller's flash bus is ready, so
// the drive is (still) in upgrade mode.
constexpr BYTE ST_FLASH_READY = 0x70;

// Control codes of a byte access on the parallel bus, in Sector Count bits
// 0-6; bit 7 carries address bit 16.
constexpr BYTE CC_OPEN = 0x15;    // address phase
constexpr BYTE CC_READ1 = 0x20;   // read strobe
constexpr BYTE CC_READ2 = 0x08;   // closes a read, and the bus on leaving upgrade mode
constexpr BYTE CC_WRITE1 = 0x60;  // write strobe
constexpr BYTE CC_WRITE2 = 0x42;
constexpr BYTE CC_WRITE3 = 0x01;
constexpr BYTE CC_POLL1 = 0x05;   // the byte program's read cycle, closed by CC_READ2

// Serial bus operations, in Sector Count; while one runs its code reads back
// as a busy bit.
constexpr BYTE SC_IDLE = 0x00;
constexpr BYTE SC_SST_MARK = 0x10;  // the SST25VF040 wants its chip mark first
constexpr BYTE SC_READ_BLOCK = 0x01;   // 2048 bytes of flash into the transfer buffer
constexpr BYTE SC_PAGE_PROGRAM = 0x02;
constexpr BYTE SC_SECTOR_ERASE = 0x08;

inline WORD wReg(WORD wOffset) { return static_cast<WORD>(_wPort + wOffset); }
inline void RegOut(WORD wOffset, BYTE bValue) { platform::PortOut(wReg(wOffset), bValue); }
inline BYTE bRegIn(WORD wOffset) { return platform::bPortIn(wReg(wOffset)); }

// Address bit 16 as it rides in bit 7 of a control code.
inline BYTE bA16(DWORD dAddr) { return static_cast<BYTE>((dAddr >> 9) & 0x80); }

// Address bits 8-15 to Cylinder High, 0-7 to Cylinder Low.
inline void SetCylinders(DWORD dAddr) {
  RegOut(IDE_CYL_HIGH, static_cast<BYTE>(dAddr >> 8));
  RegOut(IDE_CYL_LOW, static_cast<BYTE>(dAddr));
}

// Address bits 17-19 to Features bits 0-2 for the parallel bus.
inline void SetFeaturesFor(DWORD dAddr) {
  RegOut(IDE_FEATURES, static_cast<BYTE>(((dAddr >> 16) & 0x0E) >> 1));
}

// The identified chip is the catalogue's bManuId/bDevId pair.
inline BYTE fgChipIs(BYTE bManuId, BYTE bDevId) {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  return (rRow.bManuId == bManuId && rRow.bDevId == bDevId) ? TRUE : FALSE;
}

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
// Waits until DQ6 stops toggling, at most dLimitMs (the bound of the
// operation it waits for). FALSE on the bound, a failed read, or DQ5 on a
// part that has it.
BYTE fgWaitToggle(DWORD dLimitMs);
// The identified chip reports a run-over operation with DQ5 ("exceeded
// timing limits") while DQ6 still toggles.
BYTE fgHasDQ5();
// The address phase of a byte access (control code 15h with bHigh as A16,
// then the address on the Cylinder registers), and the read strobe after it,
// which returns the byte on the data lines. Neither waits for the bus.
void FlashAddress(DWORD dAddr, BYTE bHigh);
BYTE bFlashReadStrobe(BYTE bHigh);

// Serial flash bus.
BYTE fgSWaitFlash(BYTE bMask);
// Sector Count to idle, then the SST25VF040's chip mark where it applies.
void SerialSelect();

// Chunk read and verify.
BYTE fgSReadFlash(DWORD dAddr);
BYTE fgVerifyFlash(DWORD dAddr, WORD wLen);

// USB host controllers around a write.
void DisableUSB();
void RestoreUSB();

QULFLASH_END
