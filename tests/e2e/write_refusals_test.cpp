// SPDX-License-Identifier: GPL-2.0-or-later
// A write refused before its first change: an image that cannot be opened
// or is no image of the kind given, a /Mn list whose first image is missing
// or that places no image at all (error 3), banks past the chip's end, of
// whatever size the image (error 13), a chip the catalogue lacks, a locked
// boot block in the range, a drive that cannot be set up, and a command
// line that does not parse. Each refusal leaves the flash and every file as
// they were, and erases nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/failure_rows.h"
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

// ---- the failure matrix: refused before any change ------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeRefusalRows() {
  const std::vector<std::string> w{"1", "w", "/B", "fw.bin"};
  const std::vector<std::string> sw{"1", "sw", "fw.hex"};
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the command line
  add(Row("cmdline_rejected", "a command line that does not parse: usage text, drive untouched")
          .Args({"1", "r"}).Ends(kUsage).Within(0.001));
  // Not produced: no memory for a name generated for /Mn (error 11); the
  // virtual PC has no fault for the program's own memory.

  // ---- identification
  add(Row("id_unknown_chip_write", "a chip the catalogue lacks is refused before anything is erased")
          .Chip("12:34").Args(w).Do(Fw(31)).Ends(12).Never("Erasing").Within(15));

  // ---- the image reader (through W; every image is checked before the first
  // change, so each error leaves the flash as it was and interrupts enabled)
  struct BadImage {
    const char* id;
    const char* what;
    const char* name;
    std::string content;
    int code;
  };
  const BadImage bad[] = {
      {"image_hex_no_end_record", "a HEX image without its end record", "fw.hex", ":0400000012345678E8\n", 6},
      {"image_hex_ends_in_record", "a HEX image that ends inside a record", "fw.hex", ":1000000012", 6},
      {"image_hex_bad_character", "a non-hexadecimal character inside a record", "fw.hex",
       ":0400000012G45678E8\n:00000001FF\n", 6},
      {"image_hex_bad_checksum", "a record with a wrong checksum", "fw.hex", ":0100000041BF\n:00000001FF\n", 6},
      {"image_hex_type_04", "an extended-address record", "fw.hex", ":020000040000FA\n:00000001FF\n", 6},
      {"image_hex_end_with_data", "an end record with data", "fw.hex", ":0100000100FE\n", 6},
      {"image_bin_empty", "an empty BIN image", "fw.bin", "", 5},
      {"image_bin_starts_with_colon", "a HEX image given as BIN", "fw.bin", ":00000001FF\n", 6},
  };
  for (const BadImage& b : bad) {
    const bool bin = std::string(b.name) == "fw.bin";
    add(Row(b.id, b.what).Args(bin ? w : std::vector<std::string>{"1", "w", "fw.hex"}).Do(File(b.name, b.content))
            .Ends(b.code).Never("Erasing").Within(15));
  }
  // A directory is no regular file: it is refused when it is opened.
  add(Row("image_bin_read_error", "a BIN image that is a directory: error 3 before any change")
          .Args(w).Do(Dir("fw.bin")).Ends(3).Never("Erasing").Within(15));
  // Not produced: no memory for a 32 KB bank buffer (error 11).

  // ---- the read operation
  add(Row("read_banks_past_chip", "read: the banks do not fit the chip: error 13, no file")
          .Args({"1", "r", "/B", "/A7", "a.bin", "b.bin"}).Ends(13).Never("Flash Type")
          .Then(NoFile("a.bin")).Then(NoFile("b.bin")).Within(5));

  // ---- the write operation
  add(Row("write_start_past_chip", "write: the start bank is not inside the chip: error 13 before any change")
          .Args({"1", "w", "/B", "/A8", "fw.bin"}).Do(Fw(72)).Ends(13).Never("Flash Type").Within(5));
  add(Row("write_bank_past_chip", "write: an image bank past the chip's end: error 13 before any change")
          .Args({"1", "w", "/B", "/A7", "fw.bin"})
          .Do([](Env& e) { WriteBytes(e.dir + "/fw.bin", Pattern(2 * kBank, 73)); })
          .Ends(13).Never("Erasing").Within(30));
  add(Row("write_first_image_missing", "write: the first image cannot be opened: error 3 before any change")
          .Args({"1", "w", "none.hex"}).Ends(3).Never("Erasing").Within(5));
  add(Row("write_later_image_missing", "write: a later image cannot be opened: error 3 before any change")
          .Args({"1", "w", "/B", "fw.bin", "gone.bin"}).Do(Fw(80)).Ends(3).Never("Erasing").Within(15));
  add(Row("write_boot_block_locked", "write: a locked boot block of a page-write chip in the range: error 8 before any change")
          .Chip("W29C040:locked").Args(w).Do(Fw(87)).Ends(8).Never("Erasing").Within(15));

  // ---- the ICE write operation
  add(Row("ice_first_image_missing", "ICE write: the first image cannot be opened: error 3 before any change")
          .Chip("ICE28LF010").Args({"1", "sw", "none.hex"}).Ends(3).Never("Erasing").Within(5));
  add(Row("ice_bin_empty", "ICE write: an empty BIN image: error 5 before the chip is unprotected")
          .Chip("ICE28LF010").Args({"1", "sw", "/B", "fw.bin"}).Do(File("fw.bin", "")).Ends(5).Never("Erasing")
          .Within(5));
  add(Row("ice_hex_bad_checksum", "ICE write: a record with a wrong checksum: error 6 before any change")
          .Chip("ICE28LF010").Args(sw).Do(File("fw.hex", ":0100000041BF\n:00000001FF\n")).Ends(6).Never("Erasing")
          .Within(5));
  add(Row("ice_banks_past_chip", "ICE write: two images from bank 1: error 13 before any change, nothing wrapped")
          .Chip("ICE28LF010").Args({"1", "sw", "/A1", "fw.hex", "fw.hex"}).Do(FwHex(96)).Ends(13).Never("Erasing")
          .Within(5));
  add(Row("ice_later_image_missing", "ICE write: a later image cannot be opened: error 3 before any change")
          .Chip("ICE28LF010").Args({"1", "sw", "fw.hex", "gone.hex"}).Do(FwHex(95)).Ends(3).Never("Erasing")
          .Within(5));

  return rows;
}

}  // namespace

const std::vector<Row>& RefusalRows() {
  static const std::vector<Row> rows = MakeRefusalRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Refusals, FailureMatrix, ::testing::ValuesIn(CasesOf(RefusalRows())), CaseName);

}  // namespace testsupport::matrix
