// SPDX-License-Identifier: GPL-2.0-or-later
// "Masking interrupts" for a Linux process. A process cannot clear the
// processor's interrupt flag; what the program wants from it is that
// nothing breaks into the timed flash sequences of a write. So, while
// masked: the asynchronous signals that would stop or end the process are
// held back, the process runs at real-time priority, and its memory is
// locked so that no page fault stalls it, each where the process is allowed
// to. Unmasking puts all of it back. The ICE write holds stop requests the
// same way from its unprotect to its final protect, with interrupts left
// as they are.
//
// Outside the masked section a Ctrl-C, SIGTERM or any other stop signal
// (stop_signals.h: every catchable signal whose default ends the process)
// ends the run as a fatal error does: the drive leaves upgrade mode and the
// files are closed. The handler only notes the request; the run acts on it
// at a safe point, where no register sequence is in flight (see SafePoint's
// callers).
//
// A console that goes away never ends or stops a run, inside the masked
// section or out: the signals it would raise (a closed pipe, a terminal the
// process writes to or reads from in the background, a log file at its
// size limit) are ignored for the whole run. The console text is then lost
// (the writes fail with EPIPE, EIO or EFBIG, which nothing acts on), the
// run goes on to its end, and its exit status says what became of the flash.
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"

namespace qulflash {
namespace platform {

namespace {

// Raised by a console that has gone away.
const int piConsoleSignals[] = {SIGPIPE, SIGTTOU, SIGTTIN, SIGXFSZ};

volatile std::sig_atomic_t _iStopSignal = 0;
BYTE _fgStopping = FALSE;

BYTE _fgMasked = FALSE;
sigset_t _rOldMask;
int _iOldPolicy = SCHED_OTHER;
sched_param _rOldParam {};
BYTE _fgRaisedPriority = FALSE;
BYTE _fgLocked = FALSE;
BYTE _fgToldPriority = FALSE;
BYTE _fgToldLock = FALSE;

void OnStopSignal(int iSignal) {
  if (_iStopSignal == 0) _iStopSignal = iSignal;
}

const char* pcSignalName(int iSignal) { return pcStopSignalName(iSignal); }

// Locks the process's memory in RAM. Under AddressSanitizer (the
// backend's tests) the shadow memory is terabytes of reserved address
// space, which locking would fault in: there it is left alone.
BYTE fgLockMemory() {
#if defined(__SANITIZE_ADDRESS__)
  errno = ENOTSUP;
  return FALSE;
#else
  return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? TRUE : FALSE;
#endif
}

}  // namespace

namespace lnx {

void InstallStopHandlers() {
  for (int iSignal : piConsoleSignals) std::signal(iSignal, SIG_IGN);
  for (int iSignal = 1; iSignal < NSIG; ++iSignal) {
    if (!fgIsStopSignal(iSignal)) continue;
    struct sigaction rOld {};
    if (sigaction(iSignal, nullptr, &rOld) == 0 && rOld.sa_handler == SIG_IGN) continue;
    struct sigaction rAct {};
    rAct.sa_handler = OnStopSignal;
    sigemptyset(&rAct.sa_mask);
    rAct.sa_flags = SA_RESTART;
    sigaction(iSignal, &rAct, nullptr);
  }
}

int iStopSignal() { return _iStopSignal; }
BYTE fgMasked() { return _fgMasked; }

void ResetStopForTest() {
  _iStopSignal = 0;
  _fgStopping = FALSE;
}

void SafePoint() {
  if (_iStopSignal == 0 || _fgMasked || _fgStopping) return;
  _fgStopping = TRUE;
  std::fprintf(stderr, "%s: stopped by %s; the run ends here, between two register sequences, as after an error.\n",
               pcProgramName(), pcSignalName(_iStopSignal));
  std::fflush(stderr);
  RunStopped(fgEnteredUpgradeMode());
}

void LeaveMaskedSection() {
  if (!_fgMasked) return;
  if (_fgLocked) munlockall();
  if (_fgRaisedPriority) sched_setscheduler(0, _iOldPolicy, &_rOldParam);
  _fgLocked = FALSE;
  _fgRaisedPriority = FALSE;
  _fgMasked = FALSE;
  // Last: a signal held back arrives now, and its handler notes it.
  sigprocmask(SIG_SETMASK, &_rOldMask, nullptr);
}

void EnterMaskedSection() {
  // A request that came before the write began is met here, before any of
  // the write's work on the flash.
  SafePoint();
  if (_fgMasked) return;

  sigset_t rHeld;
  sigemptyset(&rHeld);
  AddHeldSignals(&rHeld);
  sigprocmask(SIG_BLOCK, &rHeld, &_rOldMask);
  _fgMasked = TRUE;

  _iOldPolicy = sched_getscheduler(0);
  if (_iOldPolicy < 0 || sched_getparam(0, &_rOldParam) != 0) {
    _iOldPolicy = SCHED_OTHER;
    _rOldParam = sched_param {};
  }
  sched_param rRt {};
  rRt.sched_priority = lnx::RT_PRIORITY;
  if (rRt.sched_priority > sched_get_priority_max(SCHED_FIFO)) rRt.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &rRt) == 0) {
    _fgRaisedPriority = TRUE;
  } else if (!_fgToldPriority) {
    _fgToldPriority = TRUE;
    std::fprintf(stderr, "%s: note: the write runs at normal priority (real-time priority refused: %s).\n",
                 pcProgramName(), std::strerror(errno));
  }
  if (fgLockMemory()) {
    _fgLocked = TRUE;
  } else if (!_fgToldLock) {
    _fgToldLock = TRUE;
    std::fprintf(stderr, "%s: note: the write runs with its memory unlocked (memory locking refused: %s).\n",
                 pcProgramName(), std::strerror(errno));
  }
}

void EndMaskedSection() {
  if (!_fgMasked) return;
  LeaveMaskedSection();
  if (_iStopSignal != 0) {
    std::fprintf(stderr, "%s: %s came while the flash was being written; the write was not interrupted.\n",
                 pcProgramName(), pcSignalName(_iStopSignal));
    std::fflush(stderr);
  }
}

}  // namespace lnx

void SequenceBoundary() { lnx::SafePoint(); }
void DisableInterrupts() { lnx::EnterMaskedSection(); }
void EnableInterrupts() { lnx::EndMaskedSection(); }
void HoldStopRequests() { lnx::EnterMaskedSection(); }
void ReleaseStopRequests() { lnx::EndMaskedSection(); }

}  // namespace platform
}  // namespace qulflash
