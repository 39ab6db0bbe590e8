// SPDX-License-Identifier: GPL-2.0-or-later
// The program's files, opened in the safe form. The program may run as
// root in a directory others can write to: a name there can have been
// replaced by a symbolic link to some other file, by a FIFO that would
// block the open for ever, or by a device. Every open is therefore
// non-blocking, what was opened is checked to be a regular file before a
// byte moves, and the names the program creates or replaces are opened
// without following a link. A directory on the way to a created name may
// be reached through a link only if root or the run's user owns it: the
// rule the kernel applies with protected_symlinks, which some systems have
// off. Both backends build this file, so that the tests on the virtual PC
// meet the same rules as a run on the PC.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// A user or group ID as sudo writes it: decimal digits only.
BYTE fgParseId(const char* pcText, uid_t* puId) {
  if (pcText == nullptr || *pcText == '\0') return FALSE;
  unsigned long long qwId = 0;
  for (const char* pc = pcText; *pc != '\0'; pc++) {
    if (*pc < '0' || *pc > '9') return FALSE;
    qwId = qwId * 10 + static_cast<unsigned>(*pc - '0');
    if (qwId >= 0xFFFFFFFFull) return FALSE;
  }
  *puId = static_cast<uid_t>(qwId);
  return TRUE;
}

// Started through sudo: root, with the user behind it named.
BYTE fgUnderSudo(uid_t* puUser) { return (geteuid() == 0 && fgParseId(std::getenv("SUDO_UID"), puUser)) ? TRUE : FALSE; }

// The user whose links and files the run trusts besides root's.
uid_t uRunUser() {
  uid_t uUser = 0;
  return fgUnderSudo(&uUser) ? uUser : getuid();
}

BYTE fgTrustedOwner(uid_t uOwner, uid_t uUser) { return (uOwner == 0 || uOwner == uUser) ? TRUE : FALSE; }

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

// Whatever holds the name now must be a regular file, or nothing; its
// permission bits into *puMode when there is one (the new file takes them
// over, never a set-ID bit).
BYTE fgMayReplace(const char* pcName, mode_t* puMode) {
  if (!fgDirectoryTrusted(pcName)) return FALSE;
  struct stat rStat;
  if (lstat(pcName, &rStat) == 0) {
    if (!S_ISREG(rStat.st_mode)) {
      // What the open of such a name would give: a link is never written
      // through, anything else is no file to write.
      errno = S_ISLNK(rStat.st_mode) ? ELOOP : S_ISDIR(rStat.st_mode) ? EISDIR : EINVAL;
      return FALSE;
    }
    if (puMode != nullptr) *puMode = rStat.st_mode & 0777;
    return TRUE;
  }
  return errno == ENOENT ? TRUE : FALSE;
}

