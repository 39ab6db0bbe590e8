// SPDX-License-Identifier: GPL-2.0-or-later
// Files of a run started through sudo. The images a read writes and the
// OPC file belong to the user who ran sudo, not to root: the process's
// file-system identity becomes that user's, and its supplementary groups
// the user's instead of root's, while it stays root for everything else
// (the port access above all). Files are then opened with the user's
// rights, as the user would expect of the files they name.
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux.h"

namespace qulflash {
namespace platform {
namespace lnx {

namespace {

// A user or group ID as sudo writes it: decimal digits only.
BYTE fgParseId(const char* pcText, unsigned* puId) {
  if (pcText == nullptr || *pcText == '\0') return FALSE;
  unsigned long long qwId = 0;
  for (const char* pc = pcText; *pc != '\0'; pc++) {
    if (*pc < '0' || *pc > '9') return FALSE;
    qwId = qwId * 10 + static_cast<unsigned>(*pc - '0');
    if (qwId >= 0xFFFFFFFFull) return FALSE;  // (uid_t)-1 means "no change"
  }
  *puId = static_cast<unsigned>(qwId);
  return TRUE;
}

}  // namespace

void OwnFilesAsSudoUser() {
  if (geteuid() != 0) return;
  unsigned uUid = 0, uGid = 0;
  if (!fgParseId(std::getenv("SUDO_UID"), &uUid) || !fgParseId(std::getenv("SUDO_GID"), &uGid)) return;
  if (uUid == 0) return;
  TakeSudoUserGroups(uUid, uGid);
  // The group first: it takes the capability that the user ID would drop.
  setfsgid(static_cast<gid_t>(uGid));
  setfsuid(static_cast<uid_t>(uUid));
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
