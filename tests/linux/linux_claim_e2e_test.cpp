// SPDX-License-Identifier: GPL-2.0-or-later
// The program binaries refusing a channel that a kernel driver holds, as
// root with every capability: the run sees a claimed channel through
// /proc/ioports or sysfs that a private mount namespace lays over the real
// ones. Beside the program's own check, a seccomp filter refuses ioperm and
// iopl to the run, so that not even a fault in the check could reach this
// machine's ports; and a run without a grant that executed an in or out
// would die of a fault instead of exiting with 254.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/linux/fake_tree.h"
#include "tests/support/port_guard.h"
#include "tests/support/process.h"

namespace {

using linuxtest::FakeTree;


struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs argv in dir with the fake ioports file and PCI device directory
// (empty: the real one) laid over the real ones.
RunResult RunWithClaims(const std::vector<std::string>& argv, const std::string& dir, const std::string& ioports,
                  const std::string& pciDevices) {
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(120);
    // Nothing laid over below may reach the parent's mounts.
    if (!testsupport::MakeTestMountsPrivate()) _exit(120);
    if (mount(ioports.c_str(), "/proc/ioports", nullptr, MS_BIND, nullptr) != 0) _exit(120);
    if (!pciDevices.empty() && mount(pciDevices.c_str(), "/sys/bus/pci/devices", nullptr, MS_BIND, nullptr) != 0) {
      _exit(120);
    }
    if (!testsupport::DenyPortGrants()) _exit(121);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(122);
    if (chdir(dir.c_str()) != 0) _exit(122);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (testsupport::FileExists(out)) r.out = testsupport::ReadText(out);
  if (testsupport::FileExists(err)) r.err = testsupport::ReadText(err);
  return r;
}

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ClaimRefusal, ClaimedChannelEndsWithErrorOneAndStatus254) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for the mount namespace and to pass the capability check";
  FakeTree t("claim_e2e");
  t.Ioports(
      "0000-0cf7 : PCI Bus 0000:00\n"
      "  0170-0177 : 0000:00:01.1\n"
      "  01f0-01f7 : 0000:00:01.1\n"
      "    01f0-01f7 : ata_piix\n"
      "  0376-0376 : 0000:00:01.1\n"
      "  03f6-03f6 : 0000:00:01.1\n"
      "    03f6-03f6 : ata_piix\n");
  t.Pci("0000:00:01.1", 0x8086, 0x7010, 0x01018a, "ata_piix");
  // Probe once that the stage can be set here (a container may forbid it).
  {
    const std::string probe = testsupport::FreshDir("claim_probe");
    const RunResult r = RunWithClaims({"/bin/true"}, probe, t.proc() + "/ioports", t.sys() + "/bus/pci/devices");
    if (r.status == 120 || r.status == 121) GTEST_SKIP() << "no mount namespace or seccomp here (" << r.status << ")";
    ASSERT_EQ(r.status, 0);
  }

  std::vector<std::string> bins = {QULFLASH_BIN, QULFLASH_BASIC_BIN};
#ifdef QULFLASH_STATIC_BIN
  bins.push_back(QULFLASH_STATIC_BIN);
#endif
  const struct {
    std::vector<std::string> args;
    const char* channel;
    const char* via;  // the claim's line, and the release advice
  } runs[] = {
      // Named in /proc/ioports.
      {{"1", "r", "x.hex"}, "the primary IDE channel (ports 1F0h-1F7h and 3F6h)", "ata_piix (listed in /proc/ioports)"},
      // The secondary's ranges carry no driver line; sysfs shows the
      // controller bound, with the channel in legacy mode.
      {{"4", "c"}, "the secondary IDE channel (ports 170h-177h and 376h)", "ata_piix, bound to its IDE controller 0000:00:01.1"},
  };
  for (const auto& bin : bins) {
    for (const auto& run : runs) {
      SCOPED_TRACE(bin + " " + run.args[0] + " " + run.args[1]);
      // Each edition names itself at the start of its own lines.
      const std::string name = bin == QULFLASH_BASIC_BIN ? "qulflash-basic: " : "qulflash: ";
      const std::string dir = testsupport::FreshDir("claim_e2e_run");
      std::vector<std::string> argv = {bin};
      argv.insert(argv.end(), run.args.begin(), run.args.end());
      const RunResult r = RunWithClaims(argv, dir, t.proc() + "/ioports", t.sys() + "/bus/pci/devices");
      EXPECT_EQ(r.status, 254) << r.out << r.err;
      EXPECT_NE(r.out.find("\nERR:fail to initial IDE port, check the IDE port!\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("REBOOT"), std::string::npos) << r.out;
      EXPECT_TRUE(Mentions(r.err, name + run.channel + " is in use by the kernel driver " + run.via))
          << r.err;
      EXPECT_TRUE(Mentions(r.err, "two masters on one channel can corrupt the other disk on it")) << r.err;
      EXPECT_TRUE(Mentions(r.err, name + "to release it: echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind "
                                    "(or: modprobe -r ata_piix).\n"))
          << r.err;
      // The check came before any grant: the filter's refusal never showed.
      EXPECT_FALSE(Mentions(r.err, "cannot reach")) << r.err;
      EXPECT_FALSE(testsupport::FileExists(dir + "/x.hex"));
    }
  }
}

}  // namespace
