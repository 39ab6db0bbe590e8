// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/optical_drive.h"

namespace vdrive {

namespace {
constexpr uint8_t kDeviceReset = 0x08;
constexpr uint8_t kPacket = 0xA0;
constexpr uint8_t kEnterUpgrade = 0x80;
constexpr uint8_t kLeaveUpgrade = 0x81;
constexpr uint8_t kPageWrite = 0x82;
constexpr const char* kOutsideUpgrade = "flash-bus access outside upgrade mode";
}  // namespace

// The chip is moved into chip_ first, and the bus objects built below get raw pointers to it and
// to this drive's context and registers. A model with neither chip leaves both bus objects empty,
// which the other methods allow for.
OpticalDrive::OpticalDrive(ChipModel chip, const DriveContext& ctx, uint16_t guardWord, uint8_t guardByte,
                           int device)
    : chip_(std::move(chip)),
      ctx_(ctx),
      guardByte_(guardByte),
      device_(device),
      deviceBit_(static_cast<uint8_t>(device << 4)),
      atapi_(&ctx_, guardWord) {
  if (chip_.parallel) parallel_.emplace(chip_.parallel.get(), &ctx_, &tf_);
  if (chip_.serial) serial_.emplace(chip_.serial.get(), &ctx_);
  // Device 0 starts with A0h and device 1 with B0h, bit 4 being the DEV bit.
  tf_.driveHead = static_cast<uint8_t>(0xA0 | (device << 4));
  // Takes the same steps as an accepted command 80h, but without the guard check.
  if (ctx_.Faults().leftInUpgrade) {
    // Found as an earlier run left it: still in upgrade mode, bus idle.
    upgrade_ = true;
    atapi_.Clear();
    if (parallel_) parallel_->Reset();
    if (serial_) serial_->Reset();
  }
}

std::vector<uint8_t> OpticalDrive::Flash() const {
  if (chip_.parallel) return chip_.parallel->Contents();
  if (chip_.serial) return chip_.serial->Contents();
  return {};
}

uint64_t OpticalDrive::ChipOperations() const {
  if (chip_.parallel) return chip_.parallel->OperationsStarted();
  if (chip_.serial) return chip_.serial->OperationsStarted();
  return 0;
}

// This and the next three methods use serial_ unchecked, so they may be called only on a drive
// with a serial chip.
uint8_t OpticalDrive::SerialBusyBits() { return serial_->BusyBits(); }
uint8_t OpticalDrive::SerialData() { return serial_->ReadData(); }
void OpticalDrive::SerialSetData(uint8_t value) {
  tf_.sectorNumber = value;
  serial_->WriteData(value);
}
// For device 1 deviceBit_ is 10h: writing A0h leaves bit 4 set after the XOR and calls Refresh,
// writing B0h does not.
void OpticalDrive::SerialDriveHead(uint8_t value) {
  tf_.driveHead = value;
  if ((value ^ deviceBit_) & 0x10) Refresh();  // the other position selected
}

// In upgrade mode the order of the tests ranks the states of a parallel bus: busy hides a page
// load's DRQ, and DRQ hides whether the bus is ready. A serial chip shows its busy bits in Sector
// Count instead, so its status here is constant.
uint8_t OpticalDrive::Status() {
  if (!upgrade_) return atapi_.Status();
  if (serial_) return kUpgradeReady | kSerialFlag;
  if (!parallel_) return kUpgradeReady;
  if (parallel_->Busy()) return AtapiDevice::kBsy;
  if (parallel_->PageDrq()) return kUpgradeReady | AtapiDevice::kDrq;
  return parallel_->Ready(tf_) ? kUpgradeReady : kUpgradeNotReady;
}

// Sector Count and Sector Number change meaning with the mode: in upgrade mode they give the flash
// bus's control or busy bits and its data, outside it the interrupt reason and the plain latch.
uint8_t OpticalDrive::ReadSlow(int reg) {
  switch (reg) {
    case kData:
      ctx_.Violation(atapi_.Drq() && !upgrade_ ? "data port read while the drive expects a packet"
                                                : "data-port access without DRQ");
      return 0x00;
    case kFeatures:
      return upgrade_ ? 0x00 : atapi_.Error();
    case kSectorCount:
      if (!upgrade_) return atapi_.InterruptReason();
      if (serial_) return serial_->BusyBits();
      return parallel_ ? parallel_->ControlReadback() : tf_.sectorCount;
    case kSectorNumber:
      if (!upgrade_) {
        ctx_.Violation(kOutsideUpgrade);
        return tf_.sectorNumber;
      }
      if (serial_) return serial_->ReadData();
      return parallel_ ? parallel_->Data() : 0xFF;
    case kCylinderLow:
      return tf_.cylinderLow;
    case kCylinderHigh:
      return tf_.cylinderHigh;
    case kDriveHead:
      return tf_.driveHead;
    case kCommand:
    case kAltStatus:
      return Status();
    default:
      return 0xFF;
  }
}

// Registers are latched before the selection is looked at, because both positions on the channel
// latch each write. Only the effects on the flash bus, the data port and the commands need this
// drive to be selected.
void OpticalDrive::WriteSlow(int reg, uint8_t value) {
  if (ctx_.PowerLost() || reg == kAltStatus) return;  // Device Control: nothing modelled
  const bool selected = Selected();
  // While the drive is busy a write is dropped before it is latched, so the register keeps its old
  // value. DEVICE RESET alone gets through.
  if (Busy() && !(reg == kCommand && value == kDeviceReset)) {
    ctx_.Violation("register written while BSY");
    return;
  }
  switch (reg) {
    case kData:
      if (selected) DataByte(value);
      return;
    case kFeatures:
      tf_.features = value;
      if (parallel_) parallel_->FeaturesWritten(value);
      return;
    case kSectorCount:
      tf_.sectorCount = value;
      if (!selected) return;
      if (!upgrade_) {
        // 08h alone is the leave sequence's closing strobe, sent whatever the mode.
        if (value != 0x08) ctx_.Violation(kOutsideUpgrade);
        return;
      }
      if (parallel_) parallel_->Control(value);
      // The serial side gets the whole task file, so the registers it needs must be written before
      // this strobe.
      if (serial_) serial_->Control(value, tf_);
      return;
    case kSectorNumber:
      tf_.sectorNumber = value;
      if (!selected || !upgrade_) return;
      if (parallel_) parallel_->SetData(value);
      if (serial_) serial_->WriteData(value);
      return;
    case kCylinderLow:
    case kCylinderHigh:
      (reg == kCylinderLow ? tf_.cylinderLow : tf_.cylinderHigh) = value;
      // Runs after either half is written, so between the two writes the index is made of one new
      // byte and one old one.
      if (selected && upgrade_ && serial_) serial_->SetIndex(tf_);
      return;
    case kDriveHead:
      tf_.driveHead = value;
      return;
    case kCommand:
      if (selected) Command(value);
      return;
    default:
      return;
  }
}

void OpticalDrive::WriteWordSlow(int reg, uint16_t value) {
  if (ctx_.PowerLost()) return;
  if (reg != kData) {
    // A 16-bit write to an 8-bit register: the low byte lands.
    Write(reg, static_cast<uint8_t>(value));
    return;
  }
  if (Busy()) {
    ctx_.Violation("register written while BSY");
    return;
  }
  if (!Selected()) return;
  if (upgrade_) {
    ctx_.Violation("16-bit data write in upgrade mode (the data port is 8 bits wide there)");
    DataByte(static_cast<uint8_t>(value));
    return;
  }
  if (!atapi_.Drq()) {
    ctx_.Violation("data-port access without DRQ");
    return;
  }
  atapi_.DataWord(value);
}

// A byte has a taker in two cases: a page load in upgrade mode, or a packet outside it. Otherwise
// it is logged and dropped.
void OpticalDrive::DataByte(uint8_t value) {
  if (upgrade_ && parallel_ && parallel_->PageDrq()) {
    parallel_->PageByte(value);
    return;
  }
  if (!upgrade_ && atapi_.Drq()) {
    ctx_.Violation("8-bit write to the data port during a packet");
    // The byte goes in as a word with a zero high half: 12h becomes 0012h.
    atapi_.DataWord(value);
    return;
  }
  ctx_.Violation("data-port access without DRQ");
}

// The mode decides first, so DEVICE RESET in upgrade mode ends in UpgradeCommand, which ignores
// it.
void OpticalDrive::Command(uint8_t command) {
  if (upgrade_) {
    UpgradeCommand(command);
    return;
  }
  switch (command) {
    case kDeviceReset:
      atapi_.DeviceReset();
      // These four values are the signature by which a host recognises a packet device.
      tf_.sectorCount = 0x01;
      tf_.sectorNumber = 0x01;
      tf_.cylinderLow = 0x14;
      tf_.cylinderHigh = 0xEB;
      // Keeps the DEV bit alone, so that the reset does not change the selected position: B5h
      // becomes 10h, then B0h.
      tf_.driveHead &= 0x10;
      tf_.driveHead |= 0xA0;
      return;
    case kPacket:
      atapi_.Packet();
      return;
    case kEnterUpgrade:
      // The guard byte must already be in Sector Number when 80h arrives. A refusal aborts the
      // command and leaves the mode as it was.
      if (tf_.sectorNumber != guardByte_ || atapi_.UpgradeRefused()) {
        atapi_.Abort();
        return;
      }
      // Tested after the guard, so a refused command uses up no firing. The ignored command
      // reports no error; the host can only notice that the mode did not change.
      if (FaultPlan::Take(ctx_.Faults().noUpgrade)) return;
      upgrade_ = true;
      atapi_.Clear();
      if (parallel_) parallel_->Reset();
      if (serial_) serial_->Reset();
      return;
    case kPageWrite:
      ctx_.Violation(kOutsideUpgrade);
      atapi_.Abort();
      return;
    default:
      atapi_.Abort();
      return;
  }
}

void OpticalDrive::UpgradeCommand(uint8_t command) {
  switch (command) {
    case kLeaveUpgrade:
      // Each ignored 81h uses up one firing: with "stuck=2" the third one leaves upgrade mode.
      if (FaultPlan::Take(ctx_.Faults().stuck)) return;
      upgrade_ = false;
      atapi_.Clear();
      return;
    case kPageWrite:
      if (!parallel_) {
        ctx_.Violation("command 82h on a drive without a parallel flash bus");
        return;
      }
      // The page's address comes from the registers as they stand now; the data bytes follow
      // through the data port while DRQ is up.
      if (!parallel_->StartPageLoad(tf_)) ctx_.Violation("command 82h while a page load runs");
      return;
    default:
      // The controller takes no other command in upgrade mode.
      return;
  }
}

}  // namespace vdrive
