// SPDX-License-Identifier: GPL-2.0-or-later
// The banks a write keeps: a bank no image takes holds afterwards what it
// held, whatever the write erased to reach the banks it writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

// ---- the failure matrix: the kept banks -----------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeKeptBankRows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the write operation
  add(Row("write_mn_image_missing", "write: a /Mn image that does not exist: skipped, its bank kept")
          .Args({"1", "w", "/B", "/M2", "fw.bin"})
          .Do([](Env& e) {
            const Bytes img = SeedImage(84);
            WriteBytes(e.dir + "/fw0.bin", img);
            Put(e.want, 0, img);
            e.dataSum = static_cast<int>(Sum16(img));
          })
          .Holds(Flash::Exactly).Within(60));

  // ---- the ICE write operation
  // A /Mn list with a later name skipped takes one bank of the two: only
  // that bank is erased, not the chip.
  add(Row("ice_mn_image_missing", "ICE write: a later /Mn image that does not exist: skipped, its bank kept")
          .Chip("ICE28LF010").Args({"1", "sw", "/M2", "fw.hex"})
          .Do([](Env& e) {
            const Bytes img = SeedImage(97);
            WriteText(e.dir + "/fw0.hex", HexOf({img}));
            Put(e.want, 0, img);
          })
          .Says("Finished!(" + Hex4(Sum16(SeedImage(97))) + ")\n").Holds(Flash::Exactly).Within(400));

  return rows;
}

}  // namespace

const std::vector<Row>& KeptBankRows() {
  static const std::vector<Row> rows = MakeKeptBankRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(KeptBanks, FailureMatrix, ::testing::ValuesIn(CasesOf(KeptBankRows())), CaseName);

}  // namespace testsupport::matrix
