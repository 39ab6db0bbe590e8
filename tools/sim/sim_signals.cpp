// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/sim/sim_signals.h"

#include <csignal>
#include <cstdio>

#include "platform/emulated.h"
#include "platform/stop_signals.h"
#include "tools/sim/editions.h"

namespace simsignals {

namespace {

const int kConsoleSignals[] = {SIGPIPE, SIGTTOU, SIGTTIN, SIGXFSZ};

volatile std::sig_atomic_t g_stopSignal = 0;

struct State {
  vdrive::VirtualPc* pc = nullptr;
  bool basic = false;
  int signal = 0;
  uint64_t atUs = 0;
  bool sent = false;
  bool held = false;
  bool stopping = false;
  sigset_t oldMask {};
};
State g_state;

void OnStopSignal(int signal) {
  if (g_stopSignal == 0) g_stopSignal = signal;
}

const char* SignalName(int signal) { return qulflash::platform::pcStopSignalName(signal); }

void MaybeSend() {
  if (g_state.signal == 0 || g_state.sent || g_state.pc->NowUs() < g_state.atUs) return;
  g_state.sent = true;
  std::raise(g_state.signal);
}

void SafePoint() {
  if (g_stopSignal == 0 || g_state.held || g_state.stopping) return;
  g_state.stopping = true;
  std::fflush(stdout);
  std::fprintf(stderr, "qulflash-sim: stopped by %s; the run ends here, between two register sequences, as after an error.\n",
               SignalName(g_stopSignal));
  std::fflush(stderr);
  const bool upgradeMode = g_state.pc->DriveInUpgradeMode();
  if (g_state.basic) StopBasicEdition(upgradeMode);
  StopFullEdition(upgradeMode);
}

void Hold(bool hold) {
  if (hold) {
    // A request that came before is met first, before the held work begins.
    SafePoint();
    if (g_state.held) return;
    sigset_t held;
    sigemptyset(&held);
    qulflash::platform::AddHeldSignals(&held);
    sigprocmask(SIG_BLOCK, &held, &g_state.oldMask);
    g_state.held = true;
    return;
  }
  if (!g_state.held) return;
  g_state.held = false;
  sigprocmask(SIG_SETMASK, &g_state.oldMask, nullptr);  // a held signal arrives now
  if (g_stopSignal != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "qulflash-sim: %s came while the flash was being written; the write was not interrupted.\n",
                 SignalName(g_stopSignal));
    std::fflush(stderr);
  }
}

// A signal planned for a moment of the run is sent at the first port
// write from that moment on.
void PortWrite(uint16_t, uint8_t) { MaybeSend(); }

// The drive link says that the next register sequence has not begun: a
// planned signal that is due now is sent first, as the next write would,
// so that it is met here.
void Boundary() {
  MaybeSend();
  SafePoint();
}

void Delay() {
  MaybeSend();
  SafePoint();
}

}  // namespace

void Install(vdrive::VirtualPc* pc, bool basic, int signal, uint64_t atUs) {
  g_state.pc = pc;
  g_state.basic = basic;
  g_state.signal = signal;
  g_state.atUs = atUs;
  for (int s : kConsoleSignals) std::signal(s, SIG_IGN);
  for (int s = 1; s < NSIG; ++s) {
    if (!qulflash::platform::fgIsStopSignal(s)) continue;
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = OnStopSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(s, &act, nullptr);
  }
  namespace emulated = qulflash::platform::emulated;
  emulated::SetHoldHook(Hold);
  // A signal planned for a moment of modelled time is looked for at every
  // write.
  if (signal != 0) emulated::SetPortWriteHook(PortWrite);
  emulated::SetBoundaryHook(Boundary);
  emulated::SetDelayHook(Delay);
}

}  // namespace simsignals
