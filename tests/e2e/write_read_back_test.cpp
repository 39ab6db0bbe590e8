// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back of a write: a byte that does not hold the image after the
// programming reported it done is caught, and the write goes round again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

// ---- the failure matrix: the read-back ------------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeReadBackRows() {
  const std::vector<std::string> w{"1", "w", "/B", "fw.bin"};
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- programming
  // The drive-loaded page write reports nothing of a byte inside the page
  // that did not take its value; the page is read back whole.
  add(Row("program_auto_write_inner_byte", "/U: a byte inside the page that did not take its value is caught")
          .Chip("W29C040").Fault("program-fail=8010:1").Args({"1", "w", "/U", "/B", "fw.bin"}).Do(Fw(50))
          .Holds(Flash::Exactly).Within(30));

  // ---- the write operation
  // A sector left unerased where the image is FFh: its first byte has bit 7
  // set, so the erase takes it for erased; the read-back does not.
  add(Row("write_readback_mismatch", "write: a sector that did not erase under FFh image bytes: caught, written again")
          .Fault("erase-fail=8000:1").Args(w).Do(Poke(0x8000, 0xC3)).Do(Fw(86)).Says("Verifying.....00%")
          .Holds(Flash::Exactly).Within(30));

  return rows;
}

}  // namespace

const std::vector<Row>& ReadBackRows() {
  static const std::vector<Row> rows = MakeReadBackRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(ReadBack, FailureMatrix, ::testing::ValuesIn(CasesOf(ReadBackRows())), CaseName);

}  // namespace testsupport::matrix
