// SPDX-License-Identifier: GPL-2.0-or-later
// Least privilege for a run as root. The run needs root's power for a few
// things only: the port grants, real-time priority and locked memory for
// the masked section, and the identity of the user behind sudo for its
// files. It takes them all as soon as it touches the drive, then gives up
// every capability, so that a fault later in the run cannot be turned into
// root's power. What the kernel has granted stays granted: ports granted
// with ioperm remain open without CAP_SYS_RAWIO, and with RLIMIT_RTPRIO and
// RLIMIT_MEMLOCK raised beforehand an unprivileged process may still take
// real-time priority and lock its memory.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/linux.h"

namespace qulflash {
namespace platform {
namespace lnx {

const char* g_pcEtcRoot = "/etc";

namespace {

// Two bytes from each UHCI controller's I/O base: its interrupt-enable
// register, which a write sets once its work is done.
constexpr WORD UHCI_USBINTR = 0x04;
constexpr int MAX_UHCI = 16;
// Capabilities the kernel may know; PR_CAPBSET_DROP refuses the first
// number past its last one.
constexpr int MAX_CAP = 64;
// Supplementary groups a user may have (NGROUPS_MAX of current kernels).
constexpr std::size_t MAX_GROUPS = 65536;

BYTE _fgDropped = FALSE;

void GrantUhciRegisters() {
  WORD pwBases[MAX_UHCI];
  const int n = iUhciIoBasesIn(g_pcSysRoot, pwBases, MAX_UHCI);
  for (int i = 0; i < n; i++) {
    const WORD wPort = static_cast<WORD>(pwBases[i] + UHCI_USBINTR);
    if (static_cast<unsigned>(wPort) + 2 > 0x10000u) continue;
    // Refused now, the write's own access asks again and explains.
    if (iIoperm(wPort, 2, 1) == 0) NoteGranted(wPort, 2);
  }
}

// Raises a limit's soft and hard value to at least uWant, as far as the
// process may.
void RaiseLimit(int iResource, rlim_t uWant) {
  rlimit rNow {};
  if (getrlimit(iResource, &rNow) != 0) return;
  if (rNow.rlim_cur != RLIM_INFINITY && (uWant == RLIM_INFINITY || rNow.rlim_cur < uWant)) {
    rlimit rNew = rNow;
    rNew.rlim_cur = uWant;
    if (rNew.rlim_max != RLIM_INFINITY && (uWant == RLIM_INFINITY || rNew.rlim_max < uWant)) rNew.rlim_max = uWant;
    setrlimit(iResource, &rNew);
  }
}

void DropCapabilities() {
  // No exec could give anything back; the program execs nothing anyway.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // The bounding set first: emptying it takes CAP_SETPCAP, which the capset
  // below gives up.
  for (int iCap = 0; iCap < MAX_CAP; iCap++) {
    if (prctl(PR_CAPBSET_DROP, iCap, 0, 0, 0) != 0 && errno == EINVAL) break;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct rHeader {};
  __user_cap_data_struct prData[_LINUX_CAPABILITY_U32S_3] {};
  rHeader.version = _LINUX_CAPABILITY_VERSION_3;
  rHeader.pid = 0;
  syscall(SYS_capset, &rHeader, prData);  // effective, permitted and inheritable: empty
}

}  // namespace

void TakeRunNeedsAndDropPrivileges() {
  if (_fgDropped) return;
  _fgDropped = TRUE;
  GrantUhciRegisters();
  RaiseLimit(RLIMIT_RTPRIO, static_cast<rlim_t>(RT_PRIORITY));
  RaiseLimit(RLIMIT_MEMLOCK, RLIM_INFINITY);
  DropCapabilities();
}

BYTE fgPrivilegesDropped() { return _fgDropped; }

void TakeSudoUserGroups(unsigned uUid, unsigned uGid) {
  // The user's groups as the system's own files list them: the group sudo
  // names, and every group whose members include the user's name. The files
  // are read directly rather than through the name services, which a
  // statically linked program cannot load; a group kept only in a network
  // directory is then missing, which gives the user less, never more.
  std::vector<gid_t> vGroups(1, static_cast<gid_t>(uGid));
  char pcPath[512];
  char pcName[256] = "";
  std::snprintf(pcPath, sizeof pcPath, "%s/passwd", g_pcEtcRoot);
  if (std::FILE* f = std::fopen(pcPath, "r")) {
    while (const passwd* pUser = fgetpwent(f)) {
      if (pUser->pw_uid == static_cast<uid_t>(uUid) && pUser->pw_name != nullptr &&
          std::strlen(pUser->pw_name) < sizeof pcName) {
        std::strcpy(pcName, pUser->pw_name);
        break;
      }
    }
    std::fclose(f);
  }
  std::snprintf(pcPath, sizeof pcPath, "%s/group", g_pcEtcRoot);
  std::FILE* f = pcName[0] != '\0' ? std::fopen(pcPath, "r") : nullptr;
  if (f != nullptr) {
    while (const group* pGroup = fgetgrent(f)) {
      for (char* const* ppMember = pGroup->gr_mem; ppMember != nullptr && *ppMember != nullptr; ppMember++) {
        if (std::strcmp(*ppMember, pcName) == 0 && vGroups.size() < MAX_GROUPS &&
            std::find(vGroups.begin(), vGroups.end(), pGroup->gr_gid) == vGroups.end()) {
          vGroups.push_back(pGroup->gr_gid);
        }
      }
    }
    std::fclose(f);
  }
  // Root's groups would lend the user root's group rights on every file the
  // run opens; should the user's list be refused, none at all is better.
  if (setgroups(vGroups.size(), vGroups.data()) != 0) setgroups(0, nullptr);
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
