// SPDX-License-Identifier: GPL-2.0-or-later
// The command W as a technician runs it: the simulator binary on a virtual
// drive, checking console text, exit status, the flash afterwards and the OPC
// file; a few checks of what only the PC sees (interrupt flag, USB registers)
// run the command in-process on a virtual PC.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "ops/ops.h"
#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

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

// How the simulator runs: the basic edition in place of the full one, and
// the chip at its makers' maximum times (--timing max) in place of the
// typical ones.
struct Run {
  bool basic;
  bool max;
};

std::string RunSuffix(const Run& r) { return std::string(r.basic ? "_basic" : "") + (r.max ? "_max" : ""); }

void PrintTo(const WritePath& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Image& c, std::ostream* os) { *os << ImageName(c); }
void PrintTo(const Run& c, std::ostream* os) { *os << (c.basic ? "basic" : "full") << (c.max ? ", max" : ""); }

class WriteEveryPath : public ::testing::TestWithParam<std::tuple<WritePath, Image, Run>> {};

TEST_P(WriteEveryPath, FlashHoldsExactlyTheImage) {
  const WritePath& w = std::get<0>(GetParam());
  const Image kind = std::get<1>(GetParam());
  const bool basic = std::get<2>(GetParam()).basic;
  const bool max = std::get<2>(GetParam()).max;
  const std::string dir =
      FreshDir("ops_write_" + std::string(w.name) + "_" + ImageName(kind) + RunSuffix(std::get<2>(GetParam())));
  const Bytes old = Pattern(w.size, 31);
  Bytes want = old;
  std::vector<std::string> args{"1", "w"};
  args = Plus(args, w.opts);
  int firstBank = 0;
  std::vector<Bytes> banks;  // the banks programmed, in flash order from firstBank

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

  // Whatever the erase path (a chip erased whole, /Mn, a sector erase),
  // every byte outside the images' banks keeps its value, and the data sum
  // counts the images' bytes only.
  unsigned sum = 0;
  for (size_t i = 0; i < banks.size(); ++i) {
    Put(want, (firstBank + static_cast<uint32_t>(i)) * kBank, banks[i]);
    sum += Sum16(banks[i]);
  }

  std::vector<std::string> simArgs = Drive(w.chip, dir, old);
  if (basic) simArgs = Plus({"--basic"}, simArgs);
  if (max) simArgs = Plus({"--timing", "max"}, simArgs);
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

const WritePath kWritePaths[] = {
    WritePath{"jedec_sector", "SST39SF040", 0x80000, {}, true, false},
    WritePath{"jedec_whole", "MX29LV008T", 0x100000, {}, true, true},
    WritePath{"block_50h", "SST39LF080", 0x100000, {}, true, false},
    WritePath{"page_write", "W29C040", 0x80000, {}, false, false},
    WritePath{"page_auto", "W29C040", 0x80000, {"/U"}, false, false},
    WritePath{"sst25vf040", "SST25VF040", 0x80000, {}, false, false},
    WritePath{"m25p40", "M25P40", 0x80000, {"/ST"}, false, false},
    // 64 KB blocks that only 50h erases whole, and a
    // part with no sector erase at all.
    WritePath{"pm39lv040", "PM39LV040", 0x80000, {}, true, false},
    WritePath{"at49lv040t", "AT49LV040T", 0x80000, {}, true, true},
};

// Every path with every image in both editions at typical times; and every
// path at the maximum times: a chip the program erases sector by sector with
// the two images that take its two erases (the chip erased whole for /Mn,
// sector by sector for three banks), one always erased whole with /Mn, and
// the chips that erase as they program with the three banks.
std::vector<std::tuple<WritePath, Image, Run>> WriteCases() {
  std::vector<std::tuple<WritePath, Image, Run>> cases;
  for (const WritePath& w : kWritePaths) {
    for (Image i : {Image::SrecHexWithHole, Image::BinTwoBanks, Image::MnList, Image::HexMultiBankThenOne}) {
      cases.emplace_back(w, i, Run{false, false});
      cases.emplace_back(w, i, Run{true, false});
    }
    if (!w.jedec || !w.wholeOnly) cases.emplace_back(w, Image::HexMultiBankThenOne, Run{false, true});
    if (w.jedec) cases.emplace_back(w, Image::MnList, Run{false, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WriteEveryPath, ::testing::ValuesIn(WriteCases()),
    [](const ::testing::TestParamInfo<std::tuple<WritePath, Image, Run>>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + ImageName(std::get<1>(i.param)) +
             RunSuffix(std::get<2>(i.param));
    });

// ---- the chips' worst cases ----------------------------------------------------------

// At their makers' maximum times, the chips whose worst case the program's
// waits once fell short of: the slowest page write (20 ms), a 10 ms pause in
// ID mode, and the chip erases of 150 s (ten 3 V sectors in 128 KB) and
// 165 s (a 4 Mbit 3 V boot-sector part), which /M makes a chip erase.
class WriteAtMaxTiming : public ::testing::TestWithParam<std::pair<const char*, uint32_t>> {};

TEST_P(WriteAtMaxTiming, WholeChipIsWritten) {
  const std::string chip = GetParam().first;
  const uint32_t size = GetParam().second;
  const std::string dir = FreshDir("ops_write_max_" + chip);
  // Data in the first 1 KB of every 4 KB, erased bytes elsewhere, which
  // take no programming: the AMD-class parts take 300 us a byte.
  Bytes img = Pattern(size, 81);
  for (uint32_t i = 0; i < size; ++i) {
    if (i % 0x1000 >= 0x400) img[i] = 0xFF;
  }
  WriteBytes(dir + "/fw.bin", img);
  const ProcessResult r =
      Sim(dir, Plus({"--timing", "max"}, Drive(chip, dir, Pattern(size, 82))), {"1", "w", "/B", "/M", "fw.bin"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(FullFinal(Sum16(img) & 0xFFFF, 0)), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == img);
}

INSTANTIATE_TEST_SUITE_P(Chips, WriteAtMaxTiming,
                         ::testing::Values(std::make_pair("AT29LV512", 0x10000u), std::make_pair("AT29C010A", 0x20000u),
                                           std::make_pair("AM29LV001BT", 0x20000u),
                                           std::make_pair("MX29LV004T", 0x80000u)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, uint32_t>>& i) {
                           return std::string(i.param.first);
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
  // A two-bank image fills a 128 KB chip: the erase before its second bank
  // covers that bank only, and the first stays as written.
  const std::string dir = FreshDir("ops_write_perbank_small");
  const Bytes big = Pattern(2 * kBank, 54);
  WriteBytes(dir + "/big.bin", big);
  const ProcessResult r = Sim(dir, Drive("SST39SF010", dir, Pattern(0x20000, 55)), {"1", "w", "/B", "big.bin"});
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

void PrintTo(const OpcCase& c, std::ostream* os) { *os << c.name; }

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
  if (c.fromFile && c.fileBytes < static_cast<int>(c.length)) {
    // /F asks for the file's bytes: one that cannot give them all ends the
    // run before any change.
    ExpectError(r, 3, "fail to open input file!");
    EXPECT_NE(r.out.find("Read OPC from file fail\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    EXPECT_EQ(FileExists(dir + "/pwrcur.bin"), c.fileBytes >= 0);
    if (c.fileBytes >= 0) {
      EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Slice(fileArea, 0, c.fileBytes));
    }
    return;
  }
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
        // A short or missing file ends the run before any change.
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
  // after the erase has wiped the area, and programs the area back.
  const ProcessResult bad = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "program-fail=18000:1000000"}),
                                {"1", "w", "/O", "1F000", "800", "fw.hex"});
  ExpectError(bad, 8, "fail to write flash!");
  ASSERT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Slice(old, 0x1F000, 0x800));
  EXPECT_TRUE(Slice(ReadBytes(dir + "/flash.bin"), 0x1F000, 0x800) == Slice(old, 0x1F000, 0x800));
  EXPECT_NE(bad.out.find("Put back: OPC area\n"), std::string::npos) << bad.out;

  // The second run takes the area from the file.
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

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class WriteRetryBudget : public ::testing::TestWithParam<BudgetCase> {};

// A two-bank image from bank 0 on a sector-erased chip: programming failures
// in bank 0, erase failures in bank 0 (the first erase) or bank 1 (the erase
// before the second bank, after bank 0 was finished). One failed erase call
// costs 11 fault firings and one failed programming call 11 as well, each
// call retrying on its own first; once programming has begun, the erase of a
// bank done again gives a sector that still fails one command a retry.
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
    ::testing::Values(BudgetCase{"mixed_ten", {"erase-fail=3000:33", "program-fail=2000:33", "erase-fail=11000:4"}, 0},
                      BudgetCase{"program_ten", {"program-fail=2000:110"}, 0},
                      BudgetCase{"program_eleven", {"program-fail=2000:121"}, 8},
                      BudgetCase{"erase_eleven", {"erase-fail=3000:121"}, 9},
                      // six programming failures, then five erase failures
                      BudgetCase{"six_program_five_erase", {"program-fail=2000:66", "erase-fail=11000:55"}, 9},
                      BudgetCase{"five_erase_six_program", {"erase-fail=3000:55", "program-fail=2000:66"}, 8},
                      // a toggle bit that never settles: each erase call ends at
                      // its first wait that runs out its bound, so ten hung
                      // erases spend ten retries and the eleventh call gets
                      // through; an eleventh hung erase ends the write
                      BudgetCase{"toggle_stuck_ten_erase_calls", {"toggle-stuck=10"}, 0},
                      BudgetCase{"toggle_stuck_eleven_erase_calls", {"toggle-stuck=11"}, 9}),
    [](const ::testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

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

// A write with no image erases nothing, even where the erase would
// otherwise take the whole chip (/M, or a chip only ever erased whole). A
// /Mn list with no name (/M0) is refused instead, with the other /Mn cases.
TEST(WriteCmdEnds, NoImageLeavesTheFlashAlone) {
  const struct {
    const char* name;
    const char* chip;
    std::vector<std::string> args;
  } cases[] = {{"opc_only_whole_chip", "AT49F040", {"1", "w", "/O", "1F000", "800"}},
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

// A later name given on the command line that cannot be opened is refused
// like the first; a name /Mn generates is skipped when missing, and its bank
// keeps what it held although /Mn erases the chip whole.
TEST(WriteCmdEnds, MissingLaterImage) {
  const std::string dir = FreshDir("ops_write_missing_later");
  const Bytes old = Pattern(0x80000, 92);
  const Bytes a = Pattern(kBank, 93);
  WriteBytes(dir + "/a.bin", a);
  const ProcessResult named = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "a.bin", "gone.bin"});
  ExpectError(named, 3, "fail to open input file!");
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);

  WriteBytes(dir + "/fw0.bin", a);
  WriteBytes(dir + "/fw2.bin", a);
  const ProcessResult generated = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "/M3", "fw.bin"});
  ExpectGoodEnd(generated);
  Bytes want = old;
  Put(want, 0, a);
  Put(want, 2 * kBank, a);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  EXPECT_NE(generated.out.find(FullFinal((2 * Sum16(a)) & 0xFFFF, 0)), std::string::npos) << generated.out;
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

// ---- the read-back of the whole write -------------------------------------------------

// A sector that did not erase where the image leaves FFh: its first byte
// has bit 7 set, so the erase's own check takes it for erased, and the
// programming skips FFh bytes. Only the read-back sees the old bytes.
TEST(WriteReadBack, CatchesASectorThatDidNotErase) {
  const struct {
    const char* name;
    const char* fault;
    int code;
  } cases[] = {{"once", "erase-fail=3000:1", 0}, {"ten_times", "erase-fail=3000:10", 0},
               {"every_time", "erase-fail=3000:1000000", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("ops_write_readback_erase_") + c.name);
    Bytes old = Pattern(0x80000, 111);
    old[0x3000] = 0x80 | old[0x3000];
    Bytes img = Pattern(kBank, 112);
    std::fill(img.begin() + 0x3000, img.begin() + 0x4000, 0xFF);
    WriteBytes(dir + "/fw.bin", img);
    const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", c.fault}), {"1", "w", "/B", "fw.bin"});
    if (c.code == 0) {
      ExpectGoodEnd(r);
      Bytes want = old;
      Put(want, 0, img);
      EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
      EXPECT_NE(r.out.find("Verifying.....00%"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(FullFinal(Sum16(img), 0)), std::string::npos) << r.out;
    } else {
      // Eleven read-backs that differ spend the budget.
      ExpectError(r, 8, "fail to write flash!");
      EXPECT_FALSE(Slice(ReadBytes(dir + "/flash.bin"), 0x3000, 0x1000) == Bytes(0x1000, 0xFF));
    }
  }
}

// A data cycle lost on a hung bus while bank 1 is programmed leaves the
// chip waiting for its data; the unlock write of the byte's second attempt
// (AAh at 5555h, with no bank bits) then lands in bank 0, written before.
// The chunk itself reads back right in the end: only the read-back of the
// whole write sees the stray byte, and the retry writes everything again.
TEST(WriteReadBack, CatchesAStrayByteInABankWrittenBefore) {
  const std::string dir = FreshDir("ops_write_readback_stray");
  const Bytes old = Pattern(0x80000, 113);
  Bytes img = Pattern(2 * kBank, 114);
  img[0x5555] = 0x55;  // AAh over it would clear every bit
  WriteBytes(dir + "/fw.bin", img);
  const ProcessResult r =
      Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "bus-timeout-write=1FF81:1"}), {"1", "w", "/B", "fw.bin"});
  EXPECT_EQ(r.status, 0) << Show(r);
  Bytes want = old;
  Put(want, 0, img);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  // The write went round twice: two erase lines of bank 0.
  size_t erases = 0;
  for (size_t at = 0; (at = r.out.find("\nErasing.....00%", at)) != std::string::npos; ++at) ++erases;
  EXPECT_GE(erases, 3u) << r.out;
}

// ---- a drive that stops answering while it is read -----------------------------------

// The power goes with identification's last command: every later read of a
// chip that does not wait on the bus floats FFh, and only the Status read
// after each chunk tells. A backup of FFh or an erased OPC copy would be
// worse than no file.
TEST(DeadDrive, ReadAndOpcCaptureEndWithError7) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {{"read", {"1", "r", "/B", "backup.bin"}},
               {"opc_capture", {"1", "w", "/O", "1F000", "800", "/B", "fw.bin"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("dead_drive_") + c.name);
    const Bytes old = Pattern(0x80000, 115);
    WriteBytes(dir + "/fw.bin", Pattern(kBank, 116));
    WriteBytes(dir + "/pwrcur.bin", Pattern(0x800, 117));
    const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "power-cut=9"}), c.args);
    ExpectError(r, 7, "fail to read flash!");
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Pattern(0x800, 117)) << "the OPC copy was replaced";
    if (FileExists(dir + "/backup.bin")) {
      EXPECT_LT(ReadBytes(dir + "/backup.bin").size(), kBank);
    }
  }
}

