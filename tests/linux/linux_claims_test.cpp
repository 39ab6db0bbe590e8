// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a kernel driver holds an IDE channel, read from fake /proc/ioports
// and sysfs trees, and the plain-words reasons for a refused port access.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux.h"
#include "tests/linux/fake_tree.h"

namespace {

using linuxtest::FakeTree;
namespace fs = std::filesystem;
namespace lnx = qulflash::platform::lnx;

struct Claim {
  bool claimed;
  std::string why;
};

Claim Check(const FakeTree& t, unsigned base) {
  char why[2048];
  const bool claimed = lnx::fgChannelClaimed(t.proc().c_str(), t.sys().c_str(), static_cast<qulflash::WORD>(base), why,
                                             sizeof why) != 0;
  return {claimed, why};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A PC with a PIIX controller at 00:01.1 in legacy mode, both channels shown
// under the controller, and a driver line under each range of the primary.
const char kPiixPrimaryClaimed[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n"
    "    c000-c00f : ata_piix\n";

TEST(ChannelClaims, IoportsTable) {
  const struct {
    const char* name;
    const char* ioports;
    unsigned base;
    bool claimed;
    const char* driver;  // named in the message when claimed
  } cases[] = {
      {"piix_primary", kPiixPrimaryClaimed, 0x1F0, true, "ata_piix"},
      // The secondary's ranges are the controller's own, with no driver.
      {"piix_secondary_free", kPiixPrimaryClaimed, 0x170, false, ""},
      {"pata_top_level", "01f0-01f7 : pata_legacy\n03f6-03f6 : pata_legacy\n", 0x1F0, true, "pata_legacy"},
      // Only the Alternate Status port is claimed: the channel is not free.
      {"alt_status_only", "0000-0cf7 : PCI Bus 0000:00\n  0376-0376 : ata_generic\n", 0x170, true, "ata_generic"},
      // A range that covers part of the command block.
      {"partial_overlap", "01f4-01ff : ide0\n", 0x1F0, true, "ide0"},
      {"deep_nesting",
       "0000-ffff : PCI Bus 0000:00\n  0000-0cf7 : PCI Bus 0000:00\n    0170-0177 : 0000:00:1f.1\n      0170-0177 : libata\n",
       0x170, true, "libata"},
      // Neighbours that end or start just beside the channel.
      {"neighbours", "01e0-01ef : foo\n01f8-01ff : bar\n03f5-03f5 : baz\n03f7-03f7 : floppy\n", 0x1F0, false, ""},
      {"pnp_reservation", "0000-0cf7 : PCI Bus 0000:00\n  01f0-01f7 : pnp 00:05\n", 0x1F0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree t(c.name);
    t.Ioports(c.ioports);
    const Claim r = Check(t, c.base);
    EXPECT_EQ(r.claimed, c.claimed) << r.why;
    if (c.claimed) {
      EXPECT_TRUE(Has(r.why, std::string("kernel driver ") + c.driver + " (listed in /proc/ioports)")) << r.why;
      EXPECT_TRUE(Has(r.why, "two masters on one channel can corrupt the other disk")) << r.why;
      EXPECT_TRUE(Has(r.why, "to release it:")) << r.why;
    } else {
      EXPECT_EQ(r.why, "");
    }
  }
}

TEST(ChannelClaims, ReleaseAdviceNamesTheBoundDriverAndTheDevice) {
  FakeTree t("release_pci");
  t.Ioports(kPiixPrimaryClaimed);
  t.Pci("0000:00:01.1", 0x8086, 0x7010, 0x01018a, "ata_piix");
  Claim r = Check(t, 0x1F0);
  ASSERT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "the primary IDE channel (ports 1F0h-1F7h and 3F6h) is in use by the kernel driver ata_piix"))
      << r.why;
  EXPECT_TRUE(Has(r.why, "echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind (or: modprobe -r ata_piix)"))
      << r.why;
  EXPECT_TRUE(Has(r.why, "takes every disk on the controller 0000:00:01.1 away")) << r.why;

  // A claim the old shared name makes: the unbind goes to the driver that
  // sysfs shows bound to the controller.
  FakeTree l("release_libata");
  l.Ioports("0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:1f.1\n    0170-0177 : libata\n");
  l.Pci("0000:00:1f.1", 0x8086, 0x24cb, 0x01018a, "ata_piix");
  r = Check(l, 0x170);
  ASSERT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "the secondary IDE channel (ports 170h-177h and 376h) is in use by the kernel driver libata"))
      << r.why;
  EXPECT_TRUE(Has(r.why, "echo 0000:00:1f.1 > /sys/bus/pci/drivers/ata_piix/unbind")) << r.why;

  // No PCI function above the claim: the module is named.
  FakeTree m("release_module");
  m.Ioports("01f0-01f7 : pata_legacy\n");
  r = Check(m, 0x1F0);
  ASSERT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "to release it: modprobe -r pata_legacy.")) << r.why;
  EXPECT_TRUE(Has(r.why, "takes every disk on the channel away")) << r.why;
}

TEST(ChannelClaims, SysfsBindingOfALegacyModeController) {
  const struct {
    const char* name;
    unsigned cls;
    const char* driver;
    bool primary, secondary;  // claimed
  } cases[] = {
      {"both_legacy_bound", 0x01018a, "ata_piix", true, true},
      {"both_legacy_unbound", 0x01018a, "", false, false},
      // Programming interface bit 0: the primary runs in native mode.
      {"primary_native", 0x010181, "pata_via", false, true},
      {"both_native", 0x01018f, "pata_via", false, false},
      // Not an IDE controller: a SATA AHCI function bound to ahci.
      {"ahci", 0x010601, "ahci", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree t(c.name);
    // The ports are listed as the controller's, with no driver line.
    t.Ioports("0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:01.1\n  01f0-01f7 : 0000:00:01.1\n");
    t.Pci("0000:00:01.1", 0x8086, 0x7010, c.cls, c.driver);
    const Claim p = Check(t, 0x1F0);
    const Claim s = Check(t, 0x170);
    EXPECT_EQ(p.claimed, c.primary) << p.why;
    EXPECT_EQ(s.claimed, c.secondary) << s.why;
    for (const Claim* r : {&p, &s}) {
      if (!r->claimed) continue;
      EXPECT_TRUE(Has(r->why, std::string("kernel driver ") + c.driver + ", bound to its IDE controller 0000:00:01.1"))
          << r->why;
      EXPECT_TRUE(Has(r->why, std::string("/sys/bus/pci/drivers/") + c.driver + "/unbind")) << r->why;
    }
  }
}

TEST(ChannelClaims, WhatCannotBeSeenCountsAsClaimed) {
  // No /proc/ioports at all (no /proc mounted).
  FakeTree none("no_ioports");
  Claim r = Check(none, 0x1F0);
  EXPECT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "cannot tell whether a kernel driver has the primary IDE channel")) << r.why;
  EXPECT_TRUE(Has(r.why, "/proc/ioports cannot be read (No such file or directory)")) << r.why;

  // A list that lists nothing: empty, or a directory that opens but reads
  // nothing; and a file that cannot be opened for its mode (root reads
  // anything, so the mode only matters to other users).
  FakeTree empty("ioports_empty");
  empty.Ioports("");
  r = Check(empty, 0x1F0);
  EXPECT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "/proc/ioports lists no ports.")) << r.why;
  FakeTree dir("ioports_is_dir");
  fs::create_directories(dir.proc() + "/ioports");
  r = Check(dir, 0x1F0);
  EXPECT_TRUE(r.claimed) << r.why;
  EXPECT_TRUE(Has(r.why, "cannot tell whether a kernel driver has the primary IDE channel")) << r.why;

  if (geteuid() != 0) {
    FakeTree mode("ioports_unreadable");
    mode.Ioports(kPiixPrimaryClaimed);
    chmod((mode.proc() + "/ioports").c_str(), 0);
    r = Check(mode, 0x170);
    EXPECT_TRUE(r.claimed);
    EXPECT_TRUE(Has(r.why, "cannot be read (Permission denied)")) << r.why;
  }

  // What an unprivileged reader sees: every address shown as zero.
  FakeTree hidden("ioports_hidden");
  hidden.Ioports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : ata_piix\n");
  r = Check(hidden, 0x170);
  EXPECT_TRUE(r.claimed);
  EXPECT_TRUE(Has(r.why, "/proc/ioports shows this process no\nqulflash: port addresses")) << r.why;
}

