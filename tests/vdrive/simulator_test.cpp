// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's own options, run as a user runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using testsupport::RunProcess;

// Each row goes before the "--", ahead of otherwise ordinary program arguments, so a refusal can
// only come from the simulator's own option parsing: status 2, a message on stderr and nothing on
// stdout.
TEST(Simulator, BadOptionsStopBeforeTheProgramRuns) {
  const std::string dir = testsupport::FreshDir("sim_bad_options");
  const std::string flash = dir + "/flash.bin";
  // The --guard rows cover each half being missing, too long or not hex: 12345 needs more than
  // four digits, and 100 (256) does not fit a byte.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"},
           {"--at", "5"},
           {"--at", "0"},
           {"--at"},
           {"--chip", "NO-SUCH-CHIP"},
           {"--fault", "nonsense"},
           {"--fault", "bus-timeout=10"},
           {"--port-cost", "x"},
           {"--uhci", "24C4"},
           {"--basic=1"},
           {"--signal", "INT"},
           {"--signal", "KILL@5"},
           {"--signal", "INT@"},
           {"--signal", "INTX@5"},
           {"--signal", "@5"},
           {"--guard", "55AA"},
           {"--guard", "12345:A5"},
           {"--guard", "55AA:100"},
           {"--guard", ":A5"},
           {"--guard", "55AA:"},
           {"--guard", "55AG:A5"},
           {"--guard", " 55AA:A5"},
           {"--guard", "-1:A5"},
           {"--guard", "0x:A5"},
           {"--guard", "55AA:A5:1"},
           {"--timing", "slow"},
           {"--timing"},
       }) {
    std::vector<std::string> argv = {QULFLASH_SIM, "--flash", flash};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--");
    argv.push_back("1");
    argv.push_back("C");
    // A row may hold one element only, as "--bogus" does, so the second is read only when it is
    // there.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const testsupport::ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;  // the program did not run
    EXPECT_NE(r.err.find("qulflash-sim: "), std::string::npos);
    // A run that gets to its end creates a missing flash file, so its absence shows that this one
    // stopped early. All rows share the path, so a file left by one row fails the later ones too.
    EXPECT_FALSE(testsupport::FileExists(flash));
  }
}

TEST(Simulator, ChipListOnePerLine) {
  const testsupport::ProcessResult r = RunProcess({QULFLASH_SIM, "--chip", "list"});
  EXPECT_EQ(r.status, 0);
  // The newline before M25P40 pins the name to the start of a line.
  EXPECT_NE(r.out.find("SST39SF040"), std::string::npos);
  EXPECT_NE(r.out.find("\nM25P40"), std::string::npos);
  EXPECT_EQ(r.out.find("max: "), std::string::npos);
  // With --timing max each chip has a second line: its maximum times, and
  // where they come from when not from its datasheet.
  const testsupport::ProcessResult m = RunProcess({QULFLASH_SIM, "--timing", "max", "--chip", "list"});
  EXPECT_EQ(m.status, 0);
  // Each string is searched for on its own. The 285 s is worked out from the sector time: 19
  // sectors x 15 s.
  for (const char* pair : {"\nAT29LV512 ", "max: page write 20 ms, ", "\nMX29LV008T ",
                           "max: byte program 300 us (family), sector erase 15 s (family), chip erase 285 s "
                           "(sectors x sector maximum)\n"}) {
    EXPECT_NE(m.out.find(pair), std::string::npos) << pair << "\n" << m.out;
  }
  // Both strings were found above, so this compares real positions: the times must come after the
  // chip's name.
  EXPECT_LT(m.out.find("\nAT29LV512 "), m.out.find("max: page write 20 ms, "));
}

TEST(Simulator, FlashFileRoundTrip) {
  const std::string dir = testsupport::FreshDir("sim_flash_round_trip");
  const std::string flash = dir + "/flash.bin";
  // A file that does not exist yet: an erased chip, created at the end.
  testsupport::ProcessResult r = RunProcess({QULFLASH_SIM, "--chip", "SST39SF040", "--flash", flash, "--"});
  // An assertion, since the read below needs the file.
  ASSERT_TRUE(testsupport::FileExists(flash)) << r.err;
  EXPECT_EQ(testsupport::ReadBytes(flash), std::vector<uint8_t>(0x80000, 0xFF));

  // A shorter file is the start of the array; it comes back chip-sized.
  std::vector<uint8_t> start = {1, 2, 3, 4, 5};
  testsupport::WriteBytes(flash, start);
  r = RunProcess({QULFLASH_SIM, "--chip", "SST39SF040", "--flash", flash, "--"});
  // The expected image is the five bytes followed by FFh up to 80000h bytes in all.
  std::vector<uint8_t> want(0x80000, 0xFF);
  std::copy(start.begin(), start.end(), want.begin());
  EXPECT_EQ(testsupport::ReadBytes(flash), want);

  // A file larger than the chip is refused and left as it is.
  std::vector<uint8_t> big(0x80001, 0x00);
  // One byte over the chip's 80000h is the smallest size that must be refused. The zero fill would
  // show up any overwriting with erased FFh bytes.
  testsupport::WriteBytes(flash, big);
  r = RunProcess({QULFLASH_SIM, "--chip", "SST39SF040", "--flash", flash, "--"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::ReadBytes(flash), big);
}

TEST(Simulator, TraceAndReport) {
  const std::string dir = testsupport::FreshDir("sim_trace_report");
  const std::string trace = dir + "/trace.txt";
  const testsupport::ProcessResult r =
      RunProcess({QULFLASH_SIM, "--trace", trace, "--report", "--", "1", "C"});
  const std::string text = testsupport::ReadText(trace);
  // The write of A0h to port 1F6h selects the master; the newline makes sure that the value ends
  // the line.
  EXPECT_NE(text.find(" OUT  01F6 A0\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(r.err.find("qulflash-sim: modelled time: "), std::string::npos);
  // The report goes to stderr, and an ordinary run must not mention a violation there.
  EXPECT_EQ(r.err.find("violation"), std::string::npos) << r.err;
}

}  // namespace
