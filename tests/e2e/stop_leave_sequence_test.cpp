// SPDX-License-Identifier: GPL-2.0-or-later
// A run stopped by a signal ends with the leave sequence, and a stop can
// come while the drive is busy with a packet (the disc stopping takes a
// second and more): the leave sequence waits for BSY to clear before its
// first register write, bounded, so that a drive that never clears cannot
// hold the run. The same command again then runs clean.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

unsigned long long StopRunModelledUs(const ProcessResult& r) {
  const std::string key = "qulflash-sim: modelled time: ";
  const size_t at = r.err.find(key);
  return at == std::string::npos ? 0 : std::stoull(r.err.substr(at + key.size()));
}

// The leave sequence of a parallel-flash run, the last in the trace, and
// what came right before it.
struct LeaveSeen {
  bool found = false;
  bool afterReadyStatus = false;  // an Alternate Status read with BSY clear right before
  uint64_t atUs = 0;
};

LeaveSeen FindLeave(const std::string& tracePath) {
  std::vector<vdrive::PortAccess> all;
  EXPECT_TRUE(ForEachTraceLine(tracePath, [&](const vdrive::PortAccess& a) { all.push_back(a); }));
  LeaveSeen seen;
  for (size_t i = all.size(); i-- >= 4;) {
    const vdrive::PortAccess& cmd = all[i];
    if (cmd.kind != vdrive::AccessKind::Out || cmd.port != 0x1F7 || cmd.value != 0x81) continue;
    const vdrive::PortAccess& sc = all[i - 2];
    const vdrive::PortAccess& feat = all[i - 1];
    const vdrive::PortAccess& before = all[i - 3];
    if (sc.port != 0x1F2 || sc.value != 0x08 || feat.port != 0x1F1 || feat.value != 0x00) continue;
    seen.found = true;
    seen.afterReadyStatus =
        before.kind == vdrive::AccessKind::In && before.port == 0x3F6 && (before.value & 0x80) == 0;
    seen.atUs = sc.timeUs;
    break;
  }
  return seen;
}

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  long long atMs;     // the stop, from the start; < 0: that long before a plain run's end
  const char* fault;  // "" for none
  int code;
  bool violationFree;  // a drive that never clears BSY ignores the leave sequence
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopLeaveSequence : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopLeaveSequence, WaitsForBsyThenRunsCleanAgain) {
  const StopCase& c = GetParam();
  const std::string dir = FreshDir(std::string("stop_leave_") + c.name);
  const Bytes old = Pattern(0x80000, 71);
  const Bytes img = Pattern(kBank, 72);
  WriteBytes(dir + "/a.bin", img);
  WriteBytes(dir + "/flash.bin", old);
  const std::vector<std::string> drive{"--chip", "SST39SF040", "--flash", "flash.bin", "--report"};

  long long atMs = c.atMs;
  if (atMs < 0) {
    const ProcessResult plain = Sim(dir, drive, c.args);
    ExpectGoodEnd(plain);
    atMs = static_cast<long long>(StopRunModelledUs(plain) / 1000) + atMs;
    ASSERT_GT(atMs, 0);
    WriteBytes(dir + "/flash.bin", old);
  }

  std::vector<std::string> stopped = Plus(drive, {"--trace", "t.txt", "--signal", "INT@" + std::to_string(atMs)});
  if (*c.fault != '\0') stopped = Plus(stopped, {"--fault", c.fault});
  const ProcessResult r = Sim(dir, stopped, c.args);
  {
    SCOPED_TRACE(Show(r));
    ExpectError(r, c.code, kErrorTexts[c.code]);
    EXPECT_NE(r.err.find("qulflash-sim: stopped by SIGINT"), std::string::npos);
    if (c.violationFree) ExpectNoViolation(r);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    const LeaveSeen leave = FindLeave(dir + "/t.txt");
    ASSERT_TRUE(leave.found) << "no leave sequence";
    EXPECT_TRUE(leave.afterReadyStatus || !c.violationFree) << "the leave sequence did not wait for BSY";
    // Bounded: the disc's stop at most, some 20 s.
    EXPECT_LE(leave.atUs, static_cast<uint64_t>(atMs) * 1000 + 21000000u);
  }

  const ProcessResult again = Sim(dir, drive, c.args);
  SCOPED_TRACE("the same command again");
  ExpectGoodEnd(again);
  if (c.args[1] == "w") {
    Bytes want = old;
    Put(want, 0, img);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  } else {
    EXPECT_TRUE(ReadBytes(dir + "/r.bin") == Slice(old, 0, kBank));
  }
}

const std::vector<std::string> kStopWrite{"1", "w", "/B", "a.bin"};
const std::vector<std::string> kStopRead{"1", "r", "/B", "r.bin"};

INSTANTIATE_TEST_SUITE_P(
    Rows, StopLeaveSequence,
    ::testing::Values(
        // 100 ms in, the drive is stopping the disc (BSY for 1.5 s).
        StopCase{"write_while_the_disc_stops", kStopWrite, 100, "", 0, true},
        StopCase{"read_while_the_disc_stops", kStopRead, 100, "", 0, true},
        // In upgrade mode the drive is not busy: the sequence goes at once.
        StopCase{"read_in_upgrade_mode", kStopRead, -200, "", 7, true},
        // A drive that never clears BSY: the wait gives up at its bound.
        StopCase{"drive_stays_busy", kStopWrite, 100, "busy=1", 0, false}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
