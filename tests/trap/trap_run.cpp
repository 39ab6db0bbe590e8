// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/trap/trap_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace traptest {

namespace {

// A PC's port list with both IDE channels free: the program works a channel
// only when it can see that no driver holds it.
const char kFreeIoports[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0040-0043 : timer0\n"
    "  0060-0060 : keyboard\n"
    "  0064-0064 : keyboard\n"
    "  0070-0071 : rtc0\n"
    "  0080-008f : dma page reg\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n";

// The stream is a temporary, so it is flushed and closed at the end of its statement and the list
// is on disk before RunTrap forks and binds it. A later run in the same directory reuses the tree
// and rewrites the list.
std::string TreeFor(const std::string& dir) {
  const std::string tree = dir + "/.tree";
  std::filesystem::create_directories(tree + "/pci-devices");
  std::ofstream(tree + "/ioports") << kFreeIoports;
  return tree;
}

// Whether any mount, of this namespace or of the first process's, passes
// its mounts on to others: a mount made below it would then show outside.
bool AnyMountShared() {
  for (const char* table : {"/proc/self/mountinfo", "/proc/1/mountinfo"}) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" shared:") != std::string::npos) return true;
    }
  }
  return false;
}

// Lays dir over the directory the program takes its locks in: /run/lock,
// or /run where this machine has none. The mount that holds it is made
// private first, so that the mount stays in this namespace. In a chroot
// the directories above it are no mount points, and the mount that holds
// them lies outside: the lay-over is made there only when no mount passes
// mounts on at all.
bool LayOverLockDir(const std::string& dir) {
  struct stat st {};
  const char* target = stat("/run/lock", &st) == 0 ? "/run/lock" : "/run";
  bool isPrivate = false;
  for (const char* holder : {"/run/lock", "/run", "/"}) {
    if (mount(nullptr, holder, nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      isPrivate = true;
      break;
    }
  }
  if (!isPrivate && errno == EINVAL && !AnyMountShared()) isPrivate = true;
  return isPrivate && mount(dir.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

bool HaveRoot() { return geteuid() == 0; }

testsupport::ProcessResult RunTrap(const TrapRun& run) {
  const std::string tree = TreeFor(run.dir);
  const std::string lockDir = run.lockDir.empty() ? run.dir + "/.lock" : run.lockDir;
  std::filesystem::create_directories(lockDir);
  const std::string outFile = run.dir + "/.stdout", errFile = run.dir + "/.stderr";
  int outPipe[2] = {-1, -1};
  if (run.stdoutClosedAfterOneByte && pipe(outPipe) != 0) return {};
  std::vector<std::string> argv = {QULFLASH_TRAP};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.push_back("--");
  argv.insert(argv.end(), run.program.begin(), run.program.end());
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (unshare(CLONE_NEWNS) != 0) _exit(120);
    if (!testsupport::MakeTestMountsPrivate()) _exit(120);
    if (mount((tree + "/ioports").c_str(), "/proc/ioports", nullptr, MS_BIND, nullptr) != 0) _exit(120);
    if (mount((tree + "/pci-devices").c_str(), "/sys/bus/pci/devices", nullptr, MS_BIND, nullptr) != 0) _exit(120);
    if (!LayOverLockDir(lockDir)) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int out = run.stdoutClosedAfterOneByte ? outPipe[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(122);
    if (outPipe[0] >= 0) close(outPipe[0]);
    if (chdir(run.dir.c_str()) != 0) _exit(122);
    // LeakSanitizer cannot run in a traced process: in the sanitizer build
    // the program under the bench is checked for everything but leaks (the
    // other tests check it for those).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    // The signals a terminal's job starts with.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  testsupport::ProcessResult r;
  if (run.stdoutClosedAfterOneByte) {
    close(outPipe[1]);
    char byte = 0;
    if (read(outPipe[0], &byte, 1) == 1) r.out.push_back(byte);
    close(outPipe[0]);
  }
  if (run.during) run.during(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.wallSeconds);
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline && !r.timedOut) {
      kill(-pid, SIGKILL);
      r.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!run.stdoutClosedAfterOneByte && testsupport::FileExists(outFile)) r.out = testsupport::ReadText(outFile);
  if (testsupport::FileExists(errFile)) r.err = testsupport::ReadText(errFile);
  return r;
}

// Reads the first pid in the child list of the bench's main thread. A missing or empty list fails
// the extraction and gives 0.
pid_t ProgramOf(pid_t bench) {
  std::ifstream children("/proc/" + std::to_string(bench) + "/task/" + std::to_string(bench) + "/children");
  pid_t child = 0;
  if (children >> child) return child;
  return 0;
}

bool WaitUntilHeldBack(pid_t bench, int limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 delivers nothing; it only asks whether the pid exists.
    if (kill(bench, 0) != 0) return false;
    const pid_t program = ProgramOf(bench);
    if (program > 0) {
      std::ifstream status("/proc/" + std::to_string(program) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
        // The mask is hexadecimal with signal N at bit N-1. SIGINT is 2, so a mask ending in 2 has
        // bit 1 set and matches.
        if ((blocked >> (SIGINT - 1)) & 1u) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

testsupport::ProcessResult RunSim(const std::vector<std::string>& options, bool basic,
                                  const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {QULFLASH_SIM};
  if (basic) argv.push_back("--basic");
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv, dir);
}

void ExpectFlashStartsWith(const std::string& dir, size_t chipSize, const std::vector<uint8_t>& image) {
  const std::vector<uint8_t> flash = testsupport::ReadBytes(dir + "/flash.bin");
  ASSERT_EQ(flash.size(), chipSize);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
}

}  // namespace traptest
