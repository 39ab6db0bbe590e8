// SPDX-License-Identifier: GPL-2.0-or-later
// PCI services over a fake sysfs tree, answered as the PCI BIOS answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux.h"
#include "tests/linux/fake_tree.h"

namespace {

using linuxtest::FakeTree;
namespace lnx = qulflash::platform::lnx;
using qulflash::BYTE;
using qulflash::WORD;

// A configuration space of n bytes with register 20h holding `bar`.
std::string Config(size_t n, unsigned bar) {
  std::string c(n, '\0');
  if (n >= 0x22) {
    c[0x20] = static_cast<char>(bar & 0xFF);
    c[0x21] = static_cast<char>(bar >> 8);
  }
  return c;
}

struct Fixture : ::testing::Test {
  FakeTree t{"pci"};
  void SetUp() override {
    // Listed out of bus order on purpose; segment 1 is beyond the BIOS.
    t.Pci("0000:02:1d.2", 0x8086, 0x24c4, 0x0c0300, "uhci_hcd", Config(256, 0xE001));
    t.Pci("0000:00:1d.1", 0x8086, 0x24c4, 0x0c0300, "uhci_hcd", Config(256, 0xFF81));
    t.Pci("0000:00:1d.0", 0x8086, 0x24c2, 0x0c0300, "", Config(64, 0xD00F));
    t.Pci("0001:00:1d.0", 0x8086, 0x24c7, 0x0c0300, "", Config(256, 0xC001));
    t.Pci("0000:00:1f.0", 0x10de, 0x24c7, 0x060100, "", Config(256, 0));
    t.File("sys/bus/pci/devices/not-a-device/vendor", "0x8086\n");
  }
  BYTE Find(WORD dev, WORD idx, WORD* bdf) { return lnx::bPciFindDeviceIn(t.sys().c_str(), dev, 0x8086, idx, bdf); }
};

TEST_F(Fixture, FindTheIndexthMatchInBusOrder) {
  const struct {
    WORD dev, index;
    BYTE status;
    WORD bdf;
  } cases[] = {
      {0x24C4, 0, lnx::PCI_SUCCESSFUL, 0x00E9},  // 00:1d.1
      {0x24C4, 1, lnx::PCI_SUCCESSFUL, 0x02EA},  // 02:1d.2
      {0x24C4, 2, lnx::PCI_DEVICE_NOT_FOUND, 0},
      {0x24C2, 0, lnx::PCI_SUCCESSFUL, 0x00E8},
      // Only in segment 1, or only under another vendor.
      {0x24C7, 0, lnx::PCI_DEVICE_NOT_FOUND, 0},
      {0x7010, 0, lnx::PCI_DEVICE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev) + "/" + std::to_string(c.index));
    WORD bdf = 0xBEEF;
    EXPECT_EQ(Find(c.dev, c.index, &bdf), c.status);
    EXPECT_EQ(bdf, c.status == 0 ? c.bdf : 0xBEEF) << std::hex << bdf;
  }
}

TEST_F(Fixture, ReadConfigurationWords) {
  const struct {
    WORD bdf;
    BYTE reg;
    BYTE status;
    WORD value;
  } cases[] = {
      {0x00E9, 0x20, lnx::PCI_SUCCESSFUL, 0xFF81},
      {0x02EA, 0x20, lnx::PCI_SUCCESSFUL, 0xE001},
      {0x00E9, 0x00, lnx::PCI_SUCCESSFUL, 0x0000},
      {0x00E9, 0xFE, lnx::PCI_SUCCESSFUL, 0x0000},
      {0x00E9, 0x21, lnx::PCI_BAD_REGISTER_NUMBER, 0},
      // The unprivileged view: 64 bytes only.
      {0x00E8, 0x20, lnx::PCI_SUCCESSFUL, 0xD00F},
      {0x00E8, 0x40, lnx::PCI_BAD_REGISTER_NUMBER, 0},
      {0x00F8, 0x20, lnx::PCI_SUCCESSFUL, 0x0000},   // 00:1f.0, another vendor's: any function reads
      {0x0108, 0x20, lnx::PCI_DEVICE_NOT_FOUND, 0},  // 01:01.0: not there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bdf) + "/" + std::to_string(c.reg));
    WORD v = 0xBEEF;
    const BYTE status = lnx::bPciReadConfigWordIn(t.sys().c_str(), c.bdf, c.reg, &v);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(v, c.status == 0 ? c.value : 0xBEEF) << std::hex << v;
  }
}

TEST(PciServices, NoSysfsFindsNothing) {
  WORD bdf = 0;
  EXPECT_EQ(lnx::bPciFindDeviceIn("/nonexistent-sysfs", 0x24C4, 0x8086, 0, &bdf), lnx::PCI_DEVICE_NOT_FOUND);
  WORD v = 0;
  EXPECT_EQ(lnx::bPciReadConfigWordIn("/nonexistent-sysfs", 0x00E9, 0x20, &v), lnx::PCI_DEVICE_NOT_FOUND);
}

}  // namespace
