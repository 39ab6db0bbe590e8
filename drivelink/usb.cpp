// SPDX-License-Identifier: GPL-2.0-or-later
// The chipset's UHCI USB host controllers: a write runs with interrupts
// masked, and afterwards none of the controllers may raise one. DisableUSB
// only finds them; RestoreUSB clears their interrupt-enable registers.
#include "drivelink/drivelink.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {
constexpr WORD PCI_VENDOR_INTEL = 0x8086;
constexpr BYTE UHCI_BASE_REG = 0x20;  // I/O base, bit 0 marks I/O space
constexpr WORD UHCI_USBINTR = 0x04;
}  // namespace

void DisableUSB() {
  for (int i = 0; i < 3; i++) {
    WORD wBusDevFn = 0;
    if (platform::bPciFindDevice(dev_id[i], PCI_VENDOR_INTEL, 0, &wBusDevFn) != 0) continue;
    WORD wBase = 0;
    if (platform::bPciReadConfigWord(wBusDevFn, UHCI_BASE_REG, &wBase) != 0) continue;
    base_addr[i] = wBase & 0xFFFEu;
  }
}

void RestoreUSB() {
  for (int i = 0; i < 3; i++) {
    if (base_addr[i] != 0) {
      platform::PortOutW(static_cast<WORD>(base_addr[i] + UHCI_USBINTR), usb_int[i]);
    }
  }
}

QULFLASH_END
