// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/serial_interface.h"

#include <cstdio>
#include <cstring>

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
  if (mark_ != chip_->NeedsChipMark()) {
    OperateWrongFamily(code);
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

// The chip mark chooses the command set the controller drives the chip
// with, and the host has no other say in it: with the other family's set
// the host's sequence is sound, only the chip does not know the commands.
// It ignores them and leaves its data line undriven, which the controller
// reads as 0 bits. A read then fills the transfer buffer with 00h in the
// time it takes to clock it in; a program or an erase changes nothing, and
// the status the controller polls reads 00h, not busy, so it ends at once.
// Nothing of this is a fault of the host's protocol: the program can only
// see it in the data, as a drive with the wrong /ST or /SST shows it.
void SerialBlockInterface::OperateWrongFamily(uint8_t code) {
  uint64_t us = 1;
  if (code == 0x01) {
    us = kWrongFamilyReadUs;
    std::memset(buffer_, 0x00, kBufferSize);
  }
  doneAt_ = ctx_->Now() + us;
}

}  // namespace vdrive
