// SPDX-License-Identifier: GPL-2.0-or-later
// A chip erase that hangs or never reads erased, on the parts whose erase
// bound has the most room (the Atmel AT49, whose one published erase figure
// may be typical): at the makers' maximum times the write still ends with
// its error within the half hour a technician can wait out for a chip of up
// to 512 KB, and the same command run again writes the image.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct FailingEraseCase {
  const char* name;
  const char* chip;
  uint32_t size;
  const char* fault;
  int code;  // the error the faulted run ends with
};

const FailingEraseCase kFailingEraseCases[] = {
    {"at49f040_hangs", "AT49F040", 0x80000, "toggle-stuck", 9},
    {"at49f002_hangs", "AT49F002", 0x40000, "toggle-stuck", 9},
    // The boot block stays unerased: the chip erase's read-back finds it.
    {"at49f040_never_erased", "AT49F040", 0x80000, "erase-fail=0:1000000", 9},
};

void PrintTo(const FailingEraseCase& c, std::ostream* os) { *os << c.name; }

constexpr double kHalfAnHourS = 30 * 60;

class FailingErase : public ::testing::TestWithParam<FailingEraseCase> {};

TEST_P(FailingErase, EndsWithinHalfAnHourAndTheRerunWrites) {
  const FailingEraseCase& c = GetParam();
  const std::string dir = FreshDir(std::string("failing_erase_") + c.name);
  Bytes image = Pattern(kBank, 9);
  if (image[0] == ':') image[0] = ';';  // a BIN image must not start like a HEX one
  WriteBytes(dir + "/fw.bin", image);

  ProcessResult r = Sim(dir, Plus(Drive(c.chip, dir, Pattern(c.size, 8)),
                                  {"--timing", "max", "--report", "--fault", c.fault}),
                        {"1", "w", "/B", "fw.bin"});
  ExpectError(r, c.code, kErrorTexts[c.code]);
  const size_t at = r.err.find("qulflash-sim: modelled time: ");
  ASSERT_NE(at, std::string::npos) << Show(r);
  const double tookS = std::stoull(r.err.substr(at + 29)) / 1e6;
  EXPECT_LE(tookS, kHalfAnHourS) << "the failing write took " << tookS << " s";

  // The same command on the same drive, now without the fault: it leaves
  // what a clean run leaves, the banks the failure erased put back from
  // the safety copy.
  Bytes want = Pattern(c.size, 8);
  Put(want, 0, image);
  r = Sim(dir, {"--chip", c.chip, "--flash", dir + "/flash.bin", "--timing", "max"}, {"1", "w", "/B", "fw.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want) << "the rerun left the flash unlike a clean run";
}

INSTANTIATE_TEST_SUITE_P(Chips, FailingErase, ::testing::ValuesIn(kFailingEraseCases),
                         [](const ::testing::TestParamInfo<FailingEraseCase>& info) { return std::string(info.param.name); });

}  // namespace
