// SPDX-License-Identifier: GPL-2.0-or-later
// The drive in normal mode: an ATAPI packet device. It has the Status bits
// BSY, DRQ and CHECK, DEVICE RESET (taken even while busy), the PACKET
// protocol (DRQ for the six packet words, then BSY while the command runs)
// and the few packet commands a firmware upgrade needs: TEST UNIT READY,
// START STOP UNIT (which spins the disc down and takes time) and the vendor
// upgrade packet, which the firmware takes only with its guard word. A
// refused upgrade packet also bars upgrade mode: the controller then refuses
// command 80h until the next DEVICE RESET or upgrade packet. Without any
// upgrade packet (the check-only set-up sends none) 80h is taken.
#pragma once
#include <cstdint>

#include "vdrive/drive_context.h"

namespace vdrive {

class AtapiDevice {
 public:
  static constexpr uint8_t kBsy = 0x80;
  static constexpr uint8_t kDrdy = 0x40;
  static constexpr uint8_t kDsc = 0x10;
  static constexpr uint8_t kDrq = 0x08;
  static constexpr uint8_t kCheck = 0x01;

  // Modelled times, in µs.
  static constexpr uint64_t kResetUs = 2000;
  static constexpr uint64_t kTestUnitReadyUs = 1000;
  static constexpr uint64_t kSpinDownUs = 1500000;
  static constexpr uint64_t kSpinUpUs = 2000000;
  static constexpr uint64_t kStoppedUs = 5000;  // START STOP UNIT with nothing to do
  static constexpr uint64_t kStopFailsUs = 200000;
  static constexpr uint64_t kUpgradePacketUs = 50000;
  static constexpr uint64_t kRefusedPacketUs = 1000;

  AtapiDevice(DriveContext* ctx, uint16_t guardWord) : ctx_(ctx), guardWord_(guardWord) {}

  bool Busy() {
    Settle();
    return phase_ == Phase::Busy;
  }
  bool Drq() const { return phase_ == Phase::PacketDrq; }
  uint8_t Status() {
    Settle();
    switch (phase_) {
      case Phase::Busy: return kBsy;
      case Phase::PacketDrq: return kDrdy | kDsc | kDrq;
      case Phase::Idle: break;
    }
    return static_cast<uint8_t>(kDrdy | kDsc | (check_ ? kCheck : 0));
  }
  uint8_t Error() const { return error_; }
  uint8_t InterruptReason() const { return reason_; }
  bool DiscSpinning() const { return spinning_; }
  // The last upgrade packet since the last DEVICE RESET had a wrong guard word.
  bool UpgradeRefused() const { return upgradeRefused_; }

  void DeviceReset();
  void Packet();                 // command A0h
  void Abort();                  // a command the device refuses
  void DataWord(uint16_t word);  // one packet word while DRQ is set
  void Clear();                  // back to idle, no error (leaving upgrade mode)

 private:
  enum class Phase : uint8_t { Idle, PacketDrq, Busy };

  void Settle() {
    if (phase_ == Phase::Busy && ctx_->Now() >= busyUntil_) {
      phase_ = Phase::Idle;
      check_ = pendingCheck_;
      error_ = pendingError_;
      reason_ = 0x03;  // command/data, to host: the status phase
    }
  }
  void RunFor(uint64_t us, bool check, uint8_t sense);
  void Execute();

  DriveContext* ctx_;
  uint16_t guardWord_;
  Phase phase_ = Phase::Idle;
  uint64_t busyUntil_ = 0;
  bool check_ = false;
  bool pendingCheck_ = false;
  uint8_t error_ = 0x00;
  uint8_t pendingError_ = 0x00;
  uint8_t reason_ = 0x01;
  uint8_t packet_[12] = {};
  int words_ = 0;
  bool spinning_ = true;
  bool upgradeRefused_ = false;
};

}  // namespace vdrive
