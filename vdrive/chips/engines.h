// SPDX-License-Identifier: GPL-2.0-or-later
// Factories of the chip engines that MakeChip does not build inline.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vdrive/chips/chip_table.h"
#include "vdrive/flash_chip.h"

namespace vdrive::chips {

constexpr uint32_t kIceSize = 0x20000;

// The state a page-write part starts in, from the suffixes of its name.
struct PageWriteSetup {
  bool lockLower = false;    // the first boot block locked
  bool lockUpper = false;    // the last boot block locked
  bool anyId = false;        // a six-byte-ID part that also answers AA/55/90
  bool sdpOff = false;       // software data protection off: any stray write loads a page
  bool unlockWorks = false;  // the lock command with AAh at 2AAAh opens a locked block
};

std::unique_ptr<ParallelChip> MakePageWriteChip(const PageRow& row, const std::string& name,
                                                const std::vector<uint8_t>& contents, const ChipEnv& env,
                                                const PageWriteSetup& setup);
std::unique_ptr<SerialChip> MakeSpiChip(const SpiRow& row, const std::string& name,
                                        const std::vector<uint8_t>& contents, const ChipEnv& env);
std::unique_ptr<ParallelChip> MakeIceChip(const std::string& name, const std::vector<uint8_t>& contents,
                                          const ChipEnv& env);

}  // namespace vdrive::chips
