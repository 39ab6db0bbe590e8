// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC's deterministic clock. Port accesses and delays advance it;
// nothing in the model ever sleeps.
//
// The time is the delays plus the port accesses booked times the cost of
// one access, so that booking an access is one count. The PC books an
// access when it starts, so that the work after the booking can end the
// call. While an access is under way NowUs() is still the time at which it
// began: the clock runs one access's cost (the lag) ahead of what the drive
// and its chips see. EndUs() is the time after the access, which is the
// time now between accesses. A clock of its own (a test's) has accesses
// that cost nothing and is moved by Advance alone.
#pragma once
#include <cstdint>

namespace vdrive {

class Clock {
 public:
  uint64_t NowUs() const { return nowBaseUs_ + accesses_ * costUs_; }
  uint64_t EndUs() const { return endBaseUs_ + accesses_ * costUs_; }
  void Advance(uint64_t us) {
    endBaseUs_ += us;
    nowBaseUs_ += us;
  }
  void BookAccess() { ++accesses_; }
  uint64_t Accesses() const { return accesses_; }
  // From now on every access costs US; the time so far stays. The sums
  // wrap around like the times they stand for.
  void SetAccessCost(uint64_t us) {
    endBaseUs_ += accesses_ * costUs_ - accesses_ * us;
    nowBaseUs_ += accesses_ * costUs_ - accesses_ * us;
    costUs_ = us;
  }
  void SetLag(uint64_t us) { nowBaseUs_ = endBaseUs_ - us; }

 private:
  uint64_t accesses_ = 0;
  uint64_t costUs_ = 0;
  uint64_t endBaseUs_ = 0;
  uint64_t nowBaseUs_ = 0;  // endBaseUs_ less the lag
};

}  // namespace vdrive
