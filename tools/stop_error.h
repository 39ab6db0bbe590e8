// SPDX-License-Identifier: GPL-2.0-or-later
// How a run ends for a stop request (Ctrl-C, SIGTERM, ...): through the
// edition's error exit, with the error that tells the user what was left
// behind. Before the drive was sent into upgrade mode, the set-up of the
// port did not complete (ERR_INIT_IDE, which also asks for the reboot that
// brings the drive back); after it, a read or check did not read the flash
// through (ERR_READ_FLASH), a write or ICE write did not write it through
// (ERR_WRITE_FLASH).
//
// A stop may come while the drive is busy with a packet (the disc stopping,
// for one): the leave sequence waits, bounded, for BSY to clear first, as
// a busy drive ignores what is written to its registers.
//
// Included by a source of one edition (QULFLASH_BASIC set or not): the
// program's names below are that edition's, so the routine is local to the
// source that includes it.
#pragma once
#include "drivelink/drivelink.h"
#include "driver/driver.h"

namespace {

[[noreturn]] inline void EndRunForStopRequest(bool fgInUpgradeMode) {
  qulflash::WaitBsyClear();
  if (!fgInUpgradeMode) qulflash::ErrMsg(qulflash::ERR_INIT_IDE);
  qulflash::ErrMsg(qulflash::_bCmd == qulflash::CMD_CODE_READ ? qulflash::ERR_READ_FLASH : qulflash::ERR_WRITE_FLASH);
}

}  // namespace
