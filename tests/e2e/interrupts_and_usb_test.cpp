// SPDX-License-Identifier: GPL-2.0-or-later
// What only the PC sees of a write: the interrupt flag, masked around the
// flash work, and the USB host controllers, whose interrupt-enable word a
// write that completes restores, once, and a write that fails leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

// ---- the failure matrix: the USB controllers ------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeUsbRows() {
  const std::vector<std::string> w{"1", "w", "/B", "fw.bin"};
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the USB host controllers
  add(Row("usb_none_present", "no USB controller: nothing reported, no controller port written")
          .Args(w).Do(Fw(24)).Holds(Flash::Exactly).Usb(0).Within(15));
  add(Row("usb_restored_after_write", "a controller present: its interrupt-enable word is written once, after the write")
          .Sim({"--uhci", "24C4:FF81"}).Args(w).Do(Fw(25)).Holds(Flash::Exactly).Usb(1).Count("OUTW FF84 0000", 1)
          .Within(15));
  add(Row("usb_left_alone_after_failed_write", "a write that fails never reaches the USB restore")
          .Sim({"--uhci", "24C4:FF81"}).Fault("program-fail=2000:1000000").Args(w).Do(Fw(26)).Ends(8)
          .Holds(Flash::Described).Masked().Usb(0).Then(BanksKept(1)).Then(BankIsNot(0, 26)).Within(60));

  return rows;
}

}  // namespace

const std::vector<Row>& UsbRows() {
  static const std::vector<Row> rows = MakeUsbRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Usb, FailureMatrix, ::testing::ValuesIn(CasesOf(UsbRows())), CaseName);

}  // namespace testsupport::matrix
