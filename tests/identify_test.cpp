// SPDX-License-Identifier: GPL-2.0-or-later
// Chip identification on the virtual drive: every family and quirk the
// catalogue has, the two attempts, the serial test, and the protection check
// with its messages and the W29C040 unlock.
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <string>
#include <vector>

#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

int IdCommands(const std::vector<std::string>& seen) { return linktest::Count(seen, "SN=90"); }

struct IdCase {
  const char* chip;
  BYTE stm;
  uint8_t manu, dev;  // the row expected; FFh/FFh: the unknown row
  BYTE x16;
  int idCommands;     // ID-mode entries seen on the bus
};

class IdentifyTest : public DriveLinkTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdentifyTest, SelectsTheRowAndItsWriteMethod) {
  const IdCase& c = GetParam();
  const std::vector<uint8_t> flash = linktest::Pattern(0x10000);  // fits the smallest chip
  Attach(c.chip, 1, {}, flash);
  _fgSTMSerial = c.stm;
  EnterUpgrade(false);

  CaptureConsole();
  ASSERT_TRUE(fgIdentifyFlash());
  EXPECT_EQ(Console(), "") << "nothing printed without /C";

  const int row = c.manu == 0xFF ? UNKNOWN_FLASH_ID : linktest::RowOf(c.manu, c.dev);
  ASSERT_EQ(_bFlashId, row) << _rManuInfo[_bFlashId].pcFlashStr;
  EXPECT_EQ(_eWrtMd, _rManuInfo[row].eWrt);
  EXPECT_EQ(_fgX16Adrsing, c.x16);
  DWORD size = 0x80;  // a JEDEC chip keeps the start value
  if (_eWrtMd == WRT_SERIAL) size = c.stm ? 0x10000 : 0x1000;
  if (_eWrtMd == WRT_ATMEL) size = _rManuInfo[row].dSecSize & 0xFFFF;
  EXPECT_EQ(_wWRITE_SEC_SIZE, size);