// ---- the program's own backups write back ------------------------------------------------

TEST(WriteBackup, BinBackupOfAFlashStartingWith3AhWritesBack) {
  const std::string dir = FreshDir("ops_write_backup_colon");
  Bytes old = Pattern(0x80000, 118);
  old[0] = ':';
  old[1] = '1';  // even a start that looks like a record's, as long as the rest is no HEX text
  const ProcessResult rd = Sim(dir, Drive("SST39SF040", dir, old), {"1", "r", "/B", "/M", "backup.bin"});
  ExpectGoodEnd(rd);
  ASSERT_TRUE(ReadBytes(dir + "/backup.bin") == old);
  const ProcessResult wr = Sim(dir, Drive("SST39SF040", dir, Pattern(0x80000, 119)), {"1", "w", "/B", "backup.bin"});
  ExpectGoodEnd(wr);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
}

// ---- the OPC copy survives a rerun ----------------------------------------------------------

// A write with /O fails after its erase took the area; pwrcur.bin holds the
// drive's real area. A rerun without /F finds the area erased in the flash:
// it keeps the file, says so, and the run after it with /F puts the area
// back.
TEST(WriteOpc, RerunWithoutFKeepsTheCopy) {
  const std::string dir = FreshDir("ops_write_opc_rerun");
  const Bytes old = Pattern(0x80000, 121);
  const std::vector<Bytes> banks = {Pattern(kBank, 122), Pattern(kBank, 123)};
  WriteText(dir + "/fw.hex", HexOf(banks));
  const ProcessResult bad = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "program-fail=18000:1000000"}),
                                {"1", "w", "/O", "1F000", "800", "fw.hex"});
  ExpectError(bad, 8, "fail to write flash!");
  ASSERT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Slice(old, 0x1F000, 0x800));
  // The failed write programmed the area back; a drive that died before
  // that leaves it erased, and a user who moved the safety copy away
  // leaves only pwrcur.bin holding it.
  Bytes left = ReadBytes(dir + "/flash.bin");
  ASSERT_TRUE(Slice(left, 0x1F000, 0x800) == Slice(old, 0x1F000, 0x800));
  std::fill(left.begin() + 0x1F000, left.begin() + 0x1F800, 0xFF);
  WriteBytes(dir + "/flash.bin", left);
  ASSERT_EQ(std::rename((dir + "/qulflash-safety-SST39SF040-a0.bin").c_str(), (dir + "/moved.bin").c_str()), 0);

  const std::vector<std::string> again{"--chip", "SST39SF040", "--flash", dir + "/flash.bin"};
  const ProcessResult rerun = Sim(dir, again, {"1", "w", "/O", "1F000", "800", "fw.hex"});
  ExpectGoodEnd(rerun);
  EXPECT_NE(rerun.out.find("OPC area reads erased: pwrcur.bin kept, give /F to write it back\n"), std::string::npos)
      << rerun.out;
  EXPECT_EQ(rerun.out.find("Save OPC to file fail"), std::string::npos) << rerun.out;
  EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == Slice(old, 0x1F000, 0x800));

  const ProcessResult fixed = Sim(dir, again, {"1", "w", "/O", "1F000", "800", "/F", "fw.hex"});
  ExpectGoodEnd(fixed);
  Bytes want = old;
  Put(want, 0, banks[0]);
  Put(want, kBank, banks[1]);
  Put(want, 0x1F000, Slice(old, 0x1F000, 0x800));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

