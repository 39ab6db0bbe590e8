// SPDX-License-Identifier: GPL-2.0-or-later
// Programming one chunk on the virtual drive: the JEDEC byte program with
// each maker's variant, the page write and its retries, the drive-loaded
// auto write, the serial sector programming, and the one retry limit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "flash/flash.h"
#include "tests/flash_rig.h"

namespace {

using namespace qulflash;
using flashrig::Bytes;
using flashrig::Cycle;

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

WORD Sum(const Bytes& b, size_t from, size_t n) {
  WORD w = 0;
  for (size_t i = from; i < from + n; ++i) w = static_cast<WORD>(w + b[i]);
  return w;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

class ChunkProgramTest : public flashrig::FlashRig {
 protected:
  // Programmed data bytes, by address: the write that follows AAh, 55h, A0h.
  static std::map<uint32_t, int> Programs(const std::vector<Cycle>& cycles) {
    std::vector<Cycle> w = flashrig::Writes(cycles);
    std::map<uint32_t, int> out;
    for (size_t i = 0; i + 3 < w.size(); ++i) {
      if (w[i].data == 0xAA && w[i + 1].data == 0x55 && w[i + 2].data == 0xA0) ++out[w[i + 3].addr];
    }
    return out;
  }
};

TEST_F(ChunkProgramTest, ChunkOfErasedBytesTouchesOnlyDriveHeadAndFeatures) {
  Start("SST39SF040");
  Buffer(0, Bytes(WBUF_SIZE, 0xFF));
  _wWIdx = 0x100;
  EXPECT_EQ(fgSProgramFlash(0x30100), TRUE);
  EXPECT_EQ(flashrig::Text(pc->Trace()), "DH=A0 FEAT=01");
  EXPECT_EQ(_wSecSum, 0x7F80);
  EXPECT_EQ(_wWIdx, 0x180u);
  EXPECT_EQ(pc->Flash(), Bytes(0x80000, 0xFF));
}

struct MakerCase {
  const char* chip;
  bool amic, amd, mxic;
};

// The byte sequence of each maker, checked on the first byte of a chunk at
// 13480h (A16 set); the whole chunk must land in the flash, FFh bytes skipped.
TEST_F(ChunkProgramTest, ByteProgramSequenceOfEachMaker) {
  const MakerCase cases[] = {
      {"SST39SF040", false, false, false},
      {"EN29F040", false, false, false},
      {"AM29F010", false, true, false},
      {"A29L004T", true, false, false},
      {"MX29F040", false, false, true},
  };
  for (const MakerCase& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Start(c.chip);
    if (HasFatalFailure()) return;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 3);
    data[0x3485] = 0xFF;
    data[0x34FF] = 0xFF;
    data[0x3480] = 0x5A;
    data[0x3481] = 0x11;
    Buffer(0, data);
    _wWIdx = 0x3480;
    lFlashRetryCnt = 0;
    // Slow port accesses let every byte finish before its first read-back,
    // so the DQ6 poll takes exactly one read and the extra AMD read shows.
    pc->SetPortCostUs(20);
    ASSERT_EQ(fgSProgramFlash(0x13480), TRUE);

    // The AMIC parts wait for the ready status before every bus access; a
    // pass that saw it not ready re-selects the device. Fold the passes.
    std::string text = flashrig::Text(pc->Trace()).substr(0, 1500);
    for (size_t at; (at = text.find("ST? DH=A0 ")) != std::string::npos;) text.erase(at, 10);
    std::string wait = c.amic ? "ST? " : "";
    auto unlock = [&](const char* addr, const char* data) {
      return std::string("SC=15 CH=") + std::string(addr, 2) + " CL=" + std::string(addr + 2, 2) + " " +
             wait + "SN=" + data + " SC=60 SC=42 SC=01 ";
    };
    std::string first = "DH=A0 FEAT=00 " + unlock("5555", "AA") + unlock("2AAA", "55") +
                        unlock("5555", "A0") + "SC=95 CH=34 CL=80 " + (c.amic ? "ST? " : "") +
                        "SN=5A SC=E0 SC=C2 SC=85 SC=88 SN? " + (c.amd ? "SC=85 SC=88 SN? " : "") +
                        "SC=85 SC=88 SN? " + (c.mxic ? "CH=CB CH=34 " : "") + "SN? SC=15 ";
    EXPECT_EQ(text.substr(0, first.size()), first);

    size_t nToProgram = 0;
    for (size_t i = 0x3480; i < 0x3500; ++i) nToProgram += data[i] != 0xFF;
    std::map<uint32_t, int> programs = Programs(flashrig::Cycles(pc->Trace()));
    EXPECT_EQ(programs.size(), nToProgram);
    EXPECT_EQ(programs.count(0x13485), 0u);
    EXPECT_EQ(Slice(pc->Flash(), 0x13480, 0x80), Slice(data, 0x3480, 0x80));
    EXPECT_EQ(_wSecSum, Sum(data, 0x3480, 0x80));
    EXPECT_EQ(_wWIdx, 0x3500u);
    EXPECT_EQ(lFlashRetryCnt, 0);
    ExpectNoViolation();
  }
}

struct BudgetCase {
  std::vector<std::string> faults;
  BYTE fgResult;
  int nAt13490, nAt134A0;
};

// Every re-programmed byte counts, and the chunk shares ten of them.
TEST_F(ChunkProgramTest, ReprogrammingsShareTheLimitOfTheCall) {
  const BudgetCase cases[] = {
      {{"program-fail=13490:3"}, TRUE, 4, 1},
      {{"program-fail=13490:3", "program-fail=134A0:7"}, TRUE, 4, 8},   // seven left after three
      {{"program-fail=13490:3", "program-fail=134A0:8"}, FALSE, 4, 8},  // the 11th mismatch
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.faults.back());
    Restart();
    Start("SST39SF040", {}, c.faults);
    if (HasFatalFailure()) return;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 9);
    data[0x3490] = 0x12;
    data[0x34A0] = 0x34;
    data[0x34FF] = 0x77;
    Buffer(0, data);
    _wWIdx = 0x3480;
    lFlashRetryCnt = 5;  // earlier chunks' retries stay counted
    EXPECT_EQ(fgSProgramFlash(0x13480), c.fgResult);
    int nRetries = (c.nAt13490 - 1) + (c.nAt134A0 - 1);  // the last mismatch is not retried
    EXPECT_EQ(lFlashRetryCnt, 5 + nRetries);
    std::map<uint32_t, int> programs = Programs(flashrig::Cycles(pc->Trace()));
    EXPECT_EQ(programs[0x13490], c.nAt13490);
    EXPECT_EQ(programs[0x134A0], c.nAt134A0);
    if (c.fgResult) {
      EXPECT_EQ(Slice(pc->Flash(), 0x13480, 0x80), Slice(data, 0x3480, 0x80));
      EXPECT_EQ(programs.count(0x134FF), 1u);
    } else {
      EXPECT_EQ(programs.count(0x134A1), 0u);  // nothing after the failing byte
    }
  }
}

