// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/pci_space.h"

#include <cstddef>

namespace vdrive {

namespace {
// The controllers sit on bus 0, device 1Dh, one function each, as on the
// chipsets that carry them.
constexpr uint16_t kDevice = 0x1D;
constexpr uint16_t kMaxFunctions = 8;
}  // namespace

void PciSpace::AddUhci(uint16_t deviceId, uint16_t configWord20) {
  if (uhcis_.size() < kMaxFunctions) uhcis_.push_back({deviceId, configWord20});
}

uint8_t PciSpace::FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                             uint16_t* busDevFn) const {
  uint16_t seen = 0;
  for (std::size_t i = 0; i < uhcis_.size(); ++i) {
    if (vendorId != kIntelVendor || uhcis_[i].deviceId != deviceId) continue;
    if (seen++ == index) {
      if (busDevFn) *busDevFn = static_cast<uint16_t>((kDevice << 3) | i);
      return kSuccessful;
    }
  }
  return kDeviceNotFound;
}

uint8_t PciSpace::ReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) const {
  std::size_t fn = busDevFn & 7;
  if ((busDevFn >> 3) != kDevice || fn >= uhcis_.size()) return kBadRegisterNumber;
  // Configuration words are read at even offsets only.
  if (reg & 1) return kBadRegisterNumber;
  uint16_t v = 0;
  switch (reg) {
    case 0x00: v = kIntelVendor; break;
    case 0x02: v = uhcis_[fn].deviceId; break;
    case 0x0A: v = 0x0C03; break;  // serial bus controller, USB
    case 0x08: v = 0x0002; break;  // revision 02h, programming interface 00h (UHCI)
    case 0x20: v = uhcis_[fn].config20; break;
    default: v = 0; break;
  }
  if (value) *value = v;
  return kSuccessful;
}

void PciSpace::IoWriteWord(uint16_t port, uint16_t value) {
  for (const Uhci& u : uhcis_) {
    if (port == static_cast<uint16_t>((u.config20 & 0xFFFE) + 4)) {
      usbIntrWrites_.push_back({port, value});
      return;
    }
  }
}

}  // namespace vdrive
