// SPDX-License-Identifier: GPL-2.0-or-later
// The failure matrix: every way a run can fail, as a technician meets it on
// the virtual drive, through qulflash-sim in both editions. Each row names
// the failure, the drive and its fault, the command line and the files laid
// out beforehand, and states what must hold afterwards:
//   - the end: the error message and status 255 - code, or the normal end
//     with the reboot request, or the usage text;
//   - the drive taken out of upgrade mode: the last command-register write
//     in the trace is the leave command 81h, followed by nothing but the one
//     status read of the leave sequence (a rejected command line touches no
//     port at all);
//   - the processor's interrupt flag as the program leaves it: a write masks
//     interrupts around its flash work and the error exit does not lift the
//     mask, so an error after that point leaves them masked;
//   - the flash: unchanged, exactly the expected contents, or a described
//     state;
//   - the files: an output image the run did not finish never looks
//     finished (a HEX image without its end record, a BIN image short of its
//     banks), and files finished before the failure are complete;
//   - a bound of modelled time (the sum of the time-outs the row runs into),
//     and a wall-clock bound on the process, so that no run hangs.
//
// The rows of the faults of the drive, its buses and its chip are here;
// the rows of a behaviour that other cases prove too live with those cases
// (the refusals, the OPC area, the read-back, the kept banks, the output
// images, the USB controllers), and every group runs through the check
// below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace testsupport::matrix {
namespace {

constexpr int kWallSeconds = 120;

const auto& kMessages = kErrorTexts;

uint32_t ChipSize(const std::string& chip) {
  static const std::map<std::string, uint32_t> sizes{
      {"ICE28LF010", 0x20000}, {"MBM29LV800BA", 0x100000}, {"SST39VF080", 0x100000}, {"SST39SF512", 0x10000}};
  const auto it = sizes.find(chip);
  return it == sizes.end() ? 0x80000 : it->second;
}

// ---- the trace and the report -------------------------------------------------------------

unsigned long long ReportValue(const std::string& err, const std::string& key) {
  const size_t at = err.find("qulflash-sim: " + key + ": ");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(err.substr(at + key.size() + 16));
}

std::string ReportWord(const std::string& err, const std::string& key) {
  const size_t at = err.find("qulflash-sim: " + key + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 16;
  return err.substr(from, err.find('\n', from) - from);
}

}  // namespace

// ---- the run --------------------------------------------------------------------------------

TEST_P(FailureMatrix, Holds) {
  const Row& row = *GetParam().row;
  const bool basic = GetParam().basic;
  SCOPED_TRACE(row.what);
  Env env;
  env.dir = FreshDir("matrix_" + row.id + (basic ? "_basic" : "_full"));
  env.basic = basic;
  env.old = Pattern(ChipSize(row.chip), 3);
  env.want = env.old;
  for (const Prep& p : row.prep) p(env);
  WriteBytes(env.dir + "/flash.bin", env.old);

  // The trace goes through a FIFO that the test reads while the simulator
  // writes it (some traces run to hundreds of megabytes), except under a
  // file-size bound, which would cut it short: it then goes to standard
  // error, a pipe, ahead of the report and any violations.
  const bool tracePiped = row.fileLimit >= 0;
  const std::string traceFile = env.dir + "/trace.fifo";
  std::vector<std::string> argv{QULFLASH_SIM, "--chip", row.chip, "--flash", env.dir + "/flash.bin",
                                "--trace", tracePiped ? "/dev/stderr" : traceFile, "--report"};
  if (basic) argv.push_back("--basic");
  argv.insert(argv.end(), row.sim.begin(), row.sim.end());
  argv.push_back("--");
  argv.insert(argv.end(), row.args.begin(), row.args.end());
  // One pass over the trace: the last command written and what follows it,
  // and the counts the row asks for.
  const unsigned command = (row.args.size() > 0 && (row.args[0] == "3" || row.args[0] == "4")) ? 0x177 : 0x1F7;
  struct {
    size_t lines = 0;
    bool commandSeen = false;
    unsigned lastCommand = 0;
    size_t after = 0;  // accesses after the last command
    vdrive::PortAccess firstAfter{};
    std::vector<int> counts;
    int usb = 0;
  } scan;
  scan.counts.assign(row.traceCounts.size(), 0);
  // Called for every line of a trace, in a build where the test code is not
  // optimized: a block of accesses at a time, and what the row does not ask
  // for left out up front.
  const bool counting = !row.traceCounts.empty();
  auto visit = [&](const vdrive::PortAccess* accesses, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const vdrive::PortAccess& t = accesses[i];
      if (t.kind == vdrive::AccessKind::Out && t.port == command) {
        scan.commandSeen = true;
        scan.lastCommand = t.value;
        scan.after = 0;
      } else if (scan.commandSeen && scan.after++ == 0) {
        scan.firstAfter = t;
      }
      if (t.kind == vdrive::AccessKind::OutW && t.port != 0x1F0 && t.port != 0x170) ++scan.usb;
      if (counting) {
        char text[16];
        const std::string_view line(text, AccessText(t, text));
        for (size_t c = 0; c < row.traceCounts.size(); ++c) {
          scan.counts[c] += line.find(row.traceCounts[c].first) != std::string_view::npos;
        }
      }
    }
    scan.lines += n;
  };
  bool traceRead = false;
  std::thread reader;
  if (!tracePiped) {
    ASSERT_EQ(mkfifo(traceFile.c_str(), 0600), 0) << traceFile;
    reader = std::thread([&] { traceRead = ForEachTraceBlock(traceFile, visit); });
  }
  RunLimits limits;
  limits.wallSeconds = kWallSeconds;
  limits.fileSizeBytes = row.fileLimit;
  ProcessResult r = RunProcess(argv, env.dir, limits);
  if (!tracePiped) {
    // A simulator that never opened the trace leaves the reader waiting for
    // a writer: be one, with nothing to say.
    const int fd = open(traceFile.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    reader.join();
  }
  ASSERT_FALSE(r.timedOut) << "no end within " << kWallSeconds << " s of wall-clock time";

  if (tracePiped) {
    std::string simLines;
    size_t from = 0;
    while (from < r.err.size()) {
      size_t to = r.err.find('\n', from);
      if (to == std::string::npos) to = r.err.size();
      const std::string line = r.err.substr(from, to - from);
      vdrive::PortAccess t{};
      vdrive::PcEvent e{};
      if (ParseTraceLine(line.c_str(), &t)) {
        visit(&t, 1);
      } else if (!testsupport::ParseTraceEvent(line.c_str(), &e)) {
        simLines += line + "\n";
      }
      from = to + 1;
    }
    r.err = simLines;  // the trace would drown any message below
  } else {
    ASSERT_TRUE(traceRead) << "no trace";
    std::remove(traceFile.c_str());
  }

  // The end.
  if (row.code == kGood) {
    // ExpectGoodEnd without its violation check: the one below knows the
    // violations a row may log.
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("\n>>> Please REBOOT your PC !\n"), std::string::npos) << Show(r);
    if (env.dataSum >= 0) {
      const unsigned data = static_cast<unsigned>(env.dataSum) & 0xFFFF;
      const std::string final = basic ? "Finished!(" + Hex4(data) + ")\n"
                                      : FullFinal((data - env.opcSum) & 0xFFFF, env.opcSum);
      EXPECT_NE(r.out.find(final), std::string::npos) << Show(r);
    }
  } else if (row.code == kUsage) {
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_NE(r.out.find("Ex 1: QULFLASH <Port>"), std::string::npos) << Show(r);
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << Show(r);
    EXPECT_EQ(r.out.find("Please REBOOT"), std::string::npos) << Show(r);
  } else {
    ExpectError(r, row.code, kMessages[row.code]);
    EXPECT_EQ(r.out.find("Finished!"), std::string::npos) << Show(r);
  }
  for (const std::string& t : row.texts) EXPECT_NE(r.out.find(t), std::string::npos) << "missing: " << t << "\n" << Show(r);
  for (const std::string& t : row.notTexts) EXPECT_EQ(r.out.find(t), std::string::npos) << "present: " << t << "\n" << Show(r);

