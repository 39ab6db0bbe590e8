// SPDX-License-Identifier: GPL-2.0-or-later
// The program binary's answers to its platform (platform.h): the ends of a
// run that the platform ends on its own, and the edition's name for the
// platform's messages. Built into each program binary with its edition.
#include "driver/driver.h"
#include "platform/platform.h"
#include "tools/stop_error.h"

namespace qulflash {
namespace platform {

void RunFailed(int iErrCode) { ErrMsg(iErrCode); }

void RunStopped(BYTE fgInUpgradeMode) { EndRunForStopRequest(fgInUpgradeMode != 0); }

const char* pcProgramName() { return QULFLASH_BASIC ? "qulflash-basic" : "qulflash"; }

}  // namespace platform
}  // namespace qulflash
