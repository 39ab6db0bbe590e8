// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC's deterministic clock. Port accesses and delays advance it;
// nothing in the model ever sleeps.
#pragma once
#include <cstdint>

namespace vdrive {

class Clock {
 public:
  uint64_t NowUs() const { return nowUs_; }
  void Advance(uint64_t us) { nowUs_ += us; }

 private:
  uint64_t nowUs_ = 0;
};

}  // namespace vdrive