  // Violations of the drive's protocol: none, or only the one the row names.
  for (size_t at = 0; (at = r.err.find("qulflash-sim: violation: ", at)) != std::string::npos; ++at) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_FALSE(row.violation.empty() ? true : line.find(row.violation) == std::string::npos) << line;
  }

  // Out of upgrade mode: the leave command is the last command written, and
  // only the leave sequence's status read follows it.
  if (row.code == kUsage) {
    EXPECT_EQ(scan.lines, 0u) << "a rejected command line touched the ports";
    EXPECT_EQ(ReportValue(r.err, "port reads"), 0u);
    EXPECT_EQ(ReportValue(r.err, "port writes"), 0u);
  } else {
    ASSERT_TRUE(scan.commandSeen) << "no command written";
    EXPECT_EQ(scan.lastCommand, 0x81u) << "the last command is not the leave command";
    EXPECT_EQ(scan.after, 1u) << "accesses after the leave command";
    EXPECT_EQ(scan.firstAfter.kind, vdrive::AccessKind::In);
    EXPECT_EQ(scan.firstAfter.port, command);
  }
  for (size_t i = 0; i < row.traceCounts.size(); ++i) {
    EXPECT_EQ(scan.counts[i], row.traceCounts[i].second) << "trace lines with \"" << row.traceCounts[i].first << "\"";
  }
  if (row.usbWrites >= 0) {
    EXPECT_EQ(scan.usb, row.usbWrites) << "word writes to ports outside the IDE channels";
  }

  // The interrupt flag and the modelled time.
  EXPECT_EQ(ReportWord(r.err, "interrupts"), row.mask == Mask::Masked ? "masked" : "enabled");
  const unsigned long long us = ReportValue(r.err, "modelled time");
  EXPECT_LE(us, static_cast<unsigned long long>(row.boundS * 1e6))
      << "modelled time " << us / 1e6 << " s, bound " << row.boundS << " s";

  // The flash and the files.
  const Bytes got = ReadBytes(env.dir + "/flash.bin");
  ASSERT_EQ(got.size(), env.old.size());
  if (row.flash == Flash::Unchanged) {
    EXPECT_TRUE(got == env.old) << "the flash changed";
  } else if (row.flash == Flash::Exactly) {
    for (uint32_t b = 0; b * kBank < got.size(); ++b) {
      EXPECT_TRUE(Slice(got, b * kBank, kBank) == Slice(env.want, b * kBank, kBank)) << "bank " << b;
    }
  }
  for (const After& a : row.after) a(env, got);
}

