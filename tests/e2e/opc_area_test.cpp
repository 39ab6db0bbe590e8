// SPDX-License-Identifier: GPL-2.0-or-later
// The OPC area, the drive's calibration, through a write with /O: taken
// from the flash before the erase (or from pwrcur.bin with /F), saved in
// pwrcur.bin, written back into the banks the write takes, put back after
// a failure, and never taken from a read that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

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

}  // namespace

// ---- the failure matrix: the OPC area -------------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeOpcAreaRows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  add(Row("write_opc_capture_fails", "write: a chunk of the OPC area never reads: error 7, nothing erased, no OPC file")
          .Chip("A29L004T").Fault("bus-timeout=1F000:11").Args({"1", "w", "/O", "1F000", "800", "/B", "fw.bin"})
          .Do(Fw(74)).Ends(7).Then(NoFile("pwrcur.bin")).Within(kFailingWrite512KS));
  // /F asks for the file's bytes: a file that cannot give them all ends the
  // run before anything is read or changed.
  add(Row("write_opc_file_missing", "write with /F: pwrcur.bin missing: error 3 before any change")
          .Ed(kFull).Args({"1", "w", "/O", "1F000", "800", "/F", "/B", "/A1", "fw.bin"}).Do(Fw(76, 1))
          .Says("Read OPC from file fail\n").Ends(3).Never("Erasing").Then(NoFile("pwrcur.bin"))
          .Then(NoFile("qulflash-safety-SST39SF040-a1.bin")).Within(15));
  add(Row("write_opc_file_short", "write with /F: pwrcur.bin short: error 3 before any change, the file as it was")
          .Ed(kFull).Args({"1", "w", "/O", "1F000", "800", "/F", "/B", "/A1", "fw.bin"}).Do(Fw(77, 1))
          .Do([](Env& e) { WriteBytes(e.dir + "/pwrcur.bin", Pattern(0x100, 78)); })
          .Says("Read OPC from file fail\n").Ends(3).Never("Erasing")
          .Then([](const Env& e, const Bytes&) { EXPECT_TRUE(ReadBytes(e.dir + "/pwrcur.bin") == Pattern(0x100, 78)); })
          .Then(NoFile("qulflash-safety-SST39SF040-a1.bin")).Within(15));
  add(Row("write_opc_save_fails", "write: pwrcur.bin cannot be written: a warning, the area kept, the write completes")
          .Ed(kFull).Args({"1", "w", "/O", "1F000", "800", "/B", "/A1", "fw.bin"}).Do(Fw(79, 1))
          .Do(ExpectOld(0x1F000, 0x800)).Do(OpcSums(1, 0x1F000, 0x800)).Do(Dir("pwrcur.bin")).Says("Save OPC to file fail\n")
          .Never("Read OPC").Holds(Flash::Exactly).Within(15));
  // The drive's calibration survives a failed write in pwrcur.bin (full
  // edition), for a later run with /O and /F.
  add(Row("write_fails_opc_file_kept", "write with /O fails: error 8, pwrcur.bin holds the area")
          .Ed(kFull).Fault("program-fail=12000:1000000").Args({"1", "w", "/O", "1F000", "800", "/B", "/A1", "fw.bin"})
          .Do(Fw(81, 1)).Do(Expect(0x12000, 0xE000, 0xFF)).Do(ExpectOld(0x1F000, 0x800)).Ends(8)
          .Says("Put back: OPC area\n").Holds(Flash::Exactly).Masked()
          .Then(FileIsOld("pwrcur.bin", 0x1F000, 0x800)).Then(FileIsOld("qulflash-safety-SST39SF040-a1.bin", 0x10000, kBank))
          .Within(60));
  add(Row("write_fails_opc_basic", "basic edition, write with /O fails: error 8, no OPC file")
          .Ed(kBasic).Fault("program-fail=12000:1000000").Args({"1", "w", "/O", "1F000", "800", "/B", "/A1", "fw.bin"})
          .Do(Fw(82, 1)).Do(Expect(0x12000, 0xE000, 0xFF)).Do(ExpectOld(0x1F000, 0x800)).Ends(8)
          .Says("Put back: OPC area\n").Holds(Flash::Exactly).Masked()
          .Then(NoFile("pwrcur.bin")).Within(60));
  add(Row("write_opc_capture_drive_dies", "write: the drive dies before the OPC capture: error 7, nothing erased")
          .Fault("power-cut=9").Args({"1", "w", "/O", "1F000", "800", "/B", "fw.bin"}).Do(Fw(85)).Ends(7)
          .Never("Erasing").Then(NoFile("pwrcur.bin")).Within(10));

  return rows;
}

}  // namespace

const std::vector<Row>& OpcAreaRows() {
  static const std::vector<Row> rows = MakeOpcAreaRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(OpcArea, FailureMatrix, ::testing::ValuesIn(CasesOf(OpcAreaRows())), CaseName);

}  // namespace testsupport::matrix
