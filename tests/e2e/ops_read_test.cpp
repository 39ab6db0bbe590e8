// SPDX-License-Identifier: GPL-2.0-or-later
// The commands R, SR and C as a technician runs them: the simulator binary on
// a virtual drive, checking console text, exit status and the files written.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

// ---- R to HEX and BIN, one bank per file ---------------------------------

struct ReadCase {
  const char* name;
  const char* chip;
  uint32_t size;
  std::vector<std::string> opts;  // before the file names
  bool hex;
  int startBank;
  int files;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The second parameter: the chip at its makers' maximum times (--timing max).
class ReadBanks : public ::testing::TestWithParam<std::tuple<ReadCase, bool>> {};

TEST_P(ReadBanks, EachFileHoldsItsBank) {
  const ReadCase& c = std::get<0>(GetParam());
  const bool max = std::get<1>(GetParam());
  const std::string dir = FreshDir(std::string("ops_read_") + c.name + (max ? "_max" : ""));
  const Bytes flash = Pattern(c.size, 7);
  std::vector<std::string> args{"1", "r"};
  args.insert(args.end(), c.opts.begin(), c.opts.end());
  std::vector<std::string> names;
  for (int i = 0; i < c.files; ++i) names.push_back(std::string("bank") + std::to_string(i) + (c.hex ? ".hex" : ".bin"));
  args.insert(args.end(), names.begin(), names.end());

  std::vector<std::string> simArgs = Drive(c.chip, dir, flash);
  if (max) simArgs = Plus({"--timing", "max"}, simArgs);
  const ProcessResult r = Sim(dir, simArgs, args);
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("\nReading.....00%"), std::string::npos) << r.out;

