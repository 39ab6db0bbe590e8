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

// The first two writes of every command sequence.
BYTE fgUnlock() {
  static const BYTE pbUData[2] = {UNLOCK_DATA1, UNLOCK_DATA2};
  static const WORD pwUAddr[2] = {UNLOCK_ADDR1, UNLOCK_ADDR2};
  static const WORD pwUAddr2[2] = {UNLOCK_ADDR1_X16, UNLOCK_ADDR2_X16};
  for (int k = 0; k < 2; k++) {
    _bRWData = pbUData[k];
    if (!fgFlashBWrite(_fgX16Adrsing ? pwUAddr2[k] : pwUAddr[k])) return FALSE;
  }
  return TRUE;
}

// The ready wait, at most dLimitMs on an identified chip; a chip not yet
// known gets the drive's answer time.
BYTE fgBusReadyWithin(BYTE bStatus, DWORD dLimitMs) {
  if (!_fgFlashKnown) dLimitMs = FLASH_READY_UNKNOWN_TIMEOUT_MS;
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

// A byte read whose ready wait (on the chips that want one) gives up after
// dReadyMs: a plain access gets the drive's answer time, the reads of a
// toggle wait what is left of the toggle wait's own bound.
BYTE fgFlashBReadWithin(DWORD dAddr, DWORD dReadyMs) {
  const BYTE bHigh = bA16(dAddr);
  FlashAddress(dAddr, bHigh);
  if (_fgReadyWait && !fgBusReadyWithin(ST_FLASH_READY, dReadyMs)) return FALSE;
  _bRWData = bFlashReadStrobe(bHigh);
  return TRUE;
}

}  // namespace

// DQ6 settles or, on a part that reports it, DQ5 says the operation ran past
// its timing limits. The operation may have ended just as DQ5 came up, so
// the toggle bit is read twice more before the wait counts as failed.
BYTE fgWaitToggle(DWORD dLimitMs) {
  if (!fgFlashBRead(0)) return FALSE;
  if (_fgToggleExtraRead && !fgFlashBRead(0)) return FALSE;
  strucPoll rPoll;
  PollStart(&rPoll);
  for (;;) {
    BYTE bLast = _bRWData;
    const DWORD dReadyMs = dPollLeftMs(&rPoll, dLimitMs);
    if (!fgFlashBReadWithin(0, dReadyMs)) return FALSE;
    if (((bLast ^ _bRWData) & DQ6_TOGGLE) == 0) return TRUE;
    if ((_bRWData & DQ5_TIMEOUT) && _fgDQ5Timeout) {
      if (!fgFlashBReadWithin(0, dReadyMs)) return FALSE;
      bLast = _bRWData;
      if (!fgFlashBReadWithin(0, dReadyMs)) return FALSE;
      return ((bLast ^ _bRWData) & DQ6_TOGGLE) == 0 ? TRUE : FALSE;
    }
    if (!fgPollGoOn(&rPoll, dLimitMs)) return FALSE;
  }
}

BYTE bFlashReadStrobe(BYTE bHigh) {
  NoteReadDone();
  RegOut(IDE_SECTOR_COUNT, CC_READ1 | bHigh);
  RegOut(IDE_SECTOR_COUNT, CC_READ2 | bHigh);
  return bRegIn(IDE_SECTOR_NUMBER);
}

BYTE fgWaitFlash(BYTE bStatus) {
  // Only some chips, and a chip not yet known, need the controller's ready
  // state before each access; the others keep up with the bus.
  if (!_fgReadyWait) return TRUE;
  return fgWaitBusReady(bStatus);
}

BYTE fgWaitBusReady(BYTE bStatus) { return fgBusReadyWithin(bStatus, FLASH_READY_TIMEOUT_MS); }

namespace {
// The ready wait before a byte access, asked here first: most chips need
// none, and a byte access is most of what a run does.
inline BYTE fgReadyForAccess() { return _fgReadyWait ? fgWaitFlash(ST_FLASH_READY) : TRUE; }
}  // namespace

BYTE fgFlashBRead(DWORD dAddr) { return fgFlashBReadWithin(dAddr, FLASH_READY_TIMEOUT_MS); }

BYTE fgFlashBWrite(DWORD dAddr) {
  const BYTE bHigh = bA16(dAddr);
  FlashAddress(dAddr, bHigh);
  if (!fgReadyForAccess()) return FALSE;
  RegOut(IDE_SECTOR_NUMBER, _bRWData);
  FlashWriteStrobes(bHigh);
  RegOut(IDE_SECTOR_COUNT, CC_WRITE3 | bHigh);
  return TRUE;
}

BYTE fgFlashCmd(BYTE bCmd) {
  if (!fgUnlock()) return FALSE;
  _bRWData = bCmd;
  return fgFlashBWrite(_fgX16Adrsing ? UNLOCK_ADDR1_X16 : UNLOCK_ADDR1);
}

BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd) {
  if (!fgUnlock()) return FALSE;
  _bRWData = bCmd;
  return fgFlashBWrite(dAddr);
}

QULFLASH_END
