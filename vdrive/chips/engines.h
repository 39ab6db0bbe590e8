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

std::unique_ptr<ParallelChip> MakePageWriteChip(const PageRow& row, const std::string& name,
                                                const std::vector<uint8_t>& contents, const ChipEnv& env,
                                                bool lockLower, bool lockUpper, bool anyId);
std::unique_ptr<SerialChip> MakeSpiChip(const SpiRow& row, const std::string& name,
                                        const std::vector<uint8_t>& contents, const ChipEnv& env);
std::unique_ptr<ParallelChip> MakeIceChip(const std::string& name, const std::vector<uint8_t>& contents,
                                          const ChipEnv& env);

}  // namespace vdrive::chips
