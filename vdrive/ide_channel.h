// SPDX-License-Identifier: GPL-2.0-or-later
// One IDE channel: two device positions on one set of task-file registers.
// Every register write reaches the drive (both positions latch it); the DEV
// bit of Drive/Head chooses which position answers reads. A position with
// no device reads as a floating bus (FFh), or 00h on controllers that pull
// an absent device's registers low; a channel with no drive always floats.
#pragma once
#include <cstdint>

#include "vdrive/optical_drive.h"

namespace vdrive {

class IdeChannel {
 public:
  void Attach(OpticalDrive* drive) { drive_ = drive; }
  const OpticalDrive* Drive() const { return drive_; }
  void SetEmptyReadsZero(bool zero) { emptyValue_ = zero ? 0x00 : 0xFF; }

  uint8_t Read(int reg) {
    if (!drive_ || drive_->PowerLost()) return 0xFF;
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
  uint8_t emptyValue_ = 0xFF;
};

}  // namespace vdrive
