// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the program may work an IDE channel, and why not: a kernel driver
// that holds the channel (two masters on one channel can corrupt the other
// disk on it), a process without the right to reach I/O ports, a locked-down
// kernel, a kernel without ioperm. Every answer comes in plain words for the
// user; nothing here touches a port.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {
namespace lnx {

namespace {

constexpr WORD IDE_PRIMARY = 0x1F0;
constexpr WORD IDE_SECONDARY = 0x170;
constexpr WORD ALT_STATUS_OFFSET = 0x206;
constexpr std::size_t PATH_LEN = 512;
constexpr std::size_t NAME_LEN = 128;

// Copies as much of pcFrom as fits, always ending the text.
void CopyText(char* pcTo, std::size_t nTo, const char* pcFrom) {
  if (nTo == 0) return;
  std::size_t n = std::strlen(pcFrom);
  if (n >= nTo) n = nTo - 1;
  std::memcpy(pcTo, pcFrom, n);
  pcTo[n] = '\0';
}

void ChannelText(WORD wBase, char* pcText, std::size_t nText) {
  std::snprintf(pcText, nText, "the %s IDE channel (ports %03Xh-%03Xh and %03Xh)",
                wBase == IDE_PRIMARY ? "primary" : "secondary", wBase, wBase + 7u,
                wBase + ALT_STATUS_OFFSET);
}

// "0000:00:1f.1": the name the kernel gives a PCI function.
BYTE fgIsPciAddress(const char* pcName) {
  static const char pcForm[] = "hhhh:hh:hh.d";
  if (std::strlen(pcName) != sizeof pcForm - 1) return FALSE;
  for (std::size_t i = 0; pcForm[i] != '\0'; i++) {
    const char c = pcName[i];
    if (pcForm[i] == 'h' && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return FALSE;
    if (pcForm[i] == 'd' && !(c >= '0' && c <= '7')) return FALSE;
    if (pcForm[i] != 'h' && pcForm[i] != 'd' && c != pcForm[i]) return FALSE;
  }
  return TRUE;
}

// Entries that only say where ports lie, not that a driver works them: the
// PCI bus windows, a PCI function's own resources (the legacy IDE ranges of
// a controller appear that way), and the board's PnP reservations.
BYTE fgIsStructural(const char* pcName) {
  return fgIsPciAddress(pcName) || std::strncmp(pcName, "PCI Bus", 7) == 0 ||
         std::strncmp(pcName, "pnp ", 4) == 0;
}

BYTE fgOverlapsChannel(unsigned uFrom, unsigned uTo, WORD wBase) {
  const unsigned uAlt = wBase + ALT_STATUS_OFFSET;
  return (uFrom <= wBase + 7u && uTo >= wBase) || (uFrom <= uAlt && uTo >= uAlt);
}

// The driver bound to a PCI function in sysfs, "" if none.
void BoundDriver(const char* pcSysRoot, const char* pcDev, char* pcDrv, std::size_t nDrv) {
  char pcPath[PATH_LEN];
  char pcLink[PATH_LEN];
  pcDrv[0] = '\0';
  std::snprintf(pcPath, sizeof pcPath, "%s/bus/pci/devices/%s/driver", pcSysRoot, pcDev);
  const ssize_t n = readlink(pcPath, pcLink, sizeof pcLink - 1);
  if (n <= 0) return;
  pcLink[n] = '\0';
  const char* pcBase = std::strrchr(pcLink, '/');
  CopyText(pcDrv, nDrv, pcBase ? pcBase + 1 : pcLink);
}

void ReleaseAdvice(const char* pcDev, const char* pcDrv, char* pcWhy, std::size_t nWhy) {
  if (pcDev[0] != '\0') {
    Append(pcWhy, nWhy,
           "to release it: echo %s > /sys/bus/pci/drivers/%s/unbind (or: modprobe -r %s).\n"
           "that takes every disk on the controller %s away until the driver is bound again or the PC\n"
           "restarts; never do it to the controller of the system's own disk.\n",
           pcDev, pcDrv, pcDrv, pcDev);
  } else {
    Append(pcWhy, nWhy,
           "to release it: modprobe -r %s.\n"
           "that takes every disk on the channel away until the driver is loaded again or the PC\n"
           "restarts; never do it to the channel of the system's own disk.\n",
           pcDrv);
  }
}

// /proc/ioports: one entry a line, nested entries indented by two spaces
// each, "01f0-01f7 : ata_piix". A driver's claim sits under the range it
// claims, often under the PCI function that owns the range.
// Result: 1 claimed, 0 free, -1 cannot be told (pcWhy explains).
int iIoportsClaim(const char* pcProcRoot, const char* pcSysRoot, WORD wBase, const char* pcChan,
                  char* pcWhy, std::size_t nWhy) {
  char pcPath[PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/ioports", pcProcRoot);
  std::FILE* f = std::fopen(pcPath, "r");
  if (f == nullptr) {
    Append(pcWhy, nWhy,
           "cannot tell whether a kernel driver has %s: %s cannot be read (%s).\n"
           "the program works a channel only when it can see that the channel is free; mount /proc.\n",
           pcChan, pcPath, std::strerror(errno));
    return -1;
  }

  enum { MAX_DEPTH = 16 };
  char ppcPci[MAX_DEPTH][NAME_LEN] = {};  // nearest PCI function at each depth
  BYTE fgAnyAddress = FALSE, fgAnyLine = FALSE;
  int iResult = 0;
  char pcLine[512];
  while (iResult == 0 && std::fgets(pcLine, sizeof pcLine, f) != nullptr) {
    int iIndent = 0;
    while (pcLine[iIndent] == ' ') iIndent++;
    unsigned uFrom = 0, uTo = 0;
    int iName = 0;
    if (std::sscanf(pcLine + iIndent, "%x-%x : %n", &uFrom, &uTo, &iName) < 2 || iName == 0) continue;
    char* pcName = pcLine + iIndent + iName;
    pcName[std::strcspn(pcName, "\n")] = '\0';
    fgAnyLine = TRUE;
    if (uFrom != 0 || uTo != 0) fgAnyAddress = TRUE;

    int iDepth = iIndent / 2;
    if (iDepth >= MAX_DEPTH) iDepth = MAX_DEPTH - 1;
    // The PCI function this entry lies under (or is).
    char pcPci[NAME_LEN];
    CopyText(pcPci, sizeof pcPci, iDepth > 0 ? ppcPci[iDepth - 1] : "");
    if (fgIsPciAddress(pcName)) CopyText(pcPci, sizeof pcPci, pcName);
    CopyText(ppcPci[iDepth], sizeof ppcPci[iDepth], pcPci);

    if (!fgOverlapsChannel(uFrom, uTo, wBase) || fgIsStructural(pcName)) continue;
    char pcDrv[NAME_LEN];
    BoundDriver(pcSysRoot, pcPci, pcDrv, sizeof pcDrv);
    Append(pcWhy, nWhy,
           "%s is in use by the kernel driver %s (listed in /proc/ioports);\n"
           "two masters on one channel can corrupt the other disk on it, so the program leaves it alone.\n",
           pcChan, pcName);
    ReleaseAdvice(pcDrv[0] != '\0' ? pcPci : "", pcDrv[0] != '\0' ? pcDrv : pcName, pcWhy, nWhy);
    iResult = 1;
  }
  const BYTE fgReadError = std::ferror(f) ? TRUE : FALSE;
  std::fclose(f);

  if (iResult == 0 && (fgReadError || !fgAnyLine)) {
    // A kernel always lists some ports (the PCI configuration ports at
    // least): a list without any is no list to go by.
    Append(pcWhy, nWhy,
           "cannot tell whether a kernel driver has %s: %s lists no ports.\n"
           "the program works a channel only when it can see that the channel is free; mount /proc.\n",
           pcChan, pcPath);
    iResult = -1;
  } else if (iResult == 0 && !fgAnyAddress) {
    // The kernel shows the addresses only to a process with CAP_SYS_ADMIN.
    Append(pcWhy, nWhy,
           "cannot tell whether a kernel driver has %s: /proc/ioports shows this process no\n"
           "port addresses (that takes the CAP_SYS_ADMIN capability); run the program as root.\n",
           pcChan);
    iResult = -1;
  }
  return iResult;
}

// sysfs: an IDE controller (PCI class 0101h) bound to a driver, whose
// channel runs in legacy mode at the standard ports. Programming interface
// bit 0 (primary) or bit 2 (secondary) set means native mode, with ports of
// the controller's own choosing.
BYTE fgSysfsClaim(const char* pcSysRoot, WORD wBase, const char* pcChan, char* pcWhy, std::size_t nWhy) {
  char pcPath[PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/bus/pci/devices", pcSysRoot);
  DIR* pDir = opendir(pcPath);
  if (pDir == nullptr) return FALSE;  // no PCI bus to see: /proc/ioports has the last word
  BYTE fgClaimed = FALSE;
  for (dirent* pEnt = readdir(pDir); pEnt != nullptr && !fgClaimed; pEnt = readdir(pDir)) {
    if (!fgIsPciAddress(pEnt->d_name)) continue;
    char pcFile[2 * PATH_LEN];
    std::snprintf(pcFile, sizeof pcFile, "%s/%s/class", pcPath, pEnt->d_name);
    std::FILE* f = std::fopen(pcFile, "r");
    if (f == nullptr) continue;
    unsigned uClass = 0;
    const int iGot = std::fscanf(f, "%x", &uClass);
    std::fclose(f);
    if (iGot != 1 || (uClass >> 8) != 0x0101) continue;
    const unsigned uNativeBit = wBase == IDE_PRIMARY ? 0x01 : 0x04;
    if (uClass & uNativeBit) continue;
    char pcDrv[NAME_LEN];
    BoundDriver(pcSysRoot, pEnt->d_name, pcDrv, sizeof pcDrv);
    if (pcDrv[0] == '\0') continue;
    Append(pcWhy, nWhy,
           "%s is in use by the kernel driver %s, bound to its IDE controller %s;\n"
           "two masters on one channel can corrupt the other disk on it, so the program leaves it alone.\n",
           pcChan, pcDrv, pEnt->d_name);
    ReleaseAdvice(pEnt->d_name, pcDrv, pcWhy, nWhy);
    fgClaimed = TRUE;
  }
  closedir(pDir);
  return fgClaimed;
}

}  // namespace

void Append(char* pcBuf, std::size_t nBuf, const char* pcFmt, ...) {
  char pcText[2048];
  va_list vArgs;
  va_start(vArgs, pcFmt);
  std::vsnprintf(pcText, sizeof pcText, pcFmt, vArgs);
  va_end(vArgs);
  const char* pcName = pcProgramName();
  for (const char* pcLine = pcText; *pcLine != '\0';) {
    const char* pcEnd = std::strchr(pcLine, '\n');
    const int nLine = static_cast<int>(pcEnd != nullptr ? pcEnd - pcLine + 1 : std::strlen(pcLine));
    const std::size_t nUsed = std::strlen(pcBuf);
    if (nUsed + 1 >= nBuf) return;
    std::snprintf(pcBuf + nUsed, nBuf - nUsed, "%s: %.*s", pcName, nLine, pcLine);
    pcLine += nLine;
  }
}


WORD wChannelOf(WORD wPort) {
  static const WORD pwBases[2] = {IDE_PRIMARY, IDE_SECONDARY};
  for (WORD wBase : pwBases) {
    if ((wPort >= wBase && wPort <= wBase + 7) || wPort == wBase + ALT_STATUS_OFFSET) return wBase;
  }
  return 0;
}

BYTE fgChannelClaimed(const char* pcProcRoot, const char* pcSysRoot, WORD wBase, char* pcWhy,
                      std::size_t nWhy) {
  if (nWhy > 0) pcWhy[0] = '\0';
  char pcChan[NAME_LEN];
  ChannelText(wBase, pcChan, sizeof pcChan);
  const int iPorts = iIoportsClaim(pcProcRoot, pcSysRoot, wBase, pcChan, pcWhy, nWhy);
  if (iPorts != 0) return TRUE;
  return fgSysfsClaim(pcSysRoot, wBase, pcChan, pcWhy, nWhy);
}

void GetLockdown(const char* pcSysRoot, char* pcMode, std::size_t nMode) {
  // "none [integrity] confidentiality": the mode in force is bracketed.
  pcMode[0] = '\0';
  char pcPath[PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/kernel/security/lockdown", pcSysRoot);
  std::FILE* f = std::fopen(pcPath, "r");
  if (f == nullptr) return;
  char pcLine[256] = {};
  const BYTE fgGot = std::fgets(pcLine, sizeof pcLine, f) != nullptr;
  std::fclose(f);
  if (!fgGot) return;
  const char* pcOpen = std::strchr(pcLine, '[');
  const char* pcClose = pcOpen ? std::strchr(pcOpen, ']') : nullptr;
  if (pcClose == nullptr) return;
  std::snprintf(pcMode, nMode, "%.*s", static_cast<int>(pcClose - pcOpen - 1), pcOpen + 1);
}

void RefusalReason(int iErrno, BYTE fgRawio, const char* pcLockdown, const char* pcWhat, char* pcWhy,
                   std::size_t nWhy) {
  if (nWhy > 0) pcWhy[0] = '\0';
  const BYTE fgLocked = pcLockdown[0] != '\0' && std::strcmp(pcLockdown, "none") != 0;
  if (fgLocked && (iErrno == EPERM || iErrno == 0)) {
    Append(pcWhy, nWhy,
           "cannot reach %s: the kernel is locked down (lockdown: %s), which forbids\n"
           "port access even to root. Secure Boot turns lockdown on: switch Secure Boot off in the\n"
           "firmware set-up, or start a kernel without lockdown, to use this program.\n",
           pcWhat, pcLockdown);
  } else if (!fgRawio) {
    Append(pcWhy, nWhy,
           "cannot reach %s: port access needs root (the CAP_SYS_RAWIO capability),\n"
           "which this process does not have. Run the program as root, for instance with sudo.\n",
           pcWhat);
  } else if (iErrno == EPERM) {
    Append(pcWhy, nWhy,
           "cannot reach %s: the kernel refused port access although the process has\n"
           "CAP_SYS_RAWIO. Most likely the kernel is locked down, which Secure Boot turns on: switch\n"
           "Secure Boot off in the firmware set-up. A container or security policy can forbid it too.\n",
           pcWhat);
  } else if (iErrno == ENOSYS) {
    Append(pcWhy, nWhy,
           "cannot reach %s: this kernel has no ioperm (it was built without\n"
           "CONFIG_X86_IOPL_IOPERM); start a kernel that allows port access.\n",
           pcWhat);
  } else if (iErrno == EINVAL) {
    Append(pcWhy, nWhy,
           "cannot reach %s: this kernel's ioperm does not reach these ports\n"
           "(ioperm: %s); start a kernel that allows access to all 65536 ports.\n",
           pcWhat, std::strerror(iErrno));
  } else {
    Append(pcWhy, nWhy, "cannot reach %s: ioperm failed: %s.\n", pcWhat, std::strerror(iErrno));
  }
}

BYTE fgHasRawio() {
  __user_cap_header_struct rHeader {};
  __user_cap_data_struct prData[_LINUX_CAPABILITY_U32S_3] {};
  rHeader.version = _LINUX_CAPABILITY_VERSION_3;
  rHeader.pid = 0;
  if (syscall(SYS_capget, &rHeader, prData) != 0) return geteuid() == 0 ? TRUE : FALSE;
  return (prData[CAP_SYS_RAWIO / 32].effective >> (CAP_SYS_RAWIO % 32)) & 1u ? TRUE : FALSE;
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
