// SPDX-License-Identifier: GPL-2.0-or-later
// Fixed-width types of the program: the drive's registers and the image
// formats are byte-, word- and doubleword-wide whatever the host's int is.
#pragma once
#include <cstdint>

namespace qulflash {

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
// Signed 32-bit, as the times and the retry count are kept.
typedef std::int32_t LONG;

constexpr BYTE TRUE = 1;
constexpr BYTE FALSE = 0;

}  // namespace qulflash
