// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/parallel_bus.h"

#include <cstdio>

namespace vdrive {

void ParallelBus::Reset() {
  state_ = State::Idle;
  resolved_ = false;
  hung_ = false;
  pageLeft_ = 0;
  busyUntil_ = 0;
}

void ParallelBus::OutOfOrder(uint8_t code) {
  char what[80];
  std::snprintf(what, sizeof what, "parallel bus control code %02Xh out of order", code);
  ctx_->Violation(what);
}

void ParallelBus::WriteCycle(uint32_t addr, uint8_t value) {
  if (hung_ || ctx_->PowerLost()) return;
  const bool masked = ctx_->InterruptsMasked();
  const uint64_t before = masked ? 0 : chip_->OperationsStarted();
  chip_->Write(addr & 0xFFFFF, value);
  if (!masked) ctx_->ChipOperations(before, chip_->OperationsStarted());
  ctx_->FlashWritten();
}

void ParallelBus::Control(uint8_t code, const TaskFile& tf) {
  lastCode_ = code;
  const uint8_t a16 = code >> 7;
  switch (code & 0x7F) {
    case 0x15:
      state_ = State::Opened;
      openA16_ = a16;
      resolved_ = false;
      hung_ = false;
      return;
    case 0x20:
      if (state_ == State::Opened) {
        FirstStrobe(tf);
      } else if (state_ == State::ReadDone || state_ == State::RereadDone || state_ == State::WriteDone) {
        a17_ = tf.features & 7;
      } else {
        OutOfOrder(code);
        return;
      }
      state_ = State::ReadStrobe;
      return;
    case 0x08:
      if (state_ == State::ReadStrobe) {
        ReadCycle(a16, tf);
        state_ = State::ReadDone;
      } else if (state_ == State::Reread) {
        ReadCycle(a16, tf);
        state_ = State::RereadDone;
      }
      return;
    case 0x60:
      if (state_ != State::Opened) {
        OutOfOrder(code);
        return;
      }
      FirstStrobe(tf);
      state_ = State::Write1;
      return;
    case 0x42:
      if (state_ != State::Write1) {
        OutOfOrder(code);
        return;
      }
      state_ = State::Write2;
      return;
    case 0x01:
      if (state_ != State::Write2) {
        OutOfOrder(code);
        return;
      }
      WriteCycle(Address(a16, tf), data_);
      state_ = State::WriteDone;
      return;
    case 0x05:
      if (state_ == State::Write2) {
        WriteCycle(Address(a16, tf), data_);
      } else if (state_ != State::ReadDone && state_ != State::RereadDone) {
        OutOfOrder(code);
        return;
      }
      state_ = State::Reread;
      return;
    default:
      UnknownCode(code);
      return;
  }
}

void ParallelBus::UnknownCode(uint8_t code) {
  char what[64];
  std::snprintf(what, sizeof what, "unknown parallel bus control code %02Xh", code);
  ctx_->Violation(what);
}

bool ParallelBus::StartPageLoad(const TaskFile& tf) {
  if (pageLeft_ > 0 || Busy()) return false;
  // Features holds the page length now, so A17-19 are those of the previous
  // byte access; A16 and the rest come from the access the host just opened.
  pageAddr_ = (static_cast<uint32_t>(a17_) << 17) | (static_cast<uint32_t>(openA16_) << 16) | tf.Cylinder();
  state_ = State::Idle;
  resolved_ = true;
  hung_ = ctx_->BusHangs(pageAddr_);
  if (hung_) return true;  // never asks for the data; the bus stays not ready
  pageIndex_ = 0;
  pageLeft_ = static_cast<uint32_t>(tf.features) + 1;
  return true;
}

void ParallelBus::PageByte(uint8_t value) {
  if (pageLeft_ == 0) return;
  WriteCycle(pageAddr_ + pageIndex_, value);
  ++pageIndex_;
  if (--pageLeft_ == 0) {
    busyUntil_ = FaultPlan::Take(ctx_->Faults().busy) ? UINT64_MAX : ctx_->Now() + kPageLoadBusyUs;
  }
}

}  // namespace vdrive
