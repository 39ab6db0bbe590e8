// SPDX-License-Identifier: GPL-2.0-or-later
// The backend's ends of a run, for its tests: they throw instead of ending
// the process, so that a test sees which end was taken.
#include "tests/linux/linux_hooks.h"

#include "platform/platform.h"

namespace qulflash {
namespace platform {

void RunFailed(int iErrCode) { throw linuxtest::FatalCalled{iErrCode}; }
void RunStopped(BYTE fgInUpgradeMode) { throw linuxtest::StopCalled{fgInUpgradeMode != 0}; }
const char* pcProgramName() { return "qulflash"; }

}  // namespace platform
}  // namespace qulflash
