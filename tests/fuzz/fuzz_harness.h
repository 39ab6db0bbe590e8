// SPDX-License-Identifier: GPL-2.0-or-later
// What the image-reader fuzz targets share: the program's end caught as an
// exception, the input opened as the image file, and the checks of the run
// state that hold after every bank and after the program's error end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "image/image.h"
#include "platform/emulated.h"
#include "state/runstate.h"

namespace fuzzharness {

using qulflash::BYTE;

struct ProgramEnded {
  int status;
};

// An argument vector from the input: the pieces between NUL or newline
// bytes, after the program's name, at most maxArgs of them past it.
inline std::vector<std::string> SplitArguments(const uint8_t* data, size_t size, const char* program, size_t maxArgs) {
  std::vector<std::string> args{program};
  std::string piece;
  for (size_t i = 0; i < size && args.size() <= maxArgs; ++i) {
    if (data[i] == '\0' || data[i] == '\n') {
      args.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() <= maxArgs) args.push_back(piece);
  return args;
}

// Output off (the error end prints its message) and the program's end
// turned into ProgramEnded.
inline void Initialize() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  qulflash::platform::emulated::SetExitHook([](int status) { throw ProgramEnded{status}; });
}

// A fresh run state with the input open as the image, as the write
// operations open it.
inline void OpenImage(const uint8_t* data, size_t size, bool hex) {
  qulflash::ResetRunState();
  qulflash::_fgHexFile = hex ? 1 : 0;
  const char* mode = hex ? "r" : "rb";
  qulflash::_fIn = size == 0 ? std::fopen("/dev/null", mode) : fmemopen(const_cast<uint8_t*>(data), size, mode);
  if (!qulflash::_fIn) std::abort();
  qulflash::ResetImageReader();
}

// The error end closes the image and releases the buffers.
inline void CheckEndedClean() {
  if (qulflash::_fIn) std::abort();
  for (BYTE* p : qulflash::_ppbWBuf)
    if (p) std::abort();
}

// A bank is in the first two buffers, 64 KB of it.
inline void CheckBankBuffers() {
  using namespace qulflash;
  if (!_ppbWBuf[0] || !_ppbWBuf[1] || _ppbWBuf[2] || _ppbWBuf[3] || _dISize != 0x10000) std::abort();
}

// The caller releases the bank before asking for the next one.
inline void ReleaseBank() {
  for (BYTE*& p : qulflash::_ppbWBuf) {
    std::free(p);
    p = nullptr;
  }
}

}  // namespace fuzzharness