// ---- the rows of the faults -----------------------------------------------------------------

namespace {

std::vector<Row> MakeFaultRows() {
  const std::vector<std::string> w{"1", "w", "/B", "fw.bin"};
  const std::vector<std::string> sw{"1", "sw", "fw.hex"};
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the IDE port and upgrade mode
  add(Row("ide_drive_stays_busy", "device busy: each packet given up, 80h sent, the first flash access fails")
          .Fault("busy").Args(w).Do(Fw(11)).Ends(12).Within(10).MayLog("register written while BSY"));
  add(Row("ide_stop_unit_check_once", "CHECK CONDITION on START STOP UNIT: sent once more, the run goes on")
          .Fault("stop-check=1").Args(w).Do(Fw(12)).Holds(Flash::Exactly).Count("OUTW 01F0 001B", 2).Within(15));
  add(Row("ide_stop_unit_check_twice", "CHECK CONDITION on START STOP UNIT twice: the second is ignored")
          .Fault("stop-check=2").Args(w).Do(Fw(13)).Holds(Flash::Exactly).Count("OUTW 01F0 001B", 2).Within(15));
  // Not produced: CHECK CONDITION on TEST UNIT READY; the virtual drive has
  // no fault for it (the program ignores its result in any case).
  // The completion wait that runs out (BSY after 100 steps) is the busy row.
  add(Row("ide_stuck_in_upgrade_mode", "drive stuck in upgrade mode before and after the leave sequence: error 0")
          .Fault("left-in-upgrade").Fault("stuck").Args(w).Do(Fw(14)).Ends(0).Within(0.01));
  // Before identification the leave sequence writes 08h to Sector Count,
  // which a serial drive takes for a sector erase without its start code:
  // the drive refuses it, the flash stays as it was.
  add(Row("ide_stuck_in_upgrade_mode_serial", "a serial drive stuck in upgrade mode: error 0, nothing erased")
          .Chip("SST25VF040").Fault("left-in-upgrade").Fault("stuck").Args({"1", "c"}).Ends(0).Within(0.01)
          .MayLog("serial operation without a start code"));
  add(Row("ide_left_in_upgrade_mode", "a drive an earlier run left in upgrade mode is taken out first; the run goes on")
          .Fault("left-in-upgrade").Args(w).Do(Fw(15)).Holds(Flash::Exactly).Within(15));
  add(Row("ide_leave_ignored", "a drive that ignores the leave command: the write completes, 81h is still sent last")
          .Fault("stuck").Args(w).Do(Fw(16)).Holds(Flash::Exactly).Within(15));
  add(Row("ide_no_drive_write", "no drive at the position (the bus floats FFh): error 0")
          .Sim({"--at", "2"}).Args(w).Do(Fw(17)).Ends(0).Within(0.01));
  add(Row("ide_no_drive_reads_zero", "no drive, the bus reads 00h: the packets give up, identification fails")
          .Sim({"--at", "2", "--empty-zero"}).Args(w).Do(Fw(18)).Ends(12).Within(kNoDriveS));
  add(Row("ide_no_upgrade", "the drive ignores 80h: the first flash access fails")
          .Fault("no-upgrade").Args(w).Do(Fw(19)).Ends(12).Within(10).MayLog("flash-bus access outside upgrade mode"));

  // ---- the parallel flash bus
  add(Row("pbus_never_ready_identify", "the bus never ready at identification: error 12")
          .Fault("bus-timeout=0:1").Args(w).Do(Fw(21)).Ends(12).Within(10));
  add(Row("pbus_never_ready_chunk_read", "the bus never ready for one chunk, 11 times: error 7, no part of the HEX image left")
          .Chip("A29L004T").Fault("bus-timeout=1F000:11").Args({"1", "r", "/A1", "a.hex"}).Ends(7)
          .Then(NoPartLeft("a.hex")).Within(kFailingReadS));
  add(Row("pbus_ready_after_ten_hangs", "the bus never ready for one chunk, 10 times: the 11th attempt reads it whole")
          .Chip("A29L004T").Fault("bus-timeout=1F000:10").Args({"1", "r", "/B", "/A1", "a.bin"})
          .Then(BinIsBanks("a.bin", 1)).Within(10 * 2 + 10));
  add(Row("pbus_toggle_never_settles", "DQ6 never stops toggling: every erase attempt fails, error 9")
          .Fault("toggle-stuck").Args(w).Do(Fw(22)).Ends(9).Holds(Flash::Described).Masked()
          .Then(BanksKept(1)).Then(BankIsNot(0, 22)).Then(OldOrErased()).Within(kFailingWrite512KS));
  add(Row("pbus_toggle_settles_after_one_call", "DQ6 stuck in one erase: the call gives up, the retry erases, the write completes")
          .Fault("toggle-stuck=1").Args(w).Do(Fw(23)).Holds(Flash::Exactly).Within(1 + 15));
  add(Row("pbus_keys_in_a_wait", "keys typed during a bus wait are discarded, nothing is cancelled")
          .Chip("A29L004T").Fault("bus-timeout=1F000:2").Sim({"--keys", "q\x1b\r"})
          .Args({"1", "r", "/B", "/A1", "a.bin"}).Then(BinIsBanks("a.bin", 1)).Within(2 * 2 + 10));

  // ---- chunk read and verify: a wait that gives up leaves a partial chunk
  // that is never used (pbus_ready_after_ten_hangs, sbus_busy_clears_read:
  // the images equal the chip); a verify mismatch is a failed page or ICE
  // chunk (program_page_verify_*, ice_verify_mismatch); the operations check
  // the chip's size (read_banks_past_chip, write_start_past_chip).

  // ---- the serial flash bus
  add(Row("sbus_busy_never_clears_read", "a busy bit that never clears, 11 times: error 7, no part of the BIN image left")
          .Chip("SST25VF040").Fault("bus-timeout=1800:11").Args({"1", "r", "/B", "a.bin"}).Ends(7)
          .Then(NoPartLeft("a.bin")).Within(11 * 10 + 10));
  add(Row("sbus_busy_clears_read", "a busy bit that never clears, 10 times: the 11th attempt reads the chunk")
          .Chip("SST25VF040").Fault("bus-timeout=1800:10").Args({"1", "r", "/B", "a.bin"})
          .Then(BinIsBanks("a.bin", 0)).Within(10 * 10 + 10));
  add(Row("sbus_busy_in_programming", "a busy bit that never clears while programming: 10 write retries, then done")
          .Chip("SST25VF040").Fault("bus-timeout=1800:10").Args(w).Do(Fw(27)).Holds(Flash::Exactly)
          .Within(10 * 10 + 30));
  // Each retry costs the failed chunk's wait and the wait of the read-back
  // that looks for what to do again.
  add(Row("sbus_busy_in_programming_spent", "a busy bit that never clears while programming: error 8")
          .Chip("SST25VF040").Fault("bus-timeout-write=1800:1000000").Args(w).Do(Fw(28)).Ends(8)
          .Holds(Flash::Described).Masked().Then(BanksKept(1)).Then(BankIsNot(0, 28)).Within(11 * 2 * 10 + 30));
  add(Row("sbus_keys_in_a_wait", "keys typed during a serial busy wait are discarded")
          .Chip("SST25VF040").Fault("bus-timeout=1800:2").Sim({"--keys", "abc"}).Args({"1", "r", "/B", "a.bin"})
          .Then(BinIsBanks("a.bin", 0)).Within(2 * 10 + 10));
  // A data error shows only in the read-back: program_serial_*.

  // ---- identification
  add(Row("id_primitive_fails", "a bus access fails during identification: error 12")
          .Fault("bus-timeout=0:1").Args({"1", "c"}).Ends(12).Within(10));
  add(Row("id_unknown_chip_read", "a chip the catalogue lacks is read as the unknown 512 KB chip")
          .Chip("12:34").Args({"1", "r", "/B", "a.bin"}).Says("Flash Type : Unknown Flash Memory")
          .Then(BinIsBanks("a.bin", 0)).Within(15));
  add(Row("id_f49b002ua_check_fails", "IDs 8Ch/00h without 7Fh at 4, 8 and 12: the unknown chip")
          .Chip("8C:00").Args({"1", "c"}).Says("Flash Type : Unknown Flash Memory").Within(1));

  // ---- erase
  // The hung cycle leaves the chip's command sequence unfinished; the reset
  // that follows each failure then reaches the chip as a wrong sixth cycle,
  // which returns it to read mode.
  add(Row("erase_command_bus_fails", "the bus fails while an erase command is issued: the write retries and completes")
          .Chip("A29L004T").Fault("bus-timeout=10000:5").Args({"1", "w", "/B", "/A1", "fw.bin"}).Do(Fw(32, 1))
          .Holds(Flash::Exactly).MayLog("erase command AAh at 05555h").Within(5 * 2 + 60));
  // The fault waits for the first write into bank 1 (the safety copy's
  // reads pass), which goes through: at most that sector is erased.
  add(Row("erase_command_bus_fails_spent", "the bus fails at every erase command: error 9 after ten retries")
          .Chip("A29L004T").Fault("bus-timeout-write=10000:1000000").Args({"1", "w", "/B", "/A1", "fw.bin"}).Do(Fw(33, 1))
          .Ends(9).Holds(Flash::Described).Then(OldOrErased()).Masked().MayLog("erase command AAh at 05555h").Within(kFailingWrite512KS));
  add(Row("erase_sector_stays_unerased", "a sector that never reads erased: 11 commands a call, error 9")
          .Fault("erase-fail=3000:121").Args(w).Do(Fw(34)).Do(Poke(0x3000, 0x00)).Do(ExpectOld(0, kBank))
          .Do(Expect(0, 0x3000, 0xFF)).Ends(9).Holds(Flash::Exactly).Masked().Within(60));
  add(Row("erase_sector_erased_at_last", "a sector that reads erased at the 11th command: the write completes")
          .Fault("erase-fail=3000:10").Args(w).Do(Poke(0x3000, 0x00)).Do(Fw(35)).Holds(Flash::Exactly).Within(30));
  add(Row("erase_x16_chip_erase_toggle_stuck", "the x16 chip erase with its DQ7 poll never ends: bounded, error 9")
          .Chip("MBM29LV800BA").Fault("toggle-stuck").Args({"1", "w", "/B", "/M", "fw.bin"}).Do(Fw(36)).Ends(9)
          .Holds(Flash::Described).Masked().Then(BankIsNot(0, 36)).Then(OldOrErased()).Within(kFailingWrite1MS));
  // A hung erase on the parts that end it with DQ5, and on those that do not,
  // where the program's own bound (twice the worst case, capped for a chip
  // of 512 KB so that eleven erase calls end within some 35 minutes) decides.
  add(Row("erase_sector_hung_dq5", "a sector erase that never ends on an AMD-type part: DQ5 ends each call, error 9")
          .Chip("A29L004T").Fault("toggle-stuck").Args(w).Do(Fw(37)).Ends(9).Holds(Flash::Described).Masked()
          .Then(BanksKept(1)).Then(BankIsNot(0, 37)).Then(OldOrErased()).Within(kFailingWrite512KS));
  add(Row("erase_sector_hung_dq5_once", "a sector erase hung once on an AMD-type part: after DQ5 the retry's reset lets it erase again, the write completes")
          .Chip("A29L004T").Fault("toggle-stuck=1").Args(w).Do(Fw(88)).Holds(Flash::Exactly).Within(15 + 30));
  add(Row("erase_chip_hung_no_dq5", "a chip erase that never ends on a part without DQ5: its bound ends each call, error 9")
          .Chip("AT49F040").Fault("toggle-stuck").Args(w).Do(Fw(38)).Ends(9).Holds(Flash::Described).Masked()
          .Then(BankIsNot(0, 38)).Then(OldOrErased()).Within(kFailingWrite512KS));
  add(Row("erase_chip_hung_no_published_max", "a hung chip erase on a part with no published maximum: the capped bound")
          .Chip("IM29F004B").Fault("toggle-stuck").Args({"1", "w", "/B", "/M", "fw.bin"}).Do(Fw(39)).Ends(9)
          .Holds(Flash::Described).Masked().Then(BankIsNot(0, 39)).Then(OldOrErased()).Within(kFailingWrite512KS));
  add(Row("erase_chip_hung_1m_no_dq5", "a hung chip erase on the 1 MB part without DQ5: error 9")
          .Chip("SST39VF080").Fault("toggle-stuck").Args({"1", "w", "/B", "/M", "fw.bin"}).Do(Fw(40)).Ends(9)
          .Holds(Flash::Described).Masked().Then(BankIsNot(0, 40)).Then(OldOrErased()).Within(kFailingWrite1MS));

  // ---- programming
  add(Row("program_auto_write_load_hangs", "the drive never asks for the page data (/U): the write retries and completes")
          .Chip("W29C040").Fault("bus-timeout=8000:1").Args({"1", "w", "/U", "/B", "fw.bin"}).Do(Fw(41))
          .Holds(Flash::Exactly).Within(60));
  add(Row("program_byte_reprogrammed", "a byte that reads back wrong 10 times: programmed again, the write completes")
          .Fault("program-fail=2000:10").Args({"1", "w", "/T", "/B", "fw.bin"}).Do(Fw(42)).Holds(Flash::Exactly)
          .Says("\nRetry Count :\t\t\t\t10 \n").Within(15));
  add(Row("program_byte_eleventh_mismatch", "the 11th mismatch in a chunk fails it: the write starts again and completes")
          .Fault("program-fail=2000:11").Args(w).Do(Fw(43)).Holds(Flash::Exactly).Within(30));
  add(Row("program_byte_budget_spent", "a byte that never takes its value: error 8, the bank programmed up to it")
          .Fault("program-fail=2000:1000000").Args(w).Do(Fw(44)).Do(Expect(0x2000, kBank - 0x2000, 0xFF))
          .Ends(8).Holds(Flash::Exactly).Masked().Within(60));
  add(Row("program_page_never_settles", "a page that does not settle, 10 attempts: silent new attempts, done")
          .Chip("W29C040").Fault("toggle-stuck=10").Args(w).Do(Fw(45)).Holds(Flash::Exactly).Never("www fail")
          .Within(30));
  add(Row("program_page_never_settles_spent", "pages that never settle: error 8")
          .Chip("W29C040").Fault("toggle-stuck").Args(w).Do(Fw(46)).Ends(8).Holds(Flash::Described).Masked()
          .Never("www fail").Then(BanksKept(1)).Then(BankIsNot(0, 46)).Within(60));
  add(Row("program_page_verify_fails", "a page that settles but does not verify: www fail, a new attempt, done")
          .Chip("W29C040").Fault("program-fail=8123:3").Args(w).Do(Fw(47)).Holds(Flash::Exactly)
          .Says("www fail 1 \nwww fail 2 \nwww fail 3 \n").Never("www fail 4 ").Within(30));
  add(Row("program_page_verify_spent", "a page that never verifies: ten www fail lines a call, error 8")
          .Chip("W29C040").Fault("program-fail=8123:1000000").Args(w).Do(Fw(48)).Ends(8).Holds(Flash::Described)
          .Masked().Says("www fail 10 \n").Never("www fail 11 ").Then(BanksKept(1)).Then(BankIsNot(0, 48))
          .Within(60));
  add(Row("program_auto_write_last_byte", "/U: the page's last byte not read back in 100 polls: the write retries")
          .Chip("W29C040").Fault("program-fail=80FF:1").Args({"1", "w", "/U", "/B", "fw.bin"}).Do(Fw(49))
          .Holds(Flash::Exactly).Within(30));
  add(Row("program_auto_write_spent", "/U: a byte that never takes its value: error 8")
          .Chip("W29C040").Fault("program-fail=8010:1000000").Args({"1", "w", "/U", "/B", "fw.bin"}).Do(Fw(51))
          .Ends(8).Holds(Flash::Described).Masked().Then(BanksKept(1)).Then(BankIsNot(0, 51)).Within(60));
  add(Row("program_serial_block_again", "a serial block that reads back wrong 10 times: the chunk again, done")
          .Chip("SST25VF040").Fault("program-fail=1234:10").Args(w).Do(Fw(52)).Holds(Flash::Exactly).Within(60));
  add(Row("program_serial_block_spent", "a serial byte that never takes its value: error 8")
          .Chip("SST25VF040").Fault("program-fail=1234:1000000").Args(w).Do(Fw(53)).Ends(8)
          .Holds(Flash::Described).Masked().Then(BanksKept(1)).Then(BankIsNot(0, 53)).Within(120));
  // Not produced: a write method that is none of the three; identification
  // sets one from the catalogue, and a chip it does not know is refused
  // before the erase (id_unknown_chip_write).

  // ---- the ICE flash
  // With an image the first read is the safety copy's, before the unprotect;
  // with none, nothing is copied and the unprotect's read comes first.
  add(Row("ice_protection_read_fails", "a read of the unprotect sequence fails: error 7, nothing erased")
          .Chip("ICE28LF010").Fault("bus-timeout=0:1").Args({"1", "sw"}).Ends(7).Within(10));
  add(Row("ice_copy_read_fails", "the read of the safety copy fails 11 times: error 7, nothing erased, no copy")
          .Chip("ICE28LF010").Fault("bus-timeout=0:11").Args({"1", "sw", "fw.hex"}).Do(FwHex(61)).Ends(7)
          .Never("Erasing").Then(NoFile("qulflash-safety-ICE28LF010-a0.bin")).Within(30));
  // The fault waits for the erase's first write (the safety copy's reads
  // pass), which goes through: the blocks before the hang are erased.
  add(Row("ice_erase_write_fails", "a bus write of the erase fails: error 9, the erase line unfinished")
          .Chip("ICE28LF010").Fault("bus-timeout-write=FFFF:1").Args({"1", "sw", "fw.hex"}).Do(FwHex(62)).Ends(9)
          .Says("\nErasing.....00%").Never("Erasing.....100%").Holds(Flash::Described).Then(OldOrErased())
          .Within(10));
  // 512 blocks of two writes erase the bank; the drive dies after them.
  add(Row("ice_program_write_fails", "a bus write of the programming fails: error 8, the bank left erased")
          .Chip("ICE28LF010").Fault("power-cut=1024").Args({"1", "sw", "fw.hex"}).Do(FwHex(63))
          .Do(Expect(0, kBank, 0xFF)).Ends(8).Holds(Flash::Exactly).Within(200));
  // Not produced: a failed read of the protect sequence after the last
  // chunk (error 7 with the chip left unprotected); the bus faults of the
  // virtual drive cannot single out reads that come after every write.

  // ---- the write operation
  add(Row("write_no_drive", "write: no drive (set-up fails): error 0")
          .Sim({"--at", "2"}).Args(w).Do(Fw(71)).Ends(0).Within(0.01));
  add(Row("write_budget_erase_then_program", "write: five erase failures, then six programming failures: error 8")
          .Fault("erase-fail=3000:55").Fault("program-fail=2000:66").Args(w).Do(Fw(75)).Do(Poke(0x3000, 0x00))
          .Ends(8).Holds(Flash::Described).Masked().Then(BanksKept(1)).Then(BankIsNot(0, 75)).Within(60));
  add(Row("write_power_cut", "write: the drive stops answering mid-programming: error 8, no hang")
          .Fault("power-cut=5000").Args(w).Do(Fw(83)).Ends(8).Holds(Flash::Described).Masked()
          .Then(BanksKept(1)).Then(BankIsNot(0, 83)).Then(OldOrErasedOrImage(83)).Within(60));

  // ---- the ICE write operation
  add(Row("ice_no_drive", "ICE write: no drive (set-up fails): error 0")
          .Chip("ICE28LF010").Sim({"--at", "2"}).Args(sw).Do(FwHex(91)).Ends(0).Within(0.01));
  add(Row("ice_verify_mismatch", "ICE write: a chunk reads back different: error 10 at once")
          .Chip("ICE28LF010").Fault("ice-verify=1234").Args(sw).Do(FwHex(92)).Ends(10).Holds(Flash::Described)
          .Then([](const Env& e, const Bytes& f) {
            const Bytes img = SeedImage(92);
            EXPECT_TRUE(Slice(f, 0, 0x1200) == Slice(img, 0, 0x1200)) << "the chunks before";
            EXPECT_TRUE(Slice(f, 0x1280, kBank - 0x1280) == Bytes(kBank - 0x1280, 0xFF)) << "nothing after";
            EXPECT_TRUE(Slice(f, kBank, kBank) == Slice(e.old, kBank, kBank));
          })
          .Within(200));
  add(Row("ice_erase_between_banks_fails", "ICE write: the erase before an image's second bank fails: error 9")
          .Chip("ICE28LF010").Fault("bus-timeout-write=10000:1").Args(sw)
          .Do([](Env& e) {
            const std::vector<Bytes> banks{SeedImage(93), SeedImage(94)};
            WriteText(e.dir + "/fw.hex", HexOf(banks));
            Put(e.want, 0, banks[0]);
          })
          .Says("Bank0 Ok!").Ends(9).Holds(Flash::Described)
          .Then([](const Env& e, const Bytes& f) {
            EXPECT_TRUE(Slice(f, 0, kBank) == Slice(e.want, 0, kBank));
            for (uint32_t i = kBank; i < f.size(); ++i) {
              if (f[i] != e.old[i] && f[i] != 0xFF) {
                ADD_FAILURE() << "byte " << i << " neither old nor erased";
                break;
              }
            }
          })
          .Within(400));
  return rows;
}

}  // namespace