// A byte whose DQ6 never settles counts as a read-back mismatch: eleven
// programs of the first byte, ten retries counted, then FALSE.
TEST_F(ChunkProgramTest, ByteProgramPollIsBounded) {
  Start("SST39SF040", {}, {"toggle-stuck"});
  Bytes data = flashrig::Ramp(WBUF_SIZE, 1);
  data[0] = 0x00;
  Buffer(0, data);
  EXPECT_EQ(fgSProgramFlash(0), FALSE);
  std::map<uint32_t, int> programs = Programs(flashrig::Cycles(pc->Trace()));
  EXPECT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0], 11);
  EXPECT_EQ(lFlashRetryCnt, 10);
}

// A byte program that ran past its limits, reported with DQ5 (AM29F010) or
// seen as a poll that ran out its bound (the PM29F002T, whose DQ5 the
// program does not read): the chip answers status until it is reset, so the
// reset comes before the byte is programmed again, which then takes. A chip
// without DQ5 gets the same reset.
TEST_F(ChunkProgramTest, ByteThatRanPastItsLimitsIsResetBeforeItIsProgrammedAgain) {
  for (const char* chip : {"AM29F010", "PM29F002T", "SST39SF040"}) {
    SCOPED_TRACE(chip);
    Restart();
    Start(chip, {}, {"toggle-stuck=1"});
    if (HasFatalFailure()) return;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 5);
    data[0] = 0x00;
    Buffer(0, data);
    lFlashRetryCnt = 0;
    EXPECT_EQ(fgSProgramFlash(0), TRUE);
    EXPECT_EQ(lFlashRetryCnt, 1);
    std::vector<Cycle> cycles = flashrig::Cycles(pc->Trace());
    EXPECT_EQ(Programs(cycles)[0], 2);
    std::vector<Cycle> w = flashrig::Writes(cycles);
    ASSERT_GE(w.size(), 11u);
    // AA/55/A0, the byte; AA/55/F0; AA/55/A0, the byte again.
    const uint8_t want[] = {0xAA, 0x55, 0xA0, 0x00, 0xAA, 0x55, 0xF0, 0xAA, 0x55, 0xA0, 0x00};
    for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(w[i].data, want[i]) << "write " << i;
    EXPECT_EQ(Slice(pc->Flash(), 0, 0x80), Slice(data, 0, 0x80));
    ExpectNoViolation();
  }
}

