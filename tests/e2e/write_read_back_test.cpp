// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back of a write: a byte that does not hold the image after the
// programming reported it done is caught, and the write goes round again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

// ---- the read-back of the whole write -------------------------------------------------

// A sector that did not erase where the image leaves FFh: its first byte
// has bit 7 set, so the erase's own check takes it for erased, and the
// programming skips FFh bytes. Only the read-back sees the old bytes.
TEST(WriteReadBack, CatchesASectorThatDidNotErase) {
  const struct {
    const char* name;
    const char* fault;
    int code;
  } cases[] = {{"once", "erase-fail=3000:1", 0}, {"ten_times", "erase-fail=3000:10", 0},
               {"every_time", "erase-fail=3000:1000000", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("ops_write_readback_erase_") + c.name);
    Bytes old = Pattern(0x80000, 111);
    old[0x3000] = 0x80 | old[0x3000];
    Bytes img = Pattern(kBank, 112);
    std::fill(img.begin() + 0x3000, img.begin() + 0x4000, 0xFF);
    WriteBytes(dir + "/fw.bin", img);
    const ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", c.fault}), {"1", "w", "/B", "fw.bin"});
    if (c.code == 0) {
      ExpectGoodEnd(r);
      Bytes want = old;
      Put(want, 0, img);
      EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
      EXPECT_NE(r.out.find("Verifying.....00%"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(FullFinal(Sum16(img), 0)), std::string::npos) << r.out;
    } else {
      // Eleven read-backs that differ spend the budget.
      ExpectError(r, 8, "fail to write flash!");
      EXPECT_FALSE(Slice(ReadBytes(dir + "/flash.bin"), 0x3000, 0x1000) == Bytes(0x1000, 0xFF));
    }
  }
}

// A data cycle lost on a hung bus while bank 1 is programmed leaves the
// chip waiting for its data; the unlock write of the byte's second attempt
// (AAh at 5555h, with no bank bits) then lands in bank 0, written before.
// The chunk itself reads back right in the end: only the read-back of the
// whole write sees the stray byte, and the retry writes everything again.
TEST(WriteReadBack, CatchesAStrayByteInABankWrittenBefore) {
  const std::string dir = FreshDir("ops_write_readback_stray");
  const Bytes old = Pattern(0x80000, 113);
  Bytes img = Pattern(2 * kBank, 114);
  img[0x5555] = 0x55;  // AAh over it would clear every bit
  WriteBytes(dir + "/fw.bin", img);
  const ProcessResult r =
      Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--fault", "bus-timeout-write=1FF81:1"}), {"1", "w", "/B", "fw.bin"});
  EXPECT_EQ(r.status, 0) << Show(r);
  Bytes want = old;
  Put(want, 0, img);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  // The write went round twice: two erase lines of bank 0.
  size_t erases = 0;
  for (size_t at = 0; (at = r.out.find("\nErasing.....00%", at)) != std::string::npos; ++at) ++erases;
  EXPECT_GE(erases, 3u) << r.out;
}

}  // namespace

// ---- the failure matrix: the read-back ------------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeReadBackRows() {
  const std::vector<std::string> w{"1", "w", "/B", "fw.bin"};
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- programming
  // The drive-loaded page write reports nothing of a byte inside the page
  // that did not take its value; the page is read back whole.
  add(Row("program_auto_write_inner_byte", "/U: a byte inside the page that did not take its value is caught")
          .Chip("W29C040").Fault("program-fail=8010:1").Args({"1", "w", "/U", "/B", "fw.bin"}).Do(Fw(50))
          .Holds(Flash::Exactly).Within(30));

  // ---- the write operation
  // A sector left unerased where the image is FFh: its first byte has bit 7
  // set, so the erase takes it for erased; the read-back does not.
  add(Row("write_readback_mismatch", "write: a sector that did not erase under FFh image bytes: caught, written again")
          .Fault("erase-fail=8000:1").Args(w).Do(Poke(0x8000, 0xC3)).Do(Fw(86)).Says("Verifying.....00%")
          .Holds(Flash::Exactly).Within(30));

  return rows;
}

}  // namespace

const std::vector<Row>& ReadBackRows() {
  static const std::vector<Row> rows = MakeReadBackRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(ReadBack, FailureMatrix, ::testing::ValuesIn(CasesOf(ReadBackRows())), CaseName);

}  // namespace testsupport::matrix
