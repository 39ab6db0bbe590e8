// SPDX-License-Identifier: GPL-2.0-or-later
// The image reader on real files: HEX records and BIN banks loaded into the
// two bank buffers, and every way a malformed image ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "image/image.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qulflash;

// Exit codes worked out in Read lie in 0 to 255, so -1 cannot be mistaken for one.
constexpr int kNoExit = -1;

// One HEX record with a correct checksum.
std::string Rec(int iLen, int iAddr, int iType, const Bytes& data = {}) {
  char buf[16];
  std::string s = ":";
  int iSum = iLen + (iAddr >> 8) + (iAddr & 0xFF) + iType;
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", iLen, iAddr, iType);
  s += buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    iSum += b;
  }
  // The outer mask matters when the sum's low byte is 0: 100h - 0 would print as three digits, and
  // the mask makes it 00.
  std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (iSum & 0xFF)) & 0xFF);
  return s + buf;
}

// The low byte of i * 7 + iSeed repeats every 256 bytes; the XOR with i >> 8 makes the pages of a
// bank differ, so a page stored in the wrong place shows. With seed 1, offset 0 gives 01h and
// offset 100h gives 00h. The first byte is the seed itself, so a BIN image must not use seed 3Ah,
// a colon, which the reader refuses.
Bytes Ramp(size_t n, int iSeed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + iSeed) ^ (i >> 8));
  return b;
}

const std::string kEnd = ":00000001FF\n";
// The address field is 0001, not 0000, and counts in the checksum: 01h + 55h = 56h, and 100h - 56h
// = AAh.
const std::string kSep = ":00000155AA\n";

struct ReadOutcome {
  int iResult = 0;      // value of iReadFile, if it returned
  int iExitCode = kNoExit;  // error code of the program's end, if it ended
};

class ImageReaderTest : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir = TestDir();
  }

  // Writes the image and opens it the way the write operations do.
  void Open(const Bytes& bytes, bool fgHex) {
    // Lets one test open several images in turn without leaking the stream before.
    if (_fIn) std::fclose(_fIn);
    std::string path = dir + "/image" + std::to_string(++files);
    testsupport::WriteBytes(path, bytes);
    _fgHexFile = fgHex ? 1 : 0;
    _fIn = std::fopen(path.c_str(), fgHex ? "r" : "rb");
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_NE(_fIn, nullptr);
    ResetImageReader();
  }
  void OpenHex(const std::string& text) { Open(Bytes(text.begin(), text.end()), true); }

  ReadOutcome Read() {
    ReadOutcome o;
    try {
      o.iResult = iReadFile();
    } catch (const testsupport::ProgramExit& e) {
      o.iExitCode = 255 - (e.status & 0xFF);
    }
    return o;
  }

  // The 64 KB bank in slots 0 and 1; slots 2 and 3 must stay empty.
  Bytes Bank() {
    EXPECT_EQ(_ppbWBuf[2], nullptr);
    EXPECT_EQ(_ppbWBuf[3], nullptr);
    EXPECT_EQ(_dISize, 0x10000u);
    Bytes b;
    for (int i = 0; i < 2; ++i) {
      // A missing slot is reported and answered with a bank of full size, so that nothing is
      // copied from a null pointer and the caller can still compare.
      if (_ppbWBuf[i] == nullptr) {
        ADD_FAILURE() << "slot " << i << " empty";
        return Bytes(0x10000, 0);
      }
      // Each slot holds 8000h bytes: slot 0 is the bank's lower half, slot 1 its upper half.
      b.insert(b.end(), _ppbWBuf[i], _ppbWBuf[i] + 0x8000);
    }
    return b;
  }

  // What the caller does after programming a bank.
  void Release() {
    // The loop variable is a reference so that the slot itself is cleared; with a copy, the slots
    // would keep pointing at freed memory.
    for (BYTE*& p : _ppbWBuf) {
      std::free(p);
      p = nullptr;
    }
  }

  std::string dir;
  int files = 0;
};

// ---- HEX ------------------------------------------------------------------

struct HexLoad {
  const char* name;
  std::string text;
  int iResult;
  // bytes expected at bank offsets; everything else must be FFh
  std::vector<std::pair<unsigned, Bytes>> stored;
};

// GoogleTest prints a failing parameter through this, so the case's name appears instead of a dump
// of its bytes.
void PrintTo(const HexLoad& c, std::ostream* os) { *os << c.name; }

class HexLoadTest : public ImageReaderTest, public testing::WithParamInterface<HexLoad> {};