// The OPC area in a bank no image writes, on a chip erased whole: the area
// is programmed back with the rest of the bank.
TEST(WriteOpc, AreaInABankNoImageWritesIsProgrammedBack) {
  const std::string dir = FreshDir("ops_write_opc_kept_bank");
  const Bytes old = Pattern(0x100000, 124);
  const Bytes img = Pattern(kBank, 125);
  WriteBytes(dir + "/fw.bin", img);
  const Bytes file = Pattern(0x800, 126);
  WriteBytes(dir + "/pwrcur.bin", file);
  const ProcessResult r =
      Sim(dir, Drive("MX29LV008T", dir, old), {"1", "w", "/O", "1F000", "800", "/F", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  Bytes want = old;
  Put(want, 0, img);
  Put(want, 0x1F000, file);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  const unsigned opc = Sum16(file);
  EXPECT_NE(r.out.find(FullFinal((Sum16(img) - opc) & 0xFFFF, opc)), std::string::npos) << r.out;
}

// ---- files the program creates: nothing followed, nothing but a regular file -----------------

// What stands under the name: a link to a file of someone else's, a FIFO
// (an open of it for writing would block without the safe form), a
// directory, a link to a directory.
enum class Planted { LinkToFile, Fifo, Directory, LinkToDir };

std::string PlantedName(Planted p) {
  switch (p) {
    case Planted::LinkToFile: return "link_to_file";
    case Planted::Fifo: return "fifo";
    case Planted::Directory: return "directory";
    case Planted::LinkToDir: return "link_to_dir";
  }
  return "?";
}

void Plant(const std::string& dir, const std::string& name, Planted p) {
  const std::string path = dir + "/" + name;
  switch (p) {
    case Planted::LinkToFile:
      WriteText(dir + "/notes.txt", "a colleague's notes\n");
      ASSERT_EQ(symlink("notes.txt", path.c_str()), 0);
      break;
    case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Planted::Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Planted::LinkToDir:
      ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
      ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
      break;
  }
}

// Nothing was followed: the link still stands and its target is untouched.
void ExpectPlantedAlone(const std::string& dir, const std::string& name, Planted p) {
  struct stat st;
  ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
  switch (p) {
    case Planted::LinkToFile:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadText(dir + "/notes.txt"), "a colleague's notes\n");
      break;
    case Planted::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case Planted::Directory: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
    case Planted::LinkToDir:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_FALSE(FileExists(dir + "/elsewhere/pwrcur.bin"));
      break;
  }
}

void PrintTo(Planted p, std::ostream* os) { *os << PlantedName(p); }

class PlantedFile : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedFile, AsOutputImageIsRefusedWithError2) {
  const std::string dir = FreshDir("planted_output_" + PlantedName(GetParam()));
  Plant(dir, "a.bin", GetParam());
  RunLimits limits;
  limits.wallSeconds = 30;
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, Pattern(0x80000, 127))),
                                          {"--", "1", "r", "/B", "a.bin"}),
                                     dir, limits);
  ASSERT_FALSE(r.timedOut) << "the open blocked";
  ExpectError(r, 2, "fail to open output file!");
  ExpectPlantedAlone(dir, "a.bin", GetParam());
}

