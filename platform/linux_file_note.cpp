// SPDX-License-Identifier: GPL-2.0-or-later
// The line that names a file the run could not use, on standard error as
// every message of the backend, begun with the edition's name.
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace qulflash {
namespace platform {

void FileNote(const char* pcName, const char* pcReason) {
  const int iErrno = errno;
  if (pcReason == nullptr) pcReason = pcFileReason(pcName, iErrno);
  std::fprintf(stderr, "%s: %s: %s\n", pcProgramName(), pcName != nullptr ? pcName : "?", pcReason);
  std::fflush(stderr);
}

}  // namespace platform
}  // namespace qulflash
