// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel flash bus in upgrade mode: the controller drives the chip's
// address, data and strobe lines from the task-file registers. Address bits
// 0-15 go to Cylinder High/Low, bit 16 rides in bit 7 of every control code
// written to Sector Count, and bits 17-19 sit in Features, which the
// chunk-level callers set; nothing here writes Features or Drive/Head
// outside the ready wait.
#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// The chips whose DQ6 only shows the toggle from the second read on.
BYTE fgToggleNeedsExtraRead() {
  return _rManuInfo[_bFlashId].bManuId == 0x01 || fgChipIs(0x37, 0x34) || fgChipIs(0x37, 0xB5);
}

// The first two writes of every command sequence.
BYTE fgUnlock() {
  static const BYTE pbUData[2] = {0xAA, 0x55};
  static const WORD pwUAddr[2] = {0x5555, 0x2AAA};
  static const WORD pwUAddr2[2] = {0xAAAA, 0x5555};
  for (int k = 0; k < 2; k++) {
    _bRWData = pbUData[k];
    if (!fgFlashBWrite(_fgX16Adrsing ? pwUAddr2[k] : pwUAddr[k])) return FALSE;
  }
  return TRUE;
}

}  // namespace

void FlashAddress(DWORD dAddr, BYTE bHigh) {
  RegOut(IDE_SECTOR_COUNT, CC_OPEN | bHigh);
  SetCylinders(dAddr);
}

BYTE bFlashReadStrobe(BYTE bHigh) {
  RegOut(IDE_SECTOR_COUNT, CC_READ1 | bHigh);
  RegOut(IDE_SECTOR_COUNT, CC_READ2 | bHigh);
  return bRegIn(IDE_SECTOR_NUMBER);
}

BYTE fgWaitFlash(BYTE bStatus) {
  // Only the AMIC parts, and a chip not yet known, need the controller's
  // ready state before each access; the others keep up with the bus.
  if (_bFlashId < UNKNOWN_FLASH_ID && _rManuInfo[_bFlashId].bManuId != 0x37) return TRUE;

  const DWORD dLimitMs = _bFlashId < UNKNOWN_FLASH_ID ? FLASH_READY_TIMEOUT_MS : FLASH_READY_UNKNOWN_TIMEOUT_MS;
  strucPoll rPoll;
  PollStart(&rPoll);
  while (bRegIn(IDE_STATUS) != bStatus) {
    if (!fgPollGoOn(&rPoll, dLimitMs)) return FALSE;
    // The write runs with interrupts masked: keystrokes would pile up.
    if (platform::fgKeyWaiting()) platform::bReadKey();
    RegOut(IDE_DRIVE_HEAD, _bMSSel);
  }
  return TRUE;
}

BYTE fgFlashBRead(DWORD dAddr) {
  const BYTE bHigh = bA16(dAddr);
  FlashAddress(dAddr, bHigh);
  if (!fgWaitFlash(ST_FLASH_READY)) return FALSE;
  _bRWData = bFlashReadStrobe(bHigh);
  return TRUE;
}

BYTE fgFlashBWrite(DWORD dAddr) {
  const BYTE bHigh = bA16(dAddr);
  FlashAddress(dAddr, bHigh);
  if (!fgWaitFlash(ST_FLASH_READY)) return FALSE;
  RegOut(IDE_SECTOR_NUMBER, _bRWData);
  RegOut(IDE_SECTOR_COUNT, CC_WRITE1 | bHigh);
  RegOut(IDE_SECTOR_COUNT, CC_WRITE2 | bHigh);
  RegOut(IDE_SECTOR_COUNT, CC_WRITE3 | bHigh);
  return TRUE;
}

BYTE fgFlashCmd(BYTE bCmd) {
  if (!fgUnlock()) return FALSE;
  _bRWData = bCmd;
  return fgFlashBWrite(_fgX16Adrsing ? 0xAAAA : 0x5555);
}

BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd) {
  if (!fgUnlock()) return FALSE;
  _bRWData = bCmd;
  return fgFlashBWrite(dAddr);
}

BYTE fgWaitToggle() {
  if (!fgFlashBRead(0)) return FALSE;
  if (fgToggleNeedsExtraRead() && !fgFlashBRead(0)) return FALSE;
  strucPoll rPoll;
  PollStart(&rPoll);
  for (;;) {
    const BYTE bLast = _bRWData;
    if (!fgFlashBRead(0)) return FALSE;
    if (((bLast ^ _bRWData) & 0x40) == 0) return TRUE;
    if (!fgPollGoOn(&rPoll, TOGGLE_TIMEOUT_MS)) return FALSE;
  }
}

QULFLASH_END
