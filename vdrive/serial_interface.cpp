// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/serial_interface.h"

#include <cstdio>

namespace vdrive {

void SerialBlockInterface::Reset() {
  started_ = false;
  mark_ = false;
  afterStart_ = false;
  running_ = 0;
  doneAt_ = 0;
}

void SerialBlockInterface::Control(uint8_t code, const TaskFile& tf) {
  const bool afterStart = afterStart_;
  afterStart_ = false;
  switch (code) {
    case 0x00:
      // A new start code re-arms the sequencer: an operation that hung (it
      // would never get ready) is dropped, so the host can try again. One
      // that is merely still running is left to finish.
      if (running_ != 0 && doneAt_ == UINT64_MAX) running_ = 0;
      started_ = true;
      mark_ = false;
      afterStart_ = true;
      return;
    case 0x10:
      if (!afterStart) {
        ctx_->Violation("serial chip mark 10h not right after the start code");
        return;
      }
      mark_ = true;
      return;
    case 0x01:
    case 0x02:
    case 0x08:
      break;
    default: {
      char what[64];
      std::snprintf(what, sizeof what, "unknown serial bus control code %02Xh", code);
      ctx_->Violation(what);
      return;
    }
  }
  if (BusyBits() != 0) {
    ctx_->Violation("serial operation started while another one runs");
    return;
  }
  if (!started_) {
    ctx_->Violation("serial operation without a start code");
    return;
  }
  if (mark_ != chip_->NeedsChipMark()) {
    // The controller drives the chip with the wrong command set: the
    // operation does nothing of what was asked.
    ctx_->Violation(mark_ ? "serial operation with a chip mark the chip does not take"
                          : "serial operation without the chip mark the chip needs");
    return;
  }
  const uint32_t addr = (static_cast<uint32_t>(tf.features & 0x0F) << 16) | tf.Cylinder();
  Operate(code, addr);
}

void SerialBlockInterface::Operate(uint8_t code, uint32_t addr) {
  running_ = code;
  if (code != 0x01) ctx_->NoteWrite(addr);
  if (ctx_->BusHangs(addr)) {
    doneAt_ = UINT64_MAX;
    return;
  }
  uint64_t us = 0;
  if (code == 0x01) {
    us = chip_->ReadBlock(addr, buffer_, kBufferSize);
  } else {
    if (ctx_->PowerLost()) {
      running_ = 0;
      return;
    }
    const bool masked = ctx_->InterruptsMasked();
    const uint64_t before = masked ? 0 : chip_->OperationsStarted();
    if (code == 0x02) {
      const uint32_t page = (addr >> 8) & 7;
      us = chip_->ProgramPage(addr, buffer_ + page * kPageSize, kPageSize);
    } else {
      us = chip_->EraseSector(addr);
    }
    if (!masked) ctx_->ChipOperations(before, chip_->OperationsStarted());
    ctx_->FlashWritten();
  }
  doneAt_ = ctx_->Now() + us;
}

}  // namespace vdrive
