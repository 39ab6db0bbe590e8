// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC's deterministic clock. Port accesses and delays advance it;
// nothing in the model ever sleeps.
//
// The PC books a port access's cost when the access starts, so that the
// work after the booking can end the call. While an access is under way
// NowUs() is still the time at which it began: the clock runs one access's
// cost (the lag) ahead of what the drive and its chips see. EndUs() is the
// time after the access, which is the time now between accesses.
#pragma once
#include <cstdint>

namespace vdrive {

class Clock {
 public:
  uint64_t NowUs() const { return endUs_ - lagUs_; }
  uint64_t EndUs() const { return endUs_; }
  void Advance(uint64_t us) { endUs_ += us; }
  void SetLag(uint64_t us) { lagUs_ = us; }

 private:
  uint64_t endUs_ = 0;
  uint64_t lagUs_ = 0;
};

}  // namespace vdrive
