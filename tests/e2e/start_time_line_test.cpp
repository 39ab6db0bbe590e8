// SPDX-License-Identifier: GPL-2.0-or-later
// With /T a write prints its start time on a line of its own, after the
// line that names the safety copy, which ends the copy's progress line;
// whether or not the write keeps banks.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct StartLineCase {
  const char* name;
  const char* chip;
  bool keeps;  // the write keeps banks (a chip erased whole)
  bool basic;
};

void PrintTo(const StartLineCase& c, std::ostream* os) { *os << c.name; }

class StartTimeLine : public ::testing::TestWithParam<StartLineCase> {};

TEST_P(StartTimeLine, StandsOnALineOfItsOwn) {
  const StartLineCase& c = GetParam();
  const std::string dir = FreshDir(std::string("start_time_line_") + c.name);
  const Bytes old = Pattern(0x80000, 81);
  const Bytes img = Pattern(kBank, 82);
  WriteBytes(dir + "/a.bin", img);
  std::vector<std::string> sim = Drive(c.chip, dir, old);
  if (c.basic) sim = Plus({"--basic"}, sim);

  const ProcessResult r = Sim(dir, sim, {"1", "w", "/T", "/B", "/A1", "a.bin"});
  ExpectGoodEnd(r);
  const std::string start = "START Date and Time:\t\t\t";
  const size_t at = r.out.find(start);
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_GT(at, 0u);
  EXPECT_EQ(r.out[at - 1], '\n') << r.out.substr(0, at + start.size());
  // The safety copy's read leaves its progress line open; the line that
  // names the copy ends it, and the start time follows, no empty line.
  EXPECT_NE(r.out.find("\b\b\b100%\nSafety copy "), std::string::npos) << r.out.substr(0, at);
  EXPECT_NE(r.out.find(" written\n" + start), std::string::npos) << r.out.substr(0, at + start.size());
  Bytes want = old;
  Put(want, kBank, img);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartTimeLine,
                         ::testing::Values(StartLineCase{"kept_banks", "AT49F040", true, false},
                                           StartLineCase{"kept_banks_basic", "AT49F040", true, true},
                                           StartLineCase{"no_kept_bank", "SST39SF040", false, false}),
                         [](const ::testing::TestParamInfo<StartLineCase>& i) { return std::string(i.param.name); });

}  // namespace
