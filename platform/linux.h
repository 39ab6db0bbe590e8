// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux backend's internals: what its routine groups share, and the
// entry points its own tests drive. Nothing outside platform/ and the
// backend's tests includes this header; the program sees platform.h only.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qulflash {
namespace platform {
namespace lnx {

// ---- where the kernel's views are read. The program always uses /proc and
// /sys; only the backend's tests point these at trees of their own.
extern const char* g_pcProcRoot;
extern const char* g_pcSysRoot;

// ---- port access (linux_ports.cpp, linux_access.cpp)

// Command-block base of the IDE channel a port belongs to (1F0h or 170h,
// also for its Alternate Status port), or 0 for any other port.
WORD wChannelOf(WORD wPort);

// Appends the formatted text to pcBuf (nBuf bytes, the text always
// ended), each of its lines begun with the program's name ("qulflash: "),
// as every message of the backend is.
void Append(char* pcBuf, std::size_t nBuf, const char* pcFmt, ...) __attribute__((format(printf, 3, 4)));

// Whether a kernel driver holds the channel with command block wBase. TRUE
// also when it cannot be told (the program then leaves the channel alone);
// pcWhy gets the plain-words explanation, lines ending in '\n'.
BYTE fgChannelClaimed(const char* pcProcRoot, const char* pcSysRoot, WORD wBase, char* pcWhy,
                      std::size_t nWhy);

// Kernel lockdown as /sys/kernel/security/lockdown shows it: "none",
// "integrity", "confidentiality", or "" when it cannot be read.
void GetLockdown(const char* pcSysRoot, char* pcMode, std::size_t nMode);

// The plain-words reason why port access to pcWhat could not be had: the
// error of ioperm (0: it was not asked, the process lacks CAP_SYS_RAWIO),
// whether the process has CAP_SYS_RAWIO, and the lockdown mode.
void RefusalReason(int iErrno, BYTE fgHasRawio, const char* pcLockdown, const char* pcWhat,
                   char* pcWhy, std::size_t nWhy);

// Whether the process's effective capabilities hold CAP_SYS_RAWIO.
BYTE fgHasRawio();

// The ports are granted lazily. After a refusal the backend is in its
// no-access state: a port not granted is never touched again (reads give
// FFh), and no new grant is tried. The tests see and reset that state.
BYTE fgNoAccess();
void ResetPortsForTest();

// Marks ports granted by a grant made outside the lazy path.
void NoteGranted(WORD wPort, WORD wCount);

// Follows the writes to the granted channel's registers (wOffset from its
// command block) for the command that enters upgrade mode.
void NoteChannelWrite(WORD wOffset, BYTE bValue);
// The drive was sent the command that enters upgrade mode.
BYTE fgEnteredUpgradeMode();

// ---- one run per IDE channel (linux_lock.cpp)

// Where the channel locks lie: null for /run/lock (or /run where that is
// missing). Only the backend's tests point it at a directory of their own.
extern const char* g_pcLockDir;
// Takes the exclusive lock of the channel with command block wBase, held
// until the process ends. FALSE when another run holds it or the lock file
// is not the program's own; pcWhy then gets the one-line reason.
BYTE fgLockChannel(WORD wBase, char* pcWhy, std::size_t nWhy);
void ReleaseChannelLockForTest();

// ---- the hardware itself (linux_rawio.cpp; the tests link a stand-in)
int iIoperm(unsigned long uFrom, unsigned long uCount, int iOn);
BYTE bRawIn(WORD wPort);
void RawOut(WORD wPort, BYTE bValue);
void RawOutW(WORD wPort, WORD wValue);

// ---- least privilege (linux_privilege.cpp)

// Real-time priority of the masked section: above the kernel's threaded
// interrupt handlers (50) and ordinary real-time work, below its own
// per-processor watchdog and migration threads (99).
constexpr int RT_PRIORITY = 80;

// Right after the channel's grant: grants the interrupt-enable register of
// every Intel UHCI controller, lets the process take real-time priority and
// lock its memory without a capability (RLIMIT_RTPRIO, RLIMIT_MEMLOCK), and
// then drops every capability from every set, for good. Best effort: what
// the kernel refuses is left as it is.
void TakeRunNeedsAndDropPrivileges();
BYTE fgPrivilegesDropped();
// Started through sudo: the supplementary groups of the user behind sudo
// (uUid, uGid), as g_pcEtcRoot's passwd and group list them, replace root's.
extern const char* g_pcEtcRoot;
void TakeSudoUserGroups(unsigned uUid, unsigned uGid);

// ---- PCI configuration space from sysfs (linux_pci.cpp)
BYTE bPciFindDeviceIn(const char* pcSysRoot, WORD wDevId, WORD wVenId, WORD wIndex,
                      WORD* pwBusDevFn);
BYTE bPciReadConfigWordIn(const char* pcSysRoot, WORD wBusDevFn, BYTE bReg, WORD* pwValue);
// The I/O bases (configuration word 20h without bit 0) of up to nMax Intel
// UHCI controllers (class 0C0300h); the count found.
int iUhciIoBasesIn(const char* pcSysRoot, WORD* pwBases, int nMax);

// PCI BIOS status codes.
constexpr BYTE PCI_SUCCESSFUL = 0x00;
constexpr BYTE PCI_DEVICE_NOT_FOUND = 0x86;
constexpr BYTE PCI_BAD_REGISTER_NUMBER = 0x87;

// ---- the masked section and stop requests (linux_signals.cpp)

// Catches the stop signals (stop_signals.h: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM and every other catchable signal whose default
// ends the process): the handler only notes the request. A signal the
// process was started with ignored stays ignored.
// The signals of a console that went away (SIGPIPE, SIGTTOU, SIGTTIN,
// SIGXFSZ) are ignored from here on.
void InstallStopHandlers();
// Acts on a noted stop request, unless interrupts are "masked" or the run
// is already ending. Called only where no register sequence is in flight:
// at the boundaries the drive link announces, in the delays and where the
// write's masked section begins.
void SafePoint();
// The signal of a noted request, 0 if none.
int iStopSignal();
BYTE fgMasked();
void ResetStopForTest();
// Puts back the signal mask, scheduling and memory locking of before the
// masked section (at exit, also after a fatal error inside it).
void LeaveMaskedSection();
// The masked section itself, as masked interrupts and held stop requests
// both give it; ending it also reports a request that came inside.
void EnterMaskedSection();
void EndMaskedSection();

// ---- keyboard (linux_console.cpp)
void RestoreTerminal();

// ---- files (linux_files.cpp)
// Started through sudo: files are created as the user who ran sudo.
void OwnFilesAsSudoUser();

// ---- the run's end. The run ends themselves (a fatal error, a stop
// request) and the program's name are the program's: platform.h.
// Everything the backend changed, put back: terminal, masked section.
void RestoreAll();

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
