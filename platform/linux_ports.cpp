// SPDX-License-Identifier: GPL-2.0-or-later
// x86 port input and output for a Linux process. The kernel grants ports
// with ioperm, one range at a time; the program asks for exactly what the
// run needs, when it first touches the drive: the chosen channel's command
// block and its Alternate Status port (after making sure no kernel driver
// holds the channel, and taking the channel's lock against a second run of
// the program, linux_lock.cpp), and with them the interrupt-enable register
// of each Intel UHCI USB controller, which a write sets after its work. A
// port that was not granted is never touched: an in or out to it would
// only end the process with a fault, in the middle of whatever the drive
// was doing.
//
// The grant of the channel is the first thing a run asks of the kernel that
// takes root's power; right after it the run takes all else it will need
// and gives up every capability (linux_privilege.cpp). A port granted stays
// granted: the kernel checks the capability only when it grants.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {

namespace lnx {
const char* g_pcProcRoot = "/proc";
const char* g_pcSysRoot = "/sys";
}  // namespace lnx

namespace {

constexpr WORD ALT_STATUS_OFFSET = 0x206;
constexpr WORD REG_COMMAND = 7;
constexpr BYTE CMD_ENTER_UPGRADE = 0x80;

BYTE _pbGranted[65536 / 8];  // one bit a port
BYTE _fgNoAccess = FALSE;
BYTE _fgGranting = FALSE;
WORD _wChannel = 0;  // the granted channel's command block
BYTE _fgUpgradeMode = FALSE;

inline BYTE fgGranted(WORD wPort) { return (_pbGranted[wPort >> 3] >> (wPort & 7)) & 1; }
inline void MarkGranted(WORD wPort) { _pbGranted[wPort >> 3] = static_cast<BYTE>(_pbGranted[wPort >> 3] | (1u << (wPort & 7))); }


[[noreturn]] void Refuse(const char* pcWhy) {
  std::fputs(pcWhy, stderr);
  std::fflush(stderr);
  _fgNoAccess = TRUE;
  // The fatal exit runs the leave sequence; with nothing granted it touches
  // nothing.
  RunFailed(ERR_CHECK_IDE_PORT);
}

void RefuseIoperm(int iErrno, const char* pcWhat) {
  char pcMode[64];
  char pcWhy[1024];
  lnx::GetLockdown(lnx::g_pcSysRoot, pcMode, sizeof pcMode);
  lnx::RefusalReason(iErrno, lnx::fgHasRawio(), pcMode, pcWhat, pcWhy, sizeof pcWhy);
  Refuse(pcWhy);
}

void GrantChannel(WORD wBase) {
  char pcWhat[128];
  std::snprintf(pcWhat, sizeof pcWhat, "the I/O ports of the %s IDE channel (%03Xh-%03Xh and %03Xh)",
                wBase == 0x1F0 ? "primary" : "secondary", wBase, wBase + 7u, wBase + ALT_STATUS_OFFSET);
  // Without the capability the claim check could not read the port owners
  // either; say what the user can mend.
  if (!lnx::fgHasRawio()) RefuseIoperm(0, pcWhat);

  char pcWhy[2048];
  if (lnx::fgChannelClaimed(lnx::g_pcProcRoot, lnx::g_pcSysRoot, wBase, pcWhy, sizeof pcWhy)) Refuse(pcWhy);
  // Another run of the program on the same channel would interleave its
  // register sequences with this one's.
  if (!lnx::fgLockChannel(wBase, pcWhy, sizeof pcWhy)) Refuse(pcWhy);

  if (lnx::iIoperm(wBase, 8, 1) != 0) RefuseIoperm(errno, pcWhat);
  if (lnx::iIoperm(wBase + ALT_STATUS_OFFSET, 1, 1) != 0) {
    const int iErr = errno;
    lnx::iIoperm(wBase, 8, 0);
    RefuseIoperm(iErr, pcWhat);
  }
  for (WORD w = 0; w < 8; w++) MarkGranted(static_cast<WORD>(wBase + w));
  MarkGranted(static_cast<WORD>(wBase + ALT_STATUS_OFFSET));
  _wChannel = wBase;
  lnx::TakeRunNeedsAndDropPrivileges();
}

// Any other port the program writes: a USB controller's 16-bit
// interrupt-enable register.
void GrantPorts(WORD wPort, WORD wCount) {
  char pcWhat[128];
  if (wCount == 1) {
    std::snprintf(pcWhat, sizeof pcWhat, "I/O port %04Xh", wPort);
  } else {
    std::snprintf(pcWhat, sizeof pcWhat, "I/O ports %04Xh-%04Xh (a USB controller's interrupt-enable register)",
                  wPort, wPort + wCount - 1u);
  }
  if (lnx::fgPrivilegesDropped()) {
    char pcWhy[512];
    std::snprintf(pcWhy, sizeof pcWhy,
                  "qulflash: cannot reach %s: the run gave up its rights after taking the ports it needs,\n"
                  "qulflash: and these were not among them.\n",
                  pcWhat);
    Refuse(pcWhy);
  }
  if (!lnx::fgHasRawio()) RefuseIoperm(0, pcWhat);
  if (lnx::iIoperm(wPort, wCount, 1) != 0) RefuseIoperm(errno, pcWhat);
  for (WORD w = 0; w < wCount; w++) MarkGranted(static_cast<WORD>(wPort + w));
}

// Whether the wCount ports from wPort may be touched; asks for them the
// first time.
BYTE fgAccess(WORD wPort, WORD wCount) {
  BYTE fgAll = TRUE;
  for (WORD w = 0; w < wCount; w++) fgAll = fgAll && fgGranted(static_cast<WORD>(wPort + w));
  if (fgAll) return TRUE;
  // After a refusal, and on the way out from one, nothing more is asked.
  if (_fgNoAccess || _fgGranting) return FALSE;
  // A word at FFFFh would reach past the last port.
  if (static_cast<unsigned>(wPort) + wCount > 0x10000u) return FALSE;
  _fgGranting = TRUE;
  // Only the one channel of the run is ever granted.
  const WORD wBase = lnx::wChannelOf(wPort);
  if (wBase != 0) {
    if (_wChannel == 0) GrantChannel(wBase);
  } else {
    GrantPorts(wPort, wCount);
  }
  _fgGranting = FALSE;
  for (WORD w = 0; w < wCount; w++) {
    if (!fgGranted(static_cast<WORD>(wPort + w))) return FALSE;
  }
  return TRUE;
}

}  // namespace

