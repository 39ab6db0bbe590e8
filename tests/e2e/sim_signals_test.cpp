// SPDX-License-Identifier: GPL-2.0-or-later
// Signals in the simulator, as a technician meets them on a PC: a Ctrl-C or
// SIGTERM is held back from the write's masked section and the ICE write's
// unprotect to its protect, and ends the run elsewhere through the error
// exit (the drive leaves upgrade mode); the flash file is written back
// however the run ends; a console that has gone away ends or stops nothing.
// The signals are real ones, which the simulator sends itself at a moment
// of modelled time (--signal).
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

// The modelled time a run took, from its report.
unsigned long long ModelledMs(const ProcessResult& r) {
  const std::string key = "qulflash-sim: modelled time: ";
  const size_t at = r.err.find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(r.err.substr(at + key.size())) / 1000;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kStopped[] = "qulflash-sim: stopped by ";
const char kHeld[] = "came while the flash was being written; the write was not interrupted.";

struct Job {
  const char* name;
  const char* chip;
  std::vector<std::string> args;
  bool hex;
};

// Where a signal lands in each command, and what the run then does.
struct SignalCase {
  const char* name;
  Job job;
  const char* signal;  // INT, TERM, HUP, QUIT, USR1, ... as --signal takes them
  // When it is sent: msFromStart >= 0 from the start; otherwise msFromEnd
  // before the end of the same run without a signal.
  long long msFromStart;
  long long msFromEnd;
  int code;       // -1: the run completes; else the error
  bool held;      // the held-back note appears
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SimSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SimSignals, HeldWhereTheProgramHoldsThemAndTheFlashWrittenBack) {
  const SignalCase& c = GetParam();
  const std::string dir = FreshDir(std::string("sim_signals_") + c.name);
  const Bytes img = Pattern(kBank, 7);
  if (c.job.hex) {
    WriteText(dir + "/fw.hex", HexOf({img}));
  } else {
    WriteBytes(dir + "/fw.bin", img);
  }
  const Bytes old(std::string(c.job.chip) == "ICE28LF010" ? 0x20000 : 0x80000, 0x5A);

  std::vector<std::string> sim = Plus(Drive(c.job.chip, dir, old), {"--report"});
  long long atMs = c.msFromStart;
  if (atMs < 0) {
    const ProcessResult plain = Sim(dir, sim, c.job.args);
    ExpectGoodEnd(plain);
    atMs = static_cast<long long>(ModelledMs(plain)) - c.msFromEnd;
    ASSERT_GT(atMs, 0);
    WriteBytes(dir + "/flash.bin", old);
    std::remove((dir + "/a.bin").c_str());
  }

  // The simulator writes the flash file back through a new file renamed
  // over the old one: a new inode afterwards shows that the run's end did.
  WriteBytes(dir + "/flash.bin", old);
  struct stat before {};
  ASSERT_EQ(stat((dir + "/flash.bin").c_str(), &before), 0);
  const std::vector<std::string> drive{"--chip", c.job.chip, "--flash", "flash.bin", "--report",
                                       "--signal", std::string(c.signal) + "@" + std::to_string(atMs)};
  const ProcessResult r = Sim(dir, drive, c.job.args);
  SCOPED_TRACE(Show(r));

  if (c.code < 0) {
    ExpectGoodEnd(r);
    EXPECT_FALSE(Has(r.err, kStopped));
  } else {
    ExpectError(r, c.code, kErrorTexts[c.code]);
    EXPECT_TRUE(Has(r.err, kStopped + std::string("SIG") + c.signal)) << "the stop is reported";
  }
  EXPECT_EQ(Has(r.err, kHeld), c.held);
  struct stat after {};
  ASSERT_EQ(stat((dir + "/flash.bin").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the flash file was not written back";
  const Bytes flash = ReadBytes(dir + "/flash.bin");
  const bool wrote = c.code < 0 && (c.job.args[1] == "w" || c.job.args[1] == "sw");
  if (wrote) {
    EXPECT_TRUE(Slice(flash, 0, kBank) == img) << "the write did not run to its end";
  } else {
    EXPECT_TRUE(flash == old) << "a run stopped before its write changed the flash";
  }
}

const Job kWriteJob{"w", "SST39SF040", {"1", "w", "/B", "fw.bin"}, false};
const Job kRead{"r", "SST39SF040", {"1", "r", "/B", "a.bin"}, false};
const Job kIceJob{"sw", "ICE28LF010", {"1", "sw", "fw.hex"}, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, SimSignals,
    ::testing::Values(
        // Before the drive is in upgrade mode: error 0, nothing written.
        SignalCase{"write_before_upgrade", kWriteJob, "INT", 100, 0, 0, false},
        // Inside the masked section: held, the write completes.
        SignalCase{"write_ctrl_c_held", kWriteJob, "INT", -1, 800, -1, true},
        SignalCase{"write_sigterm_held", kWriteJob, "TERM", -1, 300, -1, true},
        SignalCase{"write_sighup_held", kWriteJob, "HUP", -1, 1500, -1, true},
        // So is every other signal whose default would end the process.
        SignalCase{"write_sigusr1_held", kWriteJob, "USR1", -1, 1000, -1, true},
        SignalCase{"write_sigalrm_held", kWriteJob, "ALRM", -1, 400, -1, true},
        SignalCase{"write_sigxcpu_held", kWriteJob, "XCPU", -1, 1200, -1, true},
        // A read is not held: it ends between two byte accesses with error 7.
        SignalCase{"read_ctrl_c_stops", kRead, "INT", -1, 200, 7, false},
        SignalCase{"read_sigusr2_stops", kRead, "USR2", -1, 200, 7, false},
        SignalCase{"write_sigpoll_before_upgrade", kWriteJob, "POLL", 100, 0, 0, false},
        // The ICE write holds them from its unprotect to its protect.
        SignalCase{"ice_write_ctrl_c_held", kIceJob, "INT", -1, 500, -1, true},
        SignalCase{"ice_write_sigterm_held", kIceJob, "TERM", -1, 50, -1, true},
        SignalCase{"ice_write_sigpwr_held", kIceJob, "PWR", -1, 300, -1, true}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// The console is a pipe whose reader is gone before the run starts: every
// line of progress raises SIGPIPE. The write completes, its text is lost,
// and the status and the flash say it completed.
TEST(SimConsole, ClosedPipeNeverCutsAWrite) {
  const std::string dir = FreshDir("sim_console_closed_pipe");
  const Bytes img = Pattern(kBank, 9);
  WriteBytes(dir + "/fw.bin", img);
  const Bytes old(0x80000, 0x5A);
  WriteBytes(dir + "/flash.bin", old);
  const std::vector<std::string> argv =
      Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)), {"--", "1", "w", "/B", "fw.bin"});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(fds[1], 1) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0 || dup2(devnull, 2) < 0) _exit(120);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Slice(ReadBytes(dir + "/flash.bin"), 0, kBank) == img);
}

}  // namespace
