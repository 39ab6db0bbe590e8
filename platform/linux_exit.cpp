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
  LeaveMaskedSection();
  RestoreTerminal();
}
}  // namespace lnx

[[noreturn]] void ExitProgram(int iStatus) {
  lnx::RestoreAll();
  std::fflush(nullptr);
  std::exit(iStatus);
}

}  // namespace platform
}  // namespace qulflash
