// SPDX-License-Identifier: GPL-2.0-or-later
// A small bench for driving chip models directly: a clock the test
// advances, a fault plan, a violation log, and the JEDEC bus cycles a host
// would issue.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/flash_chip.h"

namespace chiptest {

struct Bench {
  vdrive::Clock clock;
  vdrive::FaultPlan faults;
  vdrive::ViolationLog log;
  vdrive::ChipEnv env{&clock, &faults, &log};

  vdrive::ChipModel Make(const std::string& name, const std::vector<uint8_t>& contents = {}) {
    std::string error;
    vdrive::ChipModel m = vdrive::MakeChip(name, contents, env, &error);
    EXPECT_TRUE(m.parallel || m.serial) << name << ": " << error;
    return m;
  }
  std::unique_ptr<vdrive::ParallelChip> Parallel(const std::string& name,
                                                 const std::vector<uint8_t>& contents = {}) {
    vdrive::ChipModel m = Make(name, contents);
    EXPECT_TRUE(m.parallel) << name;
    return std::move(m.parallel);
  }
  std::string Violations() const {
    std::string all;
    for (const std::string& v : log.Entries()) all += v + "\n";
    return all;
  }
};

// The three-cycle command at the x8 (5555h/2AAAh) or x16 (AAAAh/5555h) unlock addresses.
inline void Cmd(vdrive::ParallelChip& c, uint8_t cmd, bool x16 = false) {
  c.Write(x16 ? 0xAAAA : 0x5555, 0xAA);
  c.Write(x16 ? 0x5555 : 0x2AAA, 0x55);
  c.Write(x16 ? 0xAAAA : 0x5555, cmd);
}

inline void ProgramByte(vdrive::ParallelChip& c, uint32_t addr, uint8_t data, bool x16 = false) {
  Cmd(c, 0xA0, x16);
  c.Write(addr, data);
}

// Six-cycle erase: 80h, then two unlock cycles and CMD at ADDR.
inline void EraseCmd(vdrive::ParallelChip& c, uint32_t addr, uint8_t cmd, bool x16 = false) {
  Cmd(c, 0x80, x16);
  c.Write(x16 ? 0xAAAA : 0x5555, 0xAA);
  c.Write(x16 ? 0x5555 : 0x2AAA, 0x55);
  c.Write(addr, cmd);
}

// Reads ADDR until DQ6 stops toggling, STEP µs a read; returns the time it took.
inline uint64_t WaitToggle(vdrive::ParallelChip& c, vdrive::Clock& clock, uint32_t addr = 0,
                           uint64_t stepUs = 3, uint64_t limitUs = 60000000) {
  uint64_t start = clock.NowUs();
  uint8_t prev = c.Read(addr);
  for (;;) {
    clock.Advance(stepUs);
    uint8_t now = c.Read(addr);
    if (((prev ^ now) & 0x40) == 0) return clock.NowUs() - start;
    if (clock.NowUs() - start > limitUs) return UINT64_MAX;
    prev = now;
  }
}

}  // namespace chiptest
