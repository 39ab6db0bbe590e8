// SPDX-License-Identifier: GPL-2.0-or-later
// Protocol violations seen by the model: a register written while BSY, a
// data-port access without DRQ, a flash access outside upgrade mode, an
// unlock cycle at an address the chip does not decode, ... A good run
// records none.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vdrive {

class ViolationLog {
 public:
  void Add(uint64_t timeUs, std::string what) {
    entries_.push_back(std::to_string(timeUs) + "us: " + std::move(what));
  }
  const std::vector<std::string>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::string> entries_;
};

}  // namespace vdrive
