// SPDX-License-Identifier: GPL-2.0-or-later
// The ICE28LF010 routines on the virtual drive: the two protection read
// sequences, block and chip erase with their progress line, and the byte
// program cycles with their fixed waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash.h"
#include "tests/flash_rig.h"

namespace {

using namespace qulflash;
using flashrig::Bytes;
using flashrig::Cycle;
using flashrig::ErasePercent;
using flashrig::kEraseLead;

const std::string kIceDone = "\rErasing.....100%";

// Tests call StartIce, then mostly Unprotect, then the routine under test, and judge it by the bus
// cycles, the console text and the flash contents. The routines take their input from globals such
// as _bFileCnt and _dStartAddr, so a test sets those before the call.
class IceFlashTest : public flashrig::FlashRig {
 protected:
  // The ICE chip is not identified: it stays on the unknown row, so every
  // bus access waits for the ready status.
  void StartIce(const Bytes& flash = {}, const std::vector<std::string>& faults = {}) {
    Enter("ICE28LF010", flash, faults);
    // A fatal assertion inside Enter returns only from Enter, so the failure has to be tested here
    // before pc is used. Callers that go on in a loop test it again for the same reason.
    if (HasFatalFailure()) return;
    pc->EnableTrace(true);
  }
  // The protection reads are dropped from the trace, so index 0 of the cycles checked later
  // belongs to the operation under test.
  void Unprotect() {
    FlashProtection(0);
    pc->ClearTrace();
  }
  // Keeps bus order, so comparing the result with a list also catches a swapped, extra or lost
  // access.
  static std::vector<uint32_t> Addresses(const std::vector<Cycle>& cycles, bool write) {
    std::vector<uint32_t> out;
    for (const Cycle& c : cycles) {
      if (c.write == write) out.push_back(c.addr);
    }
    return out;
  }
};

TEST_F(IceFlashTest, ProtectionSequencesDifferInTheirLastRead) {
  for (BYTE bAction : {0, 1, 5}) {
    SCOPED_TRACE(int(bAction));
    Restart();
    StartIce();
    if (HasFatalFailure()) return;
    pc->ClearTrace();
    FlashProtection(bAction);
    std::vector<Cycle> cycles = flashrig::Cycles(pc->Trace());
    // Only the last address depends on the action: 0 ends at 041Ah, while 1 and 5 both end at
    // 040Ah, so 5 counts as nonzero and not as a case of its own.
    std::vector<uint32_t> want = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419,
                                  bAction ? 0x040Au : 0x041Au};
    EXPECT_EQ(Addresses(cycles, false), want);
    EXPECT_TRUE(Addresses(cycles, true).empty());
    ExpectNoViolation();
  }
}

TEST_F(IceFlashTest, FailedProtectionReadEndsTheProgramWithError7) {
  StartIce({}, {"bus-timeout=1820:1"});
  pc->ClearTrace();
  CaptureConsole();
  // Stays -1 if FlashProtection returns without ending the program, which then fails the status
  // check.
  int iStatus = -1;
  try {
    FlashProtection(0);
  } catch (const testsupport::ProgramExit& e) {
    iStatus = e.status;
  }
  std::string out = Console();
  // The exit status is 255 minus the error number: 255 - 7 = 248.
  EXPECT_EQ(iStatus, 248);
  EXPECT_NE(out.find("\nERR:fail to read flash!\n"), std::string::npos);
  EXPECT_TRUE(Addresses(flashrig::Cycles(pc->Trace()), false).empty());  // no data phase was reached
}

TEST_F(IceFlashTest, ChunkIsProgrammedAsPairsOfCyclesEachFollowedBy1ms) {
  StartIce();
  Unprotect();
  Bytes data = flashrig::Ramp(WBUF_SIZE, 23);
  Buffer(1, data);
  _bWBank = 1;
  // The source starts at offset 1000h of buffer 1, so byte i must come from data[1000h + i] and
  // land at 11000h + i.
  _wWIdx = 0x1000;
  vdrive::Counters before = pc->GetCounters();
  EXPECT_EQ(fgICE_SProgramFlash(0x11000), TRUE);
  vdrive::Counters after = pc->GetCounters();

  std::vector<vdrive::PortAccess> acc = flashrig::Channel(pc->Trace());
  ASSERT_FALSE(acc.empty());
  EXPECT_EQ(flashrig::Token(acc[0]), "FEAT=00");
  std::vector<Cycle> writes = flashrig::Writes(flashrig::Cycles(pc->Trace()));
  ASSERT_EQ(writes.size(), 2u * 0x80);
  for (unsigned i = 0; i < 0x80; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[2 * i].addr, 0xFFFFu);
    EXPECT_EQ(writes[2 * i].data, 0x10);
    EXPECT_EQ(writes[2 * i + 1].addr, 0x11000u + i);
    EXPECT_EQ(writes[2 * i + 1].data, data[0x1000 + i]);
    // The gap runs from a data write to the next command write. The last byte has no next command,
    // so its wait shows only in the delay counters below.
    if (i + 1 < 0x80) {
      EXPECT_GE(acc[writes[2 * i + 2].at].timeUs - acc[writes[2 * i + 1].at].timeUs, 1000u);
    }
  }
  EXPECT_EQ(after.delays - before.delays, 0x80u);
  EXPECT_EQ(after.delayMs - before.delayMs, 0x80u);
  WORD wSum = 0;
  for (unsigned i = 0; i < 0x80; ++i) wSum = static_cast<WORD>(wSum + data[0x1000 + i]);
  EXPECT_EQ(_wSecSum, wSum);
  // The buffer position is unchanged after the chunk, so a caller that goes on to the next one
  // must advance it itself.
  EXPECT_EQ(_wWIdx, 0x1000u);
  EXPECT_EQ(_bWBank, 1);
  EXPECT_EQ(FlashAt(0x11000, 0x80), Bytes(data.begin() + 0x1000, data.begin() + 0x1080));
  ExpectNoViolation();
}

