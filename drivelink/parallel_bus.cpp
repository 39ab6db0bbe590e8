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

// The bound of the ready wait of an identified chip's accesses: a plain
// access gets the drive's answer time; the reads of a toggle wait get what
// is left of the toggle wait's own bound.
DWORD _dReadyLimitMs = FLASH_READY_TIMEOUT_MS;

// DQ6 settles or, on a part that reports it, DQ5 says the operation ran past
// its timing limits. The operation may have ended just as DQ5 came up, so
// the toggle bit is read twice more before the wait counts as failed.
BYTE fgToggleSettles(DWORD dLimitMs) {
  if (!fgFlashBRead(0)) return FALSE;
  if (fgToggleNeedsExtraRead() && !fgFlashBRead(0)) return FALSE;
  strucPoll rPoll;
  PollStart(&rPoll);
  for (;;) {
    BYTE bLast = _bRWData;
    _dReadyLimitMs = dPollLeftMs(&rPoll, dLimitMs);
    if (!fgFlashBRead(0)) return FALSE;
    if (((bLast ^ _bRWData) & 0x40) == 0) return TRUE;
    if ((_bRWData & 0x20) && fgHasDQ5()) {
      if (!fgFlashBRead(0)) return FALSE;
      bLast = _bRWData;
      if (!fgFlashBRead(0)) return FALSE;
      return ((bLast ^ _bRWData) & 0x40) == 0 ? TRUE : FALSE;
    }
    if (!fgPollGoOn(&rPoll, dLimitMs)) return FALSE;
  }
}

}  // namespace

BYTE fgHasDQ5() {
  // The AMD-type command set's makers: AMD, Fujitsu, EON, ST, AMIC, Hynix and
  // MXIC. The SST, Atmel and Winbond parts have no DQ5, nor do the ESMT/EFST
  // parts, whose datasheet lists DQ7 and DQ6 only; on them bit 5 of a status
  // read means nothing.
  switch (_rManuInfo[_bFlashId].bManuId) {
    case 0x01:
    case 0x04:
    case 0x1C:
    case 0x20:
    case 0x37:
    case 0xAD:
    case 0xC2:
      return _bFlashId < UNKNOWN_FLASH_ID ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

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

  const DWORD dLimitMs = _bFlashId < UNKNOWN_FLASH_ID ? _dReadyLimitMs : FLASH_READY_UNKNOWN_TIMEOUT_MS;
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

BYTE fgWaitToggle(DWORD dLimitMs) {
  BYTE fgOk = fgToggleSettles(dLimitMs);
  _dReadyLimitMs = FLASH_READY_TIMEOUT_MS;
  return fgOk;
}

QULFLASH_END