struct PageCase {
  const char* fault;
  BYTE fgResult;
  std::string console;
  int nLoads;
};

std::string FailLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "www fail " + std::to_string(i) + " \n";
  return s;
}

// A page that settles but does not verify is retried with a message; one
// that never settles to its last byte is retried silently.
TEST_F(ChunkProgramTest, PageWriteRetries) {
  const PageCase cases[] = {
      {"program-fail=10140:1", TRUE, FailLines(1), 2},
      {"program-fail=10140:20", FALSE, FailLines(10), 11},
      {"program-fail=1017F:1", TRUE, "", 2},
      {"program-fail=1017F:20", FALSE, "", 11},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.fault);
    Restart();
    Start("AT29C010A", {}, {c.fault});
    if (HasFatalFailure()) return;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 5);
    data[0x140] = 0x00;
    data[0x17F] = 0x00;
    Buffer(0, data);
    _wWIdx = 0x100;
    CaptureConsole();
    EXPECT_EQ(fgSProgramFlash(0x10100), c.fgResult);
    EXPECT_EQ(Console(), c.console);
    EXPECT_EQ(flashrig::Commands(flashrig::Cycles(pc->Trace()), 0xA0), c.nLoads);
    EXPECT_EQ(lFlashRetryCnt, 0);  // page attempts are not counted as retries
    if (c.fgResult) {
      EXPECT_EQ(Slice(pc->Flash(), 0x10100, 0x80), Slice(data, 0x100, 0x80));
    }
    EXPECT_EQ(_wWIdx, 0x100u);
  }
}

// The poll addresses the page's last byte on the low 16 bits with the A16
// bit of the chunk, also when the page ends at a 64 KB boundary.
TEST_F(ChunkProgramTest, PageEndingAtBankBoundaryIsPolledInItsOwnBank) {
  for (DWORD dAddr : {0x0FF80u, 0x1FF80u}) {
    SCOPED_TRACE(dAddr);
    Restart();
    Start("AT29C010A", {}, {"program-fail=" + Hex2(dAddr >> 8 >> 8) + Hex2(dAddr >> 8) + "C0:1"});
    if (HasFatalFailure()) return;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 7);
    data[0x7FC0] = 0x00;
    Buffer(1, data);
    _bWBank = 1;
    _wWIdx = 0x7F80;
    CaptureConsole();
    EXPECT_EQ(fgSProgramFlash(dAddr), TRUE);
    EXPECT_EQ(Console(), FailLines(1));
    std::string a = dAddr & 0x10000 ? "95" : "15", r1 = dAddr & 0x10000 ? "A0" : "20",
                r2 = dAddr & 0x10000 ? "88" : "08";
    std::string poll = "SC=" + a + " CH=FF CL=FF SC=" + r1 + " SC=" + r2 + " SN? SC=" + r1 + " SC=" + r2 + " SN?";
    std::string text = flashrig::Text(pc->Trace());
    EXPECT_EQ(flashrig::Occurrences(text, poll), 2);  // one poll per attempt
    EXPECT_EQ(flashrig::Occurrences(text, "CH=00 CL=00"), 0);
    EXPECT_EQ(Slice(pc->Flash(), dAddr, 0x80), Slice(data, 0x7F80, 0x80));
    EXPECT_EQ(_bWBank, 1);
    ExpectNoViolation();
  }
}

