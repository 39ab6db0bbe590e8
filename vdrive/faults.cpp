// SPDX-License-Identifier: GPL-2.0-or-later
// The --fault FAULT strings: NAME, NAME=N, NAME=ADDR:N or NAME=ADDR, with N
// decimal and ADDR hexadecimal (an optional 0x in front or h behind).
#include <cctype>

#include "vdrive/faults.h"

namespace vdrive {

namespace {

// Takes digits only, so a sign, a space or an empty text fails. *value is written only on success,
// so a caller's default survives a bad count.
bool ParseDecimal(const std::string& text, uint32_t* value) {
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v >= FOREVER) return false;  // FOREVER is what a missing count means
  *value = static_cast<uint32_t>(v);
  return true;
}

// Works on its own copy of the text, which it trims: "0x5555", "5555h" and "5555" all give 5555h.
bool ParseHex(std::string text, uint32_t* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
  // Eight digits fill 32 bits; a ninth would shift the top one out unnoticed.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

// Returns false so that a caller can report and leave in one statement. A null error drops the
// message.
bool Fail(const std::string& fault, const char* why, std::string* error) {
  if (error) *error = "bad fault \"" + fault + "\": " + why;
  return false;
}

}  // namespace

bool ParseFault(const std::string& fault, FaultPlan* plan, std::string* error) {
  const size_t eq = fault.find('=');
  // Without '=' EQ is npos, and substr then takes the whole string as the name.
  const std::string name = fault.substr(0, eq);
  const bool hasArg = eq != std::string::npos;
  const std::string arg = hasArg ? fault.substr(eq + 1) : std::string();

  // Faults that fire for ever without a count, or N times with one.
  uint32_t* counted = nullptr;
  if (name == "busy") counted = &plan->busy;
  if (name == "stuck") counted = &plan->stuck;
  if (name == "no-upgrade") counted = &plan->noUpgrade;
  if (name == "toggle-stuck") counted = &plan->toggleStuck;
  // "busy" stores FOREVER, "busy=3" stores 3. Giving the same fault again replaces the count.
  if (counted) {
    uint32_t n = FOREVER;
    if (hasArg && !ParseDecimal(arg, &n)) return Fail(fault, "the count must be a decimal number", error);
    *counted = n;
    return true;
  }

  // Faults that need a count.
  if (name == "stop-check") counted = &plan->stopCheck;
  if (name == "power-cut") counted = &plan->powerCut;
  // Zero is accepted: "power-cut=0" makes a drive that has lost its power from the start.
  if (counted) {
    uint32_t n = 0;
    if (!hasArg || !ParseDecimal(arg, &n)) return Fail(fault, "give a decimal count: NAME=N", error);
    *counted = n;
    return true;
  }

  // Faults at a flash address, N times.
  std::vector<AddrCount>* list = nullptr;
  if (name == "bus-timeout") list = &plan->busTimeout;
  if (name == "bus-timeout-write") list = &plan->busTimeoutWrite;
  if (name == "program-fail") list = &plan->programFail;
  if (name == "erase-fail") list = &plan->eraseFail;
  if (list) {
    const size_t colon = arg.find(':');
    AddrCount f;
    // The npos test must come before the count is cut out: npos + 1 wraps to 0 and would parse the
    // whole argument as the count.
    if (!hasArg || colon == std::string::npos || !ParseHex(arg.substr(0, colon), &f.addr) ||
        !ParseDecimal(arg.substr(colon + 1), &f.count)) {
      return Fail(fault, "give a hexadecimal address and a decimal count: NAME=ADDR:N", error);
    }
    // Repeated faults add up here, and their order counts: for bus timeouts DriveContext takes the
    // first matching entry that has firings left.
    list->push_back(f);
    return true;
  }

  if (name == "left-in-upgrade") {
    if (hasArg) return Fail(fault, "it takes no value", error);
    plan->leftInUpgrade = true;
    return true;
  }

  if (name == "ice-verify") {
    uint32_t addr = 0;
    if (!hasArg || !ParseHex(arg, &addr)) return Fail(fault, "give a hexadecimal address: ice-verify=ADDR", error);
    plan->iceVerify.push_back(addr);
    return true;
  }

  if (error) {
    *error = "unknown fault \"" + name +
             "\" (busy, stuck, no-upgrade, stop-check, bus-timeout, bus-timeout-write, power-cut, program-fail, erase-fail, "
             "toggle-stuck, ice-verify, left-in-upgrade)";
  }
  return false;
}

}  // namespace vdrive
