// SPDX-License-Identifier: GPL-2.0-or-later
// The flash map of a rehearsal: bank by bank, what the run did to the chip,
// told from the contents before and after the run and the banks that the
// chip's erase and program operations reached.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/flash_chip.h"

namespace simmap {

// The OPC area that a write's /O named, when it lies on the chip.
struct Area {
  bool set = false;
  uint32_t start = 0;
  uint32_t length = 0;
};

// /O XXXXX YYYY among the program's arguments (the last one counts, as in
// the program); an area off the chip or of length 0 is not set.
Area OpcAreaOf(const std::vector<std::string>& programArgs, uint32_t chipSize);

// One line per 64 KB bank (a smaller chip: one line), after a heading:
//   unchanged      no erase or program reached the bank, and it holds what it held
//                  (", its erase failed": an erase reached it and changed nothing)
//   erased         erased and left erased
//   partly erased  erased, but neither blank nor as before (an erase cut short)
//   restored       programmed back to exactly what it held before
//   written        programmed with other contents; for the bank of the OPC
//                  area, whether the area was kept
//   changed        other contents without an erase or program (not expected)
// BEFORE shorter than AFTER counts as erased (FFh) bytes.
std::string FlashMap(const std::string& chipName, const std::vector<uint8_t>& before,
                     const std::vector<uint8_t>& after, const vdrive::FlashEvents& events, const Area& opc);

}  // namespace simmap
