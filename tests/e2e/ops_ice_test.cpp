// SPDX-License-Identifier: GPL-2.0-or-later
// The ICE28LF010 end to end: SW writes images into it, SR reads them back,
// both through the simulator binary; the protection state, which no file
// shows, is probed in-process on a virtual PC.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "ops/ops.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

constexpr uint32_t kIce = 0x20000;

// The ICE chip has no ID mode: identification reads its first two bytes.
// Keep them off the catalogue so SR reads it as the 128 KB unknown chip.
Bytes IceData(size_t n, uint32_t seed) {
  Bytes b = Pattern(n, seed);
  b[0] = 0x12;
  b[1] = 0x34;
  return b;
}

struct IceCase {
  std::vector<std::string> args;  // after "1 sw"
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::pair<uint32_t, Bytes>> placed;  // where the images land
  bool chipErased;  // two or more names: the chip is erased whole first
  int bankMsg;      // "Bank%d Ok!" expected, or -1
};

IceCase OneImage() {
  const Bytes img = Pattern(kBank, 201);
  return {{"/A1", "fw.hex"}, {{"fw.hex", img}}, {{kBank, img}}, false, -1};
}
IceCase TwoImages() {
  const Bytes a = IceData(kBank, 202), b = Pattern(kBank, 203);
  return {{"a.hex", "b.hex"}, {{"a.hex", a}, {"b.hex", b}}, {{0, a}, {kBank, b}}, true, -1};
}
IceCase TwoBanks() {
  const Bytes big = IceData(kIce, 204);
  return {{"/B", "big.bin"}, {{"big.bin", big}}, {{0, big}}, false, 0};
}
// With two names the first erase is a chip erase; the erase before the
// image's second bank must not take its first bank with it. (A /Mn list:
// a second name given on the command line must exist.)
IceCase TwoBanksAndMissing() {
  const Bytes big = IceData(kIce, 205);
  return {{"/B", "/M2", "fw.bin"}, {{"fw0.bin", big}}, {{0, big}}, true, 0};
}

// A case's images are made when the case runs: GoogleTest builds every
// parameter in every test process it starts, and four cases' worth of
// 64 and 128 KB images, copied as parameters are, were most of this
// binary's start-up.
struct IceCaseMaker {
  const char* name;
  IceCase (*make)();
};

// The second parameter: the basic edition, which behaves alike here.
void PrintTo(const IceCaseMaker& c, std::ostream* os) { *os << c.name; }

class IceRoundTrip : public ::testing::TestWithParam<std::tuple<IceCaseMaker, bool>> {};

TEST_P(IceRoundTrip, ChipHoldsExactlyTheImagesAndSrReadsThemBack) {
  const char* const name = std::get<0>(GetParam()).name;
  const IceCase c = std::get<0>(GetParam()).make();
  const bool basic = std::get<1>(GetParam());
  const std::vector<std::string> edition = basic ? std::vector<std::string>{"--basic"} : std::vector<std::string>{};
  const std::string dir = FreshDir(std::string("ops_ice_") + name + (basic ? "_basic" : ""));
  const Bytes old = IceData(kIce, 206);
  for (const auto& f : c.files) {
    if (f.first.find(".hex") != std::string::npos) {
      testsupport::WriteText(dir + "/" + f.first, HexOf({f.second}));
    } else {
      WriteBytes(dir + "/" + f.first, f.second);
    }
  }
  Bytes want = c.chipErased ? Bytes(kIce, 0xFF) : old;
  unsigned sum = 0;
  for (const auto& p : c.placed) {
    if (!c.chipErased) std::fill(want.begin() + p.first, want.begin() + p.first + p.second.size(), 0xFF);
    Put(want, p.first, p.second);
    sum += Sum16(p.second);
  }

  const ProcessResult w = Sim(dir, Plus(edition, Drive("ICE28LF010", dir, old)), Plus({"1", "sw"}, c.args));
  ExpectGoodEnd(w);
  EXPECT_NE(w.out.find("\nFlash Type : ICE28LF010\n"), std::string::npos) << w.out;
  EXPECT_EQ(w.out.find("ManuId"), std::string::npos);
  EXPECT_NE(w.out.find("\b\b\b\bFinished!(" + Hex4(sum & 0xFFFF) + ")\n"), std::string::npos) << w.out;
  if (c.bankMsg >= 0) {
    EXPECT_NE(w.out.find("\b\b\b\bBank" + std::to_string(c.bankMsg) + " Ok!"), std::string::npos) << w.out;
  }
  const Bytes got = ReadBytes(dir + "/flash.bin");
  EXPECT_TRUE(Slice(got, 0, kBank) == Slice(want, 0, kBank)) << "bank 0";
  EXPECT_TRUE(Slice(got, kBank, kBank) == Slice(want, kBank, kBank)) << "bank 1";

  const ProcessResult r =
      Sim(dir, Plus(edition, {"--chip", "ICE28LF010", "--flash", dir + "/flash.bin"}), {"1", "sr", "/B", "/M", "back.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/back.bin") == want);
}

INSTANTIATE_TEST_SUITE_P(Cases, IceRoundTrip,
                         ::testing::Combine(::testing::Values(IceCaseMaker{"one_image", OneImage},
                                                              IceCaseMaker{"two_images", TwoImages},
                                                              IceCaseMaker{"one_image_two_banks", TwoBanks},
                                                              IceCaseMaker{"two_banks_then_missing", TwoBanksAndMissing}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<IceCaseMaker, bool>>& i) {
                           return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_basic" : "");
                         });

TEST(IceWrite, EmptyFileListErasesAndWritesNothing) {
  const std::string dir = FreshDir("ops_ice_empty");
  const Bytes old = IceData(kIce, 207);
  const ProcessResult r = Sim(dir, Drive("ICE28LF010", dir, old), {"1", "sw"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("\b\b\b\bFinished!(0000)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
}

struct IceErrorCase {
  const char* name;
  std::vector<std::string> fault;
  std::vector<std::string> args;
  int code;
  const char* message;
};

void PrintTo(const IceErrorCase& c, std::ostream* os) { *os << c.name; }

class IceErrors : public ::testing::TestWithParam<IceErrorCase> {};

TEST_P(IceErrors, EndTheRunAtOnce) {
  const IceErrorCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_ice_err_") + c.name);
  const Bytes old = IceData(kIce, 208);
  const Bytes img = Pattern(kBank, 209);
  testsupport::WriteText(dir + "/fw.hex", HexOf({img}));
  const ProcessResult r = Sim(dir, Plus(Drive("ICE28LF010", dir, old), c.fault), Plus({"1", "sw"}, c.args));
  ExpectError(r, c.code, c.message);
  ExpectNoViolation(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  EXPECT_TRUE(Slice(got, kBank, kBank) == Slice(old, kBank, kBank));
  if (c.code == 3) {
    // A mistyped first name is refused before the chip is unprotected or
    // erased.
    EXPECT_TRUE(got == old);
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  } else {
    // The verify mismatch comes after the erase of bank 0.
    EXPECT_NE(r.out.find("\nErasing.....00%"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceErrors,
    ::testing::Values(IceErrorCase{"missing_first", {}, {"none.hex"}, 3, "fail to open input file!"},
                      IceErrorCase{"verify_mismatch", {"--fault", "ice-verify=1234"}, {"fw.hex"}, 10, "verify flash failed!"}),
    [](const ::testing::TestParamInfo<IceErrorCase>& i) { return std::string(i.param.name); });

// ---- protection: protected after a good run, unprotected after an error -----------

class IceProtection : public testsupport::ProgramTest {
 protected:
  int RunIceWrite(std::vector<std::string> args) { return RunCommand(std::move(args), qulflash::ICE_WriteCmd); }

  // Tries to program 00h over the byte at dAddr with the chip's own program
  // cycles, as the drive stands after the run; TRUE when the chip took it.
  bool ChipTakesWrites(uint32_t dAddr) {
    EXPECT_EQ(qulflash::iInitIDE(), 1);
    const uint8_t before = pc->Flash()[dAddr];
    EXPECT_NE(before, 0x00);
    qulflash::_ppbWBuf[0] = static_cast<uint8_t*>(std::calloc(qulflash::WBUF_SIZE, 1));
    qulflash::_wWIdx = 0;
    qulflash::_bWBank = 0;
    qulflash::_wWRITE_SEC_SIZE = 1;
    EXPECT_TRUE(qulflash::fgICE_SProgramFlash(dAddr));
    return pc->Flash()[dAddr] != before;
  }
};

TEST_F(IceProtection, GoodRunLeavesTheChipProtected) {
  const std::string dir = FreshDir("ops_ice_protected");
  Bytes img = Pattern(kBank, 210);
  img[0x4321] = 0xFF;
  testsupport::WriteText(dir + "/fw.hex", HexOf({img}));
  vdrive::DriveConfig cfg;
  cfg.chip = "ICE28LF010";
  cfg.flash = IceData(kIce, 211);
  AttachDrive(cfg);
  ASSERT_EQ(RunIceWrite({"1", "sw", dir + "/fw.hex"}), -1);
  ASSERT_TRUE(Slice(pc->Flash(), 0, kBank) == img);
  EXPECT_FALSE(ChipTakesWrites(0x4321));
}

TEST_F(IceProtection, ErrorLeavesTheChipUnprotected) {
  const std::string dir = FreshDir("ops_ice_unprotected");
  testsupport::WriteText(dir + "/fw.hex", HexOf({Pattern(kBank, 212)}));
  vdrive::DriveConfig cfg;
  cfg.chip = "ICE28LF010";
  cfg.flash = IceData(kIce, 213);
  cfg.faults = {"ice-verify=100"};
  AttachDrive(cfg);
  ASSERT_EQ(RunIceWrite({"1", "sw", dir + "/fw.hex"}), 255 - 10);
  // Past the failing chunk the bank is still erased.
  ASSERT_EQ(pc->Flash()[0x8000], 0xFF);
  EXPECT_TRUE(ChipTakesWrites(0x8000));
}

}  // namespace