struct AutoCase {
  const char* chip;
  DWORD dAddr;
  const char* features;
  const char* poll;  // the last byte's address phase after the load
};

// /U: the drive's controller takes the page through the Data register.
TEST_F(ChunkProgramTest, AutoWriteHandsThePageToTheDrive) {
  const AutoCase cases[] = {
      {"AT29C010A", 0x10200, "FEAT=7F", "FEAT=00 SC=95 CH=02 CL=7F"},
      // Above 128 KB the poll needs the page's own bits 17-19 back in Features.
      {"W29C040", 0x50200, "FEAT=FF", "FEAT=02 SC=95 CH=02 CL=FF"},
  };
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Start(c.chip);
    if (HasFatalFailure()) return;
    _fgAutoWrite = 1;
    Bytes data = flashrig::Ramp(WBUF_SIZE, 11);
    Buffer(0, data);
    _wWIdx = 0x200;
    BYTE fgResult = fgSProgramFlash(c.dAddr);
    std::string text = flashrig::Text(pc->Trace());
    EXPECT_EQ(fgResult, TRUE) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    size_t feat = text.find(std::string(c.features) + " SC=95 CH=02 CL=00 ST?");
    size_t cmd = text.find("CMD=82");
    size_t firstData = text.find("DATA=");
    size_t lastData = text.rfind("DATA=");
    size_t poll = text.find(c.poll, lastData == std::string::npos ? 0 : lastData);
    ASSERT_NE(feat, std::string::npos);
    ASSERT_NE(cmd, std::string::npos);
    ASSERT_NE(firstData, std::string::npos);
    ASSERT_NE(poll, std::string::npos) << "no completion poll after the page load";
    EXPECT_LT(feat, cmd);
    EXPECT_LT(cmd, firstData);
    Bytes sent;
    for (const vdrive::PortAccess& acc : pc->Trace()) {
      if (acc.port == flashrig::kBase) {
        EXPECT_EQ(acc.kind, vdrive::AccessKind::Out);
        sent.push_back(static_cast<uint8_t>(acc.value));
      }
    }
    DWORD dPage = _wWRITE_SEC_SIZE;
    EXPECT_EQ(sent, Slice(data, 0x200, dPage));
    EXPECT_EQ(_wSecSum, Sum(data, 0x200, dPage));
    EXPECT_EQ(Slice(pc->Flash(), c.dAddr, dPage), Slice(data, 0x200, dPage));
    ExpectNoViolation();
  }
}

