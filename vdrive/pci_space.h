// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's PCI configuration space as the PCI BIOS shows it: the chipset's
// Intel UHCI USB controllers (any subset), each with its I/O base in
// configuration register 20h, and the 16-bit writes that reach their USB
// interrupt-enable registers (I/O base + 4).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace vdrive {

class PciSpace {
 public:
  static constexpr uint16_t kIntelVendor = 0x8086;
  static constexpr uint8_t kSuccessful = 0x00;
  static constexpr uint8_t kDeviceNotFound = 0x86;
  static constexpr uint8_t kBadRegisterNumber = 0x87;

  void AddUhci(uint16_t deviceId, uint16_t configWord20);
  uint8_t FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index, uint16_t* busDevFn) const;
  uint8_t ReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) const;
  // A 16-bit I/O write: recorded when it hits a controller's USBINTR.
  void IoWriteWord(uint16_t port, uint16_t value);
  bool HasControllers() const { return !uhcis_.empty(); }
  const std::vector<std::pair<uint16_t, uint16_t>>& UsbIntrWrites() const { return usbIntrWrites_; }

 private:
  struct Uhci {
    uint16_t deviceId;
    uint16_t config20;
  };
  std::vector<Uhci> uhcis_;
  std::vector<std::pair<uint16_t, uint16_t>> usbIntrWrites_;
};

}  // namespace vdrive
