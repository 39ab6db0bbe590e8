// SPDX-License-Identifier: GPL-2.0-or-later
// The command W as a technician runs it: the simulator binary on a virtual
// drive, checking console text, exit status, the flash afterwards and the OPC
// file; a few checks of what only the PC sees (interrupt flag, USB registers)
// run the command in-process on a virtual PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "ops/ops.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// ---- every write path, every kind of image ------------------------------------

struct WritePath {
  const char* name;
  const char* chip;
  uint32_t size;
  std::vector<std::string> opts;
  bool jedec;      // erased by the program (else by the chip as it programs)
  bool wholeOnly;  // one of the chips that are only erased as a whole
};

enum class Image { SrecHexWithHole, BinTwoBanks, MnList, HexMultiBankThenOne };

std::string ImageName(Image i) {
  switch (i) {
    case Image::SrecHexWithHole: return "srec_hex_hole";
    case Image::BinTwoBanks: return "bin_two_banks";
    case Image::MnList: return "mn_list";
    case Image::HexMultiBankThenOne: return "hex_multibank_then_one";
  }
  return "?";
}

// The third parameter: the basic edition in place of the full one.
class WriteEveryPath : public ::testing::TestWithParam<std::tuple<WritePath, Image, bool>> {};

TEST_P(WriteEveryPath, FlashHoldsExactlyTheImage) {
  const WritePath& w = std::get<0>(GetParam());
  const Image kind = std::get<1>(GetParam());
  const bool basic = std::get<2>(GetParam());
  const std::string dir =
      FreshDir("ops_write_" + std::string(w.name) + "_" + ImageName(kind) + (basic ? "_basic" : ""));
  const Bytes old = Pattern(w.size, 31);
  Bytes want = old;
  std::vector<std::string> args{"1", "w"};
  args = Plus(args, w.opts);
  int firstBank = 0;
  std::vector<Bytes> banks;  // the banks programmed, in flash order from firstBank
  bool merge = false;

  switch (kind) {
    case Image::SrecHexWithHole: {
      if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
      firstBank = 1;
      Bytes img = Pattern(kBank, 41);
      WriteBytes(dir + "/fw.bin", img);
      ASSERT_EQ(std::system(("cd " + dir + " && srec_cat fw.bin -binary -exclude 0x4000 0x5100 -o fw.hex -intel "
                             "-Output_Block_Size=128 -address-length=2").c_str()),
                0);
      for (uint32_t i = 0x4000; i < 0x5100; ++i) img[i] = 0xFF;
      banks.push_back(img);
      args = Plus(args, {"/A1", "fw.hex"});
      break;
    }
    case Image::BinTwoBanks: {
      firstBank = 2;
      const Bytes img = Pattern(2 * kBank, 42);
      WriteBytes(dir + "/fw.bin", img);
      banks = {Slice(img, 0, kBank), Slice(img, kBank, kBank)};
      args = Plus(args, {"/B", "/A2", "fw.bin"});
      break;
    }
    case Image::MnList: {
      merge = true;
      firstBank = 4;
      // fw0.bin and fw1.bin full banks, fw2.bin short: the rest of its bank is FFh.
      for (int i = 0; i < 3; ++i) {
        Bytes img = Pattern(i == 2 ? 0x1234 : kBank, 43 + i);
        WriteBytes(dir + "/fw" + std::to_string(i) + ".bin", img);
        img.resize(kBank, 0xFF);
        banks.push_back(img);
      }
      args = Plus(args, {"/B", "/M3", "/A4", "fw.bin"});
      break;
    }
    case Image::HexMultiBankThenOne: {
      const std::vector<Bytes> two = {Pattern(kBank, 46), Pattern(kBank, 47)};
      const Bytes one = Pattern(kBank, 48);
      testsupport::WriteText(dir + "/big.hex", HexOf(two));
      testsupport::WriteText(dir + "/one.hex", HexOf({one}, {0xF000, 0x10000}));
      banks = {two[0], two[1], one};
      for (uint32_t i = 0xF000; i < kBank; ++i) banks[2][i] = 0xFF;
      args = Plus(args, {"big.hex", "one.hex"});
      break;
    }
  }

  const int files = kind == Image::MnList ? 3 : kind == Image::HexMultiBankThenOne ? 2 : 1;
  const bool erasedWhole = w.jedec && (w.wholeOnly || merge || w.size <= static_cast<uint32_t>(files) * kBank);
  if (erasedWhole) want.assign(w.size, 0xFF);
  unsigned sum = 0;
  for (size_t i = 0; i < banks.size(); ++i) {
    Put(want, (firstBank + static_cast<uint32_t>(i)) * kBank, banks[i]);
    sum += Sum16(banks[i]);
  }

  std::vector<std::string> simArgs = Drive(w.chip, dir, old);
  if (basic) simArgs = Plus({"--basic"}, simArgs);
  const ProcessResult r = Sim(dir, simArgs, args);
  ExpectGoodEnd(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  ASSERT_EQ(got.size(), want.size());
  for (uint32_t b = 0; b < w.size / kBank; ++b) {
    EXPECT_TRUE(Slice(got, b * kBank, kBank) == Slice(want, b * kBank, kBank)) << "bank " << b;
  }
  const std::string final =
      basic ? "Finished!(" + Hex4(sum & 0xFFFF) + ")\n" : FullFinal(sum & 0xFFFF, 0);
  EXPECT_NE(r.out.find(final), std::string::npos) << r.out;
  if (banks.size() > 1 && kind != Image::MnList) {
    EXPECT_NE(r.out.find("Bank" + std::to_string(firstBank) + " Ok!"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WriteEveryPath,
    ::testing::Combine(
        ::testing::Values(WritePath{"jedec_sector", "SST39SF040", 0x80000, {}, true, false},
                          WritePath{"jedec_whole", "MX29LV008T", 0x100000, {}, true, true},
                          WritePath{"block_50h", "SST39LF080", 0x100000, {}, true, false},
                          WritePath{"page_write", "W29C040", 0x80000, {}, false, false},
                          WritePath{"page_auto", "W29C040", 0x80000, {"/U"}, false, false},
                          WritePath{"sst25vf040", "SST25VF040", 0x80000, {}, false, false},
                          WritePath{"m25p40", "M25P40", 0x80000, {"/ST"}, false, false},
                          // 64 KB blocks that only 50h erases whole, and a
                          // part with no sector erase at all.
                          WritePath{"pm39lv040", "PM39LV040", 0x80000, {}, true, false},
                          WritePath{"at49lv040t", "AT49LV040T", 0x80000, {}, true, true}),
        ::testing::Values(Image::SrecHexWithHole, Image::BinTwoBanks, Image::MnList, Image::HexMultiBankThenOne),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<WritePath, Image, bool>>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + ImageName(std::get<1>(i.param)) +
             (std::get<2>(i.param) ? "_basic" : "");
    });

// ---- the per-bank erase never erases a bank this run has written -----------------

TEST(WritePerBankErase, SparesTheBanksWrittenBefore) {
  // a.bin takes bank 0, big.bin banks 1 and 2: the erase before big.bin's
  // second bank must start at bank 2, not at the moved start bank 1.
  const std::string dir = FreshDir("ops_write_perbank");
  const Bytes old = Pattern(0x80000, 51);
  const Bytes a = Pattern(kBank, 52), big = Pattern(2 * kBank, 53);
  WriteBytes(dir + "/a.bin", a);
  WriteBytes(dir + "/big.bin", big);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "a.bin", "big.bin"});
  ExpectGoodEnd(r);
  Bytes want = old;
  Put(want, 0, a);
  Put(want, kBank, big);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

TEST(WritePerBankErase, SmallChipIsNotChipErasedBetweenBanks) {
  // Two names on a 128 KB chip: the erase count rule would turn the erase
  // before the second bank into a chip erase.
  const std::string dir = FreshDir("ops_write_perbank_small");
  const Bytes big = Pattern(2 * kBank, 54);
  WriteBytes(dir + "/big.bin", big);
  const ProcessResult r = Sim(dir, Drive("SST39SF010", dir, Pattern(0x20000, 55)), {"1", "w", "/B", "big.bin", "gone.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == big);
}

// ---- the OPC area ------------------------------------------------------------------

struct OpcCase {
  const char* name;
  const char* chip;
  bool basic;
  std::vector<std::string> opts;  // /O ... and the rest, before the image name
  uint32_t area, length;
  int firstBank, bankCount;       // the image: bankCount banks from firstBank
  int fileBytes;                  // -1: no pwrcur.bin beforehand; else its length (from the "file" pattern)
  bool fromFile;                  // /F: the area comes from pwrcur.bin
};

class WriteOpc : public ::testing::TestWithParam<OpcCase> {};

TEST_P(WriteOpc, AreaSurvivesTheRewrite) {
  const OpcCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_write_opc_") + c.name);
  const Bytes old = Pattern(0x80000, 61);
  const Bytes fileArea = Pattern(c.length, 62);
  if (c.fileBytes >= 0) WriteBytes(dir + "/pwrcur.bin", Slice(fileArea, 0, static_cast<size_t>(c.fileBytes)));
  std::vector<Bytes> banks;
  for (int i = 0; i < c.bankCount; ++i) banks.push_back(Pattern(kBank, 63 + i));
  testsupport::WriteText(dir + "/fw.hex", HexOf(banks));

  // What the area holds afterwards: the file's bytes where it had them
  // (with /F), the drive's old bytes elsewhere.
  Bytes area = Slice(old, c.area, c.length);
  if (c.fromFile) {
    for (int i = 0; i < c.fileBytes && i < static_cast<int>(c.length); ++i) area[i] = fileArea[i];
  }
  Bytes want = old;
  for (int i = 0; i < c.bankCount; ++i) Put(want, (c.firstBank + i) * kBank, banks[i]);
  const uint32_t lo = c.firstBank * kBank, hi = (c.firstBank + c.bankCount) * kBank;
  for (uint32_t i = 0; i < c.length; ++i) {
    if (c.area + i >= lo && c.area + i < hi) want[c.area + i] = area[i];
  }

  std::vector<std::string> simArgs = Drive(c.chip, dir, old);
  if (c.basic) simArgs = Plus({"--basic"}, simArgs);
  const ProcessResult r = Sim(dir, simArgs, Plus(Plus({"1", "w"}, c.opts), {"fw.hex"}));
  ExpectGoodEnd(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  EXPECT_TRUE(Slice(got, c.area, c.length) == Slice(want, c.area, c.length)) << "area";
  EXPECT_TRUE(got == want);

  unsigned programmed = 0;
  for (uint32_t b = lo; b < hi; ++b) programmed += want[b];
  if (c.basic) {
    EXPECT_NE(r.out.find("Finished!(" + Hex4(programmed & 0xFFFF) + ")\n"), std::string::npos) << r.out;
    if (c.fileBytes < 0) {
      EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
    }
  } else {
    const unsigned opc = Sum16(area);
    EXPECT_NE(r.out.find(FullFinal((programmed - opc) & 0xFFFF, opc)), std::string::npos) << r.out;
    EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == area);
    const bool shortFile = c.fromFile && c.fileBytes < static_cast<int>(c.length);
    EXPECT_EQ(r.out.find("Read OPC from file fail\n") != std::string::npos, shortFile) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOpc,
    ::testing::Values(
        OpcCase{"from_flash", "SST39SF040", false, {"/O", "1F000", "800"}, 0x1F000, 0x800, 0, 2, -1, false},
        OpcCase{"serial_from_flash", "SST25VF040", false, {"/O", "1F000", "800"}, 0x1F000, 0x800, 0, 2, -1, false},
        OpcCase{"from_file", "SST39SF040", false, {"/O", "1F000", "800", "/F"}, 0x1F000, 0x800, 0, 2, 0x800, true},
        // A short file gives what it has; the drive's own bytes fill the rest.
        OpcCase{"short_file", "SST39SF040", false, {"/O", "1F000", "800", "/F"}, 0x1F000, 0x800, 0, 2, 0x123, true},
        OpcCase{"missing_file", "SST39SF040", false, {"/O", "1F000", "800", "/F"}, 0x1F000, 0x800, 0, 2, -1, true},
        // An area not in a written bank is captured and saved, not written back.
        OpcCase{"area_not_written", "SST39SF040", false, {"/O", "1F000", "800"}, 0x1F000, 0x800, 0, 1, -1, false},
        // An area across a bank boundary goes into both banks ...
        OpcCase{"across_banks", "SST39SF040", false, {"/O", "1FC00", "800", "/A1"}, 0x1FC00, 0x800, 1, 2, -1, false},
        // ... or into the one bank of it that is written.
        OpcCase{"across_one_written", "SST39SF040", false, {"/O", "1FC00", "800", "/A1"}, 0x1FC00, 0x800, 1, 1, -1, false},
        OpcCase{"top_of_bank", "W29C040", false, {"/O", "3F800", "8000", "/A3"}, 0x3F800, 0x8000, 3, 2, -1, false},
        // Capture chunks that would straddle the 64 KB boundary end at it, so
        // the bytes above it are read from their own bank.
        OpcCase{"capture_across_banks", "SST39SF040", false, {"/O", "1FF80", "100", "/A1"}, 0x1FF80, 0x100, 1, 2, -1, false},
        OpcCase{"basic_capture_across_banks", "SST39SF040", true, {"/O", "1FF80", "100", "/A1"}, 0x1FF80, 0x100, 1, 2, -1,
                false},
        OpcCase{"basic_from_flash", "SST39SF040", true, {"/O", "1F000", "800"}, 0x1F000, 0x800, 0, 2, -1, false},
        OpcCase{"basic_serial", "M25P40", true, {"/ST", "/O", "1F010", "7F0"}, 0x1F010, 0x7F0, 0, 2, -1, false}),
    [](const ::testing::TestParamInfo<OpcCase>& i) { return std::string(i.param.name); });

TEST(WriteOpc, FailedWriteIsRestoredFromTheFileLater) {
  const std::string dir = FreshDir("ops_write_opc_restore");
  const Bytes old = Pattern(0x80000, 71);
  const std::vector<Bytes> banks = {Pattern(kBank, 72), Pattern(kBank, 73)};
  testsupport::WriteText(dir + "/fw.hex", HexOf(banks));
  // A byte of bank 1 that never takes its value: the run ends with error 8
  // after the erase has wiped the area.
  const ProcessResult bad = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "program-fail=18000:1000000"}),
                                {"1", "w", "/O", "1F000", "800", "fw.hex"});
  ExpectError(bad, 8, "fail to write flash!");
  ASSERT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Slice(old, 0x1F000, 0x800));
  EXPECT_FALSE(Slice(ReadBytes(dir + "/flash.bin"), 0x1F000, 0x800) == Slice(old, 0x1F000, 0x800));

  // The second run takes the area from the file (the flash no longer has it).
  std::vector<std::string> again{"--chip", "SST39SF040", "--flash", dir + "/flash.bin"};
  const ProcessResult good = Sim(dir, again, {"1", "w", "/O", "1F000", "800", "/F", "fw.hex"});
  ExpectGoodEnd(good);
  Bytes want = old;
  Put(want, 0, banks[0]);
  Put(want, kBank, banks[1]);
  Put(want, 0x1F000, Slice(old, 0x1F000, 0x800));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

// ---- the shared retry budget --------------------------------------------------------

struct BudgetCase {
  const char* name;
  std::vector<std::string> faults;
  int code;  // 0: the run completes
};

class WriteRetryBudget : public ::testing::TestWithParam<BudgetCase> {};

// A two-bank image from bank 0 on a sector-erased chip: programming failures
// in bank 0, erase failures in bank 0 (the first erase) or bank 1 (the erase
// before the second bank, after bank 0 was finished). One failed erase call
// costs 11 fault firings and one failed programming call 11 as well, each
// call retrying on its own first.
TEST_P(WriteRetryBudget, TenFailuresOfAnyKindAreAllowed) {
  const BudgetCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_write_budget_") + c.name);
  const Bytes old(0x80000, 0x00);  // bit 7 clear: an unerased sector shows
  Bytes img = Pattern(2 * kBank, 81);
  img[0x2000] = 0x12;
  WriteBytes(dir + "/fw.bin", img);
  std::vector<std::string> simArgs = Drive("SST39SF040", dir, old);
  for (const std::string& f : c.faults) simArgs = Plus(simArgs, {"--fault", f});
  const ProcessResult r = Sim(dir, simArgs, {"1", "w", "/B", "fw.bin"});
  if (c.code == 0) {
    ExpectGoodEnd(r);
    Bytes want = old;
    Put(want, 0, img);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
    EXPECT_NE(r.out.find(FullFinal(Sum16(img), 0)), std::string::npos) << r.out;
  } else {
    ExpectError(r, c.code, c.code == 8 ? "fail to write flash!" : "fail to erase flash!");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRetryBudget,
    ::testing::Values(BudgetCase{"mixed_ten", {"erase-fail=3000:33", "program-fail=2000:33", "erase-fail=11000:44"}, 0},
                      BudgetCase{"program_ten", {"program-fail=2000:110"}, 0},
                      BudgetCase{"program_eleven", {"program-fail=2000:121"}, 8},
                      BudgetCase{"erase_eleven", {"erase-fail=3000:121"}, 9},
                      // six programming failures, then five erase failures
                      BudgetCase{"six_program_five_erase", {"program-fail=2000:66", "erase-fail=11000:55"}, 9},
                      BudgetCase{"five_erase_six_program", {"erase-fail=3000:55", "program-fail=2000:66"}, 8},
                      // a toggle bit that never settles: the first erase call
                      // spends its eleven bounded waits, the retry gets through
                      BudgetCase{"toggle_stuck_one_erase_call", {"toggle-stuck=11"}, 0}),
    [](const ::testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

// ---- other ends of a write -----------------------------------------------------------

struct WriteErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;     // written beforehand as fw (may be empty: none)
  std::string content;
  int code;
  const char* message;
  bool erased;          // bank 0 was erased before the error
};

class WriteErrors : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(WriteErrors, EndWithTheirCode) {
  const WriteErrorCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_write_err_") + c.name);
  const Bytes old = Pattern(0x80000, 91);
  if (c.file[0] != '\0') testsupport::WriteText(dir + "/" + c.file, c.content);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), c.args);
  ExpectError(r, c.code, c.message);
  ExpectNoViolation(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  if (c.erased) {
    EXPECT_TRUE(Slice(got, 0, kBank) == Bytes(kBank, 0xFF));
  } else {
    EXPECT_TRUE(got == old);
  }
  EXPECT_TRUE(Slice(got, kBank, 0x70000) == Slice(old, kBank, 0x70000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteErrors,
    ::testing::Values(
        // A mistyped first name is refused before anything is erased.
        WriteErrorCase{"missing_first", {"1", "w", "none.hex"}, "", "", 3, "fail to open input file!", false},
        WriteErrorCase{"bad_checksum", {"1", "w", "fw.hex"}, "fw.hex", ":0100000041BF\n:00000001FF\n", 6,
                       "input file format mismatched!", true},
        WriteErrorCase{"empty_bin", {"1", "w", "/B", "fw.bin"}, "fw.bin", "", 5, "fail to read input file!", true},
        WriteErrorCase{"start_beyond_chip", {"1", "w", "/A8", "fw.hex"}, "fw.hex", ":00000001FF\n", 13,
                       "flash size is smaller then the selected address!", false}),
    [](const ::testing::TestParamInfo<WriteErrorCase>& i) { return std::string(i.param.name); });

// Failures before the erase leave the flash exactly as it was.
struct WriteSetUpCase {
  const char* name;
  const char* chip;
  std::vector<std::string> simArgs;
  std::vector<std::string> args;
  int code;
  const char* message;
};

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

// A write with no image erases nothing, even where the erase would
// otherwise take the whole chip (/M, or a chip only ever erased whole).
TEST(WriteCmdEnds, NoImageLeavesTheFlashAlone) {
  const struct {
    const char* name;
    const char* chip;
    std::vector<std::string> args;
  } cases[] = {{"m0", "SST39SF040", {"1", "w", "/M0", "fw.hex"}},
               {"opc_only_whole_chip", "AT49F040", {"1", "w", "/O", "1F000", "800"}},
               {"merge_opc_only", "SST39SF040", {"1", "w", "/M", "/O", "1F000", "800"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("ops_write_no_image_") + c.name);
    const Bytes old = Pattern(0x80000, 97);
    const ProcessResult r = Sim(dir, Drive(c.chip, dir, old), c.args);
    ExpectGoodEnd(r);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    const unsigned opc = c.args.size() > 3 && c.args[c.args.size() - 3] == "/O" ? Sum16(old, 0x1F000, 0x800) : 0;
    EXPECT_NE(r.out.find(FullFinal((0x10000 - opc) & 0xFFFF, opc)), std::string::npos) << r.out;
  }
}

// Banks beyond the chip's end are not written over the wrapped addresses at
// its bottom: the write stops with error 13 before such a bank.
TEST(WriteCmdEnds, BankPastTheChipsEndIsRefused) {
  const std::string dir = FreshDir("ops_write_past_end");
  const Bytes old = Pattern(0x80000, 98);
  const Bytes img = Pattern(2 * kBank, 99);
  WriteBytes(dir + "/fw.bin", img);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "/A7", "fw.bin"});
  ExpectError(r, 13, "flash size is smaller then the selected address!");
  ExpectNoViolation(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  EXPECT_TRUE(Slice(got, 0, 7 * kBank) == Slice(old, 0, 7 * kBank)) << "the banks below are untouched";
  EXPECT_TRUE(Slice(got, 7 * kBank, kBank) == Slice(img, 0, kBank)) << "bank 7 holds the image's first bank";
}

// The same with one image per bank: the erase before the write covers the
// images' banks, and those past the chip's end must not erase the wrapped
// banks at its bottom either.
TEST(WriteCmdEnds, ImagesPastTheChipsEndEraseNothingBelowTheStart) {
  const std::string dir = FreshDir("ops_write_images_past_end");
  const Bytes old = Pattern(0x80000, 103);
  const Bytes img = Pattern(kBank, 104);
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) WriteBytes(dir + "/" + name, img);
  const ProcessResult r =
      Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/A7", "/B", "a.bin", "b.bin", "c.bin", "d.bin"});
  ExpectError(r, 13, "flash size is smaller then the selected address!");
  ExpectNoViolation(r);
  const Bytes got = ReadBytes(dir + "/flash.bin");
  EXPECT_TRUE(Slice(got, 0, 7 * kBank) == Slice(old, 0, 7 * kBank)) << "the banks below are untouched";
  EXPECT_TRUE(Slice(got, 7 * kBank, kBank) == img) << "bank 7 holds the first image";
}

// The 256 KB parts whose top bank is cut into sectors smaller than their
// erase step: a write of that bank must leave it holding exactly the image.
TEST(WriteCmdEnds, TopBankOfUnevenSectorMapsIsWrittenWhole) {
  for (const char* chip : {"PM29F002T", "HY29F002T"}) {
    SCOPED_TRACE(chip);
    const std::string dir = FreshDir(std::string("ops_write_top_bank_") + chip);
    const Bytes old = Pattern(0x40000, 101);
    const Bytes img = Pattern(kBank, 102);
    WriteBytes(dir + "/fw.bin", img);
    const ProcessResult r = Sim(dir, Drive(chip, dir, old), {"1", "w", "/B", "/A3", "fw.bin"});
    ExpectGoodEnd(r);
    const Bytes got = ReadBytes(dir + "/flash.bin");
    EXPECT_TRUE(Slice(got, 3 * kBank, kBank) == img);
  }
}

TEST(WriteCmdEnds, MissingLaterImageLeavesItsBankErased) {
  const std::string dir = FreshDir("ops_write_missing_later");
  const Bytes old = Pattern(0x80000, 92);
  const Bytes a = Pattern(kBank, 93);
  WriteBytes(dir + "/a.bin", a);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "a.bin", "gone.bin"});
  ExpectGoodEnd(r);
  Bytes want = old;
  Put(want, 0, a);
  Put(want, kBank, Bytes(kBank, 0xFF));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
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

TEST(WriteCmdEnds, TimingReportFollowsTheWrite) {
  const std::string dir = FreshDir("ops_write_timing");
  const Bytes img = Pattern(kBank, 96);
  WriteBytes(dir + "/fw.bin", img);
  // Three re-programmings of one byte show in the retry count.
  const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, Pattern(0x80000, 97)), {"--fault", "program-fail=100:3"}),
                              {"1", "w", "/T", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  const size_t start = r.out.find("START Date and Time:\t\t\t");
  const size_t fin = r.out.find("Finished!");
  const size_t end = r.out.find("ENDDING Date and Time:\t\t\t");
  const size_t dl = r.out.find("DOWNLOAD TIME :\t\t\t\t");
  const size_t rc = r.out.find("\nRetry Count :\t\t\t\t3 \n>>> Please REBOOT your PC !\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  ASSERT_NE(fin, std::string::npos);
  ASSERT_NE(end, std::string::npos) << r.out;
  ASSERT_NE(dl, std::string::npos) << r.out;
  ASSERT_NE(rc, std::string::npos) << r.out;
  EXPECT_LT(start, r.out.find("Updating"));
  EXPECT_LT(fin, end);
  EXPECT_LT(end, dl);
  EXPECT_LT(dl, rc);
}

// ---- what only the PC sees: the interrupt flag and the USB controllers -------------------

class WriteOnPc : public testsupport::ProgramTest {
 protected:
  // Runs the program's W command in-process with these arguments; returns
  // the exit status, or -1 when the command returned.
  int RunWrite(std::vector<std::string> args) { return RunCommand(std::move(args), qulflash::WriteCmd); }
};

TEST_F(WriteOnPc, FlashWorkRunsMaskedAndTheMaskIsLiftedAtTheEnd) {
  const std::string dir = FreshDir("ops_write_masked");
  const Bytes img = Pattern(2 * kBank, 101);
  WriteBytes(dir + "/fw.bin", img);
  vdrive::DriveConfig cfg;
  cfg.chip = "SST39SF040";
  cfg.flash = Pattern(0x80000, 102);
  AttachDrive(cfg);
  pc->AddUhci(0x24C4, 0xFF81);
  EXPECT_EQ(RunWrite({"1", "w", "/B", dir + "/fw.bin"}), -1);
  EXPECT_TRUE(Slice(pc->Flash(), 0, 2 * kBank) == img);
  EXPECT_EQ(pc->FlashOperationsUnmasked(), 0u);
  EXPECT_FALSE(pc->InterruptsMasked());
  // The controller's USBINTR gets the restore word once, after the write.
  const std::vector<std::pair<uint16_t, uint16_t>> want{{0xFF84, 0x0000}};
  EXPECT_EQ(pc->UsbIntrWrites(), want);
}

TEST_F(WriteOnPc, FailedWriteLeavesInterruptsMaskedAndUsbAlone) {
  const std::string dir = FreshDir("ops_write_masked_fail");
  WriteBytes(dir + "/fw.bin", Pattern(kBank, 103));
  vdrive::DriveConfig cfg;
  cfg.chip = "SST39SF040";
  cfg.flash = Pattern(0x80000, 104);
  cfg.faults = {"program-fail=10:1000000"};
  AttachDrive(cfg);
  pc->AddUhci(0x24C4, 0xFF81);
  EXPECT_EQ(RunWrite({"1", "w", "/B", dir + "/fw.bin"}), 255 - 8);
  EXPECT_EQ(pc->FlashOperationsUnmasked(), 0u);
  EXPECT_TRUE(pc->InterruptsMasked());
  EXPECT_TRUE(pc->UsbIntrWrites().empty());
}

TEST(WriteUsb, OnlyTheRestoreWordReachesTheController) {
  const std::string dir = FreshDir("ops_write_usb_trace");
  WriteBytes(dir + "/fw.bin", Pattern(kBank, 105));
  const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, Pattern(0x80000, 106)),
                                        {"--uhci", "24C4:FF81", "--trace", dir + "/trace.txt"}),
                              {"1", "w", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  // Every access to the controller's 32 I/O ports, as the trace shows them:
  // "TIME KIND PORT VALUE", port and value in hexadecimal.
  struct Access {
    std::string kind;
    unsigned port, value;
  };
  std::vector<Access> usb;
  std::FILE* f = std::fopen((dir + "/trace.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128];
  size_t lines = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long t;
    char kind[8];
    unsigned port, value;
    ASSERT_EQ(std::sscanf(line, "%llu %7s %x %x", &t, kind, &port, &value), 4) << line;
    ++lines;
    if (port >= 0xFF80 && port < 0xFFA0) usb.push_back({kind, port, value});
  }
  std::fclose(f);
  EXPECT_GT(lines, 100000u);
  ASSERT_EQ(usb.size(), 1u);
  EXPECT_EQ(usb[0].kind, "OUTW");
  EXPECT_EQ(usb[0].port, 0xFF84u);
  EXPECT_EQ(usb[0].value, 0u);
}

}  // namespace
