// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a BIN image. The reader must never
// crash, overrun or leak; it gives the file's banks in order, each completed
// with FFh, refuses an empty file (-2) and ends the program with error 6 for
// a file that begins with ':' (or 11 when memory runs out).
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzharness::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzharness::OpenImage(data, size, false);

  const size_t banks = (size + 0xFFFF) / 0x10000;
  for (size_t bank = 0; bank <= banks; ++bank) {
    int result;
    try {
      result = iReadFile();
    } catch (const ProgramEnded& e) {
      if (e.status == 255 - 11) break;
      if (e.status != 255 - 6 || size == 0 || data[0] != ':' || bank != 0) std::abort();
      fuzzharness::CheckEndedClean();
      break;
    }
    if (size == 0) {
      if (result != -2) std::abort();
      break;
    }
    if (data[0] == ':') std::abort();  // must have ended the program
    if (result != (bank + 1 < banks ? 2 : 1)) std::abort();
    fuzzharness::CheckBankBuffers();
    if (!BankIs(data, size, bank)) std::abort();
    fuzzharness::ReleaseBank();
    if (result == 1) break;
  }
  ResetRunState();
  return 0;
}
