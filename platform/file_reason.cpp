// SPDX-License-Identifier: GPL-2.0-or-later
// Why a file could not be used, in the words the user's shell would use:
// the system's message for the failed call, except where the name stands
// for something the program refuses on its own (a directory, a FIFO, a
// device, a link it does not write through), whose open gives no errno
// or a misleading one (a FIFO without a reader reads "No such device or
// address"). Both backends build this file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace qulflash {
namespace platform {

const char* pcFileReason(const char* pcName, int iErrno) {
  struct stat rStat;
  // Nothing under the name (an output that never took it): the failed
  // call's own reason, where it gave one.
  if (pcName == nullptr || lstat(pcName, &rStat) != 0) return std::strerror(pcName == nullptr || iErrno != 0 ? iErrno : errno);
  if (S_ISLNK(rStat.st_mode)) {
    // An image that is read is reached through a link; a file the program
    // writes never is (its open gives ELOOP), wherever the link leads.
    if (stat(pcName, &rStat) != 0) {
      if (errno == ENOENT) return iErrno == ELOOP ? "is a symbolic link, which the program never writes through"
                                                  : "is a symbolic link that leads nowhere";
      return std::strerror(errno);
    }
    if (iErrno == ELOOP) return "is a symbolic link, which the program never writes through";
  }
  if (S_ISDIR(rStat.st_mode)) return "is a directory";
  if (S_ISFIFO(rStat.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(rStat.st_mode) || S_ISBLK(rStat.st_mode)) return "is a device, not a regular file";
  if (S_ISSOCK(rStat.st_mode)) return "is a socket, not a regular file";
  return iErrno != 0 ? std::strerror(iErrno) : "the system gave no reason";
}

}  // namespace platform
}  // namespace qulflash
