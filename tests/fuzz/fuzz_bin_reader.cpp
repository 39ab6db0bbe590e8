// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a BIN image. The reader must never
// crash, overrun or leak; it gives the file's banks in order, each completed
// with FFh, refuses an empty file (-2) and ends the program with error 6 for
// a file that reads as Intel HEX (or 11 when memory runs out). Raw flash
// contents may begin with 3Ah: only a whole first record with a right
// checksum and a line end after it makes a file HEX.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_harness.h"

namespace {

using namespace qulflash;
using fuzzharness::ProgramEnded;

bool BankIs(const uint8_t* data, size_t size, size_t bank) {
  for (size_t i = 0; i < 0x10000; ++i) {
    size_t at = bank * 0x10000 + i;
    BYTE want = at < size ? data[at] : 0xFF;
    if (_ppbWBuf[i >> 15][i & 0x7FFF] != want) return false;
  }
  return true;
}

int Digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ':', then LL, AAAA, TT, LL data bytes and CC as hex digit pairs summing to
// 0 modulo 256, then CR, LF or the end of the file.
bool ReadsAsHex(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] != ':') return false;
  size_t at = 1;
  unsigned sum = 0;
  int len = -1;
  for (int i = 0; len < 0 || i < 5 + len; ++i) {
    if (at + 2 > size) return false;
    const int high = Digit(data[at]), low = Digit(data[at + 1]);
    if (high < 0 || low < 0) return false;
    at += 2;
    const unsigned value = static_cast<unsigned>(high << 4 | low);
    if (i == 0) len = static_cast<int>(value);
    sum += value;
  }
  if ((sum & 0xFF) != 0) return false;
  return at == size || data[at] == '\r' || data[at] == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzharness::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzharness::OpenImage(data, size, false);

  const size_t banks = (size + 0xFFFF) / 0x10000;
  const bool hex = ReadsAsHex(data, size);
  for (size_t bank = 0; bank <= banks; ++bank) {
    int result;
    try {
      result = iReadFile();
    } catch (const ProgramEnded& e) {
      if (e.status == 255 - 11) break;
      if (e.status != 255 - 6 || !hex || bank != 0) std::abort();
      fuzzharness::CheckEndedClean();
      break;
    }
    if (size == 0) {
      if (result != -2) std::abort();
      break;
    }
    if (hex) std::abort();  // must have ended the program
    if (result != (bank + 1 < banks ? 2 : 1)) std::abort();
    fuzzharness::CheckBankBuffers();
    if (!BankIs(data, size, bank)) std::abort();
    fuzzharness::ReleaseBank();
    if (result == 1) break;
  }
  ResetRunState();
  return 0;
}
