// SPDX-License-Identifier: GPL-2.0-or-later
// The bench itself, with a probe program that executes every form of port
// instruction: what reaches the virtual PC, what comes back in the
// program's registers, the grants it answers, and what it costs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>

#include "tests/support/process.h"
#include "tests/trap/trace_fold.h"
#include "tests/trap/trap_run.h"

namespace {

using testsupport::FileExists;
using testsupport::FreshDir;
using testsupport::ReadBytes;
using traptest::Access;
using traptest::ReadTrace;
using traptest::RunTrap;
using traptest::TrapRun;

class Bench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  }
};

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Bench, EveryPortFormReachesTheDriveAndComesBack) {
  const std::string dir = FreshDir("forms");
  TrapRun run;
  run.dir = dir;
  run.options = {"--trace", dir + "/trace.txt"};
  run.program = {TRAP_PROBE, "forms"};
  const auto r = RunTrap(run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<Access> t = ReadTrace(dir + "/trace.txt");
  ASSERT_EQ(t.size(), 12u);
  const std::vector<Access> want = {
      {'O', 0x80, 0x5A},  {'I', 0x80, 0xFF},  {'W', 0x80, 0x1234}, {'I', 0x80, 0xFF},
      {'I', 0x81, 0xFF},  {'O', 0x1F6, 0xA0}, {'I', 0x1F6, t[6].value}, {'W', 0x1F0, 0xBEEF},
      {'I', 0x1F4, t[8].value}, {'I', 0x1F5, t[9].value}, {'I', 0x3F6, t[10].value}, {'I', 0x1F6, t[11].value}};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(traptest::Format(t[i]), traptest::Format(want[i])) << i;
  // What the program got is what the drive answered, with the rest of RAX
  // as it was.
  char expect[512];
  std::snprintf(expect, sizeof expect,
                "in imm8 byte 11223344556677ff\n"
                "in imm8 word 112233445566ffff\n"
                "in dx byte %02x\n"
                "in dx word %04x\n"
                "in rex byte %02x\n"
                "in ds byte %02x\n"
                "done\n",
                t[6].value, t[8].value | (t[9].value << 8), t[10].value, t[11].value);
  EXPECT_EQ(r.out, expect);
}

TEST_F(Bench, GrantsAreAnsweredAsTheKernelWould) {
  const std::string dir = FreshDir("grants");
  TrapRun run;
  run.dir = dir;
  run.options = {"--report"};
  run.program = {TRAP_PROBE, "grants"};
  const auto r = RunTrap(run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "ioperm past the last port: -1 Invalid argument\n"
            "ioperm of no port: -1 Invalid argument\n"
            "iopl 4: -1 Invalid argument\n"
            "iopl 3: 0 \n"
            "in 300 after iopl: ff\n");
  EXPECT_TRUE(Mentions(r.err, "qulflash-trap: port grants answered: 4\n")) << r.err;
}

TEST_F(Bench, APortNotGrantedFaultsAndTheFlashIsStillWrittenBack) {
  const std::string dir = FreshDir("ungranted");
  TrapRun run;
  run.dir = dir;
  run.options = {"--flash", dir + "/flash.bin", "--trace", dir + "/trace.txt"};
  run.program = {TRAP_PROBE, "ungranted"};
  const auto r = RunTrap(run);
  EXPECT_EQ(r.status, 128 + SIGSEGV) << r.out << r.err;
  EXPECT_EQ(r.out, "granted\n");
  EXPECT_TRUE(Mentions(r.err, "qulflash-trap: the program accessed port 0170h at ")) << r.err;
  EXPECT_TRUE(Mentions(r.err, "qulflash-trap: the program was ended by signal 11")) << r.err;
  EXPECT_TRUE(ReadTrace(dir + "/trace.txt").empty());
  ASSERT_TRUE(FileExists(dir + "/flash.bin"));
  EXPECT_EQ(ReadBytes(dir + "/flash.bin"), std::vector<uint8_t>(512 * 1024, 0xFF));
}

TEST_F(Bench, OptionsThatDoNotApplyAndProgramsThatDoNotRun) {
  const std::string dir = FreshDir("options");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> program;
    int status;
    const char* says;
  } cases[] = {
      {{"--basic"}, {QULFLASH_BIN, "1", "c"}, 2, "qulflash-trap: --basic does not apply"},
      {{"--keys", "x"}, {QULFLASH_BIN, "1", "c"}, 2, "qulflash-trap: --keys does not apply"},
      {{"--epoch", "5"}, {QULFLASH_BIN, "1", "c"}, 2, "qulflash-trap: --epoch does not apply"},
      {{"--uhci", "24C4:FF81"}, {QULFLASH_BIN, "1", "c"}, 2, "qulflash-trap: --uhci does not apply"},
      {{"--chip", "NOSUCH"}, {QULFLASH_BIN, "1", "c"}, 2, "qulflash-trap: "},
      {{}, {}, 2, "qulflash-trap: no program to run"},
      {{}, {dir + "/missing"}, 127, "qulflash-trap: cannot run "},
  };
  for (const Case& c : cases) {
    TrapRun run;
    run.dir = dir;
    run.options = c.options;
    run.program = c.program;
    const auto r = RunTrap(run);
    EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.err;
    EXPECT_TRUE(Mentions(r.err, c.says)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// What one trapped access costs: the probe times a long row of status
// reads (each a fault, a stop, the bench's service and a restart).
TEST_F(Bench, CostOfATrappedAccess) {
  const std::string dir = FreshDir("cost");
  TrapRun run;
  run.dir = dir;
  run.program = {TRAP_PROBE, "cost", "200000"};
  const auto r = RunTrap(run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double ns = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf ns per access", &ns), 1) << r.out;
  std::printf("one trapped port access: %.1f us\n", ns / 1000.0);
  RecordProperty("trapped_access_ns", static_cast<int>(ns));
  // A 64 KB write on a byte-program chip takes some 2.4 million accesses:
  // at this bound it ends within two minutes; it does in well under one.
  EXPECT_LT(ns, 50000.0);
}

}  // namespace
