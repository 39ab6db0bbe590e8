// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/parallel_bus.h"

#include <cstdio>

namespace vdrive {

// Built by the compiler (a constant initializer): a drive built while the
// program's statics are still being set up meets it complete.
const ParallelBus::StepRows ParallelBus::kSteps[kFamilies] = {
    ParallelBus::MakeStepRows<0>(), ParallelBus::MakeStepRows<1>(), ParallelBus::MakeStepRows<2>(),
    ParallelBus::MakeStepRows<3>()};

void ParallelBus::PlainWritesChanged() {
  const StepRows* rows = &kSteps[Family()];
  state_ = &rows->row[state_ - rows_->row];
  openState_ = &rows->row[openState_ - rows_->row];
  rows_ = rows;
}

void ParallelBus::Reset() {
  Enter(BusState::Idle);
  hung_ = false;
  pageLeft_ = 0;
  busyUntil_ = 0;
}

void ParallelBus::OutOfOrder() {
  char what[80];
  std::snprintf(what, sizeof what, "parallel bus control code %02Xh out of order", lastCode_);
  ctx_->Violation(what);
}

void ParallelBus::FirstStrobeChecking(BusState next) {
  Check(tf_->features & 7, openCode_ >> 7, *tf_);
  a17Bits_ = featuresA17_;
  Enter(next);
}

void ParallelBus::CountedWriteCycle(uint32_t addr, uint8_t value) {
  const uint64_t before = chip_->OperationsStarted();
  chip_->Write(addr & 0xFFFFF, value);
  ctx_->ChipOperations(before, chip_->OperationsStarted());
  ctx_->FlashWritten();
}

void ParallelBus::UnknownCode() {
  char what[64];
  std::snprintf(what, sizeof what, "unknown parallel bus control code %02Xh", lastCode_);
  ctx_->Violation(what);
}

bool ParallelBus::StartPageLoad(const TaskFile& tf) {
  if (pageLeft_ > 0 || Busy()) return false;
  // Features holds the page length now, so A17-19 are those of the previous
  // byte access; A16 and the rest come from the access the host just opened.
  pageAddr_ = a17Bits_ | (static_cast<uint32_t>(openCode_ >> 7) << 16) | tf.Cylinder();
  Enter(BusState::Idle);
  ctx_->NoteWrite(pageAddr_);
  hung_ = ctx_->BusHangs(pageAddr_);
  if (hung_) return true;  // never asks for the data; the bus stays not ready
  pageIndex_ = 0;
  pageLeft_ = static_cast<uint32_t>(tf.features) + 1;
  return true;
}

void ParallelBus::PageByte(uint8_t value) {
  if (pageLeft_ == 0) return;
  WriteCycle<kMayHang>((pageAddr_ + pageIndex_) & 0xFFFFF, value);
  ++pageIndex_;
  if (--pageLeft_ == 0) {
    busyUntil_ = FaultPlan::Take(ctx_->Faults().busy) ? UINT64_MAX : ctx_->Now() + kPageLoadBusyUs;
  }
}

}  // namespace vdrive