TEST_P(PlantedFile, AsOpcFileIsNeitherReadNorReplaced) {
  const std::string dir = FreshDir("planted_opc_" + PlantedName(GetParam()));
  Plant(dir, "pwrcur.bin", GetParam());
  const Bytes old = Pattern(0x80000, 128);
  const Bytes img = Pattern(kBank, 129);
  WriteBytes(dir + "/fw.bin", img);
  RunLimits limits;
  limits.wallSeconds = 30;
  // With /F the file is read first: refused as unreadable, which ends the
  // run before any change (the user asked for that file's bytes).
  const ProcessResult f = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)),
                                          {"--", "1", "w", "/O", "1F000", "800", "/F", "/B", "/A1", "fw.bin"}),
                                     dir, limits);
  ASSERT_FALSE(f.timedOut) << "an open blocked";
  ExpectError(f, 3, "fail to open input file!");
  EXPECT_NE(f.out.find("Read OPC from file fail\n"), std::string::npos) << f.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
  ExpectPlantedAlone(dir, "pwrcur.bin", GetParam());
  // Without /F the drive's own area is kept; the save is refused.
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)),
                                          {"--", "1", "w", "/O", "1F000", "800", "/B", "/A1", "fw.bin"}),
                                     dir, limits);
  ASSERT_FALSE(r.timedOut) << "an open blocked";
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("Save OPC to file fail\n"), std::string::npos) << r.out;
  ExpectPlantedAlone(dir, "pwrcur.bin", GetParam());
  Bytes want = old;
  Put(want, kBank, img);
  Put(want, 0x1F000, Slice(old, 0x1F000, 0x800));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  // No new file left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find("pwrcur.bin."), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedFile,
                         ::testing::Values(Planted::LinkToFile, Planted::Fifo, Planted::Directory, Planted::LinkToDir),
                         [](const ::testing::TestParamInfo<Planted>& i) { return PlantedName(i.param); });