namespace lnx {
void NoteChannelWrite(WORD wOffset, BYTE bValue) {
  if (wOffset == REG_COMMAND && bValue == CMD_ENTER_UPGRADE) _fgUpgradeMode = TRUE;
}

BYTE fgNoAccess() { return _fgNoAccess; }
void NoteGranted(WORD wPort, WORD wCount) {
  for (WORD w = 0; w < wCount; w++) MarkGranted(static_cast<WORD>(wPort + w));
}
BYTE fgEnteredUpgradeMode() { return _fgUpgradeMode; }
void ResetPortsForTest() {
  std::memset(_pbGranted, 0, sizeof _pbGranted);
  _fgNoAccess = FALSE;
  _fgGranting = FALSE;
  _wChannel = 0;
  _fgUpgradeMode = FALSE;
}
}  // namespace lnx

BYTE bPortIn(WORD wPort) {
  if (!fgAccess(wPort, 1)) return 0xFF;  // what a floating bus reads
  return lnx::bRawIn(wPort);
}

void PortOut(WORD wPort, BYTE bValue) {
  if (!fgAccess(wPort, 1)) return;
  if (_wChannel != 0) lnx::NoteChannelWrite(static_cast<WORD>(wPort - _wChannel), bValue);
  lnx::RawOut(wPort, bValue);
}

void PortOutW(WORD wPort, WORD wValue) {
  if (!fgAccess(wPort, 2)) return;
  lnx::RawOutW(wPort, wValue);
}

}  // namespace platform
}  // namespace qulflash
