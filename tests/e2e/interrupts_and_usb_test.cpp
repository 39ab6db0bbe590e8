// SPDX-License-Identifier: GPL-2.0-or-later
// What only the PC sees of a write: the interrupt flag, masked around the
// flash work, and the USB host controllers, whose interrupt-enable word a
// write that completes restores, once, and a write that fails leaves alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "ops/ops.h"
#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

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
