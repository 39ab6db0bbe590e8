// SPDX-License-Identifier: GPL-2.0-or-later
// Faults the soak found, each pinned down by a fixed case that does not
// depend on the soak's generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

// Chips whose 96 KB and 128 KB sectors span two banks: the erase before an
// image's second bank used to wipe its first, already written and verified,
// and the run still ended well.
TEST(SoakFinds, TwoBankImageSurvivesOnSectorsSpanningBanks) {
  for (const char* chip : {"F49B002UA", "AT49F002T", "AT49F002"}) {
    for (int bank : {0, 2}) {
      SCOPED_TRACE(std::string(chip) + " from bank " + std::to_string(bank));
      const std::string dir = FreshDir(std::string("soak_finds_span_") + chip + "_" + std::to_string(bank));
      const Bytes img = Pattern(2 * kBank, 301);
      WriteBytes(dir + "/fw.bin", img);
      const ProcessResult r =
          Sim(dir, Drive(chip, dir, Pattern(0x40000, 302)), {"1", "w", "/B", "/A" + std::to_string(bank), "fw.bin"});
      ExpectGoodEnd(r);
      EXPECT_TRUE(Slice(ReadBytes(dir + "/flash.bin"), bank * kBank, 2 * kBank) == img);
    }
  }
}

// A serial chunk that fails eleven times costs the write one retry; the
// retry must not send the parallel reset sequence (5555h/AAh ... F0h) to the
// drive's serial interface, whether the write then succeeds or runs out.
TEST(SoakFinds, SerialRetrySendsNoParallelReset) {
  const struct {
    const char* name;
    const char* fault;
    int status;
  } cases[] = {{"retried", "program-fail=35951:30", 0}, {"spent", "program-fail=35951:1000000", 255 - 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("soak_finds_serial_") + c.name);
    const Bytes img = Pattern(kBank, 303);
    WriteBytes(dir + "/fw.bin", img);
    const ProcessResult r = Sim(dir, Plus(Drive("SST25VF040", dir, Pattern(0x80000, 304)), {"--fault", c.fault}),
                                {"1", "w", "/B", "/A3", "fw.bin"});
    EXPECT_EQ(r.status, c.status) << Show(r);
    ExpectNoViolation(r);
    if (c.status == 0) {
      EXPECT_TRUE(Slice(ReadBytes(dir + "/flash.bin"), 3 * kBank, kBank) == img);
    }
  }
}

}  // namespace
