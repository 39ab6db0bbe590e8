// The serial flash bus: the drive's controller runs the SPI chip itself and
// shows an operation's progress as a busy bit in Sector Count.
#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "platform/platform.h"

QULFLASH_BEGIN

BYTE fgSWaitFlash(BYTE bMask) {
  const WORD wCtl = static_cast<WORD>(_wPort + IDE_SECTOR_COUNT);
  strucPoll rPoll;
  PollStart(&rPoll);
  while ((platform::bPortIn(wCtl) & bMask) != 0) {
    if (!fgPollGoOn(&rPoll, SERIAL_BUSY_TIMEOUT_MS)) return FALSE;
    // The write runs with interrupts masked: keystrokes would pile up.
    if (platform::fgKeyWaiting()) platform::bReadKey();
    platform::PortOut(static_cast<WORD>(_wPort + IDE_DRIVE_HEAD), _bMSSel);
  }
  return TRUE;
}

QULFLASH_END
