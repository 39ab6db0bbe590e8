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

// The IDE registers the boundaries are read from.
constexpr uint16_t kSectorCount = 2;
constexpr uint16_t kCommand = 7;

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
  bool lastWasRead = false;
};
State g_state;

void PortWrite(uint16_t port, uint8_t value);

// From here on the port writes are watched for the next point between two
// register sequences; until a signal is due nothing watches them.
void OnStopSignal(int signal) {
  if (g_stopSignal == 0) g_stopSignal = signal;
  qulflash::platform::emulated::SetPortWriteHook(PortWrite);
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

// A byte access that starts after a read lies between two register
// sequences: command sequences are writes only.
void PortWrite(uint16_t port, uint8_t value) {
  MaybeSend();
  if (!((port >= 0x1F0 && port <= 0x1F7) || (port >= 0x170 && port <= 0x177))) return;
  const uint16_t offset = port & 7;
  bool boundary = false;
  if (offset == kSectorCount) {
    const uint8_t code = value & 0x7F;
    if (code == 0x15 && g_state.lastWasRead) boundary = true;
    if (code == 0x20) g_state.lastWasRead = true;
    if (code == 0x60) g_state.lastWasRead = false;
  } else if (offset == kCommand) {
    if (value == 0xA0) g_state.lastWasRead = false;
  }
  if (boundary) SafePoint();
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
  // write; a real one arms the watch itself when it comes.
  if (signal != 0) emulated::SetPortWriteHook(PortWrite);
  emulated::SetDelayHook(Delay);
}

}  // namespace simsignals
