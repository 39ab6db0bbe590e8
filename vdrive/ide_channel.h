// SPDX-License-Identifier: GPL-2.0-or-later
// One IDE channel: two device positions on one set of task-file registers.
// Every register write reaches the drive (both positions latch it); the DEV
// bit of Drive/Head chooses which position answers reads. A position with
// no device reads as a floating bus (FFh); as 00h beside a drive that
// answers for an absent device with its registers low; or as 7Fh on a board
// with the pull-down on DD7 that ATA hosts carry, which holds on a channel
// with no drive as well. A channel with no drive otherwise floats.
#pragma once
#include <cstdint>

#include "vdrive/optical_drive.h"

namespace vdrive {

class IdeChannel {
 public:
  void Attach(OpticalDrive* drive) { drive_ = drive; }
  const OpticalDrive* Drive() const { return drive_; }
  void SetEmptyReadsZero(bool zero) { SetEmptyValue(zero ? 0x00 : 0xFF); }
  void SetEmptyValue(uint8_t value) {
    emptyValue_ = value;
    floatValue_ = value == 0x00 ? 0xFF : value;
  }

  uint8_t Read(int reg) {
    if (!drive_) return floatValue_;
    if (drive_->PowerLost()) return 0xFF;
    if (!drive_->Selected()) return emptyValue_;
    return drive_->Read(reg);
  }
  void Write(int reg, uint8_t value) {
    if (drive_) drive_->Write(reg, value);
  }
  void WriteWord(int reg, uint16_t value) {
    if (drive_) drive_->WriteWord(reg, value);
  }

 private:
  OpticalDrive* drive_ = nullptr;
  uint8_t emptyValue_ = 0xFF;  // a position with no device beside the drive
  uint8_t floatValue_ = 0xFF;  // either position of a channel with no drive
};

}  // namespace vdrive
