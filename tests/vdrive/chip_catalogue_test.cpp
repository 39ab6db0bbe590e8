// SPDX-License-Identifier: GPL-2.0-or-later
// Every catalogue row can be put on the virtual drive by a name, and the
// chip built answers identification with that row's IDs and size.
#include <gtest/gtest.h>

#include <set>

#include "flash/catalogue.h"
#include "tests/vdrive/chip_bench.h"

using chiptest::Bench;
using chiptest::Cmd;

namespace {

// Catalogue row index -> a name MakeChip knows for it (full edition).
const char* const kRowNames[] = {
    "SST25VF040",   "M25P40",      "SST39LF080",  "MX29LV081",   "MX29LV008T",  "MX29LV008B",
    "AM29LV008BT",  "AM29LV008BB", "MBM29LV800BA", "HY29F040",   "A29L004T",    "A29L004U",
    "AM29040A",     "AT49F040",    "AT49BV040T",  "EN29F040",    "IM29F004B",   "IM29F004T",
    "F49L040A",     "MX29LV004B",  "MX29LV004T",  "MX29LV040",   "MX29F040",    "MX29F004B",
    "MX29LV400T",   "MX29LV400B",  "SST39LV040",  "SST39SF040",  "SST39VF040",  "M29W400BB",
    "PM39LV040",    "W29C040",     "A29002L",     "A29002U",     "AT49F002N",   "AT49F002NT",
    "F49B002UA",    "EN29F002NT",  "EN29F002NB",  "HY29F002T",   "IM29002T",    "IM29002B",
    "V29C51002T-7FAF", "F29C51002T", "V29C51002B", "MX29F002T",  "MX29F002B",   "PM29F002T",
    "SST39SF020",   "SST39VF020",  "W49F002U",    "W29C020CP",   "W39L020",     "AM29F002BB",
    "AM29LV010",    "NX29F010",    "AM29LV001BT", "AM29LV001BB", "PM39LV010R",  "A29001",
    "A29001U",      "AT29C010A",   "AT49F001N",   "AT49F001NT",  "V29C51001T",  "F29C51001B",
    "MX29F001T",    "MX29F001B",   "SST27SF010",  "SST29EE010",  "SST39VF010",  "SST39SF010",
    "IM29001T",     "IM29001B",    "W29C011A",    "W29EE011P",   "W39F010",     "M29F010B",
    "AT49F512",     "AT29C512",    "AT29LV512",   "MX29F512T",   "SST29EE512",  "SST39SF512",
    "SST39VF512",   "W29EE512",
};

// Row order is the only link between kRowNames and the catalogue: a row added or moved there needs
// its name at the same index here, or the IDs are compared with another chip's.
TEST(ChipCatalogue, EveryRowHasAChipThatIdentifiesAsIt) {
  namespace q = qulflash;
  // This has to be an ASSERT, because the loop indexes kRowNames up to UNKNOWN_FLASH_ID and a
  // shorter table would be read past its end.
  ASSERT_EQ(sizeof kRowNames / sizeof kRowNames[0], static_cast<size_t>(q::UNKNOWN_FLASH_ID));
  for (int i = 0; i < q::UNKNOWN_FLASH_ID; ++i) {
    const q::strucManuInfo& row = q::_rManuInfo[i];
    SCOPED_TRACE(std::string(kRowNames[i]) + " for row " + std::to_string(i) + " " + row.pcFlashStr);
    // A new bench for each row starts its clock and violation log afresh, so one chip's trouble
    // cannot show up under the next.
    Bench b;
    vdrive::ChipModel m = b.Make(kRowNames[i]);
    // Serial parts have no parallel bus to send the ID commands on, so size and chip mark are what
    // is compared before the loop moves on.
    if (row.eWrt == q::WRT_SERIAL) {
      ASSERT_TRUE(m.serial);
      EXPECT_EQ(m.serial->Size(), row.dSize);
      EXPECT_EQ(m.serial->NeedsChipMark(), row.bDevId == 0x01);
      continue;
    }
    // An ASSERT leaves the whole test, not just this row, so the rows after a failing one are not
    // tried.
    ASSERT_TRUE(m.parallel);
    vdrive::ParallelChip& chip = *m.parallel;
    EXPECT_EQ(chip.Size(), row.dSize);
    // As identification does it: x8 first, then x16 with the device at 2.
    // The two six-byte-entry Winbond parts need that entry.
    bool sixByte = row.bManuId == 0xDA && (row.bDevId == 0xC1 || row.bDevId == 0x06);
    // The choice rests on the device ID alone. A new row that shares one of these four values
    // would be driven with the AAAAh/5555h unlock and have its device ID read at 2.
    bool x16 = row.bDevId == 0x5B || row.bDevId == 0xEF || row.bDevId == 0xB9 || row.bDevId == 0xBA;
    Cmd(chip, 0xF0, x16);
    if (sixByte) {
      // Two three-cycle commands make the six-byte entry: AA, 55, 80, AA, 55, 60.
      Cmd(chip, 0x80);
      Cmd(chip, 0x60);
    } else {
      Cmd(chip, 0x90, x16);
    }
    b.clock.Advance(10000);  // the longest pause before the IDs answer (AT29C010A, AT29C512)
    uint8_t manu = chip.Read(0);
    uint8_t dev = chip.Read(x16 ? 2 : 1);
    // 7Fh at both addresses is a continuation code, with the real IDs 100h higher: EN29F040 gives
    // 7F/7F, then 1C/04. A part with 7Fh in only one place keeps its first pair.
    if (manu == 0x7F && dev == 0x7F) {
      manu = chip.Read(0x100);
      dev = chip.Read(0x101);
    }
    EXPECT_EQ(manu, row.bManuId);
    EXPECT_EQ(dev, row.bDevId);
    // Leaves ID mode, so the log check below covers entry, reads and exit together.
    Cmd(chip, 0xF0, x16);
    EXPECT_TRUE(b.log.Empty()) << b.Violations();
  }
}

// Every listed name has to be one MakeChip accepts, so a listing entry without a working model
// fails here.
TEST(ChipCatalogue, ListingNamesAreUniqueAndBuildable) {
  std::set<std::string> seen;
  for (const vdrive::ChipListing& l : vdrive::ListChips()) {
    EXPECT_TRUE(seen.insert(l.name).second) << l.name;
    EXPECT_FALSE(l.description.empty()) << l.name;
    std::string error;
    vdrive::Clock clock;
    // The fault plan and the log are null: building a chip must work without either.
    vdrive::ChipEnv env{&clock, nullptr, nullptr};
    // "MM:DD" is a pattern, not a name: the parts stand for two hexadecimal IDs, so a concrete
    // pair is tried in its place.
    std::string name = l.name == "MM:DD" ? "AB:CD" : l.name;
    vdrive::ChipModel m = vdrive::MakeChip(name, {}, env, &error);
    EXPECT_TRUE(m.parallel || m.serial) << name << ": " << error;
  }
}

// Each case must give neither model and a message. 80001h bytes is one more than the SST39SF040
// holds, "1G" is not hexadecimal, and several names are real parts with an option that is refused
// for them.
TEST(ChipCatalogue, BadNamesAndContentsGetAMessage) {
  vdrive::Clock clock;
  vdrive::ChipEnv env{&clock, nullptr, nullptr};
  struct Case {
    const char* name;
    size_t bytes;
  } cases[] = {{"XYZ123", 0}, {"SST39SF040", 0x80001}, {"SST39SF040:locked", 0},
               {"W29C040:bogus", 0}, {"M25P40:locked", 0}, {"1G:00", 0},
               {"SST39SF040:sdp-off", 0}, {"W29C512A:unlock-works", 0}};
  for (const Case& c : cases) {
    // Declared inside the loop so that a message left by an earlier case cannot satisfy the check.
    std::string error;
    vdrive::ChipModel m = vdrive::MakeChip(c.name, std::vector<uint8_t>(c.bytes, 0), env, &error);
    EXPECT_FALSE(m.parallel || m.serial) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// The name also has spaces around it and is in lower case, and must still be found. Index 2 is the
// last byte given and index 3 the first one padded with FFh.
TEST(ChipCatalogue, ShortContentsArePaddedAndNoneKeepsWhatItWasGiven) {
  vdrive::Clock clock;
  vdrive::ChipEnv env{&clock, nullptr, nullptr};
  std::string error;
  vdrive::ChipModel m = vdrive::MakeChip(" am29f010 ", {1, 2, 3}, env, &error);
  ASSERT_TRUE(m.parallel) << error;
  EXPECT_EQ(m.parallel->Contents().size(), 0x20000u);
  EXPECT_EQ(m.parallel->Contents()[2], 3);
  EXPECT_EQ(m.parallel->Contents()[3], 0xFF);

  // NONE acts as an empty socket: reads give FFh and writes are lost, while Contents() still
  // returns the two bytes given, without padding.
  vdrive::ChipModel none = vdrive::MakeChip("NONE", {9, 9}, env, &error);
  ASSERT_TRUE(none.parallel);
  none.parallel->Write(0x5555, 0xAA);
  EXPECT_EQ(none.parallel->Read(0), 0xFF);
  EXPECT_EQ(none.parallel->Contents(), (std::vector<uint8_t>{9, 9}));
}

}  // namespace
