// SPDX-License-Identifier: GPL-2.0-or-later
// The brick window: from the first erase to the last verified byte a drive
// has no working firmware, and a write of a whole chip should take no longer
// than the chip's own work. With port accesses made free, the modelled time
// of the write is the chip's erases and programs plus the program's fixed
// delays; it must stay within a tenth of one erase per sector and one
// program per byte, at the makers' typical times and at their maximum.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct WindowCase {
  const char* chip;
  bool max;             // --timing max
  uint32_t size;
  unsigned sectors;     // physical sectors
  double eraseS;        // one sector erase, in seconds
  double programUs;     // one byte program
};

// The datasheet figures: typical, then maximum.
const WindowCase kWindowCases[] = {
    {"MBM29LV800BA", false, 0x100000, 19, 1.0, 8},  {"MBM29LV800BA", true, 0x100000, 19, 15.0, 300},
    {"M29W400BB", false, 0x80000, 11, 0.8, 10},     {"M29W400BB", true, 0x80000, 11, 6.0, 200},
    {"MX29LV004B", false, 0x80000, 11, 0.7, 9},     {"MX29LV004B", true, 0x80000, 11, 15.0, 300},
    {"F49L040A", false, 0x80000, 8, 0.7, 9},        {"F49L040A", true, 0x80000, 8, 15.0, 300},
    // Either way round: the program does not know where its boot sectors are.
    {"A29L004T", false, 0x80000, 11, 0.7, 9},       {"A29L004T", true, 0x80000, 11, 15.0, 300},
    {"SST39SF040", false, 0x80000, 128, 0.018, 14}, {"SST39SF040", true, 0x80000, 128, 0.025, 20},
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.chip << (c.max ? " max" : " typical"); }

unsigned long long ReportNumber(const std::string& err, const std::string& key) {
  const size_t at = err.find("qulflash-sim: " + key + ": ");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(err.substr(at + key.size() + 16));
}

class BrickWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BrickWindow, WholeChipWriteTakesWhatTheChipNeeds) {
  const WindowCase& c = GetParam();
  const std::string dir = FreshDir(std::string("brick_window_") + c.chip + (c.max ? "_max" : "_typ"));
  const Bytes old = Pattern(c.size, 5);
  Bytes image = Pattern(c.size, 6);
  if (image[0] == ':') image[0] = ';';  // a BIN image must not start like a HEX one
  WriteBytes(dir + "/img.bin", image);
  ProcessResult r = Sim(dir,
                        Plus(Drive(c.chip, dir, old),
                             {"--port-cost", "0", "--report", "--timing", c.max ? "max" : "typical"}),
                        {"1", "w", "/B", "img.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == image) << "the chip does not hold the image";

  unsigned long long bytes = 0;
  for (uint8_t b : image) bytes += b != 0xFF;  // an erased byte is not programmed
  const unsigned long long delaysMs = [&] {
    const size_t at = r.err.find("qulflash-sim: delays: ");
    const size_t open = r.err.find('(', at);
    return at == std::string::npos || open == std::string::npos ? ~0ull : std::stoull(r.err.substr(open + 1));
  }();
  ASSERT_NE(delaysMs, ~0ull) << Show(r);
  const double needS = c.sectors * c.eraseS + bytes * c.programUs / 1e6 + delaysMs / 1e3;
  const double tookS = ReportNumber(r.err, "modelled time") / 1e6;
  EXPECT_LE(tookS, 1.10 * needS) << "modelled " << tookS << " s for a need of " << needS << " s";
}

INSTANTIATE_TEST_SUITE_P(Chips, BrickWindow, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.chip) + (info.param.max ? "_max" : "_typical");
                         });

}  // namespace