TEST_P(HexLoadTest, StoresRecordsInTheBankAndReturns) {
  const HexLoad& c = GetParam();
  OpenHex(c.text);
  ReadOutcome o = Read();
  ASSERT_EQ(o.iExitCode, kNoExit);
  EXPECT_EQ(o.iResult, c.iResult);
  Bytes want(0x10000, 0xFF);
  for (const auto& [off, bytes] : c.stored)
    for (size_t i = 0; i < bytes.size(); ++i) want[(off + i) & 0xFFFF] = bytes[i];
  EXPECT_EQ(Bank(), want);
}

// Line ends stay as they are; every other character gets bit 7, so a colon, 3Ah, becomes BAh.
std::string HighBit(const std::string& s) {
  std::string t = s;
  for (char& c : t)
    if (c != '\n') c = static_cast<char>(c | 0x80);
  return t;
}

// std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
// first.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const Bytes kData16 = Ramp(16, 1);
const Bytes kData32 = Ramp(32, 2);
const Bytes kData255 = Ramp(255, 3);

// The record at 7FF0h puts 16 bytes in each slot. The FFh bytes between records must not pass for
// the end of the file, which a signed char holding FFh would equal. After a separator the reader
// must stop: the record behind it belongs to the next bank and may not show in this one.
INSTANTIATE_TEST_SUITE_P(
    Hex, HexLoadTest,
    testing::Values(
        HexLoad{"OnlyEndRecord", kEnd, 1, {}},
        HexLoad{"RecordAcrossSlotBoundary", Rec(32, 0x7FF0, 0, kData32) + kEnd, 1, {{0x7FF0, kData32}}},
        HexLoad{"RecordWrapsAtBankEnd", Rec(16, 0xFFF8, 0, kData16) + kEnd, 1, {{0xFFF8, kData16}}},
        HexLoad{"LongestRecordWraps", Rec(255, 0xFF80, 0, kData255) + kEnd, 1, {{0xFF80, kData255}}},
        HexLoad{"LowercaseDigits", Lower(Rec(16, 0xABC0, 0, kData16) + kEnd), 1, {{0xABC0, kData16}}},
        HexLoad{"Bit7Ignored", HighBit(Rec(16, 0x1230, 0, kData16) + kEnd), 1, {{0x1230, kData16}}},
        HexLoad{"TextAndLineEndsBetweenRecords",
                "junk\r\n" + Rec(16, 0x0010, 0, kData16) + "\r\n  ;x\n" + Rec(0, 0x0000, 0) + kEnd, 1,
                {{0x0010, kData16}}},
        HexLoad{"ByteFFBetweenRecords", Rec(16, 0x4000, 0, kData16) + "\xFF\xFF\n" + kEnd, 1, {{0x4000, kData16}}},
        HexLoad{"LaterRecordOverwrites", Rec(16, 0x100, 0, Bytes(16, 0)) + Rec(16, 0x100, 0, kData16) + kEnd, 1,
                {{0x100, kData16}}},
        HexLoad{"EndRecordAddressNotExamined", Rec(0, 0x1234, 1) + "trailing", 1, {}},
        HexLoad{"BankSeparatorReturns2", Rec(16, 0x20, 0, kData16) + kSep + Rec(16, 0, 0, kData32) + kEnd, 2,
                {{0x20, kData16}}}),
    [](const testing::TestParamInfo<HexLoad>& info) { return std::string(info.param.name); });

struct HexBad {
  const char* name;
  std::string text;
  ReadOutcome want;
};

void PrintTo(const HexBad& c, std::ostream* os) { *os << c.name; }

class HexBadTest : public ImageReaderTest, public testing::WithParamInterface<HexBad> {};

TEST_P(HexBadTest, EndsWithFormatError) {
  const HexBad& c = GetParam();
  OpenHex(c.text);
  ReadOutcome o = Read();
  EXPECT_EQ(o.iExitCode, c.want.iExitCode);
  if (c.want.iExitCode == kNoExit) {
    EXPECT_EQ(o.iResult, c.want.iResult);
  }
}

std::string BadSum(std::string rec) {
  // Change the checksum's last digit.
  size_t i = rec.size() - 2;
  rec[i] = rec[i] == '0' ? '1' : '0';
  return rec;
}

