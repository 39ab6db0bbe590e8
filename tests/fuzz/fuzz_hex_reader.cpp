// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as an Intel HEX image. The reader must
// never crash, overrun or leak, and must end every file the way a simple
// model of the format says: a bank (1 or 2), a format failure (-1), or the
// program's end with error 6 (text ends early, a stray character inside a
// record) or 11 (no memory).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_harness.h"

namespace {

using namespace qulflash;
using fuzzharness::ProgramEnded;

constexpr int kExit6 = 1000;  // model result: the program ends with error 6
constexpr int kMaxBanks = 4096;

// The model: reads from data[pos...], fills bank, returns 1, 2, -1 or kExit6.
class HexModel {
 public:
  HexModel(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int NextBank(std::vector<uint8_t>& bank) {
    bank.assign(0x10000, 0xFF);
    for (;;) {
      int c;
      do {
        if (pos_ >= size_) return kExit6;
        c = data_[pos_++];
      } while ((c & 0x7F) != ':');
      int sum = 0, len, hi, lo, type, v;
      if (!Byte(len, sum) || !Byte(hi, sum) || !Byte(lo, sum) || !Byte(type, sum)) return kExit6;
      unsigned addr = static_cast<unsigned>(hi << 8 | lo);
      if (type == 0) {
        for (int i = 0; i < len; ++i) {
          if (!Byte(v, sum)) return kExit6;
          bank[addr] = static_cast<uint8_t>(v);
          addr = (addr + 1) & 0xFFFF;
        }
        if (!Byte(v, sum)) return kExit6;
        if (sum & 0xFF) return -1;
      } else if (type == 1 || type == 0x55) {
        if (!Byte(v, sum)) return kExit6;
        if (len != 0 || (sum & 0xFF)) return -1;
        return type == 1 ? 1 : 2;
      } else {
        return -1;
      }
    }
  }

 private:
  bool Digit(int& d) {
    if (pos_ >= size_) return false;
    int c = data_[pos_++] & 0x7F;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    return true;
  }
  bool Byte(int& v, int& sum) {
    int h, l;
    if (!Digit(h) || !Digit(l)) return false;
    v = h << 4 | l;
    sum += v;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzharness::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzharness::OpenImage(data, size, true);

  HexModel model(data, size);
  std::vector<uint8_t> want;
  for (int bank = 0; bank < kMaxBanks; ++bank) {
    int expected = model.NextBank(want);
    int result;
    try {
      result = iReadFile();
    } catch (const ProgramEnded& e) {
      if (e.status == 255 - 11) break;  // out of memory: allowed anywhere
      if (e.status != 255 - 6 || expected != kExit6) std::abort();
      fuzzharness::CheckEndedClean();
      break;
    }
    if (result != expected) std::abort();
    if (result == -1) break;
    fuzzharness::CheckBankBuffers();
    if (std::memcmp(_ppbWBuf[0], want.data(), 0x8000) != 0 ||
        std::memcmp(_ppbWBuf[1], want.data() + 0x8000, 0x8000) != 0)
      std::abort();
    fuzzharness::ReleaseBank();
    if (result == 1) break;
  }
  ResetRunState();
  return 0;
}
