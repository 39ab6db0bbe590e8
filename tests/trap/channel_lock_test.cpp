// SPDX-License-Identifier: GPL-2.0-or-later
// One run per IDE channel, end to end: runs of the shipping binaries under
// two benches that share one lock directory, as two terminals on one PC
// share /run/lock. A second run on a busy channel is refused before it
// touches a port; a run on the other channel goes on; a run that died or
// failed leaves its channel to the next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/trap/trace_fold.h"
#include "tests/trap/trap_run.h"

// Named apart: the test binary's files are compiled as one unit.
namespace channel_lock {
namespace {

using testsupport::FreshDir;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using traptest::ProgramOf;
using traptest::RunTrap;
using traptest::TrapRun;

constexpr size_t kChip = 512 * 1024;  // both chips below
// The serial chip: a 64 KB write takes some seconds under the bench, time
// enough for the other runs to start and end beside it.
constexpr const char* kSerialChip = "SST25VF040";
constexpr const char* kByteChip = "SST39SF040";

// Mostly FFh, which a byte-program chip's write skips: 16 bytes of every
// 256 carry data, so that its write takes seconds under the bench, not a
// minute.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(64 * 1024, 0xFF);
  for (size_t at = 0; at < image.size(); at += 256) {
    for (size_t i = 0; i < 16; ++i) image[at + i] = static_cast<uint8_t>((at >> 8) * 13 + i);
  }
  return image;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A write of fw.bin at IDE position `at` (1 to 4) by `bin`, in a fresh
// directory, its drive's flash filled with 3Ch, its locks in lockDir.
TrapRun Write(const std::string& name, const std::string& lockDir, const char* at = "1",
              const char* bin = QULFLASH_BIN, const char* chip = kSerialChip) {
  TrapRun run;
  run.dir = FreshDir(name);
  run.lockDir = lockDir;
  WriteBytes(run.dir + "/fw.bin", Image());
  WriteBytes(run.dir + "/flash.bin", std::vector<uint8_t>(kChip, 0x3C));
  run.options = {"--chip", chip, "--at", at, "--flash", "flash.bin", "--trace", "trace.txt"};
  run.program = {bin, at, "w", "/B", "fw.bin"};
  return run;
}

void ExpectHoldsImage(const std::string& dir) { traptest::ExpectFlashStartsWith(dir, kChip, Image()); }

std::string LockFile(const std::string& lockDir, const char* channel) {
  return lockDir + "/qulflash-ide-" + channel + ".lock";
}

class ChannelLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  }
};

