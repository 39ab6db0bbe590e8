// SPDX-License-Identifier: GPL-2.0-or-later
// The banks a write keeps: a bank no image takes holds afterwards what it
// held, whatever the write erased to reach the banks it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

// ---- the per-bank erase never erases a bank this run has written -----------------

TEST(WritePerBankErase, SparesTheBanksWrittenBefore) {
  // a.bin takes bank 0, big.bin banks 1 and 2: the erase before big.bin's
  // second bank must start at bank 2, not at the moved start bank 1.
  const std::string dir = FreshDir("ops_write_perbank");
  const Bytes old = Pattern(0x80000, 51);
  const Bytes a = Pattern(kBank, 52), big = Pattern(2 * kBank, 53);
  WriteBytes(dir + "/a.bin", a);
  WriteBytes(dir + "/big.bin", big);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "a.bin", "big.bin"});
  ExpectGoodEnd(r);
  Bytes want = old;
  Put(want, 0, a);
  Put(want, kBank, big);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
}

TEST(WritePerBankErase, SmallChipIsNotChipErasedBetweenBanks) {
  // A two-bank image fills a 128 KB chip: the erase before its second bank
  // covers that bank only, and the first stays as written.
  const std::string dir = FreshDir("ops_write_perbank_small");
  const Bytes big = Pattern(2 * kBank, 54);
  WriteBytes(dir + "/big.bin", big);
  const ProcessResult r = Sim(dir, Drive("SST39SF010", dir, Pattern(0x20000, 55)), {"1", "w", "/B", "big.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == big);
}

// ---- a write with no image, a /Mn image that is missing -------------------------------------

// A write with no image erases nothing, even where the erase would
// otherwise take the whole chip (/M, or a chip only ever erased whole). A
// /Mn list with no name (/M0) is refused instead, with the other /Mn cases.
TEST(WriteCmdEnds, NoImageLeavesTheFlashAlone) {
  const struct {
    const char* name;
    const char* chip;
    std::vector<std::string> args;
  } cases[] = {{"opc_only_whole_chip", "AT49F040", {"1", "w", "/O", "1F000", "800"}},
               {"merge_opc_only", "SST39SF040", {"1", "w", "/M", "/O", "1F000", "800"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("ops_write_no_image_") + c.name);
    const Bytes old = Pattern(0x80000, 97);
    const ProcessResult r = Sim(dir, Drive(c.chip, dir, old), c.args);
    ExpectGoodEnd(r);
    EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
    const unsigned opc = c.args.size() > 3 && c.args[c.args.size() - 3] == "/O" ? Sum16(old, 0x1F000, 0x800) : 0;
    EXPECT_NE(r.out.find(FullFinal((0x10000 - opc) & 0xFFFF, opc)), std::string::npos) << r.out;
  }
}

// A later name given on the command line that cannot be opened is refused
// like the first; a name /Mn generates is skipped when missing, and its bank
// keeps what it held although /Mn erases the chip whole.
TEST(WriteCmdEnds, MissingLaterImage) {
  const std::string dir = FreshDir("ops_write_missing_later");
  const Bytes old = Pattern(0x80000, 92);
  const Bytes a = Pattern(kBank, 93);
  WriteBytes(dir + "/a.bin", a);
  const ProcessResult named = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "a.bin", "gone.bin"});
  ExpectError(named, 3, "fail to open input file!");
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);

  WriteBytes(dir + "/fw0.bin", a);
  WriteBytes(dir + "/fw2.bin", a);
  const ProcessResult generated = Sim(dir, Drive("SST39SF040", dir, old), {"1", "w", "/B", "/M3", "fw.bin"});
  ExpectGoodEnd(generated);
  Bytes want = old;
  Put(want, 0, a);
  Put(want, 2 * kBank, a);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  EXPECT_NE(generated.out.find(FullFinal((2 * Sum16(a)) & 0xFFFF, 0)), std::string::npos) << generated.out;
}

}  // namespace

// ---- the failure matrix: the kept banks -----------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeKeptBankRows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the write operation
  add(Row("write_mn_image_missing", "write: a /Mn image that does not exist: skipped, its bank kept")
          .Args({"1", "w", "/B", "/M2", "fw.bin"})
          .Do([](Env& e) {
            const Bytes img = SeedImage(84);
            WriteBytes(e.dir + "/fw0.bin", img);
            Put(e.want, 0, img);
            e.dataSum = static_cast<int>(Sum16(img));
          })
          .Holds(Flash::Exactly).Within(60));

  // ---- the ICE write operation
  // A /Mn list with a later name skipped takes one bank of the two: only
  // that bank is erased, not the chip.
  add(Row("ice_mn_image_missing", "ICE write: a later /Mn image that does not exist: skipped, its bank kept")
          .Chip("ICE28LF010").Args({"1", "sw", "/M2", "fw.hex"})
          .Do([](Env& e) {
            const Bytes img = SeedImage(97);
            WriteText(e.dir + "/fw0.hex", HexOf({img}));
            Put(e.want, 0, img);
          })
          .Says("Finished!(" + Hex4(Sum16(SeedImage(97))) + ")\n").Holds(Flash::Exactly).Within(400));

  return rows;
}

}  // namespace

const std::vector<Row>& KeptBankRows() {
  static const std::vector<Row> rows = MakeKeptBankRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(KeptBanks, FailureMatrix, ::testing::ValuesIn(CasesOf(KeptBankRows())), CaseName);

}  // namespace testsupport::matrix
