// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux backend's ends of a run, built once per edition since they end
// through the edition's own error exit; and its start, before main.
#include <cstdlib>

#include "driver/driver.h"
#include "platform/linux.h"

namespace qulflash {
namespace platform {
namespace lnx {

namespace {

// Before main: a Ctrl-C is caught from the start, and files are created as
// the user behind sudo from the first one on.
__attribute__((constructor)) void StartRun() {
  InstallStopHandlers();
  OwnFilesAsSudoUser();
  std::atexit(RestoreAll);
}

}  // namespace

void Fatal(int iErrCode) { ErrMsg(iErrCode); }

// A stop request ends the run with the error that tells the user what was
// left behind: before the drive was sent into upgrade mode, the set-up of
// the port did not complete (error 0, which also asks for the reboot that
// brings the drive back); after it, a read or check did not read the flash
// through (7), a write or ICE write did not write it through (8).
void StopRun(BYTE fgInUpgradeMode) {
  if (!fgInUpgradeMode) ErrMsg(0);
  ErrMsg(_bCmd == 1 ? 7 : 8);
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
