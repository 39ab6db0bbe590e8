// SPDX-License-Identifier: GPL-2.0-or-later
// The lock a run takes on its IDE channel, in a directory of the test's
// own: another process holding it, what a file left by a dead run does,
// and names planted where the lock file goes, which must be neither
// followed, nor opened, nor changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux.h"
#include "tests/linux/linux_hooks.h"
#include "tests/support/process.h"

namespace channel_lock_file {
namespace {

namespace lnx = qulflash::platform::lnx;

struct Outcome {
  bool locked;
  std::string why;
};

// Takes the channel's lock in dir as a run would, and lets go of it again.
Outcome Lock(const std::string& dir, unsigned base) {
  lnx::g_pcLockDir = dir.c_str();
  char why[1024];
  const bool locked = lnx::fgLockChannel(static_cast<qulflash::WORD>(base), why, sizeof why) != 0;
  lnx::ReleaseChannelLockForTest();
  lnx::g_pcLockDir = nullptr;
  return {locked, why};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A refusal is one line, begun with the program's name.
void ExpectOneLine(const std::string& why) {
  EXPECT_EQ(why.rfind("qulflash: ", 0), 0u) << why;
  EXPECT_EQ(why.find('\n'), why.size() - 1) << why;
}

// A process that holds the primary channel's lock in dir until it is let
// go: as a run does (asARun), or with a bare flock that writes nothing.
class Holder {
 public:
  Holder(const std::string& dir, bool asARun) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char ok = 0;
      if (asARun) {
        lnx::g_pcLockDir = dir.c_str();
        char why[1024];
        ok = lnx::fgLockChannel(0x1F0, why, sizeof why) ? 1 : 0;
      } else {
        const int fd = open((dir + "/qulflash-ide-1f0.lock").c_str(), O_RDWR | O_CREAT, 0644);
        ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      }
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    holds_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~Holder() { End(); }
  // Lets go: the process ends, as a run does, without unlocking anything.
  void End() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Holds() const { return holds_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

// Whether the process is (still) inside an open call, as its system call
// in /proc shows; waits up to two seconds for it to get there.
bool WaitsInOpen(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (in >> number && (number == SYS_openat || number == SYS_open)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A second process on the channel is refused at once, told who holds it;
// the other channel is free; once the holder is gone, its file blocks
// nobody, and the next holder's pid replaces the dead one's.
TEST(ChannelLockFile, HeldChannelIsRefusedUntilItsHolderEnds) {
  const std::string dir = testsupport::FreshDir("lock_held");
  {
    Holder holder(dir, true);
    ASSERT_TRUE(holder.Holds());
    const auto start = std::chrono::steady_clock::now();
    const Outcome busy = Lock(dir, 0x1F0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the refusal waited";
    EXPECT_FALSE(busy.locked);
    EXPECT_EQ(busy.why, "qulflash: the primary IDE channel is in use by process " + std::to_string(holder.Pid()) +
                            " (" + CommandOf(holder.Pid()) +
                            "), another run of this program; it must finish first.\n");
    const Outcome other = Lock(dir, 0x170);
    EXPECT_TRUE(other.locked) << other.why;
    holder.End();
  }
  EXPECT_EQ(testsupport::ReadText(dir + "/qulflash-ide-1f0.lock").empty(), false);
  lnx::g_pcLockDir = dir.c_str();
  char why[1024];
  EXPECT_TRUE(lnx::fgLockChannel(0x1F0, why, sizeof why)) << why;
  EXPECT_EQ(testsupport::ReadText(dir + "/qulflash-ide-1f0.lock"), std::to_string(getpid()) + "\n");
  lnx::ReleaseChannelLockForTest();
  lnx::g_pcLockDir = nullptr;

  // A holder that has not written its pid yet is still named as a run.
  Holder bare(dir, false);
  ASSERT_TRUE(bare.Holds());
  testsupport::WriteText(dir + "/qulflash-ide-1f0.lock", "");
  const Outcome unnamed = Lock(dir, 0x1F0);
  EXPECT_FALSE(unnamed.locked);
  EXPECT_EQ(unnamed.why,
            "qulflash: the primary IDE channel is in use by another run of this program; it must finish first.\n");
}

// A file of the run's own left behind, with a dead run's pid and a mode
// someone changed: taken, its mode put back, the pid replaced.
TEST(ChannelLockFile, StaleFileIsTakenAndMended) {
  const std::string dir = testsupport::FreshDir("lock_stale");
  const std::string file = dir + "/qulflash-ide-170.lock";
  testsupport::WriteText(file, "999999999\nleft over\n");
  ASSERT_EQ(chmod(file.c_str(), 04666), 0);
  const Outcome o = Lock(dir, 0x170);
  EXPECT_TRUE(o.locked) << o.why;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(testsupport::ReadText(file), std::to_string(getpid()) + "\n");
}

// Names planted where the lock file goes. None is followed or opened, none
// is removed or changed, and the run is refused with what is there.
TEST(ChannelLockFile, PlantedNamesAreRefusedAndLeftAlone) {
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"symlink", "is a symbolic link, so it is not the program's lock file; remove it."},
      {"dangling_symlink", "is a symbolic link, so it is not the program's lock file; remove it."},
      {"fifo", "is a FIFO, so it is not the program's lock file; remove it."},
      {"directory", "is a directory, so it is not the program's lock file; remove it."},
      {"hard_link", "is a file with another name (a hard link), so it is not the program's lock file; remove it."},
      {"other_user", "is owned by user 65534, not by root, so it is not the program's lock file; remove it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (name == "other_user" && geteuid() != 0) {
      std::printf("note: a file of another user needs root to be made; not checked\n");
      continue;
    }
    const std::string dir = testsupport::FreshDir(std::string("lock_planted_") + c.name);
    const std::string lock = dir + "/qulflash-ide-1f0.lock";
    const std::string victim = dir + "/victim";
    const std::string precious = "someone's file\n";
    testsupport::WriteText(victim, precious);
    pid_t writer = -1;
    if (name == "symlink") {
      ASSERT_EQ(symlink("victim", lock.c_str()), 0);
    } else if (name == "dangling_symlink") {
      ASSERT_EQ(symlink("made_by_the_run", lock.c_str()), 0);
    } else if (name == "fifo") {
      ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
      // A writer waits in its open until a reader opens the FIFO.
      std::fflush(nullptr);
      writer = fork();
      if (writer == 0) {
        const int fd = open(lock.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
      }
      ASSERT_TRUE(WaitsInOpen(writer)) << "the FIFO's writer never got to its open";
    } else if (name == "directory") {
      ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    } else if (name == "hard_link") {
      ASSERT_EQ(link(victim.c_str(), lock.c_str()), 0);
    } else if (name == "other_user") {
      ASSERT_EQ(rename(victim.c_str(), lock.c_str()), 0);
      ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);

    const Outcome o = Lock(dir, 0x1F0);
    EXPECT_FALSE(o.locked);
    EXPECT_TRUE(Has(o.why, "qulflash: cannot lock the primary IDE channel: " + lock + " " + c.says)) << o.why;
    ExpectOneLine(o.why);

    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    if (name == "other_user") {
      EXPECT_EQ(testsupport::ReadText(lock), precious);
    } else if (name != "dangling_symlink") {
      EXPECT_EQ(testsupport::ReadText(victim), precious);
    }
    EXPECT_FALSE(testsupport::FileExists(dir + "/made_by_the_run"));
    if (writer > 0) {
      // Had the FIFO been opened, the writer's open would have gone through.
      EXPECT_TRUE(WaitsInOpen(writer)) << "the FIFO was opened";
      EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the FIFO was opened";
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
  }
}

// Under sudo the run's files are made as the user behind sudo; its lock is
// root's, or the next technician's run would find a file of another user.
TEST(ChannelLockFile, LockIsRootsUnderSudo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string dir = testsupport::FreshDir("lock_sudo");  // root's, closed to others
  const int verdict = linuxtest::InChild([&] {
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    lnx::OwnFilesAsSudoUser();
    const Outcome o = Lock(dir, 0x1F0);
    if (!o.locked) return 1;
    struct stat st {};
    if (stat((dir + "/qulflash-ide-1f0.lock").c_str(), &st) != 0) return 2;
    if (st.st_uid != 0 || st.st_gid != 0) return 3;
    // And the run's other files are the user's again.
    if (setfsuid(static_cast<uid_t>(-1)) != 65534 || setfsgid(static_cast<gid_t>(-1)) != 65534) return 4;
    return 0;
  });
  EXPECT_EQ(verdict, 0);
}

// A directory others may write to without the sticky bit would let them
// swap the lock file for one of their own.
TEST(ChannelLockFile, DirectoryOthersMayChangeIsRefused) {
  const std::string dir = testsupport::FreshDir("lock_dir_open");
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const Outcome open = Lock(dir, 0x1F0);
  EXPECT_FALSE(open.locked);
  EXPECT_TRUE(Has(open.why, "the directory " + dir + " may be changed by other users")) << open.why;
  ExpectOneLine(open.why);
  EXPECT_FALSE(testsupport::FileExists(dir + "/qulflash-ide-1f0.lock"));
  // /run/lock's own form: writable by all, with the sticky bit.
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const Outcome sticky = Lock(dir, 0x1F0);
  EXPECT_TRUE(sticky.locked) << sticky.why;
}

}  // namespace
}  // namespace channel_lock_file
