// SPDX-License-Identifier: GPL-2.0-or-later
// The normaliser: polls that did not see what they waited for go, nothing
// else does.
#include <gtest/gtest.h>

#include "tests/trap/trace_fold.h"

namespace {

using traptest::Access;
using traptest::FoldPolls;

Access In(uint16_t port, uint16_t value) { return {'I', port, value}; }
Access Out(uint16_t port, uint16_t value) { return {'O', port, value}; }

// One parallel-bus byte read at ADDR that reads VALUE.
std::vector<Access> ByteRead(uint16_t addr, uint8_t value) {
  return {Out(0x1F2, 0x15), Out(0x1F5, addr >> 8), Out(0x1F4, addr & 0xFF), Out(0x1F2, 0x20), Out(0x1F2, 0x08),
          In(0x1F3, value)};
}
std::vector<Access> Cat(std::initializer_list<std::vector<Access>> parts) {
  std::vector<Access> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TraceFold, WaitsOfAnyLengthFoldAlike) {
  // The ready wait (Status read, re-select), an ATAPI wait on Alternate
  // Status, the toggle-bit wait (byte reads at one address) and the serial
  // busy wait (Sector Count), each once with no failed poll and once with
  // several.
  const std::vector<Access> quick = Cat({{Out(0x1F7, 0xA0), In(0x3F6, 0x48)},
                                         {Out(0x1F2, 0x15), In(0x1F7, 0x70)},
                                         ByteRead(0x5555, 0x12), ByteRead(0x5555, 0x12),
                                         {Out(0x172, 0x04), In(0x172, 0x00)}});
  const std::vector<Access> slow = Cat({{Out(0x1F7, 0xA0), In(0x3F6, 0x80), In(0x3F6, 0x80), In(0x3F6, 0x48)},
                                        {Out(0x1F2, 0x15), In(0x1F7, 0x60), Out(0x1F6, 0xA0), In(0x1F7, 0x60),
                                         Out(0x1F6, 0xA0), In(0x1F7, 0x70)},
                                        ByteRead(0x5555, 0x40), ByteRead(0x5555, 0x00), ByteRead(0x5555, 0x40),
                                        ByteRead(0x5555, 0x12), ByteRead(0x5555, 0x12),
                                        {Out(0x172, 0x04), In(0x172, 0x01), Out(0x176, 0xB0), In(0x172, 0x01),
                                         Out(0x176, 0xB0), In(0x172, 0x00)}});
  EXPECT_EQ(traptest::FirstDifference(FoldPolls(quick), FoldPolls(slow)), "");
}

TEST(TraceFold, WhatAWaitEndsOnStillCounts) {
  const std::vector<Access> ready = {Out(0x1F2, 0x15), In(0x1F7, 0x60), Out(0x1F6, 0xA0), In(0x1F7, 0x70)};
  const std::vector<Access> other = {Out(0x1F2, 0x15), In(0x1F7, 0x60), Out(0x1F6, 0xA0), In(0x1F7, 0x71)};
  EXPECT_NE(traptest::FirstDifference(FoldPolls(ready), FoldPolls(other)), "");
}

TEST(TraceFold, DataIsNeverFolded) {
  // A serial chunk reads one data register over and over; a parallel read
  // walks the addresses; a repeated write is a write.
  const std::vector<std::vector<Access>> kept = {
      {In(0x1F3, 0x11), In(0x1F3, 0x22), In(0x1F3, 0x33), In(0x1F3, 0x44)},
      {In(0x1F0, 0x11), In(0x1F0, 0x22)},
      Cat({ByteRead(0x0000, 0xAA), ByteRead(0x0001, 0xBB), ByteRead(0x0002, 0xCC)}),
      {Out(0x1F3, 0x55), Out(0x1F2, 0x60), Out(0x1F3, 0x55), Out(0x1F2, 0x60)},
      {In(0x1F4, 0x01), In(0x1F4, 0x02)},
  };
  for (const auto& t : kept) EXPECT_EQ(FoldPolls(t).size(), t.size()) << traptest::Format(t.front());
}

}  // namespace
