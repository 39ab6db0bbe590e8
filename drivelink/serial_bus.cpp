// SPDX-License-Identifier: GPL-2.0-or-later
// The serial flash bus: the drive's controller runs the SPI chip itself and
// shows an operation's progress as a busy bit in Sector Count.
#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "platform/platform.h"

QULFLASH_BEGIN

BYTE fgSWaitFlash(BYTE bMask) {
  strucPoll rPoll;
  PollStart(&rPoll);
  while ((bRegIn(IDE_SECTOR_COUNT) & bMask) != 0) {
    if (!fgPollGoOn(&rPoll, SERIAL_BUSY_TIMEOUT_MS)) return FALSE;
    // The write runs with interrupts masked: keystrokes would pile up.
    if (platform::fgKeyWaiting()) platform::bReadKey();
    RegOut(IDE_DRIVE_HEAD, _bMSSel);
  }
  return TRUE;
}

void SerialSelect() {
  RegOut(IDE_SECTOR_COUNT, SC_IDLE);
  if (_fgSSTMark) RegOut(IDE_SECTOR_COUNT, SC_SST_MARK);
}

QULFLASH_END