  unsigned sum = 0;
  for (int i = 0; i < c.files; ++i) {
    const Bytes want = Slice(flash, static_cast<size_t>(c.startBank + i) * kBank, kBank);
    sum += Sum16(want);
    const std::string path = dir + "/" + names[i];
    ASSERT_TRUE(FileExists(path)) << path;
    if (c.hex) {
      const std::vector<Bytes> banks = ParseHexBanks(ReadText(path));
      ASSERT_EQ(banks.size(), 1u);
      EXPECT_TRUE(banks[0] == want) << names[i];
    } else {
      EXPECT_TRUE(ReadBytes(path) == want) << names[i];
    }
  }
  EXPECT_NE(r.out.find(FullFinal(sum & 0xFFFF, 0)), std::string::npos) << r.out;
  // The read leaves the chip as it was.
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ReadBanks,
    ::testing::Combine(::testing::Values(ReadCase{"parallel_hex", "SST39SF040", 0x80000, {}, true, 0, 2},
                      ReadCase{"parallel_bin_last_banks", "SST39SF040", 0x80000, {"/B", "/A6"}, false, 6, 2},
                      ReadCase{"sst_serial_hex", "SST25VF040", 0x80000, {"/A3"}, true, 3, 1},
                      ReadCase{"sst_serial_bin", "SST25VF040", 0x80000, {"/B"}, false, 0, 4},
                      ReadCase{"st_serial_bin", "M25P40", 0x80000, {"/ST", "/B", "/A7"}, false, 7, 1},
                      ReadCase{"amic_hex", "A29L004T", 0x80000, {"/A5"}, true, 5, 3},
                      ReadCase{"amic_bin", "A29L004T", 0x80000, {"/B", "/A1"}, false, 1, 1},
                      // Its IDs 10 ms after the ID-mode command, its array 10 ms after the exit.
                      ReadCase{"atmel_page_write_bin", "AT29C010A", 0x20000, {"/B", "/A1"}, false, 1, 1}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ReadCase, bool>>& i) {
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_max" : "");
    });

// ---- merged reads ----------------------------------------------------------

TEST(ReadMerged, HexTakesEveryBankToTheChipsEndSeparated) {
  const std::string dir = FreshDir("ops_read_merged_hex");
  const Bytes flash = Pattern(0x80000, 11);
  // Two names: the merged file takes the rest of the chip, the second is never opened.
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/M", "/A5", "all.hex", "never.hex"});
  ExpectGoodEnd(r);
  EXPECT_FALSE(FileExists(dir + "/never.hex"));
  const std::string text = ReadText(dir + "/all.hex");
  const std::vector<Bytes> banks = ParseHexBanks(text);
  ASSERT_EQ(banks.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(banks[i] == Slice(flash, (5 + i) * kBank, kBank)) << "bank " << i;
  // Separators only between banks, the end record only at the end.
  size_t seps = 0;
  for (size_t p = 0; (p = text.find(":00000155AA\n", p)) != std::string::npos; ++p) ++seps;
  EXPECT_EQ(seps, 2u);
  EXPECT_EQ(text.size() - text.rfind(":00000001FF\n"), 12u);
  EXPECT_NE(r.out.find("\rReading.....00% \b"), std::string::npos);
}

TEST(ReadMerged, BinIsThePlainConcatenation) {
  const std::string dir = FreshDir("ops_read_merged_bin");
  const Bytes flash = Pattern(0x80000, 12);
  const ProcessResult r = Sim(dir, Drive("SST25VF040", dir, flash), {"1", "r", "/B", "/M", "all.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/all.bin") == flash);
  EXPECT_NE(r.out.find(FullFinal(Sum16(flash), 0)), std::string::npos) << r.out;
}

TEST(ReadMerged, LastBankAloneHasNoSeparator) {
  const std::string dir = FreshDir("ops_read_merged_last");
  const Bytes flash = Pattern(0x80000, 13);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/M", "/A7", "top.hex"});
  ExpectGoodEnd(r);
  const std::string text = ReadText(dir + "/top.hex");
  EXPECT_EQ(text.find(":00000155AA"), std::string::npos);
  const std::vector<Bytes> banks = ParseHexBanks(text);
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_TRUE(banks[0] == Slice(flash, 7 * kBank, kBank));
}

// ---- SR: a chip the catalogue lacks is read as 128 KB ----------------------

TEST(ReadIce, SrReadsTheWholeIceChipAsUnknown) {
  const std::string dir = FreshDir("ops_read_sr");
  Bytes flash = Pattern(0x20000, 14);
  flash[0] = 0x12;  // identification sees the array: keep its first bytes off the catalogue
  flash[1] = 0x34;
  const ProcessResult r = Sim(dir, Drive("ICE28LF010", dir, flash), {"1", "sr", "/B", "/M", "ice.bin"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("\nFlash Type : Unknown Flash Memory\n"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/ice.bin") == flash);
}

TEST(ReadIce, SrBeyondTheIceChipIsError13) {
  const std::string dir = FreshDir("ops_read_sr13");
  Bytes flash = Pattern(0x20000, 15);
  flash[0] = 0x12;
  flash[1] = 0x34;
  const ProcessResult r = Sim(dir, Drive("ICE28LF010", dir, flash), {"1", "sr", "/A1", "a.hex", "b.hex"});
  ExpectError(r, 13, "flash size is smaller then the selected address!");
  EXPECT_FALSE(FileExists(dir + "/a.hex"));
}

// ---- the size check ---------------------------------------------------------

struct SizeCase {
  const char* name;
  std::vector<std::string> args;
  bool passes;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ReadSizeCheck : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadSizeCheck, BanksMustFitTheChip) {
  const SizeCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_read_size_") + c.name);
  const Bytes flash = Pattern(0x80000, 16);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), c.args);
  if (c.passes) {
    ExpectGoodEnd(r);
  } else {
    ExpectError(r, 13, "flash size is smaller then the selected address!");
    EXPECT_EQ(r.out.find("Flash Type"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir + "/a.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSizeCheck,
    ::testing::Values(SizeCase{"ends_at_chip_end", {"1", "r", "/B", "/A6", "a.bin", "b.bin"}, true},
                      SizeCase{"one_bank_over", {"1", "r", "/B", "/A7", "a.bin", "b.bin"}, false},
                      SizeCase{"start_beyond", {"1", "r", "/B", "/A8", "a.bin"}, false},
                      // Bank 65535 starts at FFFF0000h: one bank more wraps a
                      // 32-bit sum to 0, which must not pass as "fits".
                      SizeCase{"start_near_top_wraps", {"1", "r", "/B", "/A65535", "a.bin"}, false},
                      SizeCase{"two_banks_near_top", {"1", "r", "/B", "/A65534", "a.bin", "b.bin"}, false}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// ---- a chunk that fails to read -----------------------------------------------

struct RetryCase {
  const char* name;
  const char* chip;
  std::vector<std::string> opts;
  const char* fault;
  bool passes;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class ReadRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ReadRetry, ElevenAttemptsPerChunk) {
  const RetryCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_read_retry_") + c.name);
  const Bytes flash = Pattern(0x80000, 17);
  std::vector<std::string> args{"1", "r", "/B"};
  args = Plus(args, c.opts);
  args.push_back("a.bin");
  const ProcessResult r = Sim(dir, Plus(Drive(c.chip, dir, flash), {"--fault", c.fault}), args);
  if (c.passes) {
    ExpectGoodEnd(r);
    const size_t bank = c.opts.empty() ? 0 : 1;
    EXPECT_TRUE(ReadBytes(dir + "/a.bin") == Slice(flash, bank * kBank, kBank));
  } else {
    ExpectError(r, 7, "fail to read flash!");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadRetry,
    // An AMIC chip: its reads wait for the bus to be ready (the other
    // parallel chips keep up without a wait, so a hung bus goes unseen).
    ::testing::Values(RetryCase{"amic_ten", "A29L004T", {"/A1"}, "bus-timeout=1F000:10", true},
                      RetryCase{"amic_eleven", "A29L004T", {"/A1"}, "bus-timeout=1F000:11", false},
                      RetryCase{"serial_ten", "SST25VF040", {}, "bus-timeout=1800:10", true},
                      RetryCase{"serial_eleven", "SST25VF040", {}, "bus-timeout=1800:11", false}),
    [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// ---- output files that cannot be written ----------------------------------------

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* message;
  long long fileLimit = -1;  // bytes a file may grow to: a disk that fills
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ReadOutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ReadOutputFailure, IsReportedNotPassedOver) {
  const OutputCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_read_out_") + c.name);
  // Under a file-size bound the simulator cannot write its flash file back
  // either; a read leaves the flash alone, so that costs nothing here.
  RunLimits limits;
  limits.wallSeconds = 60;
  limits.fileSizeBytes = c.fileLimit;
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF010", dir, Pattern(0x20000, 18))),
                                          Plus({"--"}, c.args)),
                                     dir, limits);
  ExpectError(r, c.code, c.message);
  EXPECT_EQ(r.out.find("Finished!"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOutputFailure,
    ::testing::Values(OutputCase{"full_disk_hex", {"1", "r", "a.hex"}, 4, "fail to write output file!", 0x8000},
                      OutputCase{"full_disk_bin", {"1", "r", "/B", "a.bin"}, 4, "fail to write output file!", 0x8000},
                      // A device is no regular file: refused at the open.
                      OutputCase{"device_hex", {"1", "r", "/dev/full"}, 2, "fail to open output file!"},
                      OutputCase{"device_bin", {"1", "r", "/B", "/dev/full"}, 2, "fail to open output file!"},
                      OutputCase{"second_file_device", {"1", "r", "ok.hex", "/dev/full"}, 2, "fail to open output file!"},
                      OutputCase{"no_such_dir", {"1", "r", "nodir/a.hex"}, 2, "fail to open output file!"}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// ---- the final lines and the OPC sum ---------------------------------------------

TEST(ReadFinal, FullEditionSumsTheOpcAreaApart) {
  const std::string dir = FreshDir("ops_read_opcsum");
  const Bytes flash = Pattern(0x80000, 19);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/O", "1F000", "800", "/B", "a.bin", "b.bin"});
  ExpectGoodEnd(r);
  const unsigned all = Sum16(flash, 0, 2 * kBank);
  const unsigned opc = Sum16(flash, 0x1F000, 0x800);
  EXPECT_NE(r.out.find(FullFinal((all - opc) & 0xFFFF, opc)), std::string::npos) << r.out;
  // A read never writes the OPC file.
  EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
}

TEST(ReadFinal, OpcAreaOutsideTheBanksReadSumsToZero) {
  const std::string dir = FreshDir("ops_read_opcsum_out");
  const Bytes flash = Pattern(0x80000, 20);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/O", "1F000", "800", "/B", "a.bin"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(FullFinal(Sum16(flash, 0, kBank), 0)), std::string::npos) << r.out;
}

TEST(ReadFinal, BasicEditionPrintsOneSumAndIgnoresO) {
  const std::string dir = FreshDir("ops_read_basic");
  const Bytes flash = Pattern(0x80000, 21);
  const ProcessResult r =
      Sim(dir, Plus({"--basic"}, Drive("SST39SF040", dir, flash)), {"1", "r", "/O", "1F000", "800", "/B", "a.bin", "b.bin"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("\b\b\b\bFinished!(" + Hex4(Sum16(flash, 0, 2 * kBank)) + ")\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("OPCSum"), std::string::npos);
  EXPECT_TRUE(ReadBytes(dir + "/b.bin") == Slice(flash, kBank, kBank));
}

// ---- interoperability -----------------------------------------------------------

TEST(ReadInterop, SingleBankHexMatchesSrecCat) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat is not installed";
  const std::string dir = FreshDir("ops_read_srec");
  const Bytes flash = Pattern(0x80000, 22);
  WriteBytes(dir + "/bank2.bin", Slice(flash, 2 * kBank, kBank));
  ASSERT_EQ(std::system(("cd " + dir + " && srec_cat bank2.bin -binary -o ref.hex -intel -Output_Block_Size=128 "
                         "-address-length=2").c_str()),
            0);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/A2", "out.hex"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/out.hex") == ReadBytes(dir + "/ref.hex"));
}

// ---- C: only check -----------------------------------------------------------------

struct CheckCase {
  const char* chip;
  uint32_t size;
  const char* name;     // as the catalogue prints it
  bool idLine;          // the chip answers the ID commands, so the IDs are printed
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.chip; }

class CheckOnly : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckOnly, NamesTheChipAndTransfersNothing) {
  const CheckCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_check_") + c.chip);
  const Bytes flash = Pattern(c.size, 23);
  const ProcessResult r = Sim(dir, Drive(c.chip, dir, flash), {"1", "c"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(std::string("\nFlash Type : ") + c.name + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ManuId") != std::string::npos, c.idLine) << r.out;
  EXPECT_EQ(r.out.find("Reading"), std::string::npos);
  EXPECT_EQ(r.out.find("Finished"), std::string::npos);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash);
}

INSTANTIATE_TEST_SUITE_P(Chips, CheckOnly,
                         ::testing::Values(CheckCase{"SST39SF040", 0x80000, "SST(SST39SF040)(+5.0V)", true},
                                           CheckCase{"A29L004T", 0x80000, "AMIC(A29L004T)(+3.3V)", true},
                                           CheckCase{"SST25VF040", 0x80000, "SST(SST25VF040)(Serial)", false},
                                           CheckCase{"MX29LV081", 0x100000, "MXIC(MX29LV081)(+3.3V)", true}),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.chip); });

TEST(CheckOnly, ChipThatAnswersNoIdIsUnknown) {
  const std::string dir = FreshDir("ops_check_unknown");
  // An erased ICE chip answers FFh everywhere: no catalogue row has it.
  const ProcessResult r = Sim(dir, Drive("ICE28LF010", dir, Bytes(0x20000, 0xFF)), {"1", "c"});
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("\nFlash Type : Unknown Flash Memory\n"), std::string::npos) << r.out;
}

// The W29C011A answers only the six-byte ID entry, so identification tries
// the x16 unlock addresses too: AAh, F0h, AAh and 90h at 0AAAAh, 55h at
// 05555h. A page-write part with its software data protection off takes
// those as page data: the page 0AA80h-0AAFFh is erased and 0AAAAh written
// with the last byte loaded, 90h (55h falls outside the page). A check or
// a backup then changes the flash, and the backup, read once the pause
// after the ID exit has let the page write end, is a copy of the damaged
// chip, not of what it held; a write refuses the chip it does not know
// (error 12) with the page already changed. With the
// protection on (the default), or a part that identifies on the x8
// attempt, nothing changes.
TEST(CheckOnly, IdentificationRetryWritesAPageOfAnUnprotectedPart) {
  const struct {
    const char* chip;
    std::vector<std::string> args;
    bool damaged;
  } cases[] = {{"W29C011A", {"1", "c"}, false},
               {"W29C011A:sdp-off", {"1", "c"}, true},
               {"W29C011A:sdp-off", {"1", "r", "/B", "/M", "back.bin"}, true},
               {"W29C011A:sdp-off", {"1", "w", "/B", "fw.bin"}, true},
               {"W29C011A:sdp-off:any-id", {"1", "c"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.args[1]);
    const std::string dir = FreshDir("ops_check_sdp_" + std::to_string(&c - cases));
    const Bytes old = Pattern(0x20000, 31);
    WriteBytes(dir + "/fw.bin", Pattern(kBank, 32));
    const ProcessResult r = Sim(dir, Drive(c.chip, dir, old), c.args);
    if (c.args[1] == "w") {
      ExpectError(r, 12, "fail to identify the flash type!");
    } else {
      EXPECT_EQ(r.status, 0) << Show(r);
      EXPECT_NE(r.out.find("\n>>> Please REBOOT your PC !\n"), std::string::npos) << Show(r);
    }
    Bytes want = old;
    if (c.damaged) {
      Put(want, 0xAA80, Bytes(0x80, 0xFF));
      want[0xAAAA] = 0x90;
      EXPECT_NE(r.err.find("outside the page being loaded (0AA80h)"), std::string::npos) << r.err;
    } else {
      ExpectNoViolation(r);
    }
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
    if (c.args[1] == "r") {
      const Bytes back = ReadBytes(dir + "/back.bin");
      ASSERT_GE(back.size(), 0x20000u);
      EXPECT_TRUE(Slice(back, 0, 0x20000) == want);
      EXPECT_FALSE(Slice(back, 0, 0x20000) == old);
    }
  }
}

struct DriveFailCase {
  const char* name;
  std::vector<std::string> simArgs;  // besides --chip and --flash
  int code;
  const char* message;
};

void PrintTo(const DriveFailCase& c, std::ostream* os) { *os << c.name; }

class CheckDriveFailure : public ::testing::TestWithParam<DriveFailCase> {};

TEST_P(CheckDriveFailure, EndsWithTheSetUpError) {
  const DriveFailCase& c = GetParam();
  const std::string dir = FreshDir(std::string("ops_check_fail_") + c.name);
  const Bytes flash = Pattern(0x80000, 24);
  const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, flash), c.simArgs), {"1", "c"});
  ExpectError(r, c.code, c.message);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDriveFailure,
    ::testing::Values(DriveFailCase{"empty_position", {"--at", "2"}, 0, "fail to initial IDE port, please reboot PC!"},
                      DriveFailCase{"empty_position_reads_zero", {"--at", "2", "--empty-zero"}, 12,
                                    "fail to identify the flash type!"},
                      // A drive that stays busy still gets command 80h; its flash bus then never answers.
                      DriveFailCase{"busy_drive", {"--fault", "busy"}, 12, "fail to identify the flash type!"},
                      DriveFailCase{"bus_never_ready", {"--fault", "bus-timeout=0:1000000"}, 12, "fail to identify the flash type!"}),
    [](const ::testing::TestParamInfo<DriveFailCase>& i) { return std::string(i.param.name); });

// A drive left stuck in upgrade mode by an earlier run (it ignores the leave
// command): the next run cannot set it up. Two runs on one drive, in-process.
class CheckOnPc : public testsupport::ProgramTest {
 protected:
  int RunMain(std::vector<std::string> args) {
    args.insert(args.begin(), "qulflash");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    qulflash::ResetRunState();
    try {
      qulflash::main(static_cast<int>(args.size()), argv.data());
    } catch (const testsupport::ProgramExit& e) {
      return e.status;
    }
    return -1;
  }
};

TEST_F(CheckOnPc, DriveStuckInUpgradeModeIsError0) {
  vdrive::DriveConfig cfg;
  cfg.chip = "SST39SF040";
  cfg.faults = {"stuck"};
  AttachDrive(cfg);
  CaptureConsole();
  const int first = RunMain({"1", "c"});
  const int second = RunMain({"1", "c"});
  const std::string out = Console();
  EXPECT_EQ(first, -1) << out;
  EXPECT_EQ(second, 255) << out;
  EXPECT_NE(out.find("\nERR:fail to initial IDE port, please reboot PC!\n"), std::string::npos) << out;
}

}  // namespace
