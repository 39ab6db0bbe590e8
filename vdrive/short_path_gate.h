// SPDX-License-Identifier: GPL-2.0-or-later
// The gate of the virtual PC's short path to its drive: one word that every
// port call tests, holding a base that the port's offset is taken from.
// It is open only while all of these hold: the PC has a drive on a channel,
// the drive says which of its buses the short path may serve, nothing is
// traced and no one watches the port writes. Watching may start in a signal
// handler, so that the word and the watch flag are lock-free atomics and a
// watch that starts while the gate is being recomputed still closes it.
//
// The base tells the two buses apart in the one subtraction that every port
// call makes. For the parallel bus it is the command block's own, so that
// its registers come out as offsets 0 to 7. For the serial interface it lies
// 10000h above, so that its registers come out as kSerialRegs + 0 to 7, and
// no port at all as 0 to 7. Closed, it lies above both, and no port comes out
// as either.
#pragma once
#include <atomic>
#include <cstdint>

namespace vdrive {

// Which of the drive's buses the short path serves: the drive's say.
enum class ShortPath : uint8_t { None, Parallel, Serial };

class ShortPathGate {
 public:
  static constexpr uint32_t kClosed = 0x20000;
  static constexpr uint32_t kSerialShift = 0x10000;
  // Offset 0 of the command block with the gate open for the serial interface.
  static constexpr uint32_t kSerialRegs = 0u - kSerialShift;

  // The port call's test: port - Base() < 8 for a command-block register of
  // the parallel bus, port - Base() - kSerialRegs < 8 for one of the serial
  // interface.
  uint32_t Base() const { return base_.load(std::memory_order_relaxed); }

  // The command block of the drive's channel; kClosed: no drive.
  void SetChannelBase(uint32_t base) {
    channelBase_ = base;
    Publish();
  }
  void SetDriveHolds(ShortPath path) {
    drivePath_ = path;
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
    const bool open = channelBase_ != kClosed && drivePath_ != ShortPath::None && !traced_ &&
                      !watched_.load(std::memory_order_relaxed);
    const uint32_t base = drivePath_ == ShortPath::Serial ? channelBase_ + kSerialShift : channelBase_;
    base_.store(open ? base : kClosed, std::memory_order_relaxed);
    // A watch that started between the test and the store: closed again.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (watched_.load(std::memory_order_relaxed)) base_.store(kClosed, std::memory_order_relaxed);
  }

  std::atomic<uint32_t> base_{kClosed};
  std::atomic<bool> watched_{false};
  uint32_t channelBase_ = kClosed;
  ShortPath drivePath_ = ShortPath::None;
  bool traced_ = false;
};

}  // namespace vdrive