// Two kinds of failure: a record that is complete but not acceptable returns -1, while a file that
// runs out or a character that is no hex digit inside a record ends the program with error 6.
// LetterG and LineEndInsideRecord carry checksums that would fit if the bad character were read as
// 0 or skipped, so the character alone must cause the failure.
INSTANTIATE_TEST_SUITE_P(
    Hex, HexBadTest,
    testing::Values(
        HexBad{"DataChecksumWrong", BadSum(Rec(16, 0x10, 0, kData16)) + kEnd, {-1, kNoExit}},
        HexBad{"EndChecksumWrong", ":00000001FE\n", {-1, kNoExit}},
        HexBad{"SeparatorChecksumWrong", ":00000155AB\n" + kEnd, {-1, kNoExit}},
        HexBad{"Type04", Rec(2, 0, 4, {0, 1}) + kEnd, {-1, kNoExit}},
        HexBad{"Type02", Rec(2, 0, 2, {0x10, 0}) + kEnd, {-1, kNoExit}},
        HexBad{"EndRecordWithData", Rec(1, 0, 1, {0}), {-1, kNoExit}},
        HexBad{"SeparatorWithData", Rec(1, 0, 0x55, {0}) + kEnd, {-1, kNoExit}},
        HexBad{"NoEndRecord", Rec(16, 0, 0, kData16), {0, 6}},
        HexBad{"EmptyFile", "", {0, 6}},
        HexBad{"EndsInsideRecord", ":1000000001020304", {0, 6}},
        HexBad{"EndsBeforeChecksum", ":00000001", {0, 6}},
        HexBad{"LetterG", ":10000G00" + std::string(32, '0') + "F0\n" + kEnd, {0, 6}},
        HexBad{"BlankInsideRecord", ":10 000000\n" + kEnd, {0, 6}},
        HexBad{"LineEndInsideRecord", ":0400\n000001020304F2\n" + kEnd, {0, 6}}),
    [](const testing::TestParamInfo<HexBad>& info) { return std::string(info.param.name); });

TEST_F(ImageReaderTest, BadChecksumKeepsStoredBytes) {
  OpenHex(BadSum(Rec(16, 0x300, 0, kData16)) + kEnd);
  // The data is in the bank although the checksum failed, so -1 does not mean that the buffers are
  // empty or released.
  ASSERT_EQ(Read().iResult, -1);
  Bytes bank = Bank();
  EXPECT_EQ(Bytes(bank.begin() + 0x300, bank.begin() + 0x310), kData16);
}

TEST_F(ImageReaderTest, HexBanksAreReadInTurnIntoFreshBuffers) {
  const Bytes a = Ramp(0x80, 5), b = Ramp(0x80, 9);
  OpenHex(Rec(0x80, 0x0000, 0, a) + kSep + Rec(0x80, 0x8000, 0, b) + kSep + kEnd);
  const int wants[] = {2, 2, 1};
  for (int bank = 0; bank < 3; ++bank) {
    SCOPED_TRACE(bank);
    ReadOutcome o = Read();
    ASSERT_EQ(o.iExitCode, kNoExit);
    EXPECT_EQ(o.iResult, wants[bank]);
    Bytes want(0x10000, 0xFF);
    if (bank == 0) std::copy(a.begin(), a.end(), want.begin());
    if (bank == 1) std::copy(b.begin(), b.end(), want.begin() + 0x8000);
    EXPECT_EQ(Bank(), want);
    Release();
  }
}

// ---- BIN ------------------------------------------------------------------

struct BinCase {
  const char* name;
  size_t size;
  // One entry for each call of iReadFile: 2 means another bank follows, 1 that this was the last.
  std::vector<int> results;
};

void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }

class BinLoadTest : public ImageReaderTest, public testing::WithParamInterface<BinCase> {};

TEST_P(BinLoadTest, LoadsBanksInOrderPaddedWithFF) {
  const BinCase& c = GetParam();
  const Bytes file = Ramp(c.size, 11);
  Open(file, false);
  for (size_t bank = 0; bank < c.results.size(); ++bank) {
    SCOPED_TRACE(bank);
    ReadOutcome o = Read();
    ASSERT_EQ(o.iExitCode, kNoExit);
    ASSERT_EQ(o.iResult, c.results[bank]);
    Bytes want(0x10000, 0xFF);
    for (size_t i = 0; i < 0x10000 && bank * 0x10000 + i < file.size(); ++i) want[i] = file[bank * 0x10000 + i];
    EXPECT_EQ(Bank(), want);
    Release();
  }
}

// The sizes sit around the bank limit: 10000h bytes must give 1 at once, with no empty bank after
// it, and one byte more must give a second bank.
INSTANTIATE_TEST_SUITE_P(Bin, BinLoadTest,
                         testing::Values(BinCase{"TwoBanks", 0x20000, {2, 1}},
                                         BinCase{"BankAndAHalf", 0x18000, {2, 1}},
                                         BinCase{"HundredBytes", 100, {1}},
                                         BinCase{"OneBankExactly", 0x10000, {1}},
                                         BinCase{"OneByteOverABank", 0x10001, {2, 1}},
                                         BinCase{"EightBanks", 0x80000, {2, 2, 2, 2, 2, 2, 2, 1}}),
                         [](const testing::TestParamInfo<BinCase>& info) { return std::string(info.param.name); });

