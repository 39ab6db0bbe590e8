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

// Error codes: the index of the message in _ppcErrMsg. A run that ErrMsg
// ends exits with 255 minus the code.
enum eErrCode : int {
  ERR_INIT_IDE = 0,         // "fail to initial IDE port, please reboot PC!"
  ERR_CHECK_IDE_PORT = 1,   // "fail to initial IDE port, check the IDE port!"
  ERR_OPEN_OUTPUT = 2,      // "fail to open output file!"
  ERR_OPEN_INPUT = 3,       // "fail to open input file!"
  ERR_WRITE_OUTPUT = 4,     // "fail to write output file!"
  ERR_READ_INPUT = 5,       // "fail to read input file!"
  ERR_FILE_FORMAT = 6,      // "input file format mismatched!"
  ERR_READ_FLASH = 7,       // "fail to read flash!"
  ERR_WRITE_FLASH = 8,      // "fail to write flash!"
  ERR_ERASE_FLASH = 9,      // "fail to erase flash!"
  ERR_VERIFY_FLASH = 10,    // "verify flash failed!"
  ERR_ALLOC = 11,           // "fail to allocate memory!"
  ERR_IDENTIFY_FLASH = 12,  // "fail to identify the flash type!"
  ERR_FLASH_SIZE = 13,      // "flash size is smaller then the selected address!"
  ERR_MSG_COUNT = 14,
};

}  // namespace qulflash
