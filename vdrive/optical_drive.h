// SPDX-License-Identifier: GPL-2.0-or-later
// One optical drive on an IDE position: its task-file latches, the ATAPI
// device of normal mode and the controller's upgrade mode, in which the
// task-file registers reach the flash chip through the parallel bus or the
// serial block interface. Upgrade mode is entered with the guard byte in
// Sector Number and command 80h (refused after an upgrade packet with a
// wrong guard word) and left with 81h; in it Status reads 70h
// while the flash bus is ready, with bit 0 set when the flash is serial.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "vdrive/atapi_device.h"
#include "vdrive/drive_context.h"
#include "vdrive/flash_chip.h"
#include "vdrive/parallel_bus.h"
#include "vdrive/serial_interface.h"
#include "vdrive/task_file.h"

namespace vdrive {

class OpticalDrive {
 public:
  static constexpr uint8_t kUpgradeReady = 0x70;
  static constexpr uint8_t kUpgradeNotReady = 0x60;
  static constexpr uint8_t kSerialFlag = 0x01;

  OpticalDrive(ChipModel chip, const DriveContext& ctx, uint16_t guardWord, uint8_t guardByte, int device);
  // The bus and the interface keep pointers into the drive.
  OpticalDrive(const OpticalDrive&) = delete;
  OpticalDrive& operator=(const OpticalDrive&) = delete;

  bool Selected() const { return tf_.Device() == device_; }
  bool PowerLost() const { return ctx_.PowerLost(); }
  const DriveContext& Context() const { return ctx_; }
  void InterruptFlagChanged() {
    ctx_.InterruptFlagChanged();
    if (parallel_) parallel_->PlainWritesChanged();
  }
  bool InUpgradeMode() const { return upgrade_; }
  // The short path of Read and Write holds (see Refresh).
  bool Fast() const { return fast_ && !ctx_.PowerLost(); }
  // Tells the PC's gate which bus the short path may serve, now and
  // whenever that changes (a null gate: no one is told).
  void ConnectGate(ShortPathGate* gate) {
    ctx_.ConnectGate(gate);
    ctx_.PublishShortPath(path_);
  }

  // REG is a Reg offset (kAltStatus for base + 206h). The byte accesses of
  // the parallel bus take a short path: they are most of a run's accesses.
  uint8_t Read(int reg) {
    if (Fast()) {
      if (reg == kSectorNumber) return parallel_->Data();
      if (reg == kCommand) return parallel_->Ready(tf_) ? kUpgradeReady : kUpgradeNotReady;
    }
    return ReadSlow(reg);
  }
  void Write(int reg, uint8_t value) {
    if (Fast()) {
      switch (reg) {
        case kSectorCount:
          FastControl(value);
          return;
        case kSectorNumber:
          FastSetData(value);
          return;
        case kCylinderLow:
          FastCylinderLow(value);
          return;
        case kCylinderHigh:
          FastCylinderHigh(value);
          return;
        default:
          break;
      }
    }
    WriteSlow(reg, value);
    Refresh();
  }
  // The short path's accesses, one per register it takes; only while Fast().
  // Sector Count: a control code of the bus. With a parallel bus the
  // register reads back from the bus, so its latch is not kept here.
  [[gnu::always_inline]] void FastControl(uint8_t value) { parallel_->Control(value); }
  void FastSetData(uint8_t value) {
    tf_.sectorNumber = value;
    parallel_->SetData(value);
  }
  void FastCylinderLow(uint8_t value) { tf_.cylinderLow = value; }
  void FastCylinderHigh(uint8_t value) { tf_.cylinderHigh = value; }
  uint8_t FastData() const { return parallel_->Data(); }
  uint8_t FastStatus() {
    if (parallel_->ReadyKnown()) return parallel_->Hung() ? kUpgradeNotReady : kUpgradeReady;
    return Read(kCommand);
  }
  // The serial interface's short path: the busy poll (Sector Count read,
  // Drive/Head written on every pass) and the transfer buffer's data port;
  // only while the drive publishes ShortPath::Serial. A Drive/Head write
  // that deselects the drive closes the path. Out of line, so that the
  // parallel bus's short path around their calls keeps no frame.
  [[gnu::noinline]] uint8_t SerialBusyBits();
  [[gnu::noinline]] uint8_t SerialData();
  [[gnu::noinline]] void SerialSetData(uint8_t value);
  [[gnu::noinline]] void SerialDriveHead(uint8_t value);
  void WriteWord(int reg, uint16_t value) {
    WriteWordSlow(reg, value);
    Refresh();
  }

  std::vector<uint8_t> Flash() const;
  uint64_t ChipOperations() const;

 private:
  bool Busy() { return upgrade_ ? (parallel_ && parallel_->Busy()) : atapi_.Busy(); }
  uint8_t ReadSlow(int reg);
  void WriteSlow(int reg, uint8_t value);
  void WriteWordSlow(int reg, uint16_t value);
  // The short path holds while the drive is selected, in upgrade mode on a
  // parallel bus, with no page load or BSY phase running and power on; on
  // a serial interface, while the drive is selected, in upgrade mode and
  // powered (its busy bits and buffer are the interface's own).
  void Refresh() {
    const bool on = upgrade_ && Selected() && !ctx_.PowerLost();
    fast_ = on && parallel_ && !parallel_->PageDrq() && !parallel_->Busy();
    path_ = fast_ ? ShortPath::Parallel : on && serial_ ? ShortPath::Serial : ShortPath::None;
    ctx_.PublishShortPath(path_);
  }
  uint8_t Status();
  void Command(uint8_t command);
  void UpgradeCommand(uint8_t command);
  void DataByte(uint8_t value);

  // First, so that the short path reaches the bus at the drive's address.
  std::optional<ParallelBus> parallel_;  // held in place: every access reaches it
  ChipModel chip_;
  DriveContext ctx_;
  uint8_t guardByte_;
  int device_;  // 0 master, 1 slave
  uint8_t deviceBit_;  // its DEV bit of Drive/Head
  TaskFile tf_;
  AtapiDevice atapi_;
  std::optional<SerialBlockInterface> serial_;  // held in place, as the bus
  bool upgrade_ = false;
  bool fast_ = false;
  ShortPath path_ = ShortPath::None;
};

}  // namespace vdrive
