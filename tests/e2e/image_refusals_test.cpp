// SPDX-License-Identifier: GPL-2.0-or-later
// Image lists that a write must refuse before it changes anything: a /Mn
// list whose first image is missing or that places no image at all (error
// 3), and a BIN image too large for the chip, of whatever size (error 13).
// Each refusal leaves the flash and every file as they were, and erases
// nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct RefusedList {
  const char* name;
  const char* chip;
  std::vector<std::string> args;
  std::vector<std::string> present;  // images laid down (one bank each)
};
void PrintTo(const RefusedList& c, std::ostream* os) { *os << c.name; }

uint32_t SizeOfRefusingChip(const std::string& chip) { return chip == "ICE28LF010" ? 0x20000 : 0x80000; }

void ExpectRefusedUnchanged(const ProcessResult& r, int code, const std::string& message, const std::string& dir,
                            const Bytes& flash, const std::vector<std::string>& files) {
  ExpectError(r, code, message);
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Updating"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash) << "the flash changed";
  EXPECT_EQ(FilesIn(dir), files) << "a file was made or removed";
}

class MnList : public ::testing::TestWithParam<RefusedList> {};

TEST_P(MnList, RefusedWithError3BeforeAnyChange) {
  const RefusedList& c = GetParam();
  const std::string dir = FreshDir(std::string("mn_list_") + c.name);
  std::vector<Bytes> images;
  for (size_t i = 0; i < c.present.size(); ++i) {
    images.push_back(Pattern(kBank, 40 + static_cast<uint32_t>(i)));
    if (c.present[i].find(".hex") != std::string::npos) {
      WriteText(dir + "/" + c.present[i], HexOf({images.back()}));
    } else {
      WriteBytes(dir + "/" + c.present[i], images.back());
    }
  }
  const Bytes flash = Pattern(SizeOfRefusingChip(c.chip), 39);
  const std::vector<std::string> drive = Drive(c.chip, dir, flash);
  const std::vector<std::string> files = FilesIn(dir);
  ExpectRefusedUnchanged(Sim(dir, drive, c.args), 3, "fail to open input file!", dir, flash, files);
  for (size_t i = 0; i < c.present.size(); ++i) {
    if (c.present[i].find(".hex") == std::string::npos) {
      EXPECT_TRUE(ReadBytes(dir + "/" + c.present[i]) == images[i]) << c.present[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MnList,
    ::testing::Values(
        RefusedList{"write_no_name_there", "SST39SF040", {"1", "w", "/B", "/M2", "NOPE.BIN"}, {}},
        RefusedList{"write_first_name_missing", "SST39SF040", {"1", "w", "/B", "/M2", "fw.bin"}, {"fw1.bin"}},
        RefusedList{"write_first_missing_of_three", "AT49F040", {"1", "w", "/M3", "fw.hex"}, {"fw1.hex", "fw2.hex"}},
        RefusedList{"write_no_name_at_all", "SST39SF040", {"1", "w", "/M0", "fw.hex"}, {"fw.hex", "fw0.hex"}},
        RefusedList{"write_opc_no_name_there", "SST39SF040", {"1", "w", "/O", "1F000", "800", "/B", "/M2", "x.bin"}, {}},
        RefusedList{"ice_write_no_name_there", "ICE28LF010", {"1", "sw", "/B", "/M1", "a.bin"}, {"a.bin"}},
        RefusedList{"ice_write_first_name_missing", "ICE28LF010", {"1", "sw", "/M2", "fw.hex"}, {"fw1.hex"}},
        RefusedList{"ice_write_no_name_at_all", "ICE28LF010", {"1", "sw", "/M0", "fw.hex"}, {"fw.hex"}}),
    [](const ::testing::TestParamInfo<RefusedList>& i) { return std::string(i.param.name); });

// BIN images of 2 GiB and more, as sparse files (they cost no disk): their
// length is taken whole, so they do not fit a 512 KB chip (nor the 128 KB
// ICE chip), however their size would wrap in 32 bits.
TEST(LargeImage, TooLargeForTheChipIsError13BeforeAnyChange) {
  const struct {
    const char* name;
    long long size;
  } sizes[] = {
      {"2_gib", 1LL << 31},
      {"4_gib_less_one", (1LL << 32) - 1},
      {"4_gib", 1LL << 32},
      {"4_gib_and_a_bank", (1LL << 32) + kBank},
  };
  for (const char* chip : {"SST39SF040", "ICE28LF010"}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(chip) + " " + s.name);
      const std::string dir = FreshDir(std::string("large_image_") + chip + "_" + s.name);
      const Bytes head = Pattern(kBank, 41);
      WriteBytes(dir + "/s.bin", head);
      ASSERT_EQ(truncate((dir + "/s.bin").c_str(), s.size), 0);
      const Bytes flash = Pattern(SizeOfRefusingChip(chip), 42);
      const std::vector<std::string> drive = Drive(chip, dir, flash);
      const std::vector<std::string> args =
          std::string(chip) == "ICE28LF010" ? std::vector<std::string>{"1", "sw", "/B", "s.bin"}
                                            : std::vector<std::string>{"1", "w", "/O", "1F000", "800", "/B", "s.bin"};
      ExpectRefusedUnchanged(Sim(dir, drive, args), 13, "flash size is smaller then the selected address!", dir, flash,
                             {"flash.bin", "s.bin"});
      struct stat st {};
      ASSERT_EQ(stat((dir + "/s.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, s.size);
      std::remove((dir + "/s.bin").c_str());
    }
  }
}

}  // namespace
