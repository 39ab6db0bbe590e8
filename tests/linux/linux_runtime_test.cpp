// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux backend at run time: busy-wait delays, the masked section and
// stop requests, the port grant refused without touching a port, files
// created as the user behind sudo, and the keyboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/io.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "tests/linux/fake_tree.h"
#include "tests/linux/linux_hooks.h"

namespace {

namespace lnx = qulflash::platform::lnx;
namespace platform = qulflash::platform;
using linuxtest::FakeTree;
using linuxtest::FatalCalled;
using linuxtest::StopCalled;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using linuxtest::InChild;

TEST(Delay, NeverShorterThanAsked) {
  for (qulflash::WORD ms : {0, 1, 2, 5, 10, 50, 100}) {
    for (int run = 0; run < 3; ++run) {
      const double t0 = NowMs();
      const qulflash::DWORD u0 = platform::dTimerUs();
      platform::DelayMs(ms);
      const qulflash::DWORD u1 = platform::dTimerUs();
      const double took = NowMs() - t0;
      EXPECT_GE(took, ms) << ms << " ms asked";
      // The time-outs' counter runs on the same clock.
      EXPECT_GE(u1 - u0, ms * 1000u) << ms << " ms asked";
      EXPECT_LE(u1 - u0, static_cast<qulflash::DWORD>(took * 1000 + 1000)) << ms << " ms asked";
    }
  }
}

TEST(Delay, DateTextHasTheFixedForm) {
  const char* text = platform::pcDateText(1073466902);  // a Wednesday in January 2004
  ASSERT_EQ(std::strlen(text), 25u) << text;
  EXPECT_EQ(text[24], '\n');
  EXPECT_EQ(std::string(text).substr(20, 4), "2004");
  EXPECT_GT(platform::lCurrentTime(), 1600000000);
}

// The stop handlers of the program, in this test process.
struct StopFixture : ::testing::Test {
  void SetUp() override {
    lnx::ResetStopForTest();
    lnx::InstallStopHandlers();
  }
  void TearDown() override {
    lnx::LeaveMaskedSection();
    for (int s = 1; s < NSIG; ++s) {
      if (platform::fgIsStopSignal(s)) std::signal(s, SIG_DFL);
    }
    for (int s : {SIGPIPE, SIGTTOU, SIGTTIN, SIGXFSZ}) std::signal(s, SIG_DFL);
    lnx::ResetStopForTest();
  }
};

// Runs fn in a child process as InChild does, but a child that a signal
// stops instead of ending is seen (and killed) rather than waited for.
template <typename Fn>
int InChildNotStopped(Fn fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 200;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A write with its console gone: standard output a pipe whose reader has
// gone (the tee that a Ctrl-C ended), a log file at its size limit, a
// terminal that the process writes to and reads from in the background.
// Each raises its signal for real; none ends or stops the masked section,
// the console output is lost, and the run goes on to its end.
TEST_F(StopFixture, ConsoleThatWentAwayNeverCutsTheMaskedSection) {
  const std::string dir = testsupport::FreshDir("console_gone");
  const std::string log = dir + "/log";
  const int verdict = InChildNotStopped([&] {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) return 2;
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd < 0) return 4;

    platform::DisableInterrupts();
    bool lost = false;
    for (int i = 0; i < 100; ++i) {
      std::printf("\b\b\b%02d%%", i);
      if (std::fflush(stdout) == EOF && errno == EPIPE) lost = true;
      const char line[] = "Updating.....00%\n";
      if (write(logFd, line, sizeof line - 1) < 0 && errno != EFBIG) return 5;
    }
    if (!lost) return 6;
    raise(SIGTTOU);
    raise(SIGTTIN);
    raise(SIGPIPE);
    raise(SIGXFSZ);
    platform::DelayMs(1);
    platform::EnableInterrupts();
    // After the section as well: the run still ends as it would.
    raise(SIGPIPE);
    raise(SIGTTOU);
    std::printf("\b\b\b\bFinished!\n");
    std::fflush(stdout);
    if (lnx::iStopSignal() != 0) return 7;
    return 0;
  });
  EXPECT_EQ(verdict, 0) << (verdict == 200 ? "stopped by a signal" : verdict > 128 ? "ended by a signal" : "");
}

bool Blocked(int s) {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, s) == 1;
}

TEST_F(StopFixture, MaskedSectionHoldsSignalsAndRestoresEverything) {
  const int policy = sched_getscheduler(0);
  sched_param param {};
  sched_getparam(0, &param);

  platform::DisableInterrupts();
  EXPECT_TRUE(lnx::fgMasked());
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(Blocked(s)) << s;
  }
  // Those of a console that went away stay ignored rather than held.
  for (int s : {SIGPIPE, SIGXFSZ}) EXPECT_FALSE(Blocked(s)) << s;
  if (geteuid() == 0 && sched_getscheduler(0) != SCHED_FIFO) {
    std::printf("note: real-time priority was refused here\n");
  }
  // A second mask inside the section changes nothing.
  platform::DisableInterrupts();
  raise(SIGTERM);
  EXPECT_EQ(lnx::iStopSignal(), 0) << "held back while masked";
  EXPECT_NO_THROW(platform::DelayMs(1));  // no stop inside the section

  testing::internal::CaptureStderr();
  platform::EnableInterrupts();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lnx::fgMasked());
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGUSR1, SIGALRM, SIGRTMIN}) EXPECT_FALSE(Blocked(s)) << s;
  EXPECT_EQ(sched_getscheduler(0), policy);
  sched_param after {};
  sched_getparam(0, &after);
  EXPECT_EQ(after.sched_priority, param.sched_priority);
  // The held signal arrives on unmasking and is met at the next safe point.
  EXPECT_EQ(lnx::iStopSignal(), SIGTERM);
  EXPECT_NE(err.find("qulflash: SIGTERM came while the flash was being written; the write was not interrupted."),
            std::string::npos)
      << err;
  EXPECT_THROW(platform::DelayMs(1), StopCalled);
}

TEST_F(StopFixture, RequestIsMetAtTheEndOfADelayOrBeforeTheWrite) {
  raise(SIGINT);
  EXPECT_EQ(lnx::iStopSignal(), SIGINT);
  testing::internal::CaptureStderr();
  const double t0 = NowMs();
  bool stopped = false;
  try {
    platform::DelayMs(20);
  } catch (const StopCalled& s) {
    stopped = true;
    EXPECT_FALSE(s.inUpgradeMode);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stopped);
  EXPECT_GE(NowMs() - t0, 20.0) << "the delay runs to its end first";
  EXPECT_NE(err.find("qulflash: stopped by SIGINT (Ctrl-C); the run ends here, between two register sequences, as "
                     "after an error.\n"),
            std::string::npos)
      << err;
  // On the way out nothing stops a second time.
  EXPECT_NO_THROW(platform::DelayMs(0));

  // A request that comes before the write masks: the write never starts.
  lnx::ResetStopForTest();
  raise(SIGHUP);
  testing::internal::CaptureStderr();
  EXPECT_THROW(platform::DisableInterrupts(), StopCalled);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lnx::fgMasked());
  EXPECT_FALSE(Blocked(SIGINT));
}

// Every signal whose default would end the process is a stop request: the
// handler notes it, and the process lives on to end the run in order.
TEST_F(StopFixture, EverySignalThatWouldEndTheRunIsNoted) {
  for (int s : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    lnx::ResetStopForTest();
    raise(s);
    EXPECT_EQ(lnx::iStopSignal(), s) << s;
  }
}

