// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's block interface to a serial flash in upgrade mode. The
// host writes a start code (00h), for the SST25VF040 the chip mark (10h)
// right after it, an address (bits 16-19 from Features bits 0-3, the flag
// bits above ignored; 8-15 Cylinder High; 0-7 Cylinder Low) and an operation
// code: 01h reads 2048 bytes into the transfer buffer, 02h programs one
// 256-byte page (page k of a block from buffer offset k * 100h), 08h erases
// the sector that holds the address. The operation's bit reads 1 in Sector
// Count until the chip is done. Sector Number moves one byte of the buffer
// per access at the index last written to Cylinder High:Low, and advances it.
// A chip mark that is not the chip's (the other serial family chosen) makes
// the controller speak a command set the chip does not know: reads give
// 00h, programs and erases change nothing.
#pragma once
#include <cstdint>

#include "vdrive/drive_context.h"
#include "vdrive/flash_chip.h"
#include "vdrive/task_file.h"

namespace vdrive {

class SerialBlockInterface {
 public:
  static constexpr uint32_t kBufferSize = 2048;
  static constexpr uint32_t kPageSize = 256;

  SerialBlockInterface(SerialChip* chip, DriveContext* ctx) : chip_(chip), ctx_(ctx), clock_(ctx->TheClock()) {}

  void Reset();  // on entering upgrade mode
  void Control(uint8_t code, const TaskFile& tf);
  // The host polls it while an operation runs: the clock is at hand.
  uint8_t BusyBits() {
    if (running_ != 0 && clock_->NowUs() >= doneAt_) running_ = 0;
    return running_;
  }
  void SetIndex(const TaskFile& tf) { index_ = tf.Cylinder(); }
  // The buffer belongs to the running operation until its busy bit clears:
  // a host that moves data before it waited is told so.
  uint8_t ReadData() {
    if (BusyBits() != 0) ctx_->Violation("transfer buffer read while a serial operation runs");
    return buffer_[index_++ & (kBufferSize - 1)];
  }
  void WriteData(uint8_t value) {
    if (BusyBits() != 0) ctx_->Violation("transfer buffer written while a serial operation runs");
    buffer_[index_++ & (kBufferSize - 1)] = value;
  }
  const uint8_t* Buffer() const { return buffer_; }

 private:
  void Operate(uint8_t code, uint32_t addr);
  // The operation when the chip mark is not the chip's (the host chose the
  // other serial family).
  void OperateWrongFamily(uint8_t code);
  // A read's command, address and 2048 data bytes clocked at 20 MHz.
  static constexpr uint64_t kWrongFamilyReadUs = (kBufferSize + 4) * 8 / 20;

  SerialChip* chip_;
  DriveContext* ctx_;
  const Clock* clock_;  // the context's
  bool started_ = false;
  bool mark_ = false;
  bool afterStart_ = false;
  uint8_t running_ = 0;
  uint64_t doneAt_ = 0;
  uint16_t index_ = 0;
  uint8_t buffer_[kBufferSize] = {};
};

}  // namespace vdrive
