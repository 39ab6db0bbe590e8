// libFuzzer target: arbitrary bytes as a BIN image. The reader must never
// crash, overrun or leak; it gives the file's banks in order, each completed
// with FFh, refuses an empty file (-2) and ends the program with error 6 for
// a file that begins with ':' (or 11 when memory runs out).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/runstate.h"
#include "image/image.h"
#include "platform/emulated.h"

namespace {

using namespace qulflash;

struct ProgramEnded {
  int status;
};

std::FILE* OpenImage(const uint8_t* data, size_t size) {
  if (size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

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
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  platform::emulated::SetExitHook([](int status) { throw ProgramEnded{status}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetRunState();
  _fgHexFile = 0;
  _fIn = OpenImage(data, size);
  if (!_fIn) std::abort();
  ResetImageReader();

  const size_t banks = (size + 0xFFFF) / 0x10000;
  for (size_t bank = 0; bank <= banks; ++bank) {
    int result;
    try {
      result = iReadFile();
    } catch (const ProgramEnded& e) {
      if (e.status == 255 - 11) break;
      if (e.status != 255 - 6 || size == 0 || data[0] != ':' || bank != 0) std::abort();
      if (_fIn) std::abort();
      for (BYTE* p : _ppbWBuf)
        if (p) std::abort();
      break;
    }
    if (size == 0) {
      if (result != -2) std::abort();
      break;
    }
    if (data[0] == ':') std::abort();  // must have ended the program
    if (result != (bank + 1 < banks ? 2 : 1)) std::abort();
    if (!_ppbWBuf[0] || !_ppbWBuf[1] || _ppbWBuf[2] || _ppbWBuf[3] || _dISize != 0x10000) std::abort();
    if (!BankIs(data, size, bank)) std::abort();
    for (BYTE*& p : _ppbWBuf) {
      std::free(p);
      p = nullptr;
    }
    if (result == 1) break;
  }
  ResetRunState();
  return 0;
}
