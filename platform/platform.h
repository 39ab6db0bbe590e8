// SPDX-License-Identifier: GPL-2.0-or-later
// The services the program takes from the PC. Each is a free function bound
// at link time to one backend per binary (the emulated PC of the virtual
// drive, or real hardware); no program code reaches the operating system for
// these in any other way.
#pragma once
#include <cstdio>

#include "platform/types.h"

namespace qulflash {
namespace platform {

// x86 I/O ports.
BYTE bPortIn(WORD wPort);
void PortOut(WORD wPort, BYTE bValue);
void PortOutW(WORD wPort, WORD wValue);

// PCI configuration space, as the PCI BIOS offers it. Both return the BIOS
// status (AH): 0 on success, non-zero when the device or register was not
// found. pwBusDevFn packs bus << 8 | device << 3 | function.
BYTE bPciFindDevice(WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn);
BYTE bPciReadConfigWord(WORD wBusDevFn, BYTE bReg, WORD* pwValue);

// The processor's interrupt flag.
void DisableInterrupts();
void EnableInterrupts();

// A stretch of work that must run to its end once begun, with interrupts
// left as they are (the ICE write, from its unprotect to its final protect):
// the platform holds back whatever would stop or end the program inside it,
// as it does while interrupts are masked. Release lets it through.
void HoldStopRequests();
void ReleaseStopRequests();

// The drive link calls this between two of its register sequences, at the
// points where a run may be stopped without leaving a sequence half sent
// (no other point is one): a backend that holds a stop request acts on it
// here, before the next sequence begins. It touches no port.
void SequenceBoundary();

// Busy wait of at least wMs milliseconds; works with interrupts masked.
void DelayMs(WORD wMs);
// The same in microseconds, for the pauses that pace a poll.
void DelayUs(DWORD dUs);

// A free-running microsecond counter for time-outs; it wraps at 2^32, so
// take differences in unsigned arithmetic. Works with interrupts masked.
DWORD dTimerUs();

// Keyboard: is a key waiting, and read one without echo.
BYTE fgKeyWaiting();
BYTE bReadKey();

// Current time in seconds since the epoch, and its local date text in the
// fixed 24-character form "Wed Jan 07 09:15:02 2004" followed by a newline.
LONG lCurrentTime();
const char* pcDateText(LONG lTime);

// Files. Every file the program reads or writes is opened here, by the same
// rules in every backend: no open ever blocks (a FIFO without a writer, a
// device), only a regular file is used, and a name the program creates or
// replaces is never followed through a symbolic link at its last component,
// nor through one in its directory part that neither root nor the run's
// user owns (the user who ran sudo, or the real user). New files get mode
// 0644 less the umask. A refused file gives null or FALSE, as a file that
// does not exist.
//
// An image the user names, for reading (fgText: a HEX text stream). A link
// to a regular file is followed: the user named it, and it is only read.
std::FILE* pfOpenInput(const char* pcName, BYTE fgText);
// Whether anything at all stands under the name (a link that leads nowhere
// too): a name that is there but cannot be opened is not a missing file.
BYTE fgNameExists(const char* pcName);
// A file the program keeps of its own (the OPC file), for reading. A link
// is followed, as for an input; under sudo the file, and a link in its
// place, must belong to the user who ran sudo or to root, so that another
// local user cannot hand the run bytes of their choosing.
std::FILE* pfOpenOwnFile(const char* pcName);
// An output image, written under a new name in the same directory: nothing
// under pcName changes until fgFinishOutput puts the whole file in its
// place. Refused like any created name, and when pcName holds anything but
// a regular file.
std::FILE* pfBeginOutput(const char* pcName, BYTE fgText);
// Flushes the output to disk, closes it and renames it into place, then
// flushes the directory. FALSE when any of it fails: the new file is then
// removed and whatever stood under the name before is left as it was.
BYTE fgFinishOutput(std::FILE* pf);
// Closes an output that is not to be kept and removes it (a run that ends
// with an error leaves no part of a file behind).
void DropOutput(std::FILE* pf);
// Replaces the file pcName with dLen bytes: they go to a new file in the
// same directory, which is flushed to disk and then renamed into place, so
// that the old contents stay whole until the new ones are safe. A link or
// anything else but a regular file in the name's place is left alone and
// the call fails.
BYTE fgReplaceFile(const char* pcName, const BYTE* pbData, DWORD dLen);
// Writes dLen bytes over the existing regular file pcName itself, cut to
// that length and flushed to disk: for a file whose directory takes no new
// name (no rename can be made there) while the file is writable. Not
// atomic, so the caller uses it only where losing the old contents to a
// failure part-way is acceptable. A name that is missing, a link or not a
// regular file fails.
BYTE fgRewriteFileInPlace(const char* pcName, const BYTE* pbData, DWORD dLen);
// Whether two names lead to one existing file (links followed), and
// whether their directory parts are one directory.
BYTE fgSameFile(const char* pcA, const char* pcB);
BYTE fgSameDirectory(const char* pcA, const char* pcB);
// Whether the directory part of pcName passes only through symbolic links
// that root or the run's user owns (the rule of created names above).
BYTE fgDirectoryTrusted(const char* pcName);

// A line on standard error that names a file the run could not use and
// why, "NAME: REASON" after the edition's name, beside the error the run
// ends with. pcReason null: the system's reason for the call that failed
// last (errno), or what stands under the name where that is no regular
// file. pcFileReason gives that reason alone (the text lives until the
// next call).
void FileNote(const char* pcName, const char* pcReason);
const char* pcFileReason(const char* pcName, int iErrno);
// Gives the regular file pcFrom the name pcTo, replacing a regular file of
// that name, and flushes the directory so that the new name is on disk.
// Anything but a regular file under either name is left alone: FALSE.
BYTE fgRenameFile(const char* pcFrom, const char* pcTo);

// Ends the program with the given exit status (only the low 8 bits reach the
// operating system).
[[noreturn]] void ExitProgram(int iStatus);

// ---- The program's side, which a backend calls back. A backend that ends a
// run on its own (a port it is refused, the user's stop request) ends it as
// the program ends a run; the program's binary defines these, and they are
// bound at link time like the services above.

// The fatal-error exit with the given error code; never returns.
[[noreturn]] void RunFailed(int iErrCode);
// Ends the run for a stop request (Ctrl-C, SIGTERM, ...) with the error that
// says what was left behind; fgInUpgradeMode: the drive was sent into
// upgrade mode.
[[noreturn]] void RunStopped(BYTE fgInUpgradeMode);
// The edition's program name, which begins the backend's own messages
// ("qulflash", "qulflash-basic").
const char* pcProgramName();

}  // namespace platform
}  // namespace qulflash
