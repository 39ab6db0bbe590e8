// SPDX-License-Identifier: GPL-2.0-or-later
// A drive that expects other guard values than the program's (--guard): it
// refuses upgrade mode, and the command ends with "fail to identify the
// flash type!" before any change: no chip named, nothing erased or written,
// no OPC file, the output image not created, interrupts never masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

constexpr int kIdentifyFailed = 12;

struct GuardCase {
  const char* name;
  const char* chip;
  bool wordWrong;  // else the byte
  std::vector<std::string> args;
  int code;  // 0: the command runs to its end
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// The drive's guard pair with the word or the byte changed.
std::string OtherPair(bool wordWrong) {
  char text[16];
  const unsigned word = static_cast<unsigned>(QULFLASH_GUARD_WORD) & 0xFFFF;
  const unsigned byte = static_cast<unsigned>(QULFLASH_GUARD_BYTE) & 0xFF;
  std::snprintf(text, sizeof text, "%04X:%02X", wordWrong ? word ^ 0x0F0F : word, wordWrong ? byte : byte ^ 0x0F);
  return text;
}

class WrongGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(WrongGuard, RefusedBeforeAnyChange) {
  const GuardCase& c = GetParam();
  const std::string dir = FreshDir(std::string("sim_guard_") + c.name);
  const Bytes old = Pattern(0x80000, 41);
  WriteBytes(dir + "/fw.bin", Pattern(kBank, 42));
  const ProcessResult r =
      Sim(dir, Plus(Drive(c.chip, dir, old), {"--guard", OtherPair(c.wordWrong), "--report"}), c.args);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old) << "the flash changed";
  EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
  EXPECT_NE(r.err.find("qulflash-sim: flash operations with interrupts enabled: 0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qulflash-sim: interrupts: enabled\n"), std::string::npos) << r.err;
  if (c.code == 0) {
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_NE(r.out.find("Flash Type : "), std::string::npos) << Show(r);
    return;
  }
  ExpectError(r, c.code, kErrorTexts[c.code]);
  // A drive that refused upgrade mode is no serial flash either.
  EXPECT_EQ(r.out.find("Flash Type"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(dir + "/back.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongGuard,
    ::testing::Values(
        GuardCase{"write_word", "SST39SF040", true, {"1", "w", "/O", "7F000", "100", "/B", "fw.bin"}, kIdentifyFailed},
        GuardCase{"write_byte", "SST39SF040", false, {"1", "w", "/O", "7F000", "100", "/B", "fw.bin"}, kIdentifyFailed},
        GuardCase{"write_page_word", "W29C040", true, {"1", "w", "/B", "fw.bin"}, kIdentifyFailed},
        GuardCase{"write_serial_word", "SST25VF040", true, {"1", "w", "/B", "fw.bin"}, kIdentifyFailed},
        GuardCase{"write_serial_byte", "SST25VF040", false, {"1", "w", "/B", "fw.bin"}, kIdentifyFailed},
        GuardCase{"read_word", "SST39SF040", true, {"1", "r", "/B", "back.bin"}, kIdentifyFailed},
        GuardCase{"read_byte", "SST39SF040", false, {"1", "r", "/B", "back.bin"}, kIdentifyFailed},
        GuardCase{"read_serial_word", "SST25VF040", true, {"1", "r", "/B", "back.bin"}, kIdentifyFailed},
        GuardCase{"check_byte", "SST39SF040", false, {"1", "c"}, kIdentifyFailed},
        // The check-only set-up sends no upgrade packet: the guard word is
        // never asked for, so C passes where W and R fail.
        GuardCase{"check_word", "SST39SF040", true, {"1", "c"}, 0}),
    [](const ::testing::TestParamInfo<GuardCase>& i) { return std::string(i.param.name); });

// The build's own pair, given as --guard takes it, is the default's.
TEST(Guard, TheBuildsPairWorks) {
  const std::string dir = FreshDir("sim_guard_own");
  char own[24];
  std::snprintf(own, sizeof own, "0x%04X:0x%02X", static_cast<unsigned>(QULFLASH_GUARD_WORD) & 0xFFFF,
                static_cast<unsigned>(QULFLASH_GUARD_BYTE) & 0xFF);
  WriteBytes(dir + "/fw.bin", Pattern(kBank, 43));
  const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, Pattern(0x80000, 44)), {"--guard", own}),
                              {"1", "w", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(Slice(ReadBytes(dir + "/flash.bin"), 0, kBank) == Pattern(kBank, 43));
}

}  // namespace
