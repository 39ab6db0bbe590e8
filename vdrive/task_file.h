// SPDX-License-Identifier: GPL-2.0-or-later
// The task-file registers a device latches from the host's writes. Both
// devices of a channel latch every register write; the DEV bit (bit 4) of
// Drive/Head says which one answers reads and takes commands.
#pragma once
#include <cstdint>

namespace vdrive {

struct TaskFile {
  uint8_t features = 0x00;
  uint8_t sectorCount = 0x01;
  uint8_t sectorNumber = 0x01;
  uint8_t cylinderLow = 0x14;   // the packet-device signature after power-on
  uint8_t cylinderHigh = 0xEB;
  uint8_t driveHead = 0xA0;

  uint16_t Cylinder() const { return static_cast<uint16_t>((cylinderHigh << 8) | cylinderLow); }
  int Device() const { return (driveHead >> 4) & 1; }
};

// Register offsets from the command-block base; kAltStatus stands for the
// control block's Alternate Status register (base + 206h).
enum Reg : int {
  kData = 0,
  kFeatures = 1,
  kSectorCount = 2,
  kSectorNumber = 3,
  kCylinderLow = 4,
  kCylinderHigh = 5,
  kDriveHead = 6,
  kCommand = 7,
  kAltStatus = 8,
};

}  // namespace vdrive