TEST_F(IceFlashTest, OneImageIsErasedBlockByBlock) {
  StartIce(Bytes(0x20000, 0x00));
  Unprotect();
  _bFileCnt = 1;
  _dStartAddr = 0x10000;
  CaptureConsole();
  EXPECT_EQ(fgICE_EraseFlash(), TRUE);
  std::string out = Console();

  std::vector<unsigned> rates;
  std::string expected = kEraseLead;
  for (unsigned k = 0; k < 512; ++k) {
    // Integer division rounds down: block 5 gives 64000 / 65536 = 0, block 6 gives 76800 / 65536 =
    // 1 and block 511 gives 99. The 100% comes only from the closing text.
    rates.push_back(k * 0x80 * 100 / 0x10000);
    expected += ErasePercent(rates.back());
  }
  EXPECT_EQ(rates[5], 0u);
  EXPECT_EQ(rates[6], 1u);
  EXPECT_EQ(rates[511], 99u);
  EXPECT_EQ(out, expected + kIceDone);

  std::vector<Cycle> writes = flashrig::Writes(flashrig::Cycles(pc->Trace()));
  ASSERT_EQ(writes.size(), 1024u);
  for (unsigned k = 0; k < 512; ++k) {
    EXPECT_EQ(writes[2 * k].addr, 0xFFFFu);
    EXPECT_EQ(writes[2 * k].data, 0x20);
    EXPECT_EQ(writes[2 * k + 1].addr, 0x10000u + k * 0x80);
    EXPECT_EQ(writes[2 * k + 1].data, 0xD0);
  }
  // Comparing the whole chip also proves that the lower 64 KB, outside the image's range, kept its
  // zeros.
  Bytes want(0x20000, 0x00);
  std::fill(want.begin() + 0x10000, want.end(), 0xFF);
  EXPECT_EQ(pc->Flash(), want);
  ExpectNoViolation();
}

TEST_F(IceFlashTest, TwoImagesEraseTheChip) {
  StartIce(Bytes(0x20000, 0x00));
  Unprotect();
  _bFileCnt = 2;
  vdrive::Counters before = pc->GetCounters();
  CaptureConsole();
  EXPECT_EQ(fgICE_EraseFlash(), TRUE);
  EXPECT_EQ(Console(), kEraseLead + kIceDone);
  std::vector<Cycle> writes = flashrig::Writes(flashrig::Cycles(pc->Trace()));
  ASSERT_EQ(writes.size(), 2u);
  for (const Cycle& w : writes) {
    EXPECT_EQ(w.addr, 0xFFFFu);
    EXPECT_EQ(w.data, 0x30);
  }
  // The counter was read after Unprotect, so the 200 ms belong to the erase alone.
  EXPECT_EQ(pc->GetCounters().delayMs - before.delayMs, 200u);
  EXPECT_EQ(pc->Flash(), Bytes(0x20000, 0xFF));
  ExpectNoViolation();
}

TEST_F(IceFlashTest, NoImageErasesNothing) {
  StartIce(Bytes(0x20000, 0x00));
  Unprotect();
  _bFileCnt = 0;
  CaptureConsole();
  EXPECT_EQ(fgICE_EraseFlash(), TRUE);
  EXPECT_EQ(Console(), kEraseLead + kIceDone);
  // An empty trace means that not even a register was touched, although the routine reports
  // success and prints 100%.
  EXPECT_EQ(flashrig::Text(pc->Trace()), "");
}

// The operation erases one bank of a multi-bank image at a time: only that
// bank's blocks, with only the percentages on the console.
TEST_F(IceFlashTest, BlockEraseOfOneBank) {
  StartIce(Bytes(0x20000, 0x00));
  Unprotect();
  _bFileCnt = 2;
  CaptureConsole();
  // The second address is exclusive: 10000h up to 20000h is 512 blocks of 80h bytes. A file count
  // of 2 does not turn this call into a chip erase.
  EXPECT_EQ(fgICE_EraseBlocks(0x10000, 0x20000), TRUE);
  std::string expected;
  for (unsigned k = 0; k < 512; ++k) expected += ErasePercent(k * 0x80 * 100 / 0x10000);
  EXPECT_EQ(Console(), expected);
  Bytes want(0x20000, 0x00);
  std::fill(want.begin() + 0x10000, want.end(), 0xFF);
  EXPECT_EQ(pc->Flash(), want);
}

// A bus write that never gets ready ends the erase with FALSE and leaves the
// progress line unfinished.
TEST_F(IceFlashTest, FailedEraseWriteEndsTheErase) {
  // 10400h is the start of block 8, whose percentage is 8 * 80h * 100 / 10000h = 1, hence the 1%
  // expected as the last output.
  StartIce(Bytes(0x20000, 0x00), {"bus-timeout=10400:1"});
  Unprotect();
  _bFileCnt = 1;
  _dStartAddr = 0x10000;
  CaptureConsole();
  EXPECT_EQ(fgICE_EraseFlash(), FALSE);
  std::string out = Console();
  EXPECT_EQ(out.find(kIceDone), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 6), ErasePercent(1));
}

}  // namespace