// A new file of a name no one else uses, beside pcName, created here and
// now: O_EXCL with O_NOFOLLOW refuses anything planted under that name.
int iCreateBeside(const char* pcName, std::string* psTemp) {
  for (unsigned uTry = 0; uTry < 100; ++uTry) {
    *psTemp = std::string(pcName) + ".new" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(uTry);
    const int iFd = open(psTemp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
    if (iFd >= 0) return iFd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The rename itself reaches the disk with its directory.
void SyncDirectoryOf(const char* pcName) {
  const std::string sDir = DirectoryOf(pcName);
  const int iDirFd = open(sDir.empty() ? "." : sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (iDirFd >= 0) {
    fsync(iDirFd);
    close(iDirFd);
  }
}

// The outputs begun and not yet finished: the stream, the new file's name
// and the name it is to take. A read writes one at a time.
constexpr int MAX_OUTPUTS = 4;
struct strucOutput {
  std::FILE* pf;
  std::string sTemp;
  std::string sName;
};
strucOutput _prOutputs[MAX_OUTPUTS];

strucOutput* prOutputOf(std::FILE* pf) {
  for (strucOutput& r : _prOutputs) {
    if (pf != nullptr && r.pf == pf) return &r;
  }
  return nullptr;
}

}  // namespace

std::FILE* pfOpenInput(const char* pcName, BYTE fgText) {
  return pfOpenRead(pcName, 0, fgText ? "r" : "rb");
}

BYTE fgNameExists(const char* pcName) {
  struct stat rStat;
  return lstat(pcName, &rStat) == 0 ? TRUE : FALSE;
}

std::FILE* pfOpenOwnFile(const char* pcName) {
  uid_t uUser = 0;
  const BYTE fgSudo = fgUnderSudo(&uUser);
  struct stat rStat;
  if (fgSudo && lstat(pcName, &rStat) == 0 && !fgTrustedOwner(rStat.st_uid, uUser)) return nullptr;
  std::FILE* pf = pfOpenRead(pcName, 0, "rb");
  if (pf != nullptr && fgSudo && (fstat(fileno(pf), &rStat) != 0 || !fgTrustedOwner(rStat.st_uid, uUser))) {
    std::fclose(pf);
    return nullptr;
  }
  return pf;
}

std::FILE* pfBeginOutput(const char* pcName, BYTE fgText) {
  constexpr mode_t NO_OLD_FILE = static_cast<mode_t>(-1);
  mode_t uMode = NO_OLD_FILE;
  if (!fgMayReplace(pcName, &uMode)) return nullptr;
  strucOutput* prFree = nullptr;
  for (strucOutput& r : _prOutputs) {
    if (r.pf == nullptr) prFree = &r;
  }
  if (prFree == nullptr) return nullptr;
  std::string sTemp;
  const int iFd = iCreateBeside(pcName, &sTemp);
  if (iFd < 0) return nullptr;
  // A file that replaces an older one keeps its mode.
  if (uMode != NO_OLD_FILE) fchmod(iFd, uMode);
  std::FILE* pf = pfStreamOf(iFd, fgText ? "w" : "wb");
  if (pf == nullptr) {
    const int iErr = errno;
    unlink(sTemp.c_str());
    errno = iErr;
    return nullptr;
  }
  prFree->pf = pf;
  prFree->sTemp = sTemp;
  prFree->sName = pcName;
  return pf;
}

BYTE fgFinishOutput(std::FILE* pf) {
  strucOutput* prOut = prOutputOf(pf);
  if (prOut == nullptr) {
    if (pf != nullptr) std::fclose(pf);
    return FALSE;
  }
  BYTE fgOk = (std::fflush(pf) == 0 && !std::ferror(pf) && fsync(fileno(pf)) == 0) ? TRUE : FALSE;
  if (std::fclose(pf) != 0) fgOk = FALSE;
  prOut->pf = nullptr;
  // Looked at again: what holds the name may have changed while the file
  // was written, and the rename would replace anything but a directory.
  if (fgOk && !fgMayReplace(prOut->sName.c_str(), nullptr)) fgOk = FALSE;
  if (fgOk && std::rename(prOut->sTemp.c_str(), prOut->sName.c_str()) != 0) fgOk = FALSE;
  if (!fgOk) {
    const int iErr = errno;  // the reason of the failure, not of the clean-up
    unlink(prOut->sTemp.c_str());
    errno = iErr;
    return FALSE;
  }
  SyncDirectoryOf(prOut->sName.c_str());
  return TRUE;
}

void DropOutput(std::FILE* pf) {
  if (pf == nullptr) return;
  std::fclose(pf);
  strucOutput* prOut = prOutputOf(pf);
  if (prOut == nullptr) return;
  prOut->pf = nullptr;
  unlink(prOut->sTemp.c_str());
}

BYTE fgReplaceFile(const char* pcName, const BYTE* pbData, DWORD dLen) {
  if (!fgMayReplace(pcName, nullptr)) return FALSE;
  std::string sTemp;
  const int iFd = iCreateBeside(pcName, &sTemp);
  if (iFd < 0) return FALSE;

  BYTE fgOk = fgWriteAll(iFd, pbData, dLen);
  if (fgOk && fsync(iFd) != 0) fgOk = FALSE;
  if (close(iFd) != 0) fgOk = FALSE;
  if (fgOk && std::rename(sTemp.c_str(), pcName) != 0) fgOk = FALSE;
  if (!fgOk) {
    unlink(sTemp.c_str());
    return FALSE;
  }
  SyncDirectoryOf(pcName);
  return TRUE;
}

BYTE fgRewriteFileInPlace(const char* pcName, const BYTE* pbData, DWORD dLen) {
  if (!fgDirectoryTrusted(pcName)) return FALSE;
  // No O_CREAT: only a file that is there is written, never a link's target.
  const int iFd = open(pcName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (iFd < 0) return FALSE;
  BYTE fgOk = fgIsRegular(iFd);
  if (fgOk && ftruncate(iFd, 0) != 0) fgOk = FALSE;
  if (fgOk) fgOk = fgWriteAll(iFd, pbData, dLen);
  if (fgOk && fsync(iFd) != 0) fgOk = FALSE;
  if (close(iFd) != 0) fgOk = FALSE;
  return fgOk;
}

BYTE fgSameFile(const char* pcA, const char* pcB) {
  struct stat rA, rB;
  if (stat(pcA, &rA) != 0 || stat(pcB, &rB) != 0) return FALSE;
  return (rA.st_dev == rB.st_dev && rA.st_ino == rB.st_ino) ? TRUE : FALSE;
}

BYTE fgSameDirectory(const char* pcA, const char* pcB) {
  const std::string sA = DirectoryOf(pcA), sB = DirectoryOf(pcB);
  struct stat rA, rB;
  if (stat(sA.empty() ? "." : sA.c_str(), &rA) != 0 || stat(sB.empty() ? "." : sB.c_str(), &rB) != 0) return FALSE;
  return (rA.st_dev == rB.st_dev && rA.st_ino == rB.st_ino) ? TRUE : FALSE;
}

BYTE fgDirectoryTrusted(const char* pcName) {
  // The directory part is walked a component at a time, as the kernel
  // would, with every link on the way (and in the links' targets) looked
  // at before it is followed. sDone has no link left in it.
  const uid_t uUser = uRunUser();
  std::string sLeft = DirectoryOf(pcName);
  std::string sDone = (!sLeft.empty() && sLeft[0] == '/') ? "/" : "";
  int iLinks = 0;
  while (!sLeft.empty()) {
    const size_t uFrom = sLeft.find_first_not_of('/');
    if (uFrom == std::string::npos) break;
    const size_t uTo = sLeft.find('/', uFrom);
    const std::string sPart = sLeft.substr(uFrom, uTo == std::string::npos ? std::string::npos : uTo - uFrom);
    sLeft = uTo == std::string::npos ? std::string() : sLeft.substr(uTo);
    if (sPart == ".") continue;
    const std::string sNext = sDone.empty() ? sPart : (sDone.back() == '/' ? sDone + sPart : sDone + "/" + sPart);
    struct stat rStat;
    // Nothing there (or no way in): the create that follows fails by itself.
    if (lstat(sNext.c_str(), &rStat) != 0) return TRUE;
    if (!S_ISLNK(rStat.st_mode)) {
      sDone = sNext;
      continue;
    }
    if (!fgTrustedOwner(rStat.st_uid, uUser) || ++iLinks > 40) return FALSE;
    char pcTarget[PATH_MAX];
    const ssize_t n = readlink(sNext.c_str(), pcTarget, sizeof pcTarget);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof pcTarget) return FALSE;
    const std::string sTarget(pcTarget, static_cast<size_t>(n));
    // The target is read from the link's own directory, which is sDone.
    if (sTarget[0] == '/') sDone = "/";
    sLeft = sTarget + "/" + sLeft;
  }
  return TRUE;
}

BYTE fgRenameFile(const char* pcFrom, const char* pcTo) {
  struct stat rStat;
  if (lstat(pcFrom, &rStat) != 0 || !S_ISREG(rStat.st_mode)) return FALSE;
  if (!fgMayReplace(pcTo, nullptr)) return FALSE;
  if (std::rename(pcFrom, pcTo) != 0) return FALSE;
  SyncDirectoryOf(pcTo);
  return TRUE;
}

}  // namespace platform
}  // namespace qulflash