TEST_F(StopFixture, SignalIgnoredAtStartStaysIgnored) {
  std::signal(SIGQUIT, SIG_IGN);
  lnx::InstallStopHandlers();
  struct sigaction now {};
  sigaction(SIGQUIT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  raise(SIGQUIT);
  EXPECT_EQ(lnx::iStopSignal(), 0);
}

// The port layer follows the channel's writes for the command that enters
// upgrade mode alone; where a run may be stopped the drive link says itself
// (SequenceBoundary).
TEST(ChannelWrites, EnterUpgradeModeIsNoted) {
  lnx::ResetPortsForTest();
  const struct {
    qulflash::WORD offset;
    qulflash::BYTE value;
  } writes[] = {
      {6, 0xA0}, {7, 0xA0},                        // PACKET
      {2, 0x15}, {2, 0x20}, {2, 0x08}, {2, 0x80},  // a byte read, and an 80h that is no command
  };
  for (const auto& w : writes) lnx::NoteChannelWrite(w.offset, w.value);
  EXPECT_FALSE(lnx::fgEnteredUpgradeMode());
  lnx::NoteChannelWrite(3, 0xA5);
  lnx::NoteChannelWrite(7, 0x80);
  EXPECT_TRUE(lnx::fgEnteredUpgradeMode());
  lnx::ResetPortsForTest();
  EXPECT_FALSE(lnx::fgEnteredUpgradeMode());
}

// A refused grant: the reason on standard error, the fatal exit with error
// 1, and from then on no port is touched and nothing more is asked.
TEST(PortGrant, RefusedChannelIsNeverTouched) {
  FakeTree t("grant_refused");
  t.Ioports("0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : 0000:00:01.1\n    0170-0177 : ata_piix\n");
  {
    // The test would reach this machine's own ports if the tree were free.
    char why[2048];
    ASSERT_TRUE(lnx::fgChannelClaimed(t.proc().c_str(), t.sys().c_str(), 0x170, why, sizeof why));
  }
  const std::string proc = t.proc(), sys = t.sys();
  lnx::g_pcProcRoot = proc.c_str();
  lnx::g_pcSysRoot = sys.c_str();
  lnx::ResetPortsForTest();

  testing::internal::CaptureStderr();
  int code = -1;
  try {
    platform::PortOut(0x176, 0xA0);  // Drive/Head: the first access of a run
  } catch (const FatalCalled& f) {
    code = f.code;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  if (lnx::fgHasRawio()) {
    EXPECT_NE(err.find("the secondary IDE channel (ports 170h-177h and 376h) is in use by the kernel driver ata_piix"),
              std::string::npos)
        << err;
  } else {
    EXPECT_NE(err.find("port access needs root"), std::string::npos) << err;
  }
  EXPECT_TRUE(lnx::fgNoAccess());

  // The leave sequence of the fatal exit, and anything after it.
  EXPECT_NO_THROW(platform::PortOut(0x172, 0x08));
  EXPECT_NO_THROW(platform::PortOut(0x177, 0x81));
  EXPECT_EQ(platform::bPortIn(0x177), 0xFF);
  EXPECT_EQ(platform::bPortIn(0x376), 0xFF);
  EXPECT_NO_THROW(platform::PortOutW(0xFF84, 0x0000));

  lnx::ResetPortsForTest();
  lnx::g_pcProcRoot = "/proc";
  lnx::g_pcSysRoot = "/sys";
}

TEST(SudoOwnership, FilesBelongToTheUserBehindSudo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string dir = testsupport::FreshDir("sudo_owner");
  chmod(dir.c_str(), 01777);
  const struct {
    const char* uid;  // nullptr: not set
    const char* gid;
    unsigned wantUid, wantGid;
  } cases[] = {
      {"65534", "65534", 65534, 65534},
      {"1000", "100", 1000, 100},
      {"0", "0", 0, 0},
      {"12x", "65534", 0, 0},
      {"", "65534", 0, 0},
      {"65534", nullptr, 0, 0},
      {nullptr, "65534", 0, 0},
      {"4294967295", "65534", 0, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uid ? c.uid : "(unset)") + ":" + (c.gid ? c.gid : "(unset)"));
    const std::string file = dir + "/f" + std::to_string(i++);
    const int verdict = InChild([&] {
      unsetenv("SUDO_UID");
      unsetenv("SUDO_GID");
      if (c.uid) setenv("SUDO_UID", c.uid, 1);
      if (c.gid) setenv("SUDO_GID", c.gid, 1);
      lnx::OwnFilesAsSudoUser();
      std::FILE* f = std::fopen(file.c_str(), "wb");
      if (!f) return 1;
      std::fclose(f);
      struct stat st {};
      if (stat(file.c_str(), &st) != 0) return 2;
      if (st.st_uid != c.wantUid || st.st_gid != c.wantGid) return 3;
      // The process stays root for the ports.
      if (!lnx::fgHasRawio() || geteuid() != 0) return 4;
      return 0;
    });
    EXPECT_EQ(verdict, 0);
  }
}

// The keyboard on a terminal (a pseudo-terminal here) and on a pipe.
TEST(Keyboard, TerminalWithoutEchoRestoredAfterwards) {
  const int piped = InChild([] {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], "abc", 3) != 3 || dup2(fds[0], 0) < 0) return 1;
    if (platform::fgKeyWaiting()) return 2;
    if (platform::bReadKey() != 0) return 3;
    char c = 0;
    if (read(0, &c, 1) != 1 || c != 'a') return 4;  // nothing was taken from the input
    return 0;
  });
  EXPECT_EQ(piped, 0);

  // A chroot or container without /dev/pts mounted has no pseudo-terminal
  // to give: the terminal's half cannot be tried there.
  std::string noTerminal;
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0 || grantpt(probe) != 0 || unlockpt(probe) != 0 || ptsname(probe) == nullptr) {
    noTerminal = std::strerror(errno);
  } else {
    const int slave = open(ptsname(probe), O_RDWR | O_NOCTTY);
    if (slave < 0) noTerminal = std::strerror(errno);
    if (slave >= 0) close(slave);
  }
  if (probe >= 0) close(probe);
  if (!noTerminal.empty()) GTEST_SKIP() << "no pseudo-terminal here (is /dev/pts mounted?): " << noTerminal;

  const int verdict = InChild([] {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || dup2(slave, 0) < 0) return 2;
    if (platform::fgKeyWaiting()) return 3;
    termios raw {};
    tcgetattr(0, &raw);
    if (raw.c_lflag & (ECHO | ICANON)) return 4;
    if (!(raw.c_lflag & ISIG)) return 5;  // Ctrl-C still signals
    if (write(master, "k", 1) != 1) return 6;
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      seen = platform::fgKeyWaiting();
      if (!seen) usleep(1000);
    }
    if (!seen) return 7;
    if (platform::bReadKey() != 'k') return 8;
    if (platform::fgKeyWaiting()) return 9;
    // No echo reached the terminal's other side.
    pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) return 10;
    lnx::RestoreTerminal();
    termios back {};
    tcgetattr(0, &back);
    if (!(back.c_lflag & ECHO) || !(back.c_lflag & ICANON)) return 11;
    return 0;
  });
  EXPECT_EQ(verdict, 0);

}

// Every test program refuses itself port grants (tests/support/port_guard):
// asking for one is refused even as root. A grant alone touches no port, and
// port 80h is the POST code port, so even a grant that slipped through would
// harm nothing before it is given back.
TEST(PortGuard, TestProgramsAreRefusedPortGrants) {
  errno = 0;
  const int rc = ioperm(0x80, 1, 1);
  const int err = errno;
  if (rc == 0) ioperm(0x80, 1, 0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EPERM);
  // A kernel that refuses every grant anyway says nothing of the guard: the
  // filter itself must be in place.
  std::ifstream status("/proc/self/status");
  std::string line, mode;
  while (std::getline(status, line)) {
    if (line.rfind("Seccomp:", 0) == 0) mode = line.substr(line.find_first_not_of(" \t", 8));
  }
  EXPECT_EQ(mode, "2");
}

}  // namespace
