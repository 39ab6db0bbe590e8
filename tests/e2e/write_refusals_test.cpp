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

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/error_texts.h"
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

// ---- refusals: the whole job is checked before the first change ---------------------

// One row: the arguments after "1 w" (or "1 sw"), the files laid out, the
// exit status. Every row must leave the flash byte for byte as it was, print
// no erase line and write no OPC file.
struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after the port and command; "%N" stands for the chip's bank count
  std::vector<std::pair<std::string, std::string>> files;  // name, kind of content (see Lay)
  int code;
};

// Contents by kind: "bin" a 64 KB BIN bank, "bin2" two banks, "hex" a HEX
// bank, "badsum" a HEX bank whose last data record has a wrong checksum,
// "noend" a HEX bank without its end record, "empty" nothing, "whole" a BIN
// image of the whole chip, "srec" the default output of srec_cat (an
// extended-address record first), "fifo" a FIFO, "dir" a directory.
void Lay(const std::string& dir, const std::string& name, const std::string& kind, uint32_t chipSize) {
  const std::string path = dir + "/" + name;
  if (kind == "bin") WriteBytes(path, Pattern(kBank, 11));
  if (kind == "bin2") WriteBytes(path, Pattern(2 * kBank, 12));
  if (kind == "whole") WriteBytes(path, Pattern(chipSize, 13));
  if (kind == "hex") WriteText(path, HexOf({Pattern(kBank, 14)}));
  if (kind == "empty") WriteText(path, "");
  if (kind == "noend") {
    std::string t = HexOf({Pattern(kBank, 15)});
    WriteText(path, t.substr(0, t.rfind(":00000001FF")));
  }
  if (kind == "badsum") {
    std::string t = HexOf({Pattern(kBank, 16)});
    const size_t end = t.rfind(":00000001FF");
    const size_t last = t.rfind('\n', end - 2) + 1;  // the last data record
    t[last + 9] = t[last + 9] == '0' ? '1' : '0';
    WriteText(path, t);
  }
  if (kind == "srec") {
    WriteBytes(dir + "/srec_src.bin", Pattern(kBank, 17));
    if (HaveSrecCat()) {
      ASSERT_EQ(std::system(("cd " + dir + " && srec_cat srec_src.bin -binary -o " + name + " -intel").c_str()), 0);
    } else {
      WriteText(path, ":020000040000FA\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    }
  }
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  }
  if (kind == "dir") {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
}

const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> rows = {
      {"srec_default_hex", {"fw.hex"}, {{"fw.hex", "srec"}}, 6},
      {"bin_without_b", {"fw.bin"}, {{"fw.bin", "bin"}}, 6},
      {"hex_with_b", {"/B", "fw.hex"}, {{"fw.hex", "hex"}}, 6},
      {"empty_bin", {"/B", "fw.bin"}, {{"fw.bin", "empty"}}, 5},
      {"bad_checksum_second", {"a.hex", "b.hex"}, {{"a.hex", "hex"}, {"b.hex", "badsum"}}, 6},
      {"hex_without_end_record", {"fw.hex"}, {{"fw.hex", "noend"}}, 6},
      {"missing_first", {"none.hex"}, {}, 3},
      {"missing_second", {"/B", "a.bin", "gone.bin"}, {{"a.bin", "bin"}}, 3},
      {"fifo_image", {"/B", "fw.bin"}, {{"fw.bin", "fifo"}}, 3},
      {"directory_image", {"/B", "fw.bin"}, {{"fw.bin", "dir"}}, 3},
      {"device_image", {"/B", "/dev/zero"}, {}, 3},
      {"start_bank_beyond_chip", {"/A%N", "fw.hex"}, {{"fw.hex", "hex"}}, 13},
      {"start_plus_banks_past_chip", {"/B", "/A1", "whole.bin"}, {{"whole.bin", "whole"}}, 13},
      {"a1_as_many_images_as_banks", {"/B", "/A1", "/M%N", "fw.bin"}, {}, 13},
      {"two_bank_image_at_last_bank", {"/B", "/A%L", "fw.bin"}, {{"fw.bin", "bin2"}}, 13},
      // "/O 1F000 /B fw.bin" takes "/B" for the length and fw.bin for HEX.
      {"forgotten_opc_length", {"/O", "1F000", "/B", "fw.bin"}, {{"fw.bin", "bin"}}, 6},
  };
  return rows;
}

struct RefusalChip {
  const char* name;
  const char* chip;
  uint32_t size;
  const char* cmd;  // "w" or "sw"
};

void PrintTo(const RefusalChip& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class WriteRefusal : public ::testing::TestWithParam<std::tuple<RefusalChip, Refusal>> {};

TEST_P(WriteRefusal, LeavesTheFlashAsItWas) {
  const RefusalChip& chip = std::get<0>(GetParam());
  const Refusal& row = std::get<1>(GetParam());
  const std::string dir = FreshDir(std::string("ops_write_refusal_") + chip.name + "_" + row.name);
  const Bytes old = Pattern(chip.size, 21);
  const uint32_t banks = chip.size / kBank;
  for (const auto& f : row.files) Lay(dir, f.first, f.second, chip.size);
  std::vector<std::string> args{"1", chip.cmd};
  for (std::string a : row.args) {
    if (a == "/M%N") {
      a = "/M" + std::to_string(banks);
      for (uint32_t i = 0; i < banks; ++i) WriteBytes(dir + "/fw" + std::string(1, "0123456789ABCDEF"[i]) + ".bin", Pattern(kBank, 30 + i));
    }
    if (a == "/A%L") a = "/A" + std::to_string(banks - 1);
    if (a == "/A%N") a = "/A" + std::to_string(banks);
    args.push_back(a);
  }
  std::vector<std::string> simArgs = Drive(chip.chip, dir, old);
  simArgs = Plus(simArgs, {"--report"});
  RunLimits limits;
  limits.wallSeconds = 60;
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, simArgs), Plus({"--"}, args)), dir, limits);
  ASSERT_FALSE(r.timedOut) << "the run hung";
  ExpectError(r, row.code, kErrorTexts[row.code]);
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old) << "the flash changed";
  EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
  // Refused before the interrupt mask.
  EXPECT_NE(r.err.find("qulflash-sim: interrupts: enabled"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteRefusal,
    ::testing::Combine(::testing::Values(RefusalChip{"sector", "SST39SF040", 0x80000, "w"},
                                         RefusalChip{"whole", "MX29LV008T", 0x100000, "w"},
                                         RefusalChip{"page", "W29C040", 0x80000, "w"},
                                         RefusalChip{"serial", "SST25VF040", 0x80000, "w"},
                                         RefusalChip{"ice", "ICE28LF010", 0x20000, "sw"}),
                       ::testing::ValuesIn(Refusals())),
    [](const ::testing::TestParamInfo<std::tuple<RefusalChip, Refusal>>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// A locked boot block of a page-write chip in the write's range: no page of
// it would take, so the write is refused before any change (the first
// bank, the last bank, or both locked). With /C the W29C040 gets its unlock
// sequence first, which no command is known to honour: the block stays
// locked and the write is refused all the same.
TEST(WriteBootBlock, LockedInTheRangeIsRefused) {
  const struct {
    const char* chip;
    std::vector<std::string> args;
  } cases[] = {{"W29C040:locked", {"1", "w", "/B", "fw.bin"}},
               {"W29C040:locked-upper", {"1", "w", "/B", "/A7", "fw.bin"}},
               {"W29C040:locked-lower", {"1", "w", "/C", "/B", "fw.bin"}},
               {"W29C020:locked-lower", {"1", "w", "/B", "fw.bin"}},
               {"AT29C010A:locked-upper", {"1", "w", "/B", "/A1", "fw.bin"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    const std::string dir = FreshDir(std::string("ops_write_bootblock_locked_") + std::to_string(&c - cases));
    const uint32_t size = std::string(c.chip).find("W29C040") == 0 ? 0x80000
                          : std::string(c.chip).find("W29C020") == 0 ? 0x40000
                                                                     : 0x20000;
    const Bytes old = Pattern(size, 24);
    WriteBytes(dir + "/fw.bin", Pattern(kBank, 25));
    const ProcessResult r = Sim(dir, Drive(c.chip, dir, old), c.args);
    ExpectError(r, 8, "fail to write flash!");
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Updating"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    if (c.args[2] == "/C") {
      EXPECT_NE(r.out.find("0x00000 : ff   0x7C000 : fe\n"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("no command undoes a lock"), std::string::npos) << r.err;
    }
  }
}

// A boot block that is locked but outside the write's range does not stop
// it; with /C, on a chip that takes the unlock sequence as one, the
// identification opens a locked block first.
TEST(WriteBootBlock, OutsideTheRangeOrUnlockedFirstIsWritten) {
  const struct {
    const char* name;
    const char* chip;
    std::vector<std::string> args;
    uint32_t bank;
  } cases[] = {{"bank1", "W29C040:locked", {"1", "w", "/B", "/A1", "fw.bin"}, 1},
               {"unlocked_by_c", "W29C040:locked:unlock-works", {"1", "w", "/C", "/B", "fw.bin"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("ops_write_bootblock_") + c.name);
    const Bytes old = Pattern(0x80000, 22);
    const Bytes img = Pattern(kBank, 23);
    WriteBytes(dir + "/fw.bin", img);
    const ProcessResult r = Sim(dir, Drive(c.chip, dir, old), c.args);
    ExpectGoodEnd(r);
    Bytes want = old;
    Put(want, c.bank * kBank, img);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  }
}

// Failures before the erase leave the flash exactly as it was.
struct WriteSetUpCase {
  const char* name;
  const char* chip;
  std::vector<std::string> simArgs;
  std::vector<std::string> args;
  int code;
  const char* message;
};

void PrintTo(const WriteSetUpCase& c, std::ostream* os) { *os << c.name; }

class WriteSetUpErrors : public ::testing::TestWithParam<WriteSetUpCase> {};

TEST_P(WriteSetUpErrors, LeaveTheFlashUntouched) {
  const WriteSetUpCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_write_setup_") + c.name);
  const Bytes old = Pattern(0x80000, 95);
  testsupport::WriteText(dir + "/fw.hex", HexOf({Pattern(kBank, 96)}));
  const ProcessResult r = Sim(dir, Plus(Drive(c.chip, dir, old), c.simArgs), c.args);
  ExpectError(r, c.code, c.message);
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteSetUpErrors,
    ::testing::Values(
        // The drive sits at the slave position; the master position floats.
        WriteSetUpCase{"empty_position", "SST39SF040", {"--at", "2"}, {"1", "w", "fw.hex"}, 0,
                       "fail to initial IDE port, please reboot PC!"},
        WriteSetUpCase{"bus_never_ready", "SST39SF040", {"--fault", "bus-timeout=0:1"}, {"1", "w", "fw.hex"}, 12,
                       "fail to identify the flash type!"},
        // An AMIC chip waits on the bus for every byte, the OPC capture too.
        WriteSetUpCase{"opc_capture_fails", "A29L004T", {"--fault", "bus-timeout=1F000:11"},
                       {"1", "w", "/O", "1F000", "800", "fw.hex"}, 7, "fail to read flash!"}),
    [](const ::testing::TestParamInfo<WriteSetUpCase>& i) { return std::string(i.param.name); });

// Banks beyond the chip's end are never written over the wrapped addresses
// at its bottom: the write counts the banks before anything changes and
// refuses with error 13, leaving the flash as it was.
TEST(WriteCmdEnds, BankPastTheChipsEndIsRefused) {
  const std::string dir = FreshDir("ops_write_past_end");
  const Bytes old = Pattern(0x80000, 98);
  const Bytes img = Pattern(2 * kBank, 99);
  WriteBytes(dir + "/fw.bin", img);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "/A7", "fw.bin"});
  ExpectError(r, 13, "flash size is smaller then the selected address!");
  ExpectNoViolation(r);
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
}

// The same with one image per bank.
TEST(WriteCmdEnds, ImagesPastTheChipsEndEraseNothingBelowTheStart) {
  const std::string dir = FreshDir("ops_write_images_past_end");
  const Bytes old = Pattern(0x80000, 103);
  const Bytes img = Pattern(kBank, 104);
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) WriteBytes(dir + "/" + name, img);
  const ProcessResult r =
      Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/A7", "/B", "a.bin", "b.bin", "c.bin", "d.bin"});
  ExpectError(r, 13, "flash size is smaller then the selected address!");
  ExpectNoViolation(r);
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
}

TEST(WriteCmdEnds, UnknownChipIsRefusedBeforeTheErase) {
  // The ICE chip has no ID mode: identification sees its first bytes, which
  // match no catalogue row.
  const std::string dir = FreshDir("ops_write_unknown");
  Bytes old = Pattern(0x20000, 94);
  old[0] = 0x12;
  old[1] = 0x34;
  testsupport::WriteText(dir + "/fw.hex", HexOf({Pattern(kBank, 95)}));
  const ProcessResult r = Sim(dir, Drive("ICE28LF010", dir, old), {"1", "w", "fw.hex"});
  ExpectError(r, 12, "fail to identify the flash type!");
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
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
