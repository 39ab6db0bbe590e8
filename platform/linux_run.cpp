// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux backend's start of a run, before main. Its ends go through the
// program's own (platform.h), which the program's binary defines.
#include <cstdlib>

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

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
