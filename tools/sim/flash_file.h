// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual chip's contents on disk: the --flash file of the simulator and
// of the trap bench, read when a run starts and written back when it ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/virtual_pc.h"

namespace simopts {

// Appends the file's bytes. A missing file is no error (an erased chip):
// *exists tells. FALSE with errno set when the file cannot be read.
bool ReadFlashFile(const std::string& path, std::vector<uint8_t>* bytes, bool* exists);

// Writes through a temporary file, so that a failed write leaves the old
// contents in place. FALSE with errno set on failure.
bool WriteFlashFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads flashFile (none when empty) into the drive's contents and attaches
// the drive to pc. An empty string, or what is wrong: a file that cannot be
// read, a drive that cannot be built, a file larger than the chip.
// *missing (when given) tells that flashFile named no file, so that the
// chip starts erased and the file is created at the end.
std::string AttachDriveWithFlash(vdrive::VirtualPc& pc, const std::string& flashFile, vdrive::DriveConfig& drive,
                                 bool* missing = nullptr);

}  // namespace simopts
