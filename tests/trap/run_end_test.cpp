// SPDX-License-Identifier: GPL-2.0-or-later
// How a run of the shipping binary ends, end to end under the bench: stop
// signals in the middle of a write, a console that goes away, the drive's
// power cut, and a planted link where the OPC file goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/trap/trace_fold.h"
#include "tests/trap/trap_run.h"

namespace {

using testsupport::FreshDir;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using traptest::RunTrap;
using traptest::TrapRun;

constexpr size_t kChip = 512 * 1024;  // the SST39SF040 and the SST25VF040

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(64 * 1024);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) ^ 0xA5);
  return image;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A write of fw.bin to the primary master's chip, in a fresh directory.
// The serial chip takes a seventh of the byte-program chip's port accesses
// for the same image, and every access is a trap here: the tests that need
// no byte program's worth of console output use it.
constexpr const char* kSerialChip = "SST25VF040";
TrapRun Write(const std::string& name, std::vector<std::string> args = {"1", "w", "/B", "fw.bin"},
              const char* chip = "SST39SF040") {
  TrapRun run;
  run.dir = FreshDir(name);
  WriteBytes(run.dir + "/fw.bin", Image());
  run.options = {"--chip", chip, "--flash", "flash.bin", "--trace", "trace.txt"};
  run.program = {QULFLASH_BIN};
  run.program.insert(run.program.end(), args.begin(), args.end());
  return run;
}

void ExpectHoldsImage(const std::string& dir) { traptest::ExpectFlashStartsWith(dir, kChip, Image()); }

// The run's last accesses are the leave sequence: the drive is out of
// upgrade mode. A parallel bus is closed first; a serial chip's block
// interface has nothing to close.
void ExpectLeftUpgradeMode(const std::string& dir, bool serial = false) {
  const auto t = traptest::ReadTrace(dir + "/trace.txt");
  ASSERT_GE(t.size(), 4u);
  std::vector<traptest::Access> leave = {{'O', 0x1F2, 0x08}, {'O', 0x1F1, 0x00}, {'O', 0x1F7, 0x81}};
  if (serial) leave.erase(leave.begin(), leave.begin() + 2);
  for (size_t i = 0; i < leave.size(); ++i) {
    EXPECT_EQ(traptest::Format(t[t.size() - 1 - leave.size() + i]), traptest::Format(leave[i]));
  }
  EXPECT_EQ(t.back().kind, 'I');
  EXPECT_EQ(t.back().port, 0x1F7);
}

class RunEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  }
};
using RunSafety = RunEnd;

// Ctrl-C reaches the whole job, the bench and the program; SIGTERM sent to
// the bench alone is passed on, and so is SIGALRM, whose default would end
// the process as well; SIGUSR1 is sent to the program itself. Every way the
// write goes through.
TEST_F(RunEnd, StopSignalsInTheWriteAreHeldBackAndReported) {
  enum To { kBench, kJob, kProgram };
  struct Case {
    const char* name;
    int signal;
    To to;
    const char* report;
  } cases[] = {
      {"ctrl_c", SIGINT, kJob, "qulflash: SIGINT (Ctrl-C) came while the flash was being written; the write was not interrupted.\n"},
      {"sigterm", SIGTERM, kBench, "qulflash: SIGTERM came while the flash was being written; the write was not interrupted.\n"},
      {"sigusr1", SIGUSR1, kProgram, "qulflash: SIGUSR1 came while the flash was being written; the write was not interrupted.\n"},
      {"sigalrm", SIGALRM, kBench, "qulflash: SIGALRM came while the flash was being written; the write was not interrupted.\n"},
  };
  for (const Case& c : cases) {
    TrapRun run = Write(std::string("signal_") + c.name, {"1", "w", "/B", "fw.bin"}, kSerialChip);
    bool sent = false;
    run.during = [&](pid_t bench) {
      if (!traptest::WaitUntilHeldBack(bench, 60)) return;
      kill(c.to == kJob ? -bench : c.to == kProgram ? traptest::ProgramOf(bench) : bench, c.signal);
      sent = true;
    };
    const auto r = RunTrap(run);
    ASSERT_TRUE(sent) << c.name << ": the write's protected section was never seen\n" << r.err;
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_TRUE(Has(r.out, "Finished! DataSum")) << c.name;
    EXPECT_TRUE(Has(r.out, ">>> Please REBOOT your PC !")) << c.name;
    EXPECT_TRUE(Has(r.err, c.report)) << c.name << "\n" << r.err;
    ExpectHoldsImage(run.dir);
    ExpectLeftUpgradeMode(run.dir, true);
  }
}

