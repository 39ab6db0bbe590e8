// SPDX-License-Identifier: GPL-2.0-or-later
// The OPC area, the drive's calibration, through a write with /O: taken
// from the flash before the erase (or from pwrcur.bin with /F), saved in
// pwrcur.bin, written back into the banks the write takes, put back after
// a failure, and never taken from a read that failed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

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