TEST_F(ChunkProgramTest, SerialSectorOfSST25VF040CarriesTheChipMark) {
  Start("SST25VF040");
  Bytes data = flashrig::Ramp(WBUF_SIZE, 13);
  Buffer(0, data);
  _wWIdx = 0x1000;
  EXPECT_EQ(fgSProgramFlash(0x23000), TRUE);
  std::string text = flashrig::Text(pc->Trace());
  EXPECT_EQ(text.rfind("DH=A0 FEAT=01 SC=00 SC=10 FEAT=02 CH=30 CL=00 SC=08 SC?", 0), 0u);
  for (unsigned k = 0; k < 16; ++k) {
    EXPECT_EQ(flashrig::Occurrences(text, "FEAT=92 CH=" + Hex2(0x30 + k) + " CL=00 SC=02 SC?"), 1) << k;
  }
  EXPECT_EQ(flashrig::Occurrences(text, "SC=08"), 1);
  EXPECT_EQ(Slice(pc->Flash(), 0x23000, 0x1000), Slice(data, 0x1000, 0x1000));
  EXPECT_EQ(Slice(pc->Flash(), 0x22000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(_wSecSum, Sum(data, 0x1000, 0x1000));
  EXPECT_EQ(_wWIdx, 0x1000u);
  EXPECT_EQ(_bWBank, 0);
  ExpectNoViolation();
}

// A 64 KB sector takes both bank buffers of a bank: the second half of the
// blocks comes from the next buffer, and the routine leaves _bWBank on it.
TEST_F(ChunkProgramTest, SerialSectorOfM25P40SpansTwoBankBuffers) {
  Start("M25P40");
  Bytes lo = flashrig::Ramp(WBUF_SIZE, 17), hi = flashrig::Ramp(WBUF_SIZE, 29);
  Buffer(0, lo);
  Buffer(1, hi);
  EXPECT_EQ(fgSProgramFlash(0x30000), TRUE);
  std::string text = flashrig::Text(pc->Trace());
  EXPECT_EQ(text.rfind("DH=A0 FEAT=01 SC=00 FEAT=03 CH=00 CL=00 SC=08 SC?", 0), 0u);
  EXPECT_EQ(flashrig::Occurrences(text, "SC=10"), 0);
  EXPECT_EQ(Slice(pc->Flash(), 0x30000, 0x8000), lo);
  EXPECT_EQ(Slice(pc->Flash(), 0x38000, 0x8000), hi);
  EXPECT_EQ(_bWBank, 1);
  EXPECT_EQ(_wSecSum, static_cast<WORD>(Sum(lo, 0, WBUF_SIZE) + Sum(hi, 0, WBUF_SIZE)));
  ExpectNoViolation();
}

TEST_F(ChunkProgramTest, SerialBlockThatReadsBackWrongRestartsTheChunk) {
  Start("SST25VF040", {}, {"program-fail=237FF:1"});
  Bytes data = flashrig::Ramp(WBUF_SIZE, 19);
  data[0x7FF] = 0x00;
  Buffer(0, data);
  lFlashRetryCnt = 2;
  EXPECT_EQ(fgSProgramFlash(0x23000), TRUE);
  std::string text = flashrig::Text(pc->Trace());
  EXPECT_EQ(flashrig::Occurrences(text, "SC=08"), 2);                           // erased twice
  EXPECT_EQ(flashrig::Occurrences(text, "FEAT=92 CH=30 CL=00 SC=02 SC?"), 2);  // first block twice
  EXPECT_EQ(flashrig::Occurrences(text, "FEAT=92 CH=38 CL=00 SC=02 SC?"), 1);
  EXPECT_EQ(lFlashRetryCnt, 3);
  EXPECT_EQ(_wSecSum, Sum(data, 0, 0x1000));
  EXPECT_EQ(Slice(pc->Flash(), 0x23000, 0x1000), Slice(data, 0, 0x1000));
}

struct RefusedCase {
  const char* what;
  DWORD dChunk;
  DWORD dWIdx;
  bool buffer;
  WORD wMethod;
  const char* text;
};

// Chunks that cannot be programmed are refused before the chip is touched:
// no chunk size (an unidentified chip), a chunk running past its bank
// buffer, a missing buffer. An unknown write method stops after the set-up.
TEST_F(ChunkProgramTest, RefusedChunks) {
  const RefusedCase cases[] = {
      {"no chunk size", 0, 0, true, WRT_ATMEL, ""},
      {"past the buffer", 0x80, 0x7FC0, true, WRT_JEDEC, ""},
      {"page past the buffer", 0x100, 0x7F80, true, WRT_ATMEL, ""},
      {"no buffer", 0x80, 0, false, WRT_JEDEC, ""},
      {"unknown method", 0x80, 0, true, 7, "DH=A0 FEAT=00"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Start("SST39SF040");
    if (HasFatalFailure()) return;
    if (c.buffer) Buffer(0, flashrig::Ramp(WBUF_SIZE, 1));
    _wWRITE_SEC_SIZE = c.dChunk;
    _wWIdx = c.dWIdx;
    _eWrtMd = static_cast<eWriteMethod>(c.wMethod);
    EXPECT_EQ(fgSProgramFlash(0), FALSE);
    EXPECT_EQ(flashrig::Text(pc->Trace()), c.text);
    EXPECT_EQ(pc->Flash(), Bytes(0x80000, 0xFF));
  }
}

}  // namespace
