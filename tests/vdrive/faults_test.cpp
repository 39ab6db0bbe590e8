// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "vdrive/faults.h"

namespace {

using vdrive::FaultPlan;
using vdrive::FOREVER;

// All the specs go into one plan, so the checks below also show that a later spec leaves the
// earlier fields alone and that a second bus-timeout is appended in order.
TEST(ParseFault, CountedFaults) {
  FaultPlan p;
  std::string error;
  // A bare name here means a fault without end, FOREVER; "=N" sets a count, and 0 is a valid one.
  ASSERT_TRUE(vdrive::ParseFault("busy", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("stuck=3", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("no-upgrade=0", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("toggle-stuck", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("stop-check=2", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("power-cut=100", &p, &error)) << error;
  // Addresses are hexadecimal in either case, with or without 0x and a closing h: "1F000:4" is
  // address 1F000h, four times.
  ASSERT_TRUE(vdrive::ParseFault("bus-timeout=1F000:4", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("bus-timeout=0x7FFFFh:1", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("program-fail=abcde:2", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("erase-fail=10000:1", &p, &error)) << error;
  ASSERT_TRUE(vdrive::ParseFault("ice-verify=1FFFF", &p, &error)) << error;
  EXPECT_EQ(p.busy, FOREVER);
  EXPECT_EQ(p.stuck, 3u);
  EXPECT_EQ(p.noUpgrade, 0u);
  EXPECT_EQ(p.toggleStuck, FOREVER);
  EXPECT_EQ(p.stopCheck, 2u);
  EXPECT_EQ(p.powerCut, 100u);
  ASSERT_EQ(p.busTimeout.size(), 2u);
  EXPECT_EQ(p.busTimeout[0].addr, 0x1F000u);
  EXPECT_EQ(p.busTimeout[0].count, 4u);
  EXPECT_EQ(p.busTimeout[1].addr, 0x7FFFFu);
  ASSERT_EQ(p.programFail.size(), 1u);
  EXPECT_EQ(p.programFail[0].addr, 0xABCDEu);
  EXPECT_EQ(p.eraseFail[0].count, 1u);
  EXPECT_EQ(p.iceVerify, std::vector<uint32_t>{0x1FFFF});

  // Take uses up one count per call, so 2 gives true twice and then false; FOREVER is never
  // counted down.
  uint32_t n = 2;
  EXPECT_TRUE(FaultPlan::Take(n));
  EXPECT_TRUE(FaultPlan::Take(n));
  EXPECT_FALSE(FaultPlan::Take(n));
  uint32_t forever = FOREVER;
  EXPECT_TRUE(FaultPlan::Take(forever));
  EXPECT_EQ(forever, FOREVER);
}

TEST(ParseFault, BadSpecsGetAMessageAndChangeNothing) {
  // 4294967295 is refused although it fits 32 bits; the nine hex digits of 123456789 do not fit.
  for (const char* fault : {"", "bogus", "busy=", "busy=x", "busy=-1", "busy=4294967295", "stop-check",
                           "power-cut=abc", "bus-timeout", "bus-timeout=100", "bus-timeout=:3",
                           "bus-timeout=xyz:1", "bus-timeout=100:", "bus-timeout=123456789:1",
                           "ice-verify", "ice-verify=g", "program-fail=10:1:2"}) {
    SCOPED_TRACE(fault);
    FaultPlan p;
    std::string error;
    EXPECT_FALSE(vdrive::ParseFault(fault, &p, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(p.busy, 0u);
    // An untouched powerCut is FOREVER, not 0 as busy is.
    EXPECT_EQ(p.powerCut, FOREVER);
    EXPECT_TRUE(p.busTimeout.empty());
    EXPECT_TRUE(p.programFail.empty());
    EXPECT_TRUE(p.iceVerify.empty());
  }
}

}  // namespace
