// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/atapi_device.h"

namespace vdrive {

namespace {
// Plays the packet protocol against the drive's clock. Packet words are gathered into a 12-byte
// command, the sixth word runs it, and each command ends in RunFor, which fixes the end time and
// the result to come. Nothing happens at that time by itself: the next Settle, made by a status
// poll or a new command, moves the result into check_ and error_.
constexpr uint8_t kAbrt = 0x04;
// Sense keys as the Error register carries them (bits 4-7).
constexpr uint8_t kSenseNotReady = 0x20;
constexpr uint8_t kSenseIllegalRequest = 0x50;

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kUpgradePacket = 0xF4;
}  // namespace

void AtapiDevice::RunFor(uint64_t us, bool check, uint8_t sense) {
  phase_ = Phase::Busy;
  // When the busy fault fires, the end time is one the clock does not reach, so no Settle ends
  // this phase.
  busyUntil_ = FaultPlan::Take(ctx_->Faults().busy) ? UINT64_MAX : ctx_->Now() + us;
  pendingCheck_ = check;
  pendingError_ = sense;
  check_ = false;
}

void AtapiDevice::DeviceReset() {
  words_ = 0;
  upgradeRefused_ = false;
  RunFor(kResetUs, false, 0x00);
  reason_ = 0x01;
}

void AtapiDevice::Packet() {
  Settle();
  phase_ = Phase::PacketDrq;
  words_ = 0;
  check_ = false;
  error_ = 0x00;
  reason_ = 0x01;  // command/data, to device: send the packet
}

void AtapiDevice::Abort() {
  Settle();
  phase_ = Phase::Idle;
  check_ = true;
  error_ = kAbrt;
  reason_ = 0x03;
}

void AtapiDevice::Clear() {
  phase_ = Phase::Idle;
  check_ = false;
  error_ = 0x00;
  words_ = 0;
}

void AtapiDevice::DataWord(uint16_t word) {
  if (phase_ != Phase::PacketDrq) return;
  // Low byte first: word n fills bytes 2n and 2n+1, so the sixth completes bytes 10 and 11.
  packet_[2 * words_] = static_cast<uint8_t>(word & 0xFF);
  packet_[2 * words_ + 1] = static_cast<uint8_t>(word >> 8);
  if (++words_ == 6) {
    words_ = 0;
    Execute();
  }
}

void AtapiDevice::Execute() {
  switch (packet_[0]) {
    case kTestUnitReady:
      RunFor(kTestUnitReadyUs, false, 0x00);
      return;
    case kStartStopUnit: {
      const bool start = packet_[4] & 0x01;
      if (!start && FaultPlan::Take(ctx_->Faults().stopCheck)) {
        RunFor(kStopFailsUs, true, kSenseNotReady);
        return;
      }
      uint64_t us = kStoppedUs;
      if (start != spinning_) us = start ? kSpinUpUs : kSpinDownUs;
      spinning_ = start;
      // Immed: the drive reports at once and goes on spinning up or down.
      RunFor((packet_[1] & 0x01) ? kStoppedUs : us, false, 0x00);
      return;
    }
    case kUpgradePacket: {
      // The guard is the sixth packet word just as it was sent; a wrong one leaves 54h (50h | 04h)
      // in Error.
      const uint16_t guard = static_cast<uint16_t>(packet_[10] | (packet_[11] << 8));
      upgradeRefused_ = guard != guardWord_;
      if (!upgradeRefused_) {
        RunFor(kUpgradePacketUs, false, 0x00);
      } else {
        RunFor(kRefusedPacketUs, true, kSenseIllegalRequest | kAbrt);
      }
      return;
    }
    default:
      RunFor(kRefusedPacketUs, true, kSenseIllegalRequest | kAbrt);
      return;
  }
}

}  // namespace vdrive
