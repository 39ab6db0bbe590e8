// SPDX-License-Identifier: GPL-2.0-or-later
// The program binaries as a user runs them: banner and usage text, exit
// statuses after a fatal error, and the normal end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver_usage_text.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::Sim;

// Starts the program as a child process and judges it by what it leaves behind: exit status,
// console text, port trace and flash file. Rejected command lines run on the two program binaries,
// while whatever needs a drive, or a missing one, goes through Sim, which takes one list of
// simulator options and one of program arguments. Most simulator tests run twice, adding --basic
// for the second edition. Runs work in a directory from FreshDir, where the trace and the chip's
// contents are read back once the process has ended.
const char* const kReboot = "\n>>> Please REBOOT your PC !\n";

// A string shorter than the tail is refused before the unsigned subtraction could wrap.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The banner line, then the rest of the output.
void SplitBanner(const std::string& out, std::string* banner, std::string* rest) {
  size_t nl = out.find('\n');
  // ASSERT needs a function returning void, hence the output pointers. It leaves only this helper:
  // the caller goes on with an empty banner, which then fails its prefix check.
  ASSERT_NE(nl, std::string::npos) << out;
  *banner = out.substr(0, nl);
  *rest = out.substr(nl + 1);
}

TEST(DriverBinaries, BadCommandLinePrintsBannerAndTheEditionsUsage) {
  const struct {
    const char* bin;
    const char* usage;
  } editions[] = {
      {QULFLASH_BIN, usagetext::kUsageFull},
      {QULFLASH_BASIC_BIN, usagetext::kUsageBasic},
  };
  // Three ways to be refused: no arguments at all, a file name after C, which takes none, and a
  // position outside 1 to 4.
  const std::vector<std::vector<std::string>> lines = {{}, {"1", "c", "x.hex"}, {"9", "r", "a"}};
  for (const auto& e : editions) {
    for (const auto& args : lines) {
      std::vector<std::string> argv = {e.bin};
      argv.insert(argv.end(), args.begin(), args.end());
      SCOPED_TRACE(std::string(e.bin) + " with " + std::to_string(args.size()) + " arguments");
      ProcessResult r = RunProcess(argv);
      // Showing the usage text counts as a normal end, so a script cannot tell it from success by
      // the status.
      EXPECT_EQ(r.status, 0);
      std::string banner, rest;
      SplitBanner(r.out, &banner, &rest);
      EXPECT_EQ(banner.rfind(usagetext::kBannerStart, 0), 0u) << banner;
      EXPECT_TRUE(EndsWith(banner, usagetext::kBannerEnd)) << banner;
      EXPECT_EQ(rest, e.usage);
    }
  }
}