// The drive stops answering in the middle of programming: the run ends with
// the error the emulated build gives, and sends the drive the leave
// sequence.
TEST_F(RunEnd, PowerCutEndsOutOfUpgradeModeWithTheWriteError) {
  TrapRun run = Write("power_cut");
  run.options.push_back("--fault");
  run.options.push_back("power-cut=40000");
  const auto r = RunTrap(run);
  // The failed write leaves its safety copy; the simulator's run, on a
  // drive of its own, must not take it for the copy of its own drive.
  const std::string copy = run.dir + "/qulflash-safety-SST39SF040-a0.bin";
  EXPECT_TRUE(testsupport::FileExists(copy));
  std::remove(copy.c_str());
  const auto sim = traptest::RunSim({"--chip", "SST39SF040", "--fault", "power-cut=40000"}, false,
                                    {"1", "w", "/B", "fw.bin"}, run.dir);
  EXPECT_EQ(r.status, 247) << r.err;
  EXPECT_EQ(r.status, sim.status);
  EXPECT_TRUE(Has(r.out, "\nERR:fail to write flash!\n")) << r.out;
  EXPECT_EQ(r.out, sim.out);
  EXPECT_FALSE(Has(r.out, "Please REBOOT"));
  ExpectLeftUpgradeMode(run.dir);
  EXPECT_FALSE(r.timedOut);
}

// "| head -c 1": the console goes away after its first byte; the write
// does not. Into a pipe the program's output goes out a stdio buffer
// (4 KB) at a time, so the image is three banks long: about 10 KB of
// progress, of which the second buffer goes out during the programming
// of the third bank, into the closed pipe. The progress is counted over
// every byte of a bank, but the program skips the erased ones, so the
// image is mostly FFh: 16 bytes of every 256 carry data, and the run
// prints a whole write's console output for a fifth of its traps.
TEST_F(RunSafety, ClosedStdoutLeavesTheWriteComplete) {
  TrapRun run = Write("closed_stdout");
  std::vector<uint8_t> image(3 * 64 * 1024, 0xFF);
  const std::vector<uint8_t> data = Image();
  for (size_t bank = 0; bank < 3; ++bank) {
    const size_t base = bank * data.size();
    for (size_t at = 0; at < data.size(); at += 256) {
      std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 16),
                image.begin() + static_cast<long>(base + at));
    }
    image[base + data.size() - 1] = static_cast<uint8_t>(bank);
  }
  WriteBytes(run.dir + "/fw.bin", image);
  run.stdoutClosedAfterOneByte = true;
  const auto r = RunTrap(run);
  EXPECT_EQ(r.out, "Q");  // the banner's first byte
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> flash = ReadBytes(run.dir + "/flash.bin");
  ASSERT_EQ(flash.size(), kChip);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
  ExpectLeftUpgradeMode(run.dir);
}

// pwrcur.bin planted as a link to someone's file: the program, running as
// root, must not write through it. The OPC area is still kept in the flash.
TEST_F(RunSafety, SymlinkedPwrcurIsRefused) {
  TrapRun run = Write("symlink_pwrcur", {"1", "w", "/O", "F000", "800", "/B", "fw.bin"}, kSerialChip);
  std::vector<uint8_t> old(kChip, 0x3C);
  WriteBytes(run.dir + "/flash.bin", old);
  const std::string notes = "notes of a colleague\n";
  testsupport::WriteText(run.dir + "/notes.txt", notes);
  ASSERT_EQ(symlink("notes.txt", (run.dir + "/pwrcur.bin").c_str()), 0);
  const auto r = RunTrap(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Save OPC to file fail")) << r.out;
  EXPECT_EQ(testsupport::ReadText(run.dir + "/notes.txt"), notes);
  struct stat st {};
  ASSERT_EQ(lstat((run.dir + "/pwrcur.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::vector<uint8_t> want = Image();
  std::fill(want.begin() + 0xF000, want.begin() + 0xF800, 0x3C);
  const std::vector<uint8_t> flash = ReadBytes(run.dir + "/flash.bin");
  ASSERT_EQ(flash.size(), kChip);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin())) << "the flash does not hold the image and OPC area";
}

}  // namespace
