// SPDX-License-Identifier: GPL-2.0-or-later
// Fake /proc and /sys trees for the Linux backend's tests: the files the
// backend reads, written where a test says.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace linuxtest {

namespace fs = std::filesystem;

// A fresh directory holding proc/ and sys/ for one test.
struct FakeTree {
  std::string root;
  // The running test's name is part of the folder: ctest runs the tests of
  // one fixture side by side, and they must not share a tree.
  explicit FakeTree(const std::string& name) : root(testsupport::FreshDir("tree_" + name + "_" + TestName())) {
    fs::create_directories(proc());
    fs::create_directories(sys() + "/bus/pci/devices");
  }
  static std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "none";
    std::string n = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : n) {
      if (c == '/') c = '_';
    }
    return n;
  }
  std::string proc() const { return root + "/proc"; }
  std::string sys() const { return root + "/sys"; }

  void File(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    std::ofstream(root + "/" + path, std::ios::binary) << text;
  }
  void Ioports(const std::string& text) const { File("proc/ioports", text); }

  // A PCI function under sys/bus/pci/devices, as the kernel lists it: a
  // directory with vendor, device, class and config, and a driver link when
  // a driver is bound.
  void Pci(const std::string& addr, unsigned vendor, unsigned device, unsigned cls, const std::string& driver = "",
           const std::string& config = "") const {
    const std::string dev = "sys/bus/pci/devices/" + addr;
    char text[32];
    std::snprintf(text, sizeof text, "0x%04x\n", vendor);
    File(dev + "/vendor", text);
    std::snprintf(text, sizeof text, "0x%04x\n", device);
    File(dev + "/device", text);
    std::snprintf(text, sizeof text, "0x%06x\n", cls);
    File(dev + "/class", text);
    File(dev + "/config", config);
    if (!driver.empty()) {
      fs::create_directories(sys() + "/bus/pci/drivers/" + driver);
      fs::create_symlink("../../drivers/" + driver, root + "/" + dev + "/driver");
    }
  }
};

}  // namespace linuxtest