// The program binaries work this machine's own ports, so a position without
// a drive is shown on the simulator: the drive sits at position 4 and the
// run asks for position 1, whose ports float.
TEST(DriverSim, NoDriveEndsWithErrorZeroAndStatus255) {
  for (bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic" : "full");
    std::vector<std::string> sim = {"--at", "4"};
    if (basic) sim.push_back("--basic");
    std::string dir = testsupport::FreshDir("driver_no_drive");
    ProcessResult r = Sim(dir, sim, {"1", "r", "x.hex"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(EndsWith(r.out, "\nERR:fail to initial IDE port, please reboot PC!\n")) << r.out;
    // The search is case-sensitive: the error message itself says "reboot" in small letters and
    // does not match.
    EXPECT_EQ(r.out.find("REBOOT"), std::string::npos) << r.out;
  }
}

TEST(DriverSim, BankBeyondTheChipEndsWithErrorThirteenAndStatus242) {
  for (bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic" : "full");
    std::vector<std::string> sim = {"--chip", "AM29F010"};
    if (basic) sim.push_back("--basic");
    // The chip has 128 KB, which is banks 0 and 1 of 64 KB each, so /A2 asks for the first bank
    // past its end. That is error 13, and 255 - 13 = 242.
    ProcessResult r = Sim(testsupport::FreshDir("driver_bank_beyond"), sim, {"1", "r", "/A2", "x.hex"});
    EXPECT_EQ(r.status, 242) << r.err;
    EXPECT_TRUE(EndsWith(r.out, "\nERR:flash size is smaller then the selected address!\n"))
        << r.out;
    EXPECT_EQ(r.out.find("REBOOT"), std::string::npos) << r.out;
  }
}

TEST(DriverSim, FatalEndResetsTheSelectedDrive) {
  // After the error the drive must leave upgrade mode: the last writes are
  // Sector Count 08h, Features 00h and Command 81h on the drive's port.
  const struct {
    // The position is given twice, to the simulator as the drive's place and to the program as its
    // target; if they differed, the run would end with the no-drive error instead.
    const char* at;
    const char* port;
    // The first three digits of a four-digit port; the register number completes it, so "01F" and
    // "2" make 01F2.
    const char* base;
  } positions[] = {{"1", "1", "01F"}, {"4", "4", "017"}};
  for (const auto& p : positions) {
    SCOPED_TRACE(std::string("position ") + p.at);
    std::string dir = testsupport::FreshDir("driver_fatal_reset");
    ProcessResult r = Sim(dir, {"--chip", "AM29F010", "--at", p.at, "--trace", dir + "/trace.txt"},
                          {p.port, "r", "/A2", "x.hex"});
    ASSERT_EQ(r.status, 242) << r.out << r.err;
    std::vector<std::string> outs;  // "PORT VALUE" of every byte written
    std::istringstream trace(testsupport::ReadText(dir + "/trace.txt"));
    for (std::string line; std::getline(trace, line);) {
      std::istringstream fields(line);
      std::string time, kind, port, value;
      // A line with fewer than four fields fails the extraction and is passed over. The exact
      // match on OUT also leaves out OUTW, the word writes.
      if (fields >> time >> kind >> port >> value && kind == "OUT") outs.push_back(port + " " + value);
    }
    // Keeps end() - 3 inside the list when the trace holds too few writes.
    ASSERT_GE(outs.size(), 3u);
    std::vector<std::string> last(outs.end() - 3, outs.end());
    std::string b = p.base;
    EXPECT_EQ(last, (std::vector<std::string>{b + "2 08", b + "1 00", b + "7 81"}));
  }
}

TEST(DriverSim, CheckOnlyEndsNormallyWithTheRebootRequest) {
  for (bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic" : "full");
    std::vector<std::string> sim = {"--chip", "SST39SF040"};
    if (basic) sim.push_back("--basic");
    ProcessResult r = Sim(testsupport::FreshDir("driver_check_only"), sim, {"1", "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(EndsWith(r.out, kReboot)) << r.out;
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
  }
}

TEST(DriverSim, WriteWithTimingPrintsTheReportLast) {
  std::string dir = testsupport::FreshDir("driver_write_timing");
  std::vector<uint8_t> image(0x10000);
  // The high byte is mixed in so that 256-byte blocks differ: offset 0000h holds 00h and offset
  // 0100h holds 01h. A block written to the wrong place would therefore show.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
  testsupport::WriteBytes(dir + "/fw.bin", image);
  // The image is named without its directory because the run works inside dir.
  ProcessResult r = Sim(dir, {"--chip", "SST39SF040", "--flash", dir + "/chip.bin"}, {"1", "w", "/B", "/T", "fw.bin"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t start = r.out.find("START Date and Time:\t\t\t");
  size_t end = r.out.find("ENDDING Date and Time:\t\t\t");
  ASSERT_NE(start, std::string::npos) << r.out;
  ASSERT_NE(end, std::string::npos) << r.out;
  EXPECT_LT(start, end);
  // Date text of 24 characters and its newline, then the two lines after it.
  std::string tail = r.out.substr(end + std::string("ENDDING Date and Time:\t\t\t").size());
  // Makes index 24 and the cut after 25 characters valid.
  ASSERT_GT(tail.size(), 25u);
  EXPECT_EQ(tail[24], '\n') << tail;
  tail = tail.substr(25);
  EXPECT_EQ(tail.rfind("DOWNLOAD TIME :\t\t\t\t", 0), 0u) << tail;
  // The seconds before this text are left open, but the retry count must be 0, as no fault is
  // injected.
  size_t sec = tail.find(" sec\nRetry Count :\t\t\t\t0 ");
  ASSERT_NE(sec, std::string::npos) << tail;
  // Compares all that remains, so nothing may follow the reboot request.
  EXPECT_EQ(tail.substr(sec + std::string(" sec\nRetry Count :\t\t\t\t0 ").size()), kReboot);
  std::vector<uint8_t> flash = testsupport::ReadBytes(dir + "/chip.bin");
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace
