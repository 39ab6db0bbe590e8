// SPDX-License-Identifier: GPL-2.0-or-later
// The serial flash's family comes from /ST or /SST alone. With the wrong
// one the drive drives the chip with a command set it does not know: a read
// gives 00h for every byte, which the read ends by saying (naming the other
// switch, the run's status unchanged), and a write fails its read-back at
// the first sector, which every retry starts again, so no second sector is
// ever erased. The user then runs the command with the switch named.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

constexpr uint32_t kSerialChip = 0x80000;

std::string FamilyWarning(const std::string& other) {
  return "Warning: all bytes read 00h, as with the wrong serial switch: try " + other + "\n";
}

struct FamilyReadCase {
  const char* name;
  const char* chip;
  const char* given;  // the switch on the command line, or ""
  const char* other;  // the switch the warning names, or "" for none
  bool zeroFlash;     // a flash that really holds nothing but 00h
  bool basic;
};

void PrintTo(const FamilyReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> ReadArgs(const std::string& given) {
  std::vector<std::string> args{"1", "r", "/B", "/M"};
  if (!given.empty()) args.push_back(given);
  args.push_back("r.bin");
  return args;
}

class SerialFamilyRead : public ::testing::TestWithParam<FamilyReadCase> {};

TEST_P(SerialFamilyRead, AllZeroSaysWhichSwitchToTry) {
  const FamilyReadCase& c = GetParam();
  const std::string dir = FreshDir(std::string("serial_family_read_") + c.name);
  const Bytes flash = c.zeroFlash ? Bytes(kSerialChip, 0x00) : Pattern(kSerialChip, 61);
  WriteBytes(dir + "/flash.bin", flash);
  std::vector<std::string> sim{"--chip", c.chip, "--flash", "flash.bin"};
  if (c.basic) sim = Plus({"--basic"}, sim);
  const bool wrong = !c.zeroFlash && *c.other != '\0';

  const ProcessResult r = Sim(dir, sim, ReadArgs(c.given));
  ExpectGoodEnd(r);
  const std::string final = c.basic ? "Finished!(0000)\n" : FullFinal(0, 0);
  if (*c.other != '\0') {
    EXPECT_NE(r.out.find(final + FamilyWarning(c.other) + "\n>>> Please REBOOT"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out.find("Warning: all bytes read 00h"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ReadBytes(dir + "/r.bin") == (wrong ? Bytes(kSerialChip, 0x00) : flash));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash);

  if (!wrong) return;
  // The same read with the switch the warning names.
  const ProcessResult again = Sim(dir, sim, ReadArgs(c.other));
  ExpectGoodEnd(again);
  EXPECT_EQ(again.out.find("Warning:"), std::string::npos) << again.out;
  EXPECT_TRUE(ReadBytes(dir + "/r.bin") == flash);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SerialFamilyRead,
    ::testing::Values(
        // The wrong family, both ways, and /SST given as well as taken by default.
        FamilyReadCase{"st_chip_read_by_default", "M25P40", "", "/ST", false, false},
        FamilyReadCase{"st_chip_read_with_sst", "M25P40", "/SST", "/ST", false, false},
        FamilyReadCase{"st_chip_read_by_default_basic", "M25P40", "", "/ST", false, true},
        FamilyReadCase{"sst_chip_read_with_st", "SST25VF040", "/ST", "/SST", false, false},
        // The right family: no warning.
        FamilyReadCase{"st_chip_read_with_st", "M25P40", "/ST", "", false, false},
        FamilyReadCase{"sst_chip_read_by_default", "SST25VF040", "", "", false, false},
        // A flash of nothing but 00h read with the right switch looks the
        // same: the warning, and a run that stands.
        FamilyReadCase{"zero_flash_read_with_st", "M25P40", "/ST", "/SST", true, false}),
    [](const ::testing::TestParamInfo<FamilyReadCase>& i) { return std::string(i.param.name); });

struct FamilyWriteCase {
  const char* name;
  const char* chip;
  const char* wrong;  // the switch that does not fit the chip, or ""
  const char* right;
};

void PrintTo(const FamilyWriteCase& c, std::ostream* os) { *os << c.name; }

// The flash address of every serial sector erase in a trace: the address
// registers as last written when 08h goes to Sector Count.
std::set<uint32_t> SerialErases(const std::string& tracePath) {
  std::set<uint32_t> erased;
  uint8_t features = 0, high = 0, low = 0;
  const bool ok = ForEachTraceLine(tracePath, [&](const vdrive::PortAccess& a) {
    if (a.kind != vdrive::AccessKind::Out) return;
    const uint8_t v = static_cast<uint8_t>(a.value);
    switch (a.port) {
      case 0x1F1: features = v; break;
      case 0x1F5: high = v; break;
      case 0x1F4: low = v; break;
      case 0x1F2:
        if (v == 0x08) erased.insert(static_cast<uint32_t>(features & 0x0F) << 16 | high << 8 | low);
        break;
      default: break;
    }
  });
  EXPECT_TRUE(ok) << tracePath;
  return erased;
}

std::vector<std::string> WriteArgs(const std::string& family) {
  std::vector<std::string> args{"1", "w", "/B", "/A2"};
  if (!family.empty()) args.push_back(family);
  args.push_back("a.bin");
  return args;
}

class SerialFamilyWrite : public ::testing::TestWithParam<FamilyWriteCase> {};

TEST_P(SerialFamilyWrite, FailsBeforeASecondSectorIsErased) {
  const FamilyWriteCase& c = GetParam();
  const std::string dir = FreshDir(std::string("serial_family_write_") + c.name);
  const Bytes old = Pattern(kSerialChip, 62);
  const Bytes img = Pattern(kBank, 63);
  WriteBytes(dir + "/flash.bin", old);
  WriteBytes(dir + "/a.bin", img);
  const std::vector<std::string> sim{"--chip", c.chip, "--flash", "flash.bin", "--trace", "t.txt"};

  const ProcessResult r = Sim(dir, sim, WriteArgs(c.wrong));
  {
    SCOPED_TRACE("the wrong switch");
    ExpectError(r, 8, kErrorTexts[8]);
    ExpectNoViolation(r);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    const std::set<uint32_t> erased = SerialErases(dir + "/t.txt");
    EXPECT_EQ(erased, std::set<uint32_t>{2 * kBank}) << "only the first sector of the image is ever erased";
  }

  const ProcessResult again = Sim(dir, sim, WriteArgs(c.right));
  SCOPED_TRACE("the right switch");
  ExpectGoodEnd(again);
  Bytes want = old;
  Put(want, 2 * kBank, img);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialFamilyWrite,
                         ::testing::Values(FamilyWriteCase{"st_chip_written_by_default", "M25P40", "", "/ST"},
                                           FamilyWriteCase{"sst_chip_written_with_st", "SST25VF040", "/ST", "/SST"}),
                         [](const ::testing::TestParamInfo<FamilyWriteCase>& i) { return std::string(i.param.name); });

}  // namespace