// A device as output image is refused too, and a new file gets 0644 less
// the umask.
TEST(OutputFile, DeviceRefusedNewFileMode) {
  const std::string dir = FreshDir("output_device_mode");
  const ProcessResult dev = Sim(dir, Drive("SST39SF040", dir, Pattern(0x80000, 130)), {"1", "r", "/B", "/dev/null"});
  ExpectError(dev, 2, "fail to open output file!");
  const ProcessResult made = Sim(dir, Drive("SST39SF040", dir, Pattern(0x80000, 130)), {"1", "r", "/B", "a.bin"});
  ExpectGoodEnd(made);
  struct stat st;
  ASSERT_EQ(stat((dir + "/a.bin").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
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
  // Every access to the controller's 32 I/O ports, as the trace shows them;
  // every line of the trace is an access or an event (the PCI BIOS calls,
  // the interrupt flag).
  std::vector<vdrive::PortAccess> usb;
  std::FILE* f = std::fopen((dir + "/trace.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128];
  size_t lines = 0;
  while (std::fgets(line, sizeof line, f)) {
    vdrive::PortAccess a{};
    vdrive::PcEvent e{};
    // The accesses first: they are nearly every line.
    if (!testsupport::ParseTraceLine(line, &a)) {
      ASSERT_TRUE(testsupport::ParseTraceEvent(line, &e)) << line;
      continue;
    }
    ++lines;
    if (a.port >= 0xFF80 && a.port < 0xFFA0) usb.push_back(a);
  }
  std::fclose(f);
  EXPECT_GT(lines, 100000u);
  ASSERT_EQ(usb.size(), 1u);
  EXPECT_EQ(usb[0].kind, vdrive::AccessKind::OutW);
  EXPECT_EQ(usb[0].port, 0xFF84u);
  EXPECT_EQ(usb[0].value, 0u);
}

}  // namespace
