// SPDX-License-Identifier: GPL-2.0-or-later
// The command W as a technician runs it: the simulator binary on a virtual
// drive, checking console text, exit status and the flash afterwards, on
// every write path with every kind of image, at the chips' worst times, and
// with the retry budget the write's failures share. The write's other
// behaviours each have a file of their own: its refusals
// (write_refusals_test.cpp), the banks it keeps (kept_banks_test.cpp), its
// read-back (write_read_back_test.cpp), the OPC area (opc_area_test.cpp),
// the files it creates (output_files_test.cpp), and what only the PC sees
// (interrupts_and_usb_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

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

// ---- the write's ends: a top bank of small sectors written whole, the timing report ---------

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

}  // namespace
