// SPDX-License-Identifier: GPL-2.0-or-later
// The program binaries on this machine, run without the right to reach I/O
// ports: each run says why on standard error and ends with error 1 and
// status 254. A process without that right that executed an in or out
// instruction would die of a fault instead of exiting, so the exit status
// itself shows that no port was touched, the leave sequence included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

const char kSetpriv[] = "/usr/bin/setpriv";

// Ways to run without CAP_SYS_RAWIO from here: as an ordinary user, as is;
// as root, with the capability taken away, and as the nobody user. Root's
// program gets back at exec whatever the inheritable and ambient sets hold
// besides the bounding set, so those are emptied too: a capability kept
// there would let the run reach this machine's own ports.
std::vector<std::vector<std::string>> Launchers() {
  if (geteuid() != 0) return {{}};
  if (access(kSetpriv, X_OK) != 0) return {};
  return {{kSetpriv, "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-sys_rawio"},
          {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--ambient-caps=-all",
           "--bounding-set=-sys_rawio"}};
}

std::vector<std::string> Binaries() {
  std::vector<std::string> bins = {QULFLASH_BIN, QULFLASH_BASIC_BIN};
#ifdef QULFLASH_STATIC_BIN
  bins.push_back(QULFLASH_STATIC_BIN);
#endif
  return bins;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Refusal, NoPortAccessEndsWithErrorOneAndStatus254) {
  const auto launchers = Launchers();
  if (launchers.empty()) GTEST_SKIP() << "running as root without " << kSetpriv;
  const struct {
    std::vector<std::string> args;
    const char* channel;
  } runs[] = {
      {{"1", "r", "x.hex"}, "primary IDE channel (1F0h-1F7h and 3F6h)"},
      {{"2", "c"}, "primary IDE channel (1F0h-1F7h and 3F6h)"},
      {{"4", "sr", "x.bin", "/B"}, "secondary IDE channel (170h-177h and 376h)"},
      {{"3", "w", "/B", "fw.bin"}, "secondary IDE channel (170h-177h and 376h)"},
      {{"1", "sw", "/B", "fw.bin"}, "primary IDE channel (1F0h-1F7h and 3F6h)"},
  };
  for (const auto& bin : Binaries()) {
    for (const auto& launcher : launchers) {
      for (const auto& run : runs) {
        std::vector<std::string> argv = launcher;
        argv.push_back(bin);
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        std::string line;
        for (const auto& a : argv) line += a + " ";
        SCOPED_TRACE(line);
        const std::string dir = testsupport::FreshDir("refusal");
        testsupport::WriteBytes(dir + "/fw.bin", std::vector<uint8_t>(0x10000, 0x5A));
        const ProcessResult r = RunProcess(argv, dir);
        EXPECT_EQ(r.status, 254) << r.out << r.err;
        EXPECT_TRUE(EndsWith(r.out, "\nERR:fail to initial IDE port, check the IDE port!\n")) << r.out;
        EXPECT_EQ(r.out.find("REBOOT"), std::string::npos) << r.out;
        // Each edition names itself at the start of its own lines.
        const std::string name = bin == QULFLASH_BASIC_BIN ? "qulflash-basic: " : "qulflash: ";
        EXPECT_EQ(r.err, name + "cannot reach the I/O ports of the " + run.channel +
                             ": port access needs root (the CAP_SYS_RAWIO capability),\n" + name +
                             "which this process does not have. Run the program as root, for instance with sudo.\n");
        // Nothing was read, so nothing was written.
        EXPECT_FALSE(testsupport::FileExists(dir + "/x.hex"));
        EXPECT_FALSE(testsupport::FileExists(dir + "/x.bin"));
        EXPECT_FALSE(testsupport::FileExists(dir + "/pwrcur.bin"));
      }
    }
  }
}

}  // namespace