// While a write runs on the primary master, a second run on the primary
// channel, at either position and of either edition, is refused at once:
// error 1, one line naming the write's process, and not one access to its
// drive. A run on the secondary channel goes on beside the write.
TEST_F(ChannelLock, SecondRunIsRefusedOnlyOnTheBusyChannel) {
  const std::string locks = FreshDir("lock_busy_locks");
  const struct Case {
    const char* name;
    const char* at;
    const char* bin;
    const char* prefix;  // the edition's name, as it begins its lines
    bool refused;
  } cases[] = {
      {"same_position", "1", QULFLASH_BIN, "qulflash: ", true},
      {"other_position_basic", "2", QULFLASH_BASIC_BIN, "qulflash-basic: ", true},
      {"other_channel", "3", QULFLASH_BIN, "qulflash: ", false},
  };
  TrapRun first = Write("lock_busy_first", locks);
  pid_t firstPid = 0;
  std::vector<testsupport::ProcessResult> results;
  std::vector<TrapRun> seconds;
  std::vector<bool> beside;  // the first run was still at work when the second ended
  first.during = [&](pid_t bench) {
    // Inside the write's protected section: the channel is locked.
    if (!traptest::WaitUntilHeldBack(bench, 60)) return;
    firstPid = ProgramOf(bench);
    for (const Case& c : cases) {
      TrapRun second = Write(std::string("lock_busy_") + c.name, locks, c.at, c.bin);
      if (!c.refused) second.program = {c.bin, c.at, "c"};
      results.push_back(RunTrap(second));
      seconds.push_back(second);
      beside.push_back(ProgramOf(bench) == firstPid);
    }
  };
  const auto r = RunTrap(first);
  ASSERT_GT(firstPid, 0) << "the first write's protected section was never seen\n" << r.err;
  ASSERT_EQ(results.size(), std::size(cases));
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectHoldsImage(first.dir);

  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    const auto& s = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(beside[i]) << "the first write ended before the second run did";
    const auto trace = traptest::ReadTrace(seconds[i].dir + "/trace.txt");
    if (c.refused) {
      EXPECT_EQ(s.status, 254) << s.out << s.err;
      EXPECT_TRUE(Has(s.out, "\nERR:fail to initial IDE port, check the IDE port!\n")) << s.out;
      EXPECT_EQ(s.err, std::string(c.prefix) + "the primary IDE channel is in use by process " +
                           std::to_string(firstPid) +
                           " (qulflash), another run of this program; it must finish first.\n");
      EXPECT_TRUE(trace.empty()) << "the refused run reached its drive: " << trace.size() << " accesses";
      EXPECT_EQ(ReadBytes(seconds[i].dir + "/flash.bin"), std::vector<uint8_t>(kChip, 0x3C));
    } else {
      EXPECT_EQ(s.status, 0) << s.out << s.err;
      EXPECT_TRUE(Has(s.out, "Flash Type : SST(SST25VF040)(Serial)")) << s.out;
      EXPECT_FALSE(trace.empty());
    }
  }

  // The locks the runs took: root's regular files, readable by all, with
  // the pid of the last run that held each.
  for (const char* channel : {"1f0", "170"}) {
    struct stat st {};
    ASSERT_EQ(lstat(LockFile(locks, channel).c_str(), &st), 0) << channel;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_EQ(testsupport::ReadText(LockFile(locks, "1f0")), std::to_string(firstPid) + "\n");
}

// A write killed in the middle of programming, or ended by the drive's
// power cut, leaves its lock file behind but the channel free: the same
// write run again takes the channel and leaves the flash as a clean write
// does.
TEST_F(ChannelLock, DeadOrFailedRunLeavesTheChannelFree) {
  // A serial chip's write that loses its drive waits out the serial
  // operation's time-out at every retry: the power cut is the byte-program
  // chip's.
  const struct {
    const char* name;
    const char* chip;
    bool kill;  // SIGKILL inside the write; else the fault below
    const char* fault;
    int status;
  } cases[] = {
      {"sigkill_mid_write", kSerialChip, true, nullptr, 128 + SIGKILL},
      {"power_cut", kByteChip, false, "power-cut=200", 247},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string locks = FreshDir(std::string("lock_dead_locks_") + c.name);
    TrapRun first = Write(std::string("lock_dead_") + c.name, locks, "1", QULFLASH_BIN, c.chip);
    pid_t firstPid = 0;
    if (c.kill) {
      first.during = [&](pid_t bench) {
        if (!traptest::WaitUntilHeldBack(bench, 60)) return;
        firstPid = ProgramOf(bench);
        if (firstPid > 0) kill(firstPid, SIGKILL);
      };
    } else {
      first.options.push_back("--fault");
      first.options.push_back(c.fault);
    }
    const auto r = RunTrap(first);
    if (c.kill) {
      ASSERT_GT(firstPid, 0) << "the write's protected section was never seen\n" << r.err;
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(LockFile(locks, "1f0").c_str(), &st), 0) << "the first run took no lock";

    TrapRun again = first;
    again.during = nullptr;
    again.options = {"--chip", c.chip, "--flash", "flash.bin", "--trace", "trace.txt"};
    const auto second = RunTrap(again);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(Has(second.out, "Finished! DataSum")) << second.out;
    EXPECT_FALSE(Has(second.err, "in use by")) << second.err;
    ExpectHoldsImage(again.dir);
    const auto trace = traptest::ReadTrace(again.dir + "/trace.txt");
    // It ends with the leave sequence.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(traptest::Format(trace[trace.size() - 2]), traptest::Format({'O', 0x1F7, 0x81}));
  }
}

}  // namespace
}  // namespace channel_lock