  const std::vector<std::string> seen = SeenList();
  EXPECT_EQ(IdCommands(seen), c.idCommands);
  if (_eWrtMd == WRT_SERIAL) {
    EXPECT_EQ(linktest::Join(seen), "ST?") << "a serial flash gets no command";
  } else if (std::string(c.chip) != "none") {
    // Left in read mode: the array shows again.
    ASSERT_TRUE(fgFlashBRead(0x0));
    EXPECT_EQ(_bRWData, flash[0]);
  }
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// What ctest shows of a case: the chip.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.chip; }

INSTANTIATE_TEST_SUITE_P(
    Chips, IdentifyTest,
    ::testing::Values(IdCase{"SST39SF040", FALSE, 0xBF, 0xB7, FALSE, 1},
                      IdCase{"AM29F010", FALSE, 0x01, 0x20, FALSE, 1},
                      IdCase{"A29L004T", FALSE, 0x37, 0x34, FALSE, 1},
                      // 7Fh at 0 and 1: the maker's IDs at 100h and 101h.
                      IdCase{"EN29F040", FALSE, 0x1C, 0x04, FALSE, 1},
                      // Silent to the x8 unlock: found on the x16 attempt.
                      IdCase{"MBM29LV800BA", FALSE, 0x04, 0x5B, TRUE, 2},
                      IdCase{"W29C040", FALSE, 0xDA, 0x46, FALSE, 1},
                      // Their IDs only 10 ms after the ID-mode command, their
                      // array only 10 ms after the exit (the program waits 20).
                      IdCase{"AT29C010A", FALSE, 0x1F, 0xD5, FALSE, 1},
                      IdCase{"AT29C512", FALSE, 0x1F, 0x5D, FALSE, 1},
                      // 7Fh at 4, 8 and 12: three more ID-mode entries.
                      IdCase{"F49B002UA", FALSE, 0x8C, 0x00, FALSE, 4},
                      IdCase{"12:34", FALSE, 0xFF, 0xFF, FALSE, 2},
                      IdCase{"none", FALSE, 0xFF, 0xFF, FALSE, 2},
                      IdCase{"SST25VF040", FALSE, 0x00, 0x01, FALSE, 0},
                      IdCase{"M25P40", TRUE, 0x00, 0x02, FALSE, 0}),
    [](const ::testing::TestParamInfo<IdCase>& info) {
      std::string name;
      for (const char* p = info.param.chip; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// The Atmel page-write parts answer with their IDs 10 ms after the ID-mode
// command, a figure no datasheet gives: the program waits twice that before
// it reads them, so that a part a little slower than the model still
// identifies.
TEST_F(DriveLinkTest, IdsAreReadTwentyMillisecondsAfterTheIdCommand) {
  Attach("AT29C512");
  EnterUpgrade(false);
  ASSERT_TRUE(fgIdentifyFlash());
  EXPECT_EQ(_bFlashId, linktest::RowOf(0x1F, 0x5D));
  const std::vector<vdrive::PortAccess>& trace = pc->Trace();
  const uint16_t data = static_cast<uint16_t>(base + 3);  // Sector Number
  size_t command = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].kind == vdrive::AccessKind::Out && trace[i].port == data && trace[i].value == 0x90) {
      command = i;
      break;
    }
  }
  ASSERT_LT(command, trace.size()) << "no ID-mode command";
  size_t read = command + 1;
  while (read < trace.size() && !(trace[read].kind == vdrive::AccessKind::In && trace[read].port == data)) ++read;
  ASSERT_LT(read, trace.size()) << "no ID read";
  EXPECT_GE(trace[read].timeUs - trace[command].timeUs, 20000u);
}

// An unknown pair: with /C each of the two attempts prints its IDs.
TEST_F(DriveLinkTest, UnknownPairIsAskedTwiceAndReportedTwice) {
  Attach("12:34");
  _fgChkProtect = 1;
  EnterUpgrade(false);
  CaptureConsole();
  ASSERT_TRUE(fgIdentifyFlash());
  const std::string out = Console();
  // The x8 attempt finds the pair; the generic chip does not decode the x16
  // unlock addresses, so the second attempt reads its (erased) array.
  EXPECT_EQ(linktest::Occurrences(out, "\nManuId : "), 2) << out;
  EXPECT_EQ(out.rfind("\nManuId : 12    ManuId1 : ", 0), 0u) << out;
  EXPECT_NE(out.find("    bDevId : 34    \n\nManuId : ff    ManuId1 : ff    bDevId : ff    \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(_bFlashId, UNKNOWN_FLASH_ID);
  EXPECT_EQ(_fgX16Adrsing, FALSE);
  EXPECT_EQ(_eWrtMd, WRT_ATMEL);
  EXPECT_EQ(_wWRITE_SEC_SIZE, 0u);
  // The second attempt asks at the x16 addresses and reads the device ID at 2.
  const std::string seen = Seen();
  EXPECT_EQ(linktest::Occurrences(seen, "CH=55 CL=55 ST? SN=90"), 1);
  EXPECT_EQ(linktest::Occurrences(seen, "CH=AA CL=AA ST? SN=90"), 1);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

TEST_F(DriveLinkTest, SerialFlashPrintsNothingEvenWithProtectionCheck) {
  for (BYTE stm : {FALSE, TRUE}) {
    Restart();
    Attach(stm ? "M25P40" : "SST25VF040");
    _fgSTMSerial = stm;
    _fgChkProtect = 1;
    EnterUpgrade(false);
    CaptureConsole();
    ASSERT_TRUE(fgIdentifyFlash());
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(Seen(), "ST?");
    EXPECT_EQ(_bFlashId, stm ? 1 : 0);
  }
}

TEST_F(DriveLinkTest, ProtectionCheckPrintsTheIds) {
  Attach("SST39SF040");
  _fgChkProtect = 1;
  EnterUpgrade(false);
  CaptureConsole();
  ASSERT_TRUE(fgIdentifyFlash());
  const std::string out = Console();
  EXPECT_EQ(out.rfind("\nManuId : bf    ManuId1 : ", 0), 0u) << out;
  EXPECT_EQ(linktest::Occurrences(out, "    bDevId : b7    \n"), 1) << out;
  EXPECT_EQ(linktest::Occurrences(out, "ManuId :"), 1) << out;
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// The W29C040's boot-block locks, read after its lock-detect sequence; a
// locked block (FFh) gets the unlock sequence and 100 ms.
class W29C040Test : public DriveLinkTest {
 protected:
  std::string Run() {
    _fgChkProtect = 1;
    SetFlashId(UNKNOWN_FLASH_ID);  // as a run starts
    pc->ClearTrace();
    const vdrive::Counters before = pc->GetCounters();
    CaptureConsole();
    EXPECT_TRUE(fgIdentifyFlash());
    delayMs = pc->GetCounters().delayMs - before.delayMs;
    return Console();
  }
  // One unlock: F0h, 80h, 40h as commands, then AAh at 2AAAh.
  int Unlocks() const {
    return linktest::Occurrences(Seen(),
                                 "SC=15 CH=55 CL=55 ST? SN=40 SC=60 SC=42 SC=01 "
                                 "SC=15 CH=2A CL=AA ST? SN=AA SC=60 SC=42 SC=01");
  }
  uint64_t delayMs = 0;
};

// The lock byte of the top block lies at 7FFF2h: its read needs address bits
// 17-19 in Features, or it would show what lies at 1FFF2h. Each locked block
// gets the unlock sequence; on a chip where it works (":unlock-works") a
// second check finds both open, on one where no command undoes a lock (the
// default) the second check reports the same locks and unlocks again.
TEST_F(W29C040Test, EachLockedBlockIsReportedAndUnlocked) {
  struct Case {
    const char* chip;
    const char* report;
    int unlocks;
    const char* second;
  };
  const Case cases[] = {
      {"W29C040", "0x00000 : fe   0x7C000 : fe\n", 0, nullptr},
      {"W29C040:locked-lower:unlock-works", "0x00000 : ff   0x7C000 : fe\n", 1, nullptr},
      {"W29C040:locked-upper:unlock-works", "0x00000 : fe   0x7C000 : ff\n", 1, nullptr},
      {"W29C040:locked:unlock-works", "0x00000 : ff   0x7C000 : ff\n", 2, nullptr},
      {"W29C040:locked", "0x00000 : ff   0x7C000 : ff\n", 2, "0x00000 : ff   0x7C000 : ff\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip);
    EnterUpgrade(false);
    std::string out = Run();
    EXPECT_EQ(out.rfind("\nManuId : da   ManuId1 : ", 0), 0u) << out;
    EXPECT_NE(out.find(std::string("   bDevId : 46   ") + c.report), std::string::npos) << out;
    EXPECT_EQ(Unlocks(), c.unlocks);
    // The unlocks settle 100 ms each; the ID-mode entry, the lock report's
    // entry and the exit 20 ms each.
    EXPECT_EQ(delayMs, 100u * c.unlocks + 60u);
    EXPECT_EQ(linktest::Occurrences(Seen(), "FEAT=03 SC=95 CH=FF CL=F2"), 2);
    EXPECT_EQ(_bFlashId, linktest::RowOf(0xDA, 0x46));
    EXPECT_EQ(_eWrtMd, WRT_ATMEL);
    EXPECT_EQ(_wWRITE_SEC_SIZE, _rManuInfo[_bFlashId].dSecSize);
    // The only violations: each unlock that a chip without a working one ignores.
    EXPECT_EQ(pc->Violations().Entries().size(), c.second ? static_cast<size_t>(c.unlocks) : 0u) << Violations();

    out = Run();
    EXPECT_NE(out.find(c.second ? c.second : "0x00000 : fe   0x7C000 : fe\n"), std::string::npos) << out;
    EXPECT_EQ(Unlocks(), c.second ? c.unlocks : 0);
  }
}

// The chips whose protection state the check prints, and the 7Fh/AFh pair
// that selects row 17 although row 42 has it too.
TEST_F(DriveLinkTest, ProtectionStateMessages) {
  struct Case {
    const char* chip;
    const char* ids;
    const char* state;
    uint8_t manu, dev;
  };
  const Case cases[] = {
      {"V29C51002T", "ManuId : 40    ManuId1 : ", "bDevId : 2    Unprotected\n", 0x40, 0x02},
      {"V29C51002T:protected", "ManuId : 40    ManuId1 : ", "bDevId : 2    Protected\n", 0x40, 0x02},
      {"V29C51002T-7FAF", "ManuId : 7f    ManuId1 : ", "bDevId : af    Unprotected\n", 0x7F, 0xAF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip);
    _fgChkProtect = 1;
    EnterUpgrade(false);
    CaptureConsole();
    ASSERT_TRUE(fgIdentifyFlash());
    const std::string out = Console();
    EXPECT_EQ(out.rfind(std::string("\n") + c.ids, 0), 0u) << out;
    EXPECT_EQ(linktest::Occurrences(out, "ManuId :"), 1) << out;
    EXPECT_NE(out.find(c.state), std::string::npos) << out;
    EXPECT_EQ(_bFlashId, linktest::RowOf(c.manu, c.dev));
    EXPECT_TRUE(pc->Violations().Empty()) << Violations();
  }
  EXPECT_EQ(linktest::RowOf(0x7F, 0xAF), 17);
}

// A chip answering 8Ch/00h without the F49B002UA's 7Fh at 4: the check
// stops at the first byte and the chip ends as unknown.
TEST_F(DriveLinkTest, F49B002UALookAlikeEndsUnknown) {
  Attach("8C:00");
  EnterUpgrade(false);
  ASSERT_TRUE(fgIdentifyFlash());
  EXPECT_EQ(_bFlashId, UNKNOWN_FLASH_ID);
  EXPECT_EQ(_eWrtMd, WRT_ATMEL);
  EXPECT_EQ(_wWRITE_SEC_SIZE, 0u);
  EXPECT_EQ(_fgX16Adrsing, FALSE);
  EXPECT_EQ(IdCommands(SeenList()), 2) << "the ID entry and one check";
}

TEST_F(DriveLinkTest, IdentificationFailsWhenTheBusNeverGetsReady) {
  Attach("SST39SF040", 1, {"bus-timeout=0:1"});
  EnterUpgrade(false);
  EXPECT_FALSE(fgIdentifyFlash());
}

}  // namespace
