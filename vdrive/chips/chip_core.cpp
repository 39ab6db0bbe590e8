// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/chips/chip_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace vdrive::chips {

namespace {
// Builds a chip's array, logs wrong driving up to a limit, and decides whether a program or erase
// now starting meets an injected fault. Fault addresses are reduced by mask_ before they are
// compared, so they wrap at the chip's size.
constexpr uint32_t kMaxViolations = 200;
}

ChipCore::ChipCore(std::string name, uint32_t size, const std::vector<uint8_t>& contents,
                   const ChipEnv& env)
    : mem(size, 0xFF),
      name_(std::move(name)),
      mask_(size ? size - 1 : 0),
      env_(env),
      clock_(env.clock ? env.clock : &stoppedClock_) {
  // Contents shorter than the chip leave the rest at FFh, as erased; longer ones are cut.
  std::copy_n(contents.begin(), std::min<std::size_t>(contents.size(), size), mem.begin());
}

void ChipCore::Violation(const char* fmt, ...) {
  if (!env_.violations) return;
  if (violationCount_ > kMaxViolations) return;
  // Entries 1 to 200 are logged, the 201st call logs the notice, and later ones return above.
  if (violationCount_++ == kMaxViolations) {
    env_.violations->Add(Now(), name_ + ": further violations of this chip not recorded");
    return;
  }
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  env_.violations->Add(Now(), name_ + ": " + text);
}

bool ChipCore::TakeProgramFailSlow(uint32_t addr) {
  // TakeProgramFail has already tested env_.faults for null.
  for (AddrCount& f : env_.faults->programFail) {
    if ((f.addr & mask_) == addr && f.count > 0) return FaultPlan::Take(f.count);
  }
  return false;
}

bool ChipCore::TakeEraseFail(uint32_t start, uint32_t end, uint32_t* addr) {
  if (env_.events) {
    // An erase of [1F000h, 21000h) notes banks 1 and 2, fault or not.
    for (uint32_t bank = start >> 16; bank < 32 && (bank << 16) < end; ++bank) env_.events->erasedBanks |= 1u << bank;
  }
  if (!env_.faults) return false;
  for (AddrCount& f : env_.faults->eraseFail) {
    uint32_t a = f.addr & mask_;
    if (a >= start && a < end && f.count > 0 && FaultPlan::Take(f.count)) {
      *addr = a;
      return true;
    }
  }
  return false;
}


bool ChipCore::IceVerifyFault(uint32_t addr) const {
  if (!env_.faults) return false;
  for (uint32_t a : env_.faults->iceVerify) {
    if ((a & mask_) == addr) return true;
  }
  return false;
}

}  // namespace vdrive::chips