const std::vector<Row>& FaultRows() {
  static const std::vector<Row> rows = MakeFaultRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureMatrix, ::testing::ValuesIn(CasesOf(FaultRows())), CaseName);

// Every error code has a row that raises it, and every fault of the virtual
// drive has a row that injects it. Code 1 comes only from the Linux
// backend's refused port grants (the backend's own tests cover it); code 11
// needs memory to run out, which the virtual PC cannot arrange.
TEST(FailureMatrixRows, CoverEveryErrorCodeAndEveryFault) {
  std::set<int> codes;
  std::set<std::string> faults;
  for (const std::vector<Row>* group : {&FaultRows(), &RefusalRows(), &OpcAreaRows(), &ReadBackRows(), &KeptBankRows(),
                                         &OutputImageRows(), &UsbRows()}) {
    for (const Row& r : *group) {
      codes.insert(r.code);
      for (size_t i = 0; i + 1 < r.sim.size(); ++i) {
        if (r.sim[i] == "--fault") faults.insert(r.sim[i + 1].substr(0, r.sim[i + 1].find('=')));
      }
    }
  }
  for (int c = 0; c <= 13; ++c) {
    if (c == 1 || c == 11) continue;
    EXPECT_TRUE(codes.count(c)) << "no row ends with error " << c;
  }
  for (const char* f : {"busy", "stuck", "no-upgrade", "stop-check", "bus-timeout", "program-fail", "erase-fail",
                        "toggle-stuck", "power-cut", "ice-verify", "left-in-upgrade"}) {
    EXPECT_TRUE(faults.count(f)) << "no row injects " << f;
  }
}

}  // namespace testsupport::matrix
