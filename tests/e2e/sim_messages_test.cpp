// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's own lines on standard error, as a user meets them in a
// first rehearsal: a --flash name that names no file (a rehearsal on an
// erased chip proves nothing about the drive), a bad option (one line, and
// where the options are), and no program arguments (the program's usage
// text follows, which names none of the simulator's options).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

const char kHelpHint[] = "qulflash-sim --help lists the options\n";

struct MessageCase {
  const char* name;
  std::vector<std::string> simArgs;   // "@" stands for the test's directory
  std::vector<std::string> progArgs;  // after "--"
  int status;
  std::string err;  // standard error, whole
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> InDir(std::vector<std::string> args, const std::string& dir) {
  for (std::string& a : args) {
    for (size_t at = a.find("@/"); at != std::string::npos; at = a.find("@/", at + dir.size())) a.replace(at, 1, dir);
  }
  return args;
}

const std::vector<MessageCase>& MessageCases() {
  static const std::vector<MessageCase> cases = {
      {"flash_file_missing", {"--flash", "@/drive.bin"}, {"1", "c"}, 0,
       "qulflash-sim: the flash file @/drive.bin does not exist: the chip starts erased, and the file is created at "
       "the end of the run\n"},
      // No chip, no contents: nothing would be created.
      {"flash_file_missing_without_a_chip", {"--chip", "none", "--flash", "@/drive.bin"}, {"1", "c"}, 0, ""},
      {"unknown_option", {"--flsh", "@/drive.bin"}, {"1", "c"}, 2,
       std::string("qulflash-sim: unknown option --flsh\n") + kHelpHint},
      {"flag_with_a_value", {"--basic=yes"}, {"1", "c"}, 2,
       std::string("qulflash-sim: option --basic takes no value\n") + kHelpHint},
      {"option_value_out_of_range", {"--at", "5"}, {"1", "c"}, 2,
       std::string("qulflash-sim: --at takes a position 1 to 4, not \"5\"\n") + kHelpHint},
      {"unknown_chip", {"--chip", "NOSUCH"}, {"1", "c"}, 2, ""},  // its own first line, then the hint
      {"no_program_arguments", {}, {}, 0,
       "qulflash-sim: no program arguments: the program's usage follows (qulflash-sim --help lists the simulator's "
       "options)\n"},
  };
  return cases;
}

class SimMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SimMessage, StandardErrorSaysWhatTheUserMustKnow) {
  const MessageCase& c = GetParam();
  const std::string dir = FreshDir(std::string("sim_message_") + c.name);
  const ProcessResult r = Sim(dir, InDir(c.simArgs, dir), c.progArgs);
  EXPECT_EQ(r.status, c.status) << Show(r);
  if (c.err.empty() && c.status == 2) {
    // One line of its own, then the hint: never the whole option summary.
    const size_t nl = r.err.find('\n');
    ASSERT_NE(nl, std::string::npos) << Show(r);
    EXPECT_EQ(r.err.rfind("qulflash-sim: ", 0), 0u) << Show(r);
    EXPECT_EQ(r.err.substr(nl + 1), kHelpHint) << Show(r);
  } else {
    EXPECT_EQ(r.err, InDir({c.err}, dir)[0]) << Show(r);
  }
  EXPECT_EQ(r.err.find("usage: qulflash-sim"), std::string::npos) << Show(r);
}

INSTANTIATE_TEST_SUITE_P(Runs, SimMessage, ::testing::ValuesIn(MessageCases()),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// The note comes true: the file is there after the run, the chip erased.
TEST(SimFlashFile, MissingFileIsCreatedErasedAtTheEnd) {
  const std::string dir = FreshDir("sim_flash_file_created");
  const ProcessResult r = Sim(dir, {"--chip", "AM29F010", "--flash", dir + "/drive.bin"}, {"1", "c"});
  ASSERT_EQ(r.status, 0) << Show(r);
  EXPECT_EQ(ReadBytes(dir + "/drive.bin"), Bytes(0x20000, 0xFF));
  // The second run finds it and says nothing.
  const ProcessResult again = Sim(dir, {"--chip", "AM29F010", "--flash", dir + "/drive.bin"}, {"1", "c"});
  EXPECT_EQ(again.status, 0) << Show(again);
  EXPECT_EQ(again.err, "") << Show(again);
}

// Without arguments the program prints its banner and usage on standard
// output, as on a PC; the simulator's line is on standard error alone.
TEST(SimNoArguments, ProgramUsageStaysOnStandardOutput) {
  for (bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic" : "full");
    const std::string dir = FreshDir("sim_no_arguments");
    std::vector<std::string> argv = {QULFLASH_SIM};
    if (basic) argv.push_back("--basic");
    const ProcessResult r = RunProcess(argv, dir);
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_EQ(r.out.rfind("QULFLASH ", 0), 0u) << Show(r);
    EXPECT_NE(r.out.find("/ST: ST Micron Serial FLASH"), std::string::npos) << Show(r);
    EXPECT_EQ(r.out.find("qulflash-sim"), std::string::npos) << Show(r);
    EXPECT_NE(r.err.find("the program's usage follows"), std::string::npos) << Show(r);
  }
}

}  // namespace
