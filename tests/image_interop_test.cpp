// SPDX-License-Identifier: GPL-2.0-or-later
// Images exchanged with the Intel HEX tools technicians use: srec_cat and
// objcopy must read what the writer writes, and the reader must load what
// srec_cat writes. Banks separated by the program's own record type are
// beyond those tools and go through the program's reader instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qulflash;

std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Flash-like contents: mostly varied bytes, with erased and zeroed runs.
Bytes Firmware(size_t n, unsigned seed) {
  Bytes b(n);
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  for (size_t i = 0x1000; i < 0x3000 && i < n; ++i) b[i] = 0xFF;
  for (size_t i = 0x9000; i < 0x9100 && i < n; ++i) b[i] = 0x00;
  return b;
}

class ImageInteropTest : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir = TestDir();
  }

  static bool HaveTool(std::string& where, const char* name) {
    where = FindTool(name);
    return !where.empty();
  }

  void SrecCatToHex(const std::string& bin, const std::string& hex) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {srecCat, bin, "-binary", "-o", hex, "-intel", "-Output_Block_Size=128", "-address-length=2"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Writes banks the way the read operation does: 256-byte chunks through
  // the read buffer, a separator between banks, the end record last.
  void WriteHex(const std::string& hex, const std::vector<Bytes>& banks, eWriteMethod eMd) {
    _fgHexFile = 1;
    _eWrtMd = eMd;
    const DWORD dChunk = eMd == WRT_SERIAL ? 0x800 : 0x100;
    _fOut = std::fopen(hex.c_str(), "w");
    ASSERT_NE(_fOut, nullptr);
    for (size_t b = 0; b < banks.size(); ++b) {
      _dStartAddr = static_cast<DWORD>(b) * 0x10000;
      for (DWORD off = 0; off < 0x10000; off += dChunk) {
        std::memcpy(_pbRBuf, banks[b].data() + off, dChunk);
        ASSERT_EQ(fgWriteBuf(_dStartAddr + off), TRUE);
      }
      std::fprintf(_fOut, b + 1 < banks.size() ? ":00000155AA\n" : ":00000001FF\n");
    }
    ASSERT_EQ(std::fclose(_fOut), 0);
    _fOut = nullptr;
  }

  // Loads every bank of a HEX file; the results of iReadFile go to results.
  std::vector<Bytes> LoadHex(const std::string& hex, std::vector<int>* results) {
    std::vector<Bytes> banks;
    _fgHexFile = 1;
    _fIn = std::fopen(hex.c_str(), "r");
    EXPECT_NE(_fIn, nullptr);
    if (!_fIn) return banks;
    ResetImageReader();
    for (int i = 0; i < 32; ++i) {
      int iResult = 0;
      try {
        iResult = iReadFile();
      } catch (const testsupport::ProgramExit& e) {
        ADD_FAILURE() << "the reader ended the program, status " << e.status;
        return banks;
      }
      results->push_back(iResult);
      if (iResult < 0) break;
      Bytes bank(_ppbWBuf[0], _ppbWBuf[0] + 0x8000);
      bank.insert(bank.end(), _ppbWBuf[1], _ppbWBuf[1] + 0x8000);
      banks.push_back(bank);
      for (BYTE*& p : _ppbWBuf) {
        std::free(p);
        p = nullptr;
      }
      if (iResult == 1) break;
    }
    std::fclose(_fIn);
    _fIn = nullptr;
    return banks;
  }

  std::string dir;
  std::string srecCat;
  std::string objcopy;
};

TEST_F(ImageInteropTest, HexFromSrecCatLoadsIntoTheSameBank) {
  if (!HaveTool(srecCat, "srec_cat")) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  const struct {
    const char* name;
    Bytes bin;
  } cases[] = {
      {"full bank", Firmware(0x10000, 1)},
      {"all erased", Bytes(0x10000, 0xFF)},
      // A short image: srec_cat ends with a short record; the rest is FFh.
      {"short image", Firmware(40001, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = dir + "/in.bin", hex = dir + "/in.hex";
    testsupport::WriteBytes(bin, c.bin);
    SrecCatToHex(bin, hex);
    std::vector<int> results;
    std::vector<Bytes> banks = LoadHex(hex, &results);
    EXPECT_EQ(results, std::vector<int>{1});
    ASSERT_EQ(banks.size(), 1u);
    Bytes want = c.bin;
    want.resize(0x10000, 0xFF);
    EXPECT_TRUE(banks[0] == want) << "bank differs from the BIN file";
  }
}

TEST_F(ImageInteropTest, WrittenHexIsWhatSrecCatWritesAndObjcopyReadsBack) {
  if (!HaveTool(srecCat, "srec_cat")) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  if (!HaveTool(objcopy, "objcopy")) GTEST_SKIP() << "objcopy is not installed (package binutils)";
  const Bytes data = Firmware(0x10000, 7);
  const std::string bin = dir + "/flash.bin", ref = dir + "/ref.hex";
  testsupport::WriteBytes(bin, data);
  SrecCatToHex(bin, ref);
  const Bytes refHex = testsupport::ReadBytes(ref);

  for (eWriteMethod eMd : {WRT_JEDEC, WRT_SERIAL}) {
    SCOPED_TRACE(eMd == WRT_SERIAL ? "2048-byte chunks" : "256-byte chunks");
    const std::string hex = dir + "/ours.hex", back = dir + "/back.bin";
    WriteHex(hex, {data}, eMd);
    EXPECT_TRUE(testsupport::ReadBytes(hex) == refHex) << "differs from srec_cat's output";

    testsupport::ProcessResult r = testsupport::RunProcess({objcopy, "-I", "ihex", "-O", "binary", hex, back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testsupport::ReadBytes(back) == data) << "objcopy read back other bytes";
  }
}

// Several banks in one file, as a merged read writes them: the reader gives
// them back in order, each in fresh buffers.
TEST_F(ImageInteropTest, MultiBankHexRoundTripsThroughTheReader) {
  std::vector<Bytes> banks = {Firmware(0x10000, 3), Bytes(0x10000, 0xFF), Firmware(0x10000, 4)};
  for (eWriteMethod eMd : {WRT_ATMEL, WRT_SERIAL}) {
    SCOPED_TRACE(eMd == WRT_SERIAL ? "2048-byte chunks" : "256-byte chunks");
    const std::string hex = dir + "/merged.hex";
    WriteHex(hex, banks, eMd);
    const std::string text = testsupport::ReadText(hex);
    size_t seps = 0;
    for (size_t p = 0; (p = text.find(":00000155AA\n", p)) != std::string::npos; ++p) ++seps;
    EXPECT_EQ(seps, 2u);

    std::vector<int> results;
    std::vector<Bytes> got = LoadHex(hex, &results);
    EXPECT_EQ(results, (std::vector<int>{2, 2, 1}));
    ASSERT_EQ(got.size(), banks.size());
    for (size_t b = 0; b < banks.size(); ++b) EXPECT_TRUE(got[b] == banks[b]) << "bank " << b;
  }
}

}  // namespace
