// SPDX-License-Identifier: GPL-2.0-or-later
// Signals in the simulator, met as the program on a PC meets them: a
// console that goes away is ignored; a Ctrl-C, SIGTERM, SIGHUP, SIGUSR1 or
// any other stop signal (platform/stop_signals.h) is held back while the program masks interrupts or holds stop requests, and
// elsewhere ends the run at the next point between two register sequences
// through the program's error exit, which writes the flash file back.
#pragma once
#include <cstdint>

#include "vdrive/virtual_pc.h"

namespace simsignals {

// signal: sent to the simulator itself once the modelled time reaches
// atUs (0: none).
void Install(vdrive::VirtualPc* pc, bool basic, int signal, uint64_t atUs);

}  // namespace simsignals
