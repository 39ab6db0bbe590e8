// SPDX-License-Identifier: GPL-2.0-or-later
// Every chip the virtual drive can hold, as a technician meets it: C names
// it (or calls it unknown), and R backs it up to BIN and to HEX, both equal
// to the chip's contents. C and the BIN backup run with the chip at its
// makers' maximum times (--timing max), the HEX backup at its typical ones.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flash/catalogue.h"
#include "state/runstate.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "vdrive/flash_chip.h"

namespace {

using namespace testsupport;

// The listing's generic entry stands for any ID pair; this one is in no
// catalogue row.
const char* const kGenericPair = "12:34";

std::string ChipArg(const vdrive::ChipListing& c) { return c.name == "MM:DD" ? kGenericPair : c.name; }

bool Mentions(const vdrive::ChipListing& c, const std::string& what) {
  return c.description.find(what) != std::string::npos;
}

bool IsSerial(const vdrive::ChipListing& c) { return Mentions(c, " serial,"); }

int FirstRowWith(unsigned manu, unsigned dev) {
  for (int i = 0; i < qulflash::UNKNOWN_FLASH_ID; ++i) {
    const qulflash::strucManuInfo& row = qulflash::_rManuInfo[i];
    if (row.bManuId == manu && row.bDevId == dev) return i;
  }
  return qulflash::UNKNOWN_FLASH_ID;
}

// The catalogue row identification must end on: the first row with the IDs
// the chip answers. A serial chip is taken for the SST part unless /ST says
// otherwise, which C cannot be told. No ID at all comes from the ICE chip
// (no ID mode), from an empty bus, and from the Winbond parts that answer
// only the six-byte entry the program never sends.
int ExpectedRow(const vdrive::ChipListing& c) {
  if (IsSerial(c)) return FirstRowWith(0x00, 0x01);
  if (Mentions(c, "ID only by the six-byte entry")) return qulflash::UNKNOWN_FLASH_ID;
  size_t at = c.description.find("IDs ");
  if (at == std::string::npos) return qulflash::UNKNOWN_FLASH_ID;
  unsigned manu = std::stoul(c.description.substr(at + 4, 2), nullptr, 16);
  unsigned dev = std::stoul(c.description.substr(at + 8, 2), nullptr, 16);
  EXPECT_EQ(c.description.substr(at + 6, 2), "h/") << c.description;
  return FirstRowWith(manu, dev);
}

// A later row with the same ID pair and this size: the chip's own row,
// hidden by the earlier one identification picks (7Fh/AFh stands twice).
bool ShadowedRowOfSize(int row, uint32_t size) {
  for (int i = row + 1; i < qulflash::UNKNOWN_FLASH_ID; ++i) {
    const qulflash::strucManuInfo& r = qulflash::_rManuInfo[i];
    if (r.bManuId == qulflash::_rManuInfo[row].bManuId && r.bDevId == qulflash::_rManuInfo[row].bDevId &&
        r.dSize == size)
      return true;
  }
  return false;
}

std::string FlashTypeLine(int row) {
  return "\nFlash Type : " + std::string(qulflash::_rManuInfo[row].pcFlashStr) + "\n";
}

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const vdrive::ChipListing& c : vdrive::ListChips()) names.push_back(c.name);
  return names;
}

vdrive::ChipListing Listing(const std::string& name) {
  for (const vdrive::ChipListing& c : vdrive::ListChips())
    if (c.name == name) return c;
  ADD_FAILURE() << name << " is not listed";
  return {name, "", ""};
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class EveryChip : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryChip, CheckNamesItAndBackupsEqualTheChip) {
  const vdrive::ChipListing c = Listing(GetParam());
  const std::string chip = ChipArg(c);
  const std::string dir = FreshDir("every_chip_" + TestName({GetParam(), 0}));
  const int row = ExpectedRow(c);
  const bool known = row != qulflash::UNKNOWN_FLASH_ID;

  // C on a chip whose file does not exist yet: the simulator leaves the
  // chip's erased contents there at the end.
  const std::string flashFile = dir + "/flash.bin";
  const std::vector<std::string> max{"--timing", "max"};
  ProcessResult r = Sim(dir, Plus(max, {"--chip", chip, "--flash", flashFile}), {"1", "c"});
  EXPECT_EQ(r.status, 0) << Show(r);
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(known ? FlashTypeLine(row) : "\nFlash Type : Unknown Flash Memory\n"), std::string::npos)
      << Show(r);
  if (c.name == "none") {
    EXPECT_FALSE(FileExists(flashFile)) << "no chip, no contents";
    return;
  }
  ASSERT_TRUE(FileExists(flashFile));
  const Bytes erased = ReadBytes(flashFile);
  EXPECT_EQ(erased, Bytes(erased.size(), 0xFF));
  if (!known) return;
  const uint32_t rowSize = qulflash::_rManuInfo[row].dSize;
  const bool shadowed = erased.size() != rowSize && ShadowedRowOfSize(row, static_cast<uint32_t>(erased.size()));
  ASSERT_TRUE(erased.size() == rowSize || shadowed)
      << "the model has " << erased.size() << " bytes, its catalogue row " << rowSize;

  // Backups of recognisable contents, merged into one file of each kind. A
  // chip read as a larger row shows its contents again in the upper part:
  // the address lines above its own go nowhere.
  const Bytes flash = Pattern(erased.size(), static_cast<uint32_t>(erased.size()) ^ c.name.size());
  Bytes backup;
  while (backup.size() < rowSize) backup.insert(backup.end(), flash.begin(), flash.end());
  backup.resize(rowSize);
  // The ST serial part is read as itself only when /ST says so.
  const int stRow = FirstRowWith(0x00, 0x02);
  const bool stPart = IsSerial(c) && std::string(qulflash::_rManuInfo[stRow].pcFlashStr).find(c.name) != std::string::npos;
  const std::vector<std::string> st = stPart ? std::vector<std::string>{"/ST"} : std::vector<std::string>{};
  const std::string readType = FlashTypeLine(stPart ? stRow : row);

  r = Sim(dir, Plus(max, Drive(chip, dir, flash)), Plus(Plus({"1", "r", "/M", "/B"}, st), {"out.bin"}));
  EXPECT_EQ(r.status, 0) << Show(r);
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(readType), std::string::npos) << Show(r);
  ASSERT_TRUE(FileExists(dir + "/out.bin")) << Show(r);
  EXPECT_TRUE(ReadBytes(dir + "/out.bin") == backup) << "BIN backup differs from the chip";

  r = Sim(dir, Drive(chip, dir, flash), Plus(Plus({"1", "r", "/M"}, st), {"out.hex"}));
  EXPECT_EQ(r.status, 0) << Show(r);
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find(readType), std::string::npos) << Show(r);
  ASSERT_TRUE(FileExists(dir + "/out.hex")) << Show(r);
  const std::vector<Bytes> banks = ParseHexBanks(ReadText(dir + "/out.hex"));
  Bytes decoded;
  for (const Bytes& bank : banks) decoded.insert(decoded.end(), bank.begin(), bank.end());
  EXPECT_EQ(banks.size(), (backup.size() + kBank - 1) / kBank);
  decoded.resize(backup.size());
  EXPECT_TRUE(decoded == backup) << "HEX backup differs from the chip";
}

INSTANTIATE_TEST_SUITE_P(Listed, EveryChip, ::testing::ValuesIn(ListedNames()), TestName);

}  // namespace
