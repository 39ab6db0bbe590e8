// SPDX-License-Identifier: GPL-2.0-or-later
// A write that fails or is cut off, then the same command again without the
// fault: the second run finishes the job from the safety copy the first one
// left, and the drive ends exactly as a clean run leaves it. And the runs
// that must refuse a copy, or cannot make one, change nothing at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

uint32_t ChipBytes(const std::string& chip) { return chip == "ICE28LF010" ? 0x20000 : 0x80000; }

std::optional<Bytes> FileOrNone(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return ReadBytes(path);
}

// The closing line the run printed ("Finished! ..." up to its newline).
std::string FinalLine(const std::string& out) {
  const size_t at = out.find("Finished!");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

// Everything a run leaves in its folder that the next run may read.
struct Folder {
  Bytes flash;
  std::optional<Bytes> pwrcur, safety, undo;
};

Folder Look(const std::string& dir, const std::string& token, int first) {
  const std::string n = token + "-a" + std::to_string(first) + ".bin";
  return {ReadBytes(dir + "/flash.bin"), FileOrNone(dir + "/pwrcur.bin"), FileOrNone(dir + "/qulflash-safety-" + n),
          FileOrNone(dir + "/qulflash-undo-" + n)};
}

struct RerunRow {
  const char* name;
  const char* chip;
  const char* token;  // the chip's part of the copy's name
  bool basic;
  std::vector<std::string> args;  // the program's arguments, port and command included
  std::vector<std::string> faults;
  int firstStatus;  // the faulted run's status; 0: any error
  int copyFirst, copyBanks;
};

void PrintTo(const RerunRow& r, std::ostream* os) { *os << r.name; }

std::vector<std::string> Faulted(std::vector<std::string> sim, const std::vector<std::string>& faults) {
  for (const std::string& f : faults) sim = Plus(sim, {"--fault", f});
  return sim;
}

class RerunAfterFailure : public ::testing::TestWithParam<RerunRow> {
 protected:
  // The drive and the image a.bin (one bank).
  void Lay(const std::string& dir) {
    WriteBytes(dir + "/flash.bin", old_);
    WriteBytes(dir + "/a.bin", Pattern(kBank, 402));
  }
  std::vector<std::string> SimArgs(const std::string& dir, const RerunRow& row) {
    std::vector<std::string> a{"--chip", row.chip, "--flash", dir + "/flash.bin"};
    if (row.basic) a.push_back("--basic");
    return a;
  }
  Bytes old_;
};

TEST_P(RerunAfterFailure, EndsAsACleanRun) {
  const RerunRow& row = GetParam();
  old_ = Pattern(ChipBytes(row.chip), 401);
  const Bytes oldRange = Slice(old_, row.copyFirst * kBank, row.copyBanks * kBank);

  // What a clean run leaves.
  const std::string cleanDir = FreshDir(std::string("rerun_clean_") + row.name);
  Lay(cleanDir);
  const ProcessResult clean = Sim(cleanDir, SimArgs(cleanDir, row), row.args);
  ExpectGoodEnd(clean);
  const Folder want = Look(cleanDir, row.token, row.copyFirst);
  ASSERT_TRUE(want.undo.has_value()) << clean.out;
  EXPECT_TRUE(*want.undo == oldRange);
  EXPECT_FALSE(want.safety.has_value());

  // The faulted run: an error, and the copy of the flash as it was.
  const std::string dir = FreshDir(std::string("rerun_") + row.name);
  Lay(dir);
  const ProcessResult bad = Sim(dir, Faulted(SimArgs(dir, row), row.faults), row.args);
  if (row.firstStatus != 0) {
    EXPECT_EQ(bad.status, row.firstStatus) << Show(bad);
  } else {
    EXPECT_NE(bad.status, 0) << Show(bad);
  }
  const Folder left = Look(dir, row.token, row.copyFirst);
  ASSERT_TRUE(left.safety.has_value()) << Show(bad);
  EXPECT_TRUE(*left.safety == oldRange);
  const std::string copy = std::string("qulflash-safety-") + row.token + "-a" + std::to_string(row.copyFirst) + ".bin";
  EXPECT_NE(bad.out.find("Safety copy " + copy + " holds the flash as it was"), std::string::npos) << bad.out;
  // The fault left the job unfinished: the rerun has something to do.
  EXPECT_FALSE(left.flash == want.flash) << "the faulted run left the flash as a clean run does";

  // The same command again, without the fault.
  const ProcessResult again = Sim(dir, SimArgs(dir, row), row.args);
  ExpectGoodEnd(again);
  EXPECT_NE(again.out.find("The flash is as the write of " + copy + " left it"), std::string::npos) << again.out;
  const Folder got = Look(dir, row.token, row.copyFirst);
  for (uint32_t b = 0; b * kBank < got.flash.size(); ++b) {
    EXPECT_TRUE(Slice(got.flash, b * kBank, kBank) == Slice(want.flash, b * kBank, kBank)) << "bank " << b;
  }
  EXPECT_TRUE(got.pwrcur == want.pwrcur) << "pwrcur.bin";
  EXPECT_FALSE(got.safety.has_value()) << "an unfinished copy is left";
  ASSERT_TRUE(got.undo.has_value());
  EXPECT_TRUE(*got.undo == oldRange) << "the undo is not the flash as it was before the failed run";
  EXPECT_EQ(FinalLine(again.out), FinalLine(clean.out));
}

const std::vector<std::string> kOpcA1{"1", "w", "/O", "1F000", "800", "/B", "/A1", "a.bin"};

INSTANTIATE_TEST_SUITE_P(
    Rows, RerunAfterFailure,
    ::testing::Values(
        // The retry budget spent on a sector of the image's bank: the other
        // seven banks were erased with the chip and are put back. The chip
        // erase is read back, so the sector it left is an erase failure.
        RerunRow{"budget_erase_sector", "SST39SF040", "SST39SF040", false, {"1", "w", "/B", "/M", "/A1", "a.bin"},
                 {"erase-fail=1F000:11"}, 246, 0, 8},
        RerunRow{"budget_program_chip_erased", "AT49F040", "AT49F040", false, {"1", "w", "/B", "/A1", "a.bin"},
                 {"program-fail=12000:121"}, 247, 0, 8},
        RerunRow{"budget_program_basic", "AT49F040", "AT49F040", true, {"1", "w", "/B", "/A1", "a.bin"},
                 {"program-fail=12000:121"}, 247, 0, 8},
        // The drive stops answering while the kept banks are programmed back.
        RerunRow{"cut_while_restoring", "SST39SF040", "SST39SF040", false, {"1", "w", "/B", "/M", "a.bin"},
                 {"power-cut=400000"}, 247, 0, 8},
        // ... near the OPC area: the area erased, or half programmed.
        RerunRow{"cut_near_opc_240000", "SST39SF040", "SST39SF040", false, kOpcA1, {"power-cut=240000"}, 247, 1, 1},
        RerunRow{"cut_near_opc_250000", "SST39SF040", "SST39SF040", false, kOpcA1, {"power-cut=250000"}, 247, 1, 1},
        RerunRow{"cut_near_opc_basic", "SST39SF040", "SST39SF040", true, kOpcA1, {"power-cut=250000"}, 247, 1, 1},
        // A page-write chip, a serial one and the ICE flash cut off mid-write.
        RerunRow{"cut_page_write", "W29C040", "W29C040", false, kOpcA1, {"power-cut=30000"}, 0, 1, 1},
        RerunRow{"cut_serial", "SST25VF040", "SST25VF040", false, kOpcA1, {"power-cut=20"}, 0, 1, 1},
        RerunRow{"cut_ice", "ICE28LF010", "ICE28LF010", false, {"1", "sw", "/B", "a.bin"}, {"power-cut=1100"}, 0, 0,
                 1}),
    [](const ::testing::TestParamInfo<RerunRow>& i) { return std::string(i.param.name); });

// ---- the runs that must change nothing ------------------------------------------------

class CopyRefused : public ::testing::Test {
 protected:
  // A whole-chip write cut off while it puts back the kept banks: its
  // unfinished copy of banks 0-7 lies in the folder.
  void FailAWrite() {
    dir_ = FreshDir(std::string("copy_refused_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteBytes(dir_ + "/a.bin", Pattern(kBank, 412));
    const ProcessResult bad =
        Sim(dir_, Plus(Drive("SST39SF040", dir_, Pattern(0x80000, 411)), {"--fault", "power-cut=400000"}),
            {"1", "w", "/B", "/M", "a.bin"});
    ASSERT_EQ(bad.status, 247) << Show(bad);
    ASSERT_TRUE(FileExists(dir_ + "/" + kCopy));
  }
  // Runs the command and checks that nothing in the folder changed.
  void ExpectRefusedUnchanged(const std::vector<std::string>& args, int code, const std::string& message) {
    const Folder before = Look(dir_, "SST39SF040", 0);
    const ProcessResult r = Sim(dir_, {"--chip", "SST39SF040", "--flash", dir_ + "/flash.bin"}, args);
    ExpectError(r, code, message);
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
    const Folder after = Look(dir_, "SST39SF040", 0);
    EXPECT_TRUE(after.flash == before.flash) << "the flash changed";
    EXPECT_TRUE(after.pwrcur == before.pwrcur) << "pwrcur.bin changed";
    EXPECT_TRUE(after.safety == before.safety) << "the safety copy changed";
    EXPECT_TRUE(after.undo == before.undo) << "an undo copy appeared or changed";
  }
  static constexpr const char* kCopy = "qulflash-safety-SST39SF040-a0.bin";
  std::string dir_;
};

TEST_F(CopyRefused, AnotherDrivesFlash) {
  FailAWrite();
  WriteBytes(dir_ + "/flash.bin", Pattern(0x80000, 413));  // another drive on the same cable
  WriteBytes(dir_ + "/pwrcur.bin", Pattern(0x800, 414));
  ExpectRefusedUnchanged({"1", "w", "/O", "1F000", "800", "/B", "/M", "a.bin"}, 3, "fail to open input file!");
}

TEST_F(CopyRefused, AFlashChangedSince) {
  FailAWrite();
  // One byte the interrupted write cannot have left: a bit cleared in a kept
  // bank where the copy has it set.
  Bytes flash = ReadBytes(dir_ + "/flash.bin");
  const Bytes copy = ReadBytes(dir_ + "/" + kCopy);
  uint32_t at = 0x30000;
  while (copy[at] == 0x00) ++at;
  flash[at] = static_cast<uint8_t>(copy[at] & (copy[at] - 1));
  WriteBytes(dir_ + "/flash.bin", flash);
  ExpectRefusedUnchanged({"1", "w", "/B", "/M", "a.bin"}, 3, "fail to open input file!");
}

TEST_F(CopyRefused, AWriteBeyondTheCopysBanks) {
  // A one-bank copy of bank 1 (the chip erases by sectors), then a write
  // that reaches bank 2 too.
  dir_ = FreshDir("copy_refused_beyond");
  WriteBytes(dir_ + "/a.bin", Pattern(kBank, 416));
  const ProcessResult bad = Sim(dir_, Plus(Drive("SST39SF040", dir_, Pattern(0x80000, 415)), {"--fault", "power-cut=20000"}),
                                {"1", "w", "/B", "/A1", "a.bin"});
  ASSERT_NE(bad.status, 0) << Show(bad);
  ASSERT_TRUE(FileExists(dir_ + "/qulflash-safety-SST39SF040-a1.bin"));
  const Bytes flash = ReadBytes(dir_ + "/flash.bin");
  const Bytes copy = ReadBytes(dir_ + "/qulflash-safety-SST39SF040-a1.bin");
  const ProcessResult r =
      Sim(dir_, {"--chip", "SST39SF040", "--flash", dir_ + "/flash.bin"}, {"1", "w", "/B", "/A1", "a.bin", "a.bin"});
  ExpectError(r, 3, "fail to open input file!");
  EXPECT_NE(r.out.find("this write reaches banks it does not hold"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir_ + "/flash.bin") == flash);
  EXPECT_TRUE(ReadBytes(dir_ + "/qulflash-safety-SST39SF040-a1.bin") == copy);
}

// A copy that cannot be written leaves nothing to recover from: the write
// ends before its first change.
TEST(CopyUnwritable, NameTakenByADirectory) {
  const std::string dir = FreshDir("copy_unwritable_dir");
  const Bytes old = Pattern(0x80000, 421);
  WriteBytes(dir + "/a.bin", Pattern(kBank, 422));
  std::filesystem::create_directory(dir + "/qulflash-safety-SST39SF040-a1.bin");
  const ProcessResult r =
      Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/O", "1F000", "800", "/B", "/A1", "a.bin"});
  ExpectError(r, 4, "fail to write output file!");
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
  EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/qulflash-safety-SST39SF040-a1.bin"));
}

TEST(CopyUnwritable, DiskFull) {
  const std::string dir = FreshDir("copy_unwritable_full");
  const Bytes old = Pattern(0x80000, 423);
  WriteBytes(dir + "/a.bin", Pattern(kBank, 424));
  RunLimits limits;
  limits.wallSeconds = 60;
  limits.fileSizeBytes = kBank - 1;  // the copy of one bank does not fit
  const ProcessResult r = RunProcess(
      Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)), {"--", "1", "w", "/B", "/A1", "a.bin"}), dir, limits);
  ExpectError(r, 4, "fail to write output file!");
  EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find("qulflash-safety-"), std::string::npos) << "left behind: " << e.path();
  }
}

}  // namespace
