// SPDX-License-Identifier: GPL-2.0-or-later
// A command given an IDE position with no drive, as the boards read it: a
// floating bus (FFh), 00h beside a drive that answers for an absent device,
// or 7Fh where the host pulls DD7 down, which shows the very bits a drive
// in upgrade mode sets in its Status register. Whatever it reads, the
// program refuses the position with its error and changes nothing: the
// drive's flash stays as it was and no file is written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct EmptyCase {
  const char* name;
  const char* empty;   // --empty
  const char* at;      // where the drive is; the commands ask for position 1
  int code;            // the error the program ends with
};

// Position 1 is empty beside a drive at 2, or on a channel whose only drive
// is at 3. 00h on an empty channel is no value a board gives: the channel
// floats.
const EmptyCase kEmptyCases[] = {
    {"floating_beside_a_drive", "ff", "2", 0}, {"floating_channel", "ff", "3", 0},
    {"zero_beside_a_drive", "00", "2", 12},    {"zero_option_channel_floats", "00", "3", 0},
    {"pulled_down_beside_a_drive", "7f", "2", 0}, {"pulled_down_channel", "7f", "3", 0},
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyPosition : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyPosition, EveryCommandIsRefusedAndNothingChanges) {
  const EmptyCase& c = GetParam();
  const std::vector<std::vector<std::string>> commands{
      {"1", "c"}, {"1", "r", "/B", "out.bin"}, {"1", "w", "/B", "fw.bin"}, {"1", "w", "/O", "1F000", "800", "/B", "fw.bin"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[1] + (args.size() > 3 ? " " + args[2] : std::string()));
    const std::string dir = FreshDir(std::string("empty_position_") + c.name + "_" + args[1] +
                                     std::to_string(args.size()));
    const Bytes old = Pattern(0x80000, 4);
    WriteBytes(dir + "/fw.bin", Pattern(kBank, 5));
    ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--at", c.at, "--empty", c.empty}), args);
    ExpectError(r, c.code, kErrorTexts[c.code]);
    ExpectNoViolation(r);
    EXPECT_EQ(r.out.find("Flash Type"), std::string::npos) << Show(r);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old) << "the drive's flash changed";
    EXPECT_FALSE(FileExists(dir + "/out.bin"));
    EXPECT_FALSE(FileExists(dir + "/pwrcur.bin"));
  }
}

// The option takes the three values a board gives, in either case, and
// nothing else.
TEST(EmptyPositionOption, TakesFfZeroOr7fOnly) {
  const std::string dir = FreshDir("empty_position_option");
  for (const char* bad : {"80", "7", "0x7f", "7fh", ""}) {
    ProcessResult r = Sim(dir, {std::string("--empty=") + bad}, {"1", "c"});
    EXPECT_EQ(r.status, 2) << Show(r);
    EXPECT_NE(r.err.find("--empty takes ff, 00 or 7f"), std::string::npos) << Show(r);
  }
  ProcessResult r = Sim(dir, {"--at", "2", "--empty", "7F"}, {"1", "c"});
  ExpectError(r, 0, kErrorTexts[0]);
}

INSTANTIATE_TEST_SUITE_P(Boards, EmptyPosition, ::testing::ValuesIn(kEmptyCases),
                         [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

}  // namespace
