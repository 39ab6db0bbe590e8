// SPDX-License-Identifier: GPL-2.0-or-later
// Least privilege: after the channel's grant the process holds no
// capability in any set and still works the ports it was granted (through
// the recording stand-in of the port instructions, which grants as the
// kernel does: only to CAP_SYS_RAWIO, and for good), takes real-time
// priority for the masked section, and is refused any new grant. Under
// sudo, the supplementary groups are the invoking user's, not root's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"
#include "tests/linux/fake_rawio.h"
#include "tests/linux/fake_tree.h"
#include "tests/linux/linux_hooks.h"

namespace {

namespace lnx = qulflash::platform::lnx;
namespace platform = qulflash::platform;
using linuxtest::FakeTree;

using linuxtest::InChild;

// A PCI configuration space of 64 bytes with the word at 20h set.
std::string Config(unsigned word20) {
  std::string c(64, '\0');
  c[0x20] = static_cast<char>(word20 & 0xFF);
  c[0x21] = static_cast<char>(word20 >> 8);
  return c;
}

// The capability sets as /proc/self/status shows them, by name.
std::string StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return "";
}

TEST(LeastPrivilege, NoCapabilityAfterTheGrantAndThePortsStillWork) {
  if (geteuid() != 0 || !lnx::fgHasRawio()) GTEST_SKIP() << "needs root with CAP_SYS_RAWIO";
  FakeTree t("least_privilege");
  // A free primary channel, and two Intel UHCI controllers besides another
  // maker's, which the write would not touch.
  t.Ioports("0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n  01f0-01f7 : 0000:00:1f.1\n");
  t.Pci("0000:00:1d.0", 0x8086, 0x24c2, 0x0c0300, "", Config(0xFF81));
  t.Pci("0000:00:1d.1", 0x8086, 0x24c4, 0x0c0300, "", Config(0xEF41));
  t.Pci("0000:00:1e.0", 0x1106, 0x3038, 0x0c0300, "", Config(0xDF01));
  const std::string proc = t.proc(), sys = t.sys();
  // The channel's lock is taken in the test's own directory, not in this
  // machine's /run/lock.
  const std::string locks = testsupport::FreshDir("least_privilege_locks");

  const int verdict = InChild([&] {
    lnx::g_pcProcRoot = proc.c_str();
    lnx::g_pcSysRoot = sys.c_str();
    lnx::g_pcLockDir = locks.c_str();
    lnx::ResetPortsForTest();
    linuxtest::ResetRaw();

    platform::PortOut(0x1F6, 0xA0);  // the run's first access: the grant
    const linuxtest::RawLog& raw = linuxtest::Raw();
    const std::vector<std::pair<uint16_t, uint16_t>> wantGrants{{0x1F0, 8}, {0x3F6, 1}, {0xFF84, 2}, {0xEF44, 2}};
    if (raw.grants != wantGrants) return 1;

    // Nothing left in any set.
    __user_cap_header_struct header{};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header, data) != 0) return 2;
    for (const auto& d : data) {
      if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return 3;
    }
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
      if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0) return 4;
      if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) > 0) return 5;
    }
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
      if (StatusField(set).find_first_not_of('0') != std::string::npos) return 6;
    }
    if (StatusField("NoNewPrivs") != "1") return 7;
    if (lnx::fgHasRawio()) return 8;

    // The granted ports still work: the drive's registers, and the USB
    // controller's interrupt-enable register after a write.
    platform::PortOut(0x1F7, 0xA0);
    if (platform::bPortIn(0x1F7) != 0x00 || platform::bPortIn(0x3F6) != 0x00) return 9;
    platform::PortOutW(0xFF84, 0x0000);
    platform::PortOutW(0xEF44, 0x0000);
    if (raw.accesses.size() != 6) return 10;
    for (const auto& a : raw.accesses) {
      if (!a.granted) return 11;
    }
    if (raw.refusedGrants != 0) return 12;

    // The masked section still takes real-time priority, as the raised
    // limit allows without a capability. Raising the limit takes
    // CAP_SYS_RESOURCE, which a container may withhold even from root; the
    // write then runs at normal priority and says so.
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    platform::DisableInterrupts();
    const int policy = sched_getscheduler(0);
    platform::EnableInterrupts();
    if (rtprio.rlim_cur != RLIM_INFINITY && rtprio.rlim_cur < static_cast<rlim_t>(lnx::RT_PRIORITY)) {
      std::printf("note: this process may not raise RLIMIT_RTPRIO; real-time priority not checked\n");
    } else if (policy != SCHED_FIFO || sched_getscheduler(0) == SCHED_FIFO) {
      return 16;
    }

    // A port the run did not take beforehand is refused, and the kernel is
    // not even asked.
    try {
      platform::PortOutW(0xDF04, 0x0000);
      return 13;
    } catch (const linuxtest::FatalCalled& f) {
      if (f.code != 1) return 14;
    }
    if (raw.refusedGrants != 0 || raw.accesses.size() != 6) return 15;
    return 0;
  });
  EXPECT_EQ(verdict, 0);
}

// Under sudo the invoking user's supplementary groups replace root's: a
// directory that root's group may write but the user may not stays closed
// to the user's files, and the user's own groups are kept.
TEST(LeastPrivilege, SudoUserGroupsReplaceRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  FakeTree t("sudo_groups");
  t.File("etc/passwd", "root:x:0:0:root:/root:/bin/sh\ntech:x:4242:4242::/home/tech:/bin/sh\n");
  t.File("etc/group", "root:x:0:\ncdrom:x:24:tech,other\nplugdev:x:46:other,tech\nstaff:x:50:other\ntech:x:4242:\n");
  const std::string etc = t.root + "/etc";
  const std::string dir = testsupport::FreshDir("sudo_groups_dirs");
  const std::string rootOnly = dir + "/root-group", cdrom = dir + "/cdrom-group";
  mkdir(rootOnly.c_str(), 0770);  // root:root, group-writable
  mkdir(cdrom.c_str(), 0770);
  chmod(rootOnly.c_str(), 0770);
  chmod(cdrom.c_str(), 0770);
  ASSERT_EQ(chown(cdrom.c_str(), 0, 24), 0);
  ASSERT_EQ(chown(rootOnly.c_str(), 0, 0), 0);

  const int verdict = InChild([&] {
    lnx::g_pcEtcRoot = etc.c_str();
    setenv("SUDO_UID", "4242", 1);
    setenv("SUDO_GID", "4242", 1);
    lnx::OwnFilesAsSudoUser();
    std::vector<gid_t> groups(64);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    if (n < 0) return 1;
    groups.resize(static_cast<size_t>(n));
    std::sort(groups.begin(), groups.end());
    if (groups != std::vector<gid_t>{24, 46, 4242}) return 2;
    // Root's group no longer opens root's group-writable directory.
    const std::string f1 = rootOnly + "/f";
    const int fd1 = open(f1.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd1 >= 0) return 3;
    // The user's own group does.
    const std::string f2 = cdrom + "/f";
    const int fd2 = open(f2.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd2 < 0) return 4;
    close(fd2);
    struct stat st{};
    if (stat(f2.c_str(), &st) != 0 || st.st_uid != 4242) return 5;
    return 0;
  });
  EXPECT_EQ(verdict, 0);
}

}  // namespace
