// SPDX-License-Identifier: GPL-2.0-or-later
// The image writer: HEX data records and raw BIN bytes appended to the
// output image, and the failure of a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qulflash;

void FillReadBuf(int iSeed) {
  for (size_t i = 0; i < RBUF_SIZE; ++i) _pbRBuf[i] = static_cast<BYTE>(i * 31 + iSeed + (i >> 7));
}

class ImageWriterTest : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    path = TestDir() + "/out";
  }

  // Opens the output image the way the read operation does.
  void OpenOut(bool fgHex, const std::string& name = "") {
    _fgHexFile = fgHex ? 1 : 0;
    _fOut = std::fopen((name.empty() ? path : name).c_str(), fgHex ? "w" : "wb");
    ASSERT_NE(_fOut, nullptr);
  }
  std::string CloseOut() {
    EXPECT_EQ(std::fclose(_fOut), 0);
    _fOut = nullptr;
    return testsupport::ReadText(path);
  }

  std::string path;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

int HexVal(const std::string& s, size_t pos, size_t digits) { return std::stoi(s.substr(pos, digits), nullptr, 16); }

struct HexChunk {
  const char* name;
  DWORD dStart;  // bank being read
  DWORD dAddr;   // flash address of the chunk
  eWriteMethod eMd;
  unsigned firstOffset;
  size_t records;
};

void PrintTo(const HexChunk& c, std::ostream* os) { *os << c.name; }

class HexChunkTest : public ImageWriterTest, public testing::WithParamInterface<HexChunk> {};

TEST_P(HexChunkTest, WritesRecordsOf128BytesThatSumToZero) {
  const HexChunk& c = GetParam();
  _dStartAddr = c.dStart;
  _eWrtMd = c.eMd;
  FillReadBuf(static_cast<int>(c.dAddr >> 8));
  OpenOut(true);
  ASSERT_EQ(fgWriteBuf(c.dAddr), TRUE);
  std::vector<std::string> lines = Lines(CloseOut());
  ASSERT_EQ(lines.size(), c.records);
  for (size_t r = 0; r < lines.size(); ++r) {
    SCOPED_TRACE(r);
    const std::string& l = lines[r];
    ASSERT_EQ(l.size(), 1u + 8 + 256 + 2);
    EXPECT_EQ(l.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << l;
    char head[16];
    std::snprintf(head, sizeof head, ":80%04X00", (c.firstOffset + 0x80 * static_cast<unsigned>(r)) & 0xFFFF);
    EXPECT_EQ(l.substr(0, 9), head);
    int iSum = 0;
    for (size_t i = 1; i < l.size(); i += 2) iSum += HexVal(l, i, 2);
    EXPECT_EQ(iSum & 0xFF, 0);
    for (size_t i = 0; i < 0x80; ++i) ASSERT_EQ(HexVal(l, 9 + 2 * i, 2), _pbRBuf[r * 0x80 + i]) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hex, HexChunkTest,
    testing::Values(HexChunk{"ParallelChunkInSecondBank", 0x10000, 0x12300, WRT_JEDEC, 0x2300, 2},
                    HexChunk{"PageChipChunkAtBankTop", 0x70000, 0x7FF00, WRT_ATMEL, 0xFF00, 2},
                    HexChunk{"SerialChunk", 0x00000, 0x00800, WRT_SERIAL, 0x0800, 16},
                    HexChunk{"SerialChunkAtBankTop", 0xF0000, 0xFF800, WRT_SERIAL, 0xF800, 16}),
    [](const testing::TestParamInfo<HexChunk>& info) { return std::string(info.param.name); });

TEST_F(ImageWriterTest, ChunkOfFFAtOffsetZero) {
  std::fill(std::begin(_pbRBuf), std::end(_pbRBuf), 0xFF);
  OpenOut(true);
  ASSERT_EQ(fgWriteBuf(0), TRUE);
  EXPECT_EQ(CloseOut(), ":80000000" + std::string(256, 'F') + "00\n" + ":80008000" + std::string(256, 'F') + "80\n");
}

TEST_F(ImageWriterTest, ChunksAppendInHex) {
  _dStartAddr = 0x20000;
  OpenOut(true);
  FillReadBuf(1);
  ASSERT_EQ(fgWriteBuf(0x20000), TRUE);
  FillReadBuf(2);
  ASSERT_EQ(fgWriteBuf(0x20100), TRUE);
  std::vector<std::string> lines = Lines(CloseOut());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].substr(0, 9), ":80010000");
  EXPECT_EQ(lines[3].substr(0, 9), ":80018000");
}

TEST_F(ImageWriterTest, BinOutputIsTheChunkUnchanged) {
  OpenOut(false);
  Bytes want;
  const struct {
    eWriteMethod eMd;
    size_t size;
  } chunks[] = {{WRT_JEDEC, 0x100}, {WRT_SERIAL, 0x800}, {WRT_ATMEL, 0x100}};
  int iSeed = 0;
  for (const auto& c : chunks) {
    _eWrtMd = c.eMd;
    FillReadBuf(++iSeed);
    _pbRBuf[0] = 0x0A;  // a line end must pass unchanged
    _pbRBuf[1] = 0x1A;
    ASSERT_EQ(fgWriteBuf(0x10000u * static_cast<DWORD>(iSeed)), TRUE);
    want.insert(want.end(), _pbRBuf, _pbRBuf + c.size);
  }
  EXPECT_EQ(std::fclose(_fOut), 0);
  _fOut = nullptr;
  EXPECT_EQ(testsupport::ReadBytes(path), want);
}

// A full disk fails the write as soon as the stream hands data to the
// device; the stream's buffer holds at most a few chunks, so the failure
// must show within a bounded number of them, in both formats and sizes.
TEST_F(ImageWriterTest, FullDiskFailsTheChunk) {
  for (bool fgHex : {true, false}) {
    for (eWriteMethod eMd : {WRT_JEDEC, WRT_SERIAL}) {
      SCOPED_TRACE(std::string(fgHex ? "hex " : "bin ") + (eMd == WRT_SERIAL ? "serial" : "parallel"));
      _eWrtMd = eMd;
      OpenOut(fgHex, "/dev/full");
      int iFailedAt = -1;
      for (int i = 0; i < 256 && iFailedAt < 0; ++i)
        if (fgWriteBuf(static_cast<DWORD>(i) * 0x100) == FALSE) iFailedAt = i;
      EXPECT_GE(iFailedAt, 0) << "no chunk failed";
      // Once failed, the stream stays failed: later chunks do not pass.
      EXPECT_EQ(fgWriteBuf(0), FALSE);
      std::fclose(_fOut);
      _fOut = nullptr;
    }
  }
}

}  // namespace
