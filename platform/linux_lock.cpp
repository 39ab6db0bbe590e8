// SPDX-License-Identifier: GPL-2.0-or-later
// One run per IDE channel. Master and slave share every register of their
// channel, so two runs on one channel (two drives written from two
// terminals, or the same write started twice) would step through each
// other's register sequences and corrupt both writes. Before a run's first
// port access it takes an exclusive advisory lock (flock) on a file of its
// channel's own, and holds it for the rest of its life: the kernel lets go
// of it when the process ends, however it ends, so a file left behind by a
// run that died blocks nobody. A second run is refused at once, told which
// process holds the channel; it never waits. Both editions share the locks.
//
// The files lie in /run/lock, which every user may write to, so the name is
// treated as one anybody could have planted: no link is followed, a FIFO
// or device seen in its place is not opened (and one swapped in at that
// moment cannot make the open wait), and only a regular file of the run's
// own user that has no other name is used. Anything else in its place is
// refused, not removed: a lock file removed by name could be the one
// another run has just locked, and the two runs would then hold locks on
// different files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {
namespace lnx {

const char* g_pcLockDir = nullptr;

namespace {

constexpr WORD IDE_PRIMARY = 0x1F0;
// Readable by all, so that anyone may see which process has a channel.
constexpr mode_t LOCK_MODE = 0644;
constexpr std::size_t PATH_LEN = 512;

int _iLockFd = -1;  // held open, and locked, until the process ends

const char* pcKindOf(mode_t uMode) {
  if (S_ISLNK(uMode)) return "a symbolic link";
  if (S_ISFIFO(uMode)) return "a FIFO";
  if (S_ISDIR(uMode)) return "a directory";
  if (S_ISCHR(uMode) || S_ISBLK(uMode)) return "a device";
  if (S_ISSOCK(uMode)) return "a socket";
  return "not a regular file";
}

// The directory of the locks, opened; -1 with pcDir naming the one that
// failed and errno set.
int iOpenLockDir(char* pcDir, std::size_t nDir) {
  if (g_pcLockDir != nullptr) {
    std::snprintf(pcDir, nDir, "%s", g_pcLockDir);
    return open(pcDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  std::snprintf(pcDir, nDir, "/run/lock");
  const int iDir = open(pcDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (iDir >= 0 || errno != ENOENT) return iDir;
  std::snprintf(pcDir, nDir, "/run");
  return open(pcDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A process's command name from /proc, with anything unprintable replaced
// (a process names itself, and the name goes to the user's terminal); ""
// when it cannot be read.
void CommandName(long lPid, char* pcName, std::size_t nName) {
  pcName[0] = '\0';
  char pcPath[PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/%ld/comm", g_pcProcRoot, lPid);
  std::FILE* f = std::fopen(pcPath, "r");
  if (f == nullptr) return;
  if (std::fgets(pcName, static_cast<int>(nName), f) == nullptr) pcName[0] = '\0';
  std::fclose(f);
  pcName[std::strcspn(pcName, "\n")] = '\0';
  for (char* pc = pcName; *pc != '\0'; pc++) {
    if (*pc < 0x20 || *pc > 0x7E) *pc = '?';
  }
}

// The holder's process ID as it wrote it into the file; 0 when the file
// holds none (its holder may not have written it yet).
long lHolderPid(int iFd) {
  char pcText[24] = {};
  const ssize_t n = pread(iFd, pcText, sizeof pcText - 1, 0);
  if (n <= 0) return 0;
  long lPid = 0;
  for (const char* pc = pcText; *pc >= '0' && *pc <= '9'; pc++) {
    lPid = lPid * 10 + (*pc - '0');
    if (lPid > 0x3FFFFFFFL) return 0;  // past any process ID the kernel gives
  }
  return lPid;
}

void SayHeld(int iFd, const char* pcChan, char* pcWhy, std::size_t nWhy) {
  const long lPid = lHolderPid(iFd);
  char pcName[64] = "";
  if (lPid > 0) CommandName(lPid, pcName, sizeof pcName);
  if (lPid > 0 && pcName[0] != '\0') {
    Append(pcWhy, nWhy, "%s is in use by process %ld (%s), another run of this program; it must finish first.\n",
           pcChan, lPid, pcName);
  } else if (lPid > 0) {
    Append(pcWhy, nWhy, "%s is in use by process %ld, another run of this program; it must finish first.\n", pcChan,
           lPid);
  } else {
    Append(pcWhy, nWhy, "%s is in use by another run of this program; it must finish first.\n", pcChan);
  }
}

// Opens the lock file pcName in iDir, creating it if need be, and checks
// that it is the program's own; -1 after a refusal.
int iOpenLockFile(int iDir, const char* pcPath, const char* pcName, const char* pcChan, char* pcWhy,
                  std::size_t nWhy) {
  const int iFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int iFd = -1;
  // Another run may create the file between the two opens: then it is
  // there for the first open of the next turn.
  for (int iTurn = 0; iTurn < 3 && iFd < 0; iTurn++) {
    // A link, a FIFO or a device in the file's place is not even opened.
    struct stat rSt {};
    if (fstatat(iDir, pcName, &rSt, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(rSt.st_mode)) {
      Append(pcWhy, nWhy, "cannot lock %s: %s is %s, so it is not the program's lock file; remove it.\n", pcChan,
             pcPath, pcKindOf(rSt.st_mode));
      return -1;
    }
    iFd = openat(iDir, pcName, iFlags);
    if (iFd < 0 && errno == ENOENT) {
      iFd = openat(iDir, pcName, iFlags | O_CREAT | O_EXCL, LOCK_MODE);
      if (iFd < 0 && errno == EEXIST) continue;
    }
    if (iFd < 0) {
      if (errno == ELOOP) {
        Append(pcWhy, nWhy, "cannot lock %s: %s is a symbolic link, so it is not the program's lock file; remove it.\n",
               pcChan, pcPath);
      } else {
        Append(pcWhy, nWhy, "cannot lock %s: %s cannot be opened (%s).\n", pcChan, pcPath, std::strerror(errno));
      }
      return -1;
    }
  }
  if (iFd < 0) {
    Append(pcWhy, nWhy, "cannot lock %s: %s keeps changing; try again.\n", pcChan, pcPath);
    return -1;
  }

  // What was opened decides, whatever the name showed a moment before.
  struct stat rSt {};
  const char* pcBad = nullptr;
  char pcOwner[96] = "";
  if (fstat(iFd, &rSt) != 0) {
    pcBad = "cannot be examined";
  } else if (!S_ISREG(rSt.st_mode)) {
    pcBad = pcKindOf(rSt.st_mode);
  } else if (rSt.st_uid != geteuid()) {
    std::snprintf(pcOwner, sizeof pcOwner, "owned by user %u, not by %s", static_cast<unsigned>(rSt.st_uid),
                  geteuid() == 0 ? "root" : "the user of this run");
    pcBad = pcOwner;
  } else if (rSt.st_nlink != 1) {
    // A second name would be a hard link to a file that is not a lock at
    // all, which the pid written below would overwrite.
    pcBad = "a file with another name (a hard link)";
  }
  if (pcBad != nullptr) {
    close(iFd);
    Append(pcWhy, nWhy, "cannot lock %s: %s is %s, so it is not the program's lock file; remove it.\n", pcChan, pcPath,
           pcBad);
    return -1;
  }
  return iFd;
}

}  // namespace

BYTE fgLockChannel(WORD wBase, char* pcWhy, std::size_t nWhy) {
  if (nWhy > 0) pcWhy[0] = '\0';
  if (_iLockFd >= 0) return TRUE;
  char pcChan[64];
  std::snprintf(pcChan, sizeof pcChan, "the %s IDE channel", wBase == IDE_PRIMARY ? "primary" : "secondary");

  char pcDir[PATH_LEN];
  const int iDir = iOpenLockDir(pcDir, sizeof pcDir);
  if (iDir < 0) {
    Append(pcWhy, nWhy, "cannot lock %s: the directory %s cannot be opened (%s).\n", pcChan, pcDir,
           std::strerror(errno));
    return FALSE;
  }
  struct stat rDir {};
  if (fstat(iDir, &rDir) != 0 || (rDir.st_uid != 0 && rDir.st_uid != geteuid()) ||
      ((rDir.st_mode & S_IWOTH) != 0 && (rDir.st_mode & S_ISVTX) == 0)) {
    // Without the sticky bit, or in a directory of another user, anyone
    // could replace the lock file with one of their own.
    close(iDir);
    Append(pcWhy, nWhy, "cannot lock %s: the directory %s may be changed by other users (it is not root's, or is "
           "writable by all without the sticky bit).\n", pcChan, pcDir);
    return FALSE;
  }

  char pcName[32];
  std::snprintf(pcName, sizeof pcName, "qulflash-ide-%03x.lock", static_cast<unsigned>(wBase));
  char pcPath[2 * PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/%s", pcDir, pcName);

  // The file is made as the run's own user, not as the user behind sudo
  // whose identity the run's other files are made with. Back to that
  // user's right after: the user ID first, which gives back the
  // capabilities the group change needs, and the group last on the way out.
  const uid_t uFsuid = static_cast<uid_t>(setfsuid(geteuid()));
  const gid_t uFsgid = static_cast<gid_t>(setfsgid(getegid()));
  const int iFd = iOpenLockFile(iDir, pcPath, pcName, pcChan, pcWhy, nWhy);
  close(iDir);
  if (iFd >= 0) {
    // The mode is fixed whatever an earlier hand gave the file.
    fchmod(iFd, LOCK_MODE);
  }
  setfsgid(uFsgid);
  setfsuid(uFsuid);
  if (iFd < 0) return FALSE;

  if (flock(iFd, LOCK_EX | LOCK_NB) != 0) {
    const int iErr = errno;
    if (iErr == EWOULDBLOCK) {
      SayHeld(iFd, pcChan, pcWhy, nWhy);
    } else {
      Append(pcWhy, nWhy, "cannot lock %s: flock on %s failed (%s).\n", pcChan, pcPath, std::strerror(iErr));
    }
    close(iFd);
    return FALSE;
  }
  // For the message of a run that comes second; a pid left by a run that
  // died is simply overwritten.
  char pcPid[24];
  const int nPid = std::snprintf(pcPid, sizeof pcPid, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(iFd, 0) != 0 || pwrite(iFd, pcPid, static_cast<std::size_t>(nPid), 0) != nPid) {
    // The lock holds without it; a second run then names no process.
  }
  _iLockFd = iFd;
  return TRUE;
}

void ReleaseChannelLockForTest() {
  if (_iLockFd >= 0) close(_iLockFd);
  _iLockFd = -1;
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