TEST_F(ImageReaderTest, EmptyBinFileIsAReadFailure) {
  Open({}, false);
  ReadOutcome o = Read();
  EXPECT_EQ(o.iExitCode, kNoExit);
  EXPECT_EQ(o.iResult, -2);
}

// The content is good HEX, but opened as BIN its leading colon ends the program with error 6
// rather than being loaded as raw bytes.
TEST_F(ImageReaderTest, BinFileStartingWithColonIsRefusedAsHex) {
  const std::string text = Rec(16, 0, 0, kData16) + kEnd;
  Open(Bytes(text.begin(), text.end()), false);
  EXPECT_EQ(Read().iExitCode, 6);
}

// Each file of a list is read from its own first byte, whatever the file
// before it was: a long one (whose position would run past a short one) or
// a short one (whose length would stop a long one after its first bank).
TEST_F(ImageReaderTest, BinFilesInAListAreEachReadFromTheirStart) {
  const std::vector<size_t> sizes = {0x20000, 100, 0x18000, 0x10000, 0x20000};
  for (size_t f = 0; f < sizes.size(); ++f) {
    SCOPED_TRACE(f);
    const Bytes file = Ramp(sizes[f], static_cast<int>(f) * 13 + 1);
    Open(file, false);
    for (size_t bank = 0;; ++bank) {
      ReadOutcome o = Read();
      ASSERT_EQ(o.iExitCode, kNoExit);
      ASSERT_GT(o.iResult, 0);
      Bytes want(0x10000, 0xFF);
      for (size_t i = 0; i < 0x10000 && bank * 0x10000 + i < file.size(); ++i) want[i] = file[bank * 0x10000 + i];
      EXPECT_EQ(Bank(), want) << "bank " << bank;
      Release();
      if (o.iResult == 1) {
        EXPECT_EQ(bank + 1, (sizes[f] + 0xFFFF) / 0x10000);
        break;
      }
    }
  }
}

TEST_F(ImageReaderTest, ResetRunStateForgetsTheBinFile) {
  Open(Ramp(0x20000, 3), false);
  // Stops after the first of two banks, so the reader is left in the middle of a file when the run
  // state is reset.
  ASSERT_EQ(Read().iResult, 2);
  Release();
  std::fclose(_fIn);
  _fIn = nullptr;
  ResetRunState();
  // Opened without the reader being told: the run state's reset must do.
  const Bytes file = Ramp(100, 4);
  std::string path = dir + "/after-reset";
  testsupport::WriteBytes(path, file);
  _fgHexFile = 0;
  _fIn = std::fopen(path.c_str(), "rb");
  ASSERT_NE(_fIn, nullptr);
  ASSERT_EQ(Read().iResult, 1);
  Bytes want(0x10000, 0xFF);
  std::copy(file.begin(), file.end(), want.begin());
  EXPECT_EQ(Bank(), want);
}

#ifdef __GLIBC__
// A stream whose length is 20000h but whose reads fail from offset 9000h:
// the second half of the first bank cannot be read.
struct FailingStream {
  long lPos = 0;
};

ssize_t FailingRead(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<FailingStream*>(cookie);
  if (s->lPos >= 0x9000) {
    errno = EIO;
    return -1;
  }
  // Shortens the read that would cross 9000h, so the bytes before it are still delivered and the
  // following call fails.
  size_t n = std::min(size, static_cast<size_t>(0x9000 - s->lPos));
  // The filler must not be a colon, or the image would be refused as HEX before the read error is
  // met.
  std::memset(buf, 0x42, n);
  s->lPos += static_cast<long>(n);
  return static_cast<ssize_t>(n);
}

int FailingSeek(void* cookie, off64_t* pos, int whence) {
  auto* s = static_cast<FailingStream*>(cookie);
  // Seeking to the end counts from 20000h, which makes the stream report a length that its reads
  // never reach.
  long lBase = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->lPos : 0x20000;
  // pos brings the offset in and must carry the new absolute position out, so the sum is taken
  // before it is overwritten.
  s->lPos = lBase + static_cast<long>(*pos);
  *pos = s->lPos;
  return 0;
}

TEST_F(ImageReaderTest, BinReadErrorReleasesTheBankAndFails) {
  FailingStream stream;
  cookie_io_functions_t io = {FailingRead, nullptr, FailingSeek, nullptr};
  _fIn = fopencookie(&stream, "rb", io);
  ASSERT_NE(_fIn, nullptr);
  _fgHexFile = 0;
  ReadOutcome o = Read();
  EXPECT_EQ(o.iExitCode, kNoExit);
  EXPECT_EQ(o.iResult, -2);
  for (BYTE* p : _ppbWBuf) EXPECT_EQ(p, nullptr);
  std::fclose(_fIn);
  _fIn = nullptr;
}
#endif

}  // namespace
