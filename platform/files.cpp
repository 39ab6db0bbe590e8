// SPDX-License-Identifier: GPL-2.0-or-later
// The program's files, opened in the safe form. The program may run as
// root in a directory others can write to: a name there can have been
// replaced by a symbolic link to some other file, by a FIFO that would
// block the open for ever, or by a device. Every open is therefore
// non-blocking, what was opened is checked to be a regular file before a
// byte moves, and the names the program creates or replaces are opened
// without following a link. Both backends build this file, so that the
// tests on the virtual PC meet the same rules as a run on the PC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace qulflash {
namespace platform {

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;  // less the umask, which open applies

// The descriptor back to blocking mode (the data of a regular file never
// blocks anyway), as a stream; the descriptor is closed if that fails.
std::FILE* pfStreamOf(int iFd, const char* pcMode) {
  const int iFlags = fcntl(iFd, F_GETFL);
  if (iFlags < 0 || fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK) < 0) {
    close(iFd);
    return nullptr;
  }
  std::FILE* pf = fdopen(iFd, pcMode);
  if (pf == nullptr) close(iFd);
  return pf;
}

BYTE fgIsRegular(int iFd) {
  struct stat rStat;
  return (fstat(iFd, &rStat) == 0 && S_ISREG(rStat.st_mode)) ? TRUE : FALSE;
}

std::FILE* pfOpenRead(const char* pcName, int iExtraFlags, const char* pcMode) {
  const int iFd = open(pcName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | iExtraFlags);
  if (iFd < 0) return nullptr;
  if (!fgIsRegular(iFd)) {
    close(iFd);
    return nullptr;
  }
  return pfStreamOf(iFd, pcMode);
}

// The directory part of a name, for the new file beside it and for the
// flush of the rename: "" for a name in the working directory.
std::string DirectoryOf(const char* pcName) {
  const char* pcSlash = std::strrchr(pcName, '/');
  if (pcSlash == nullptr) return std::string();
  return std::string(pcName, static_cast<size_t>(pcSlash - pcName + 1));
}

void FlushDirectoryOf(const char* pcName) {
  const std::string sDir = DirectoryOf(pcName);
  const int iDirFd = open(sDir.empty() ? "." : sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (iDirFd >= 0) {
    fsync(iDirFd);
    close(iDirFd);
  }
}

BYTE fgWriteAll(int iFd, const BYTE* pbData, DWORD dLen) {
  while (dLen > 0) {
    const ssize_t n = write(iFd, pbData, dLen);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    pbData += n;
    dLen -= static_cast<DWORD>(n);
  }
  return TRUE;
}

}  // namespace

std::FILE* pfOpenInput(const char* pcName, BYTE fgText) {
  return pfOpenRead(pcName, 0, fgText ? "r" : "rb");
}

BYTE fgNameExists(const char* pcName) {
  struct stat rStat;
  return lstat(pcName, &rStat) == 0 ? TRUE : FALSE;
}

std::FILE* pfOpenOwnFile(const char* pcName) { return pfOpenRead(pcName, O_NOFOLLOW, "rb"); }

std::FILE* pfCreateOutput(const char* pcName, BYTE fgText) {
  // Not O_TRUNC: what the name stands for is looked at before it is cut.
  const int iFd = open(pcName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
  if (iFd < 0) return nullptr;
  if (!fgIsRegular(iFd) || ftruncate(iFd, 0) != 0) {
    close(iFd);
    return nullptr;
  }
  return pfStreamOf(iFd, fgText ? "w" : "wb");
}

BYTE fgReplaceFile(const char* pcName, const BYTE* pbData, DWORD dLen) {
  // Whatever holds the name now must be a regular file, or nothing.
  struct stat rStat;
  if (lstat(pcName, &rStat) == 0) {
    if (!S_ISREG(rStat.st_mode)) return FALSE;
  } else if (errno != ENOENT) {
    return FALSE;
  }

  // A new file of a name no one else uses, created here and now: O_EXCL
  // with O_NOFOLLOW refuses anything planted under that name.
  std::string sTemp;
  int iFd = -1;
  for (unsigned uTry = 0; uTry < 100 && iFd < 0; ++uTry) {
    sTemp = std::string(pcName) + ".new" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(uTry);
    iFd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
    if (iFd < 0 && errno != EEXIST) return FALSE;
  }
  if (iFd < 0) return FALSE;

  BYTE fgOk = fgWriteAll(iFd, pbData, dLen);
  if (fgOk && fsync(iFd) != 0) fgOk = FALSE;
  if (close(iFd) != 0) fgOk = FALSE;
  if (fgOk && std::rename(sTemp.c_str(), pcName) != 0) fgOk = FALSE;
  if (!fgOk) {
    unlink(sTemp.c_str());
    return FALSE;
  }
  // The rename itself reaches the disk with its directory.
  FlushDirectoryOf(pcName);
  return TRUE;
}

BYTE fgRenameFile(const char* pcFrom, const char* pcTo) {
  struct stat rStat;
  if (lstat(pcFrom, &rStat) != 0 || !S_ISREG(rStat.st_mode)) return FALSE;
  if (lstat(pcTo, &rStat) == 0) {
    if (!S_ISREG(rStat.st_mode)) return FALSE;
  } else if (errno != ENOENT) {
    return FALSE;
  }
  if (std::rename(pcFrom, pcTo) != 0) return FALSE;
  FlushDirectoryOf(pcTo);
  return TRUE;
}

}  // namespace platform
}  // namespace qulflash
