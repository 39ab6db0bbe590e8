// SPDX-License-Identifier: GPL-2.0-or-later
// The --flash file; see flash_file.h.
#include "tools/sim/flash_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simopts {

bool ReadFlashFile(const std::string& path, std::vector<uint8_t>* bytes, bool* exists) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *exists = false;
    // Only ENOENT counts as success, with bytes left untouched; any other open failure, such as
    // EACCES, returns false.
    return errno == ENOENT;
  }
  *exists = true;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error, so only ferror tells a whole read
  // from a cut one.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteFlashFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The same directory keeps the rename below within one file system.
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered bytes, so a full disk may show only here; it stands first so that the
  // file is closed even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // remove may change errno, which callers print.
    const int saved = errno;
    std::remove(tmp.c_str());
    errno = saved;
  }
  return ok;
}

std::string AttachDriveWithFlash(vdrive::VirtualPc& pc, const std::string& flashFile, vdrive::DriveConfig& drive,
                                 bool* missing) {
  if (missing) *missing = false;
  if (!flashFile.empty()) {
    bool exists = false;
    if (!ReadFlashFile(flashFile, &drive.flash, &exists)) {
      return "cannot read the flash file " + flashFile + ": " + std::strerror(errno);
    }
    if (missing) *missing = !exists;
  }
  std::string error;
  if (!pc.AttachDrive(drive, &error)) return error;
  const size_t chipSize = pc.Flash().size();
  // The chip's size is known only once the drive is attached, so this check follows it.
  if (!flashFile.empty() && chipSize > 0 && drive.flash.size() > chipSize) {
    return "the flash file " + flashFile + " holds " + std::to_string(drive.flash.size()) + " bytes, more than the chip's " +
           std::to_string(chipSize);
  }
  return std::string();
}

}  // namespace simopts
