// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual chip's contents on disk: the --flash file of the simulator and
// of the trap bench, read when a run starts and written back when it ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace simopts {

// Appends the file's bytes. A missing file is no error (an erased chip):
// *exists tells. FALSE with errno set when the file cannot be read.
bool ReadFlashFile(const std::string& path, std::vector<uint8_t>* bytes, bool* exists);

// Writes through a temporary file, so that a failed write leaves the old
// contents in place. FALSE with errno set on failure.
bool WriteFlashFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace simopts
