// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a run on Linux: what the backend changed is put back, then the
// process exits.
#include <cstdio>
#include <cstdlib>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {

namespace lnx {
void RestoreAll() {
  // The terminal first: leaving the masked section delivers any signal held
  // back in it, and a Ctrl-Z must find the terminal echoing again.
  RestoreTerminal();
  LeaveMaskedSection();
}
}  // namespace lnx

[[noreturn]] void ExitProgram(int iStatus) {
  lnx::RestoreAll();
  std::fflush(nullptr);
  std::exit(iStatus);
}

}  // namespace platform
}  // namespace qulflash