TEST(ChannelClaims, PortsBelongToTheirChannel) {
  const struct {
    unsigned port, base;
  } cases[] = {{0x1F0, 0x1F0}, {0x1F7, 0x1F0}, {0x3F6, 0x1F0}, {0x170, 0x170}, {0x177, 0x170},
               {0x376, 0x170}, {0x1F8, 0},     {0x3F7, 0},     {0x16F, 0},     {0xFF84, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(lnx::wChannelOf(static_cast<qulflash::WORD>(c.port)), c.base) << std::hex << c.port;
  }
}

TEST(RefusalReasons, ErrnoCapabilityAndLockdown) {
  const struct {
    int err;
    bool rawio;
    const char* lockdown;
    const char* expect;
  } cases[] = {
      {0, false, "", "port access needs root (the CAP_SYS_RAWIO capability),\nqulflash: which this process does not have"},
      {EPERM, false, "none", "port access needs root (the CAP_SYS_RAWIO capability)"},
      {EPERM, true, "integrity", "the kernel is locked down (lockdown: integrity), which forbids\nqulflash: port access even to root. Secure Boot turns lockdown on"},
      {EPERM, true, "confidentiality", "the kernel is locked down (lockdown: confidentiality)"},
      // Locked down is the deeper cause: root would not help either.
      {0, false, "integrity", "the kernel is locked down (lockdown: integrity)"},
      {EPERM, true, "", "the kernel refused port access although the process has\nqulflash: CAP_SYS_RAWIO. Most likely the kernel is locked down, which Secure Boot turns on"},
      {EPERM, true, "none", "the kernel refused port access although the process has"},
      {ENOSYS, true, "", "this kernel has no ioperm (it was built without\nqulflash: CONFIG_X86_IOPL_IOPERM)"},
      {ENOSYS, true, "integrity", "this kernel has no ioperm"},
      {EINVAL, true, "", "this kernel's ioperm does not reach these ports"},
      {ENOMEM, true, "", "ioperm failed: Cannot allocate memory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.err) + (c.rawio ? " rawio " : " no rawio ") + c.lockdown);
    char why[1024];
    lnx::RefusalReason(c.err, c.rawio, c.lockdown, "THE PORTS", why, sizeof why);
    EXPECT_TRUE(Has(why, std::string("qulflash: cannot reach THE PORTS: ") + c.expect)) << why;
    EXPECT_EQ(why[std::strlen(why) - 1], '\n');
  }
}

TEST(RefusalReasons, LockdownModeFromSecurityfs) {
  const struct {
    const char* text;  // nullptr: no file
    const char* mode;
  } cases[] = {{"none [integrity] confidentiality\n", "integrity"},
               {"[none] integrity confidentiality\n", "none"},
               {"none integrity [confidentiality]\n", "confidentiality"},
               {"garbled\n", ""},
               {nullptr, ""}};
  int i = 0;
  for (const auto& c : cases) {
    FakeTree t("lockdown" + std::to_string(i++));
    if (c.text) t.File("sys/kernel/security/lockdown", c.text);
    char mode[64];
    lnx::GetLockdown(t.sys().c_str(), mode, sizeof mode);
    EXPECT_STREQ(mode, c.mode) << (c.text ? c.text : "(none)");
  }
}

}  // namespace
