// SPDX-License-Identifier: GPL-2.0-or-later
// The backend's ends of a run, for its tests: they throw instead of ending
// the process, so that a test sees which end was taken.
#include "tests/linux/linux_hooks.h"

namespace qulflash {
namespace platform {
namespace lnx {

void Fatal(int iErrCode) { throw linuxtest::FatalCalled{iErrCode}; }
void StopRun(BYTE fgInUpgradeMode) { throw linuxtest::StopCalled{fgInUpgradeMode != 0}; }

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
