// SPDX-License-Identifier: GPL-2.0-or-later
// The drive's IDE port: the ATAPI packets that stop the disc and switch the
// drive's controller into upgrade mode, and the command that leaves it.
// Everything is polled; the drive's interrupt is never used, so the waits
// on BSY read the Alternate Status register, which does not acknowledge it.
#include "drivelink/drivelink.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// The ATAPI handshake waits: 100 polls at most, each after a fixed delay.
constexpr WORD ATAPI_POLLS = 100;
constexpr WORD HANDSHAKE_STEP_MS = 5;
constexpr WORD TUR_STEP_MS = 20;    // TEST UNIT READY completes within 2 s
constexpr WORD STOP_STEP_MS = 200;  // stopping the disc may take 20 s
constexpr WORD UPGRADE_SETTLE_MS = 1000;

constexpr BYTE OP_TEST_UNIT_READY = 0x00;
constexpr BYTE OP_START_STOP_UNIT = 0x1B;
constexpr BYTE OP_UPGRADE = 0xF4;

// Polls Alternate Status until BSY clears, at most ATAPI_POLLS waits of
// wStepMs; a drive that stays busy is left to the caller's Status test.
void WaitNotBusy(WORD wStepMs) {
  WORD wCnt = 0;
  while ((bRegIn(IDE_ALT_STATUS) & ST_BSY) != 0 && wCnt < ATAPI_POLLS) {
    platform::DelayMs(wStepMs);
    wCnt++;
  }
}

// One 12-byte packet through the PACKET protocol. Bytes 1 to 9 are always 0;
// wLastWord is the sixth data word (bytes 10 and 11). With wDoneStepMs 0 the
// routine returns IDE_DONE as soon as the packet is written; otherwise it
// waits for completion in steps of wDoneStepMs and returns IDE_COMPLETED, or
// IDE_CHECK_CONDITION. IDE_NOT_READY: not ready, or the packet was not
// requested, in time.
int iSendPacket(BYTE bOpCode, WORD wLastWord, WORD wDoneStepMs) {
  WORD wCnt = 0;
  while ((bRegIn(IDE_ALT_STATUS) & (ST_BSY | ST_DRQ)) != 0) {
    if (wCnt >= ATAPI_POLLS) return IDE_NOT_READY;
    platform::DelayMs(HANDSHAKE_STEP_MS);
    wCnt++;
  }

  RegOut(IDE_FEATURES, 0x00);  // PIO, no overlap
  RegOut(IDE_CYL_LOW, 0x0C);   // byte-count limit: 12
  RegOut(IDE_CYL_HIGH, 0x00);
  _fgAfterRead = FALSE;  // a packet is no byte read: no boundary follows it
  RegOut(IDE_COMMAND, IDE_CMD_PACKET);

  wCnt = 0;
  while ((bRegIn(IDE_STATUS) & (ST_BSY | ST_DRQ)) != ST_DRQ) {
    if (wCnt >= ATAPI_POLLS) return IDE_NOT_READY;
    platform::DelayMs(HANDSHAKE_STEP_MS);
    wCnt++;
  }

  // Word k holds packet byte 2k in its low half.
  platform::PortOutW(wReg(IDE_DATA), bOpCode);
  for (int k = 1; k < 5; k++) platform::PortOutW(wReg(IDE_DATA), 0x0000);
  platform::PortOutW(wReg(IDE_DATA), wLastWord);

  if (wDoneStepMs == 0) return IDE_DONE;

  WaitNotBusy(wDoneStepMs);
  return (bRegIn(IDE_STATUS) & ST_CHECK) ? IDE_CHECK_CONDITION : IDE_COMPLETED;
}

}  // namespace

void AtapiSoftRst() {
  RegOut(IDE_COMMAND, IDE_CMD_DEVICE_RESET);
  WaitNotBusy(HANDSHAKE_STEP_MS);
}

int iTestUnitReady() { return iSendPacket(OP_TEST_UNIT_READY, 0x0000, TUR_STEP_MS); }

// Start = 0, LoEj = 0, Immed = 0: stop the disc and complete when stopped.
int iStopUnit() { return iSendPacket(OP_START_STOP_UNIT, 0x0000, STOP_STEP_MS); }

// The firmware takes the upgrade packet only with its guard word in bytes
// 10 and 11; it does not complete the packet in the ATAPI way.
int ATAPIIDEUpgInit() {
  return iSendPacket(OP_UPGRADE, static_cast<WORD>(QULFLASH_GUARD_WORD), 0);
}

void WaitBsyClear() {
  // Bounded by the slowest packet, the disc's stop, and polled in the
  // handshake's finer steps: a stop costs no more than BSY takes to clear.
  const DWORD dBoundMs = static_cast<DWORD>(ATAPI_POLLS) * STOP_STEP_MS;
  for (DWORD dWaitedMs = 0; (bRegIn(IDE_ALT_STATUS) & ST_BSY) != 0 && dWaitedMs < dBoundMs;
       dWaitedMs += HANDSHAKE_STEP_MS) {
    platform::DelayMs(HANDSHAKE_STEP_MS);
  }
}

BYTE fgResetIDE() {
  // On the serial bus 08h in Sector Count would start a sector erase.
  if (_eWrtMd != WRT_SERIAL) {
    RegOut(IDE_SECTOR_COUNT, CC_READ2);  // closing read code, A16 = 0
    RegOut(IDE_FEATURES, 0x00);        // address bits 17-19 = 0
  }
  RegOut(IDE_COMMAND, IDE_CMD_LEAVE_UPGRADE);
  bRegIn(IDE_STATUS);
  return TRUE;
}

int iInitIDE() {
  RegOut(IDE_DRIVE_HEAD, _bMSSel);

  if ((bRegIn(IDE_STATUS) & ST_FLASH_READY) == ST_FLASH_READY) {
    // Left in upgrade mode, by an earlier run for instance.
    fgResetIDE();
    if ((bRegIn(IDE_STATUS) & ST_FLASH_READY) == ST_FLASH_READY) return IDE_NOT_READY;
  }

  AtapiSoftRst();

  // The check-only command needs no stopped disc: it only reads IDs.
  if (!(_fgChkProtect && _fgOnly_ChkProtect)) {
    iTestUnitReady();
    if (iStopUnit() == IDE_CHECK_CONDITION) iStopUnit();
    ATAPIIDEUpgInit();
    platform::DelayMs(UPGRADE_SETTLE_MS);
  }

  // The firmware enters upgrade mode only when its guard byte precedes 80h.
  RegOut(IDE_SECTOR_NUMBER, static_cast<BYTE>(QULFLASH_GUARD_BYTE));
  RegOut(IDE_COMMAND, IDE_CMD_ENTER_UPGRADE);
  return IDE_DONE;
}

QULFLASH_END
