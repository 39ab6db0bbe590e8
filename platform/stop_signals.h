// SPDX-License-Identifier: GPL-2.0-or-later
// The signals a run meets as stop requests, in both backends: every signal
// a process can catch whose default action ends it, but for the few kept
// apart below. A stop request is noted by its handler and met at the next
// point between two register sequences, where the run ends through the
// error exit (the drive leaves upgrade mode); while the flash must not be
// left half done (the write's masked section, the ICE write's unprotect to
// protect) they are blocked, and one that came is met after it.
//
// Kept apart:
// - SIGPIPE and SIGXFSZ are ignored for the whole run, as are SIGTTOU and
//   SIGTTIN (which would stop it): a console that has gone away, or a log
//   or image at its size limit, raises them. The write that raised one
//   fails (EPIPE, EFBIG) and the program acts on a failed file write as it
//   always does (an image it writes is then error 4 and no part of it is
//   kept), while console text is only lost. Ending the run for them instead
//   would end a write over a lost log.
// - SIGTSTP (the suspend key) stops rather than ends: it is only blocked
//   while the flash must not be left half done.
// - SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS and SIGABRT report a
//   fault of the process itself (or a debugger's or sanitizer's work): they
//   keep their defaults, since a handler that returned would run into the
//   fault again, and blocking does not hold one the process raises itself.
#pragma once
#include <csignal>

#include "platform/types.h"

namespace qulflash {
namespace platform {

// The fixed ones; the real-time signals, SIGRTMIN to SIGRTMAX, are known
// only at run time.
constexpr int STOP_SIGNALS[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

inline BYTE fgIsStopSignal(int iSignal) {
  for (int i : STOP_SIGNALS) {
    if (i == iSignal) return TRUE;
  }
  return (iSignal >= SIGRTMIN && iSignal <= SIGRTMAX) ? TRUE : FALSE;
}

// Every stop signal, and the suspend key, into *prSet: what is blocked
// while the flash must not be left half done.
inline void AddHeldSignals(sigset_t* prSet) {
  for (int i = 1; i < NSIG; ++i) {
    if (fgIsStopSignal(i)) sigaddset(prSet, i);
  }
  sigaddset(prSet, SIGTSTP);
}

// How the messages name a stop signal.
inline const char* pcStopSignalName(int iSignal) {
  switch (iSignal) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP (the terminal went away)";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGXCPU: return "SIGXCPU (the CPU time limit)";
    case SIGIO: return "SIGPOLL";
#ifdef SIGPWR
    case SIGPWR: return "SIGPWR (a power failure)";
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "SIGSTKFLT";
#endif
    default: return iSignal >= SIGRTMIN && iSignal <= SIGRTMAX ? "a real-time signal" : "a signal";
  }
}

}  // namespace platform
}  // namespace qulflash
