// SPDX-License-Identifier: GPL-2.0-or-later
// Faults injected into the virtual drive. Each one is counted: it fires the
// given number of times and then stops (a fault given without a count fires
// for ever). The simulator's --fault FAULT strings are parsed here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vdrive {

constexpr uint32_t FOREVER = UINT32_MAX;

struct AddrCount {
  uint32_t addr = 0;
  uint32_t count = 0;  // remaining firings
};

struct FaultPlan {
  uint32_t busy = 0;        // "busy[=N]": the drive stays busy (BSY never clears)
  uint32_t stuck = 0;       // "stuck[=N]": stuck in upgrade mode, ignores 81h
  uint32_t noUpgrade = 0;   // "no-upgrade[=N]": command 80h is ignored
  uint32_t stopCheck = 0;   // "stop-check=N": START STOP UNIT ends with CHECK CONDITION
  std::vector<AddrCount> busTimeout;   // "bus-timeout=ADDR:N": the N first flash-bus
                                       // operations at or after ADDR never get ready
  std::vector<AddrCount> busTimeoutWrite;  // "bus-timeout-write=ADDR:N": the same, from the
                                           // first write at or after ADDR on (the reads
                                           // before it pass)
  std::vector<bool> busTimeoutWriteArmed;  // per entry: that write has come
  std::vector<AddrCount> programFail;  // "program-fail=ADDR:N": the byte at ADDR does not
                                       // take its value the first N times it is programmed
  std::vector<AddrCount> eraseFail;    // "erase-fail=ADDR:N": the first N erases covering
                                       // ADDR leave its sector unerased
  uint32_t toggleStuck = 0;  // "toggle-stuck[=N]": DQ6 never stops toggling
  uint32_t powerCut = FOREVER;  // "power-cut=N": the drive stops answering after N flash writes
  std::vector<uint32_t> iceVerify;  // "ice-verify=ADDR": the byte reads back wrong after programming
  bool leftInUpgrade = false;  // "left-in-upgrade": the drive is found in upgrade mode, as a run
                               // that ended without the leave command (81h) left it

  // Takes one consumable firing of a counted fault; FALSE when spent.
  static bool Take(uint32_t& count) {
    if (count == 0) return false;
    if (count != FOREVER) --count;
    return true;
  }
};

// Adds one --fault FAULT to the plan; false with a message for a bad fault.
bool ParseFault(const std::string& fault, FaultPlan* plan, std::string* error);

}  // namespace vdrive
