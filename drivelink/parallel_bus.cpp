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

// Control codes of a byte access, in Sector Count bits 0-6.
constexpr BYTE CC_OPEN = 0x15;
constexpr BYTE CC_READ1 = 0x20;
constexpr BYTE CC_READ2 = 0x08;
constexpr BYTE CC_WRITE1 = 0x60;
constexpr BYTE CC_WRITE2 = 0x42;
constexpr BYTE CC_WRITE3 = 0x01;

constexpr BYTE BUS_READY = 0x70;

inline BYTE bA16(DWORD dAddr) { return static_cast<BYTE>((dAddr >> 9) & 0x80); }

// The address phase shared by a read and a write.
inline void AddressPhase(DWORD dAddr, BYTE bHigh) {
  platform::PortOut(static_cast<WORD>(_wPort + IDE_SECTOR_COUNT), CC_OPEN | bHigh);
  platform::PortOut(static_cast<WORD>(_wPort + IDE_CYL_HIGH), static_cast<BYTE>(dAddr >> 8));
  platform::PortOut(static_cast<WORD>(_wPort + IDE_CYL_LOW), static_cast<BYTE>(dAddr));
}

// The chips whose DQ6 only shows the toggle from the second read on.
BYTE fgToggleNeedsExtraRead() {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  return rRow.bManuId == 0x01 ||
         (rRow.bManuId == 0x37 && (rRow.bDevId == 0x34 || rRow.bDevId == 0xB5));
}

}  // namespace

BYTE fgWaitFlash(BYTE bStatus) {
  // Only the AMIC parts, and a chip not yet known, need the controller's
  // ready state before each access; the others keep up with the bus.
  if (_bFlashId < UNKNOWN_FLASH_ID && _rManuInfo[_bFlashId].bManuId != 0x37) return TRUE;

  const WORD wStatus = static_cast<WORD>(_wPort + IDE_STATUS);
  strucPoll rPoll;
  PollStart(&rPoll);
  while (platform::bPortIn(wStatus) != bStatus) {
    if (!fgPollGoOn(&rPoll, FLASH_READY_TIMEOUT_MS)) return FALSE;
    // The write runs with interrupts masked: keystrokes would pile up.
    if (platform::fgKeyWaiting()) platform::bReadKey();
    platform::PortOut(static_cast<WORD>(_wPort + IDE_DRIVE_HEAD), _bMSSel);
  }
  return TRUE;
}

BYTE fgFlashBRead(DWORD dAddr) {
  const BYTE bHigh = bA16(dAddr);
  AddressPhase(dAddr, bHigh);
  if (!fgWaitFlash(BUS_READY)) return FALSE;
  platform::PortOut(static_cast<WORD>(_wPort + IDE_SECTOR_COUNT), CC_READ1 | bHigh);
  platform::PortOut(static_cast<WORD>(_wPort + IDE_SECTOR_COUNT), CC_READ2 | bHigh);
  _bRWData = platform::bPortIn(static_cast<WORD>(_wPort + IDE_SECTOR_NUMBER));
  return TRUE;
}

BYTE fgFlashBWrite(DWORD dAddr) {
  const BYTE bHigh = bA16(dAddr);
  AddressPhase(dAddr, bHigh);
  if (!fgWaitFlash(BUS_READY)) return FALSE;
  const WORD wCtl = static_cast<WORD>(_wPort + IDE_SECTOR_COUNT);
  platform::PortOut(static_cast<WORD>(_wPort + IDE_SECTOR_NUMBER), _bRWData);
  platform::PortOut(wCtl, CC_WRITE1 | bHigh);
  platform::PortOut(wCtl, CC_WRITE2 | bHigh);
  platform::PortOut(wCtl, CC_WRITE3 | bHigh);
  return TRUE;
}

BYTE fgFlashCmd(BYTE bCmd) {
  static const BYTE pbUData[2] = {0xAA, 0x55};
  static const WORD pwUAddr[3] = {0x5555, 0x2AAA, 0x5555};
  static const WORD pwUAddr2[3] = {0xAAAA, 0x5555, 0xAAAA};
  for (int k = 0; k < 3; k++) {
    _bRWData = k < 2 ? pbUData[k] : bCmd;
    if (!fgFlashBWrite(_fgX16Adrsing ? pwUAddr2[k] : pwUAddr[k])) return FALSE;
  }
  return TRUE;
}

BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd) {
  static const BYTE pbUData[2] = {0xAA, 0x55};
  static const WORD pwUAddr[2] = {0x5555, 0x2AAA};
  static const WORD pwUAddr2[2] = {0xAAAA, 0x5555};
  for (int k = 0; k < 2; k++) {
    _bRWData = pbUData[k];
    if (!fgFlashBWrite(_fgX16Adrsing ? pwUAddr2[k] : pwUAddr[k])) return FALSE;
  }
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
