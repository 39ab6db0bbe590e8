// SPDX-License-Identifier: GPL-2.0-or-later
// The gate of the virtual PC's short path to its drive: one word that every
// port call tests, holding the base of the drive's command block while the
// short path may be taken and a value above every port while it may not.
// It is open only while all of these hold: the PC has a drive on a channel,
// the drive says its short path holds, nothing is traced and no one watches
// the port writes. Watching may start in a signal handler, so that the word
// and the watch flag are lock-free atomics and a watch that starts while
// the gate is being recomputed still closes it.
#pragma once
#include <atomic>
#include <cstdint>

namespace vdrive {

class ShortPathGate {
 public:
  static constexpr uint32_t kClosed = 0x10000;

  // The port call's test: port - Base() < 8 for a command-block register.
  uint32_t Base() const { return base_.load(std::memory_order_relaxed); }

  // The command block of the drive's channel; kClosed: no drive.
  void SetChannelBase(uint32_t base) {
    channelBase_ = base;
    Publish();
  }
  void SetDriveHolds(bool holds) {
    driveHolds_ = holds;
    Publish();
  }
  void SetTraced(bool traced) {
    traced_ = traced;
    Publish();
  }
  // Safe in a signal handler when WATCHED is true.
  void SetWatched(bool watched) {
    watched_.store(watched, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (watched) {
      base_.store(kClosed, std::memory_order_relaxed);
    } else {
      Publish();
    }
  }

 private:
  void Publish() {
    const bool open = channelBase_ != kClosed && driveHolds_ && !traced_ &&
                      !watched_.load(std::memory_order_relaxed);
    base_.store(open ? channelBase_ : kClosed, std::memory_order_relaxed);
    // A watch that started between the test and the store: closed again.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (watched_.load(std::memory_order_relaxed)) base_.store(kClosed, std::memory_order_relaxed);
  }

  std::atomic<uint32_t> base_{kClosed};
  std::atomic<bool> watched_{false};
  uint32_t channelBase_ = kClosed;
  bool driveHolds_ = false;
  bool traced_ = false;
};

}  // namespace vdrive
