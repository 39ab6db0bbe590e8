// SPDX-License-Identifier: GPL-2.0-or-later
// Chunk read on both buses and the verify against the write buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivelink/poll.h"
#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

WORD Sum(const uint8_t* p, size_t n) {
  WORD s = 0;
  for (size_t i = 0; i < n; ++i) s = WORD(s + p[i]);
  return s;
}

// The serial block at 7F800h: the start code twice (and the SST chip mark),
// the address with bits 16-23 in Features, the read code, and the block
// fetched from the transfer buffer with its index rewritten every 256 bytes.
TEST_F(DriveLinkTest, SerialBlockReadAt7F800h) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  struct Case {
    const char* chip;
    BYTE stm;
    const char* start;
  };
  const Case cases[] = {{"SST25VF040", FALSE, "SC=00 SC=00 SC=10"}, {"M25P40", TRUE, "SC=00 SC=00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip, 1, {}, flash);
    _fgSTMSerial = c.stm;
    EnterUpgrade(true);
    ASSERT_EQ(_eWrtMd, WRT_SERIAL);
    ASSERT_TRUE(fgSReadFlash(0x7F800));

    const std::string seen = Seen();
    const std::string head = std::string(c.start) + " CH=00 CL=00 FEAT=07 CH=F8 CL=00 SC=01";
    EXPECT_EQ(seen.substr(0, head.size()), head);
    EXPECT_EQ(seen.find("SC=10"), c.stm ? std::string::npos : 12u);
    // After the busy wait: Features and the index cleared, then the index
    // at every 256-byte boundary; one Status read ends the chunk.
    std::string tail = "FEAT=00 CH=00 CL=00";
    for (int k = 0; k < 8; ++k) {
      char idx[16];
      std::snprintf(idx, sizeof idx, " CH=%02X CL=00", k);
      tail += idx;
      for (int i = 0; i < 256; ++i) tail += " SN?";
    }
    tail += " ST?";
    ASSERT_GE(seen.size(), tail.size());
    EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail);
    const std::string middle = seen.substr(head.size(), seen.size() - tail.size() - head.size());
    EXPECT_EQ(middle.find_first_not_of(" SC?"), std::string::npos) << "only busy polls: " << middle;

    EXPECT_EQ(std::memcmp(_pbRBuf, &flash[0x7F800], 2048), 0);
    EXPECT_EQ(_wSecSum, Sum(&flash[0x7F800], 2048));
    EXPECT_TRUE(pc->Violations().Empty()) << Violations();
  }
}

// The read code needs 10 ms before the first busy poll, and the block is
// followed by two 5 ms waits.
TEST_F(DriveLinkTest, SerialBlockReadWaits) {
  Attach("SST25VF040");
  EnterUpgrade(true);
  const vdrive::Counters before = pc->GetCounters();
  ASSERT_TRUE(fgSReadFlash(0));
  const vdrive::Counters after = pc->GetCounters();
  EXPECT_EQ(after.delays - before.delays, 3u);
  EXPECT_EQ(after.delayMs - before.delayMs, 20u);
  const auto& t = pc->Trace();
  bool seen = false;
  for (size_t i = 0; i + 1 < t.size() && !seen; ++i) {
    if (t[i].kind == vdrive::AccessKind::Out && t[i].port == base + 2 && t[i].value == 0x01) {
      EXPECT_GE(t[i + 1].timeUs - t[i].timeUs, 10000u);
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "no read code 01h written";
}

TEST_F(DriveLinkTest, ErasedChunkSums) {
  struct Case {
    const char* chip;
    WORD sum;
  };
  const Case cases[] = {{"SST25VF040", 0xF800}, {"SST39SF040", 0xFF00}, {"A29L004T", 0xFF00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Restart();
    Attach(c.chip);
    EnterUpgrade(true);
    ASSERT_TRUE(fgSReadFlash(0x20000));
    EXPECT_EQ(_wSecSum, c.sum);
  }
}

// The parallel chunk at 3FF00h: Drive/Head and Features (bits 17-19 = 1)
// once, then every byte with A16 in its control codes.
TEST_F(DriveLinkTest, ParallelChunkAt3FF00hCarriesA16) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  Attach("SST39SF040", 1, {}, flash);
  EnterUpgrade(true);
  ASSERT_TRUE(fgSReadFlash(0x3FF00));
  std::string want = "DH=A0 FEAT=01";
  for (int i = 0; i < 256; ++i) {
    char byte[48];
    std::snprintf(byte, sizeof byte, " SC=95 CH=FF CL=%02X SC=A0 SC=88 SN?", i);
    want += byte;
  }
  want += " ST?";  // the drive is still there
  EXPECT_EQ(Seen(), want);
  EXPECT_EQ(std::memcmp(_pbRBuf, &flash[0x3FF00], 256), 0);
  EXPECT_EQ(_wSecSum, Sum(&flash[0x3FF00], 256));
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

TEST_F(DriveLinkTest, ChunkReadFailsWhenTheBusWaitGivesUp) {
  Attach("SST25VF040", 1, {"bus-timeout=0:1"});
  EnterUpgrade(true);
  const uint64_t start = pc->NowUs();
  EXPECT_FALSE(fgSReadFlash(0));
  EXPECT_GE(pc->NowUs() - start, uint64_t{SERIAL_BUSY_TIMEOUT_MS} * 1000);
  EXPECT_EQ(linktest::Count(SeenList(), "SN?"), 0);

  Restart();
  Attach("A29L004T", 1, {"bus-timeout=10080:1"});
  EnterUpgrade(true);
  EXPECT_FALSE(fgSReadFlash(0x10000));
  EXPECT_EQ(linktest::Count(SeenList(), "SN?"), 0x80);
}

// A drive that lost its power reads FFh everywhere, Status included, and a
// chip that does not wait on the bus lets every byte through: the Status
// read at the chunk's end fails the chunk. The power goes with the last of
// identification's nine command writes.
TEST_F(DriveLinkTest, ChunkReadFailsWhenTheDriveIsGone) {
  for (const char* chip : {"SST39SF040", "A29L004T"}) {
    SCOPED_TRACE(chip);
    Restart();
    Attach(chip, 1, {"power-cut=9"}, linktest::Pattern(0x80000));
    EnterUpgrade(true);
    EXPECT_FALSE(fgSReadFlash(0));
    // The AMIC part gives up in its ready wait; the other reads all 256
    // floating bytes, and its one Status read tells.
    if (std::string(chip) == "SST39SF040") {
      EXPECT_EQ(linktest::Count(SeenList(), "ST?"), 1);
    }
  }
}

class VerifyTest : public DriveLinkTest {
 protected:
  void SetUp() override {
    DriveLinkTest::SetUp();
    flash = linktest::Pattern(0x80000);
    Attach("SST39SF040", 1, {}, flash);
    EnterUpgrade(true);
    _bWBank = 2;
    _ppbWBuf[2] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
    std::memset(_ppbWBuf[2], 0xEE, WBUF_SIZE);
    std::memcpy(_ppbWBuf[2] + 0x7F80, &flash[0x17F80], 0x80);
    _wWIdx = 0x7F80;
    _wSecSum = 0x1234;
    _bRWData = 0x56;
  }
  void ExpectStateKept() {
    EXPECT_EQ(_wWIdx, 0x7F80u);
    EXPECT_EQ(_bWBank, 2);
    EXPECT_EQ(_wSecSum, 0x1234);
    EXPECT_EQ(_bRWData, 0x56);
    EXPECT_EQ(linktest::Writes(pc->Trace(), base, 1).size(), 0u) << "no Features write";
    EXPECT_EQ(linktest::Writes(pc->Trace(), base, 6).size(), 0u) << "no Drive/Head write";
  }
  std::vector<uint8_t> flash;
};

// The buffer stretch 7F80h-7FFFh of the current write buffer against the
// flash at 17F80h (A16 set, Features as the caller left it).
TEST_F(VerifyTest, ComparesTheCurrentBufferFromItsIndex) {
  EXPECT_TRUE(fgVerifyFlash(0x17F80, 0x80));
  const std::vector<std::string> seen = SeenList();
  EXPECT_EQ(linktest::Count(seen, "SN?"), 0x80);
  EXPECT_EQ(linktest::Count(seen, "SC=95"), 0x80);
  EXPECT_EQ(seen[1], "CH=7F");
  EXPECT_EQ(seen[2], "CL=80");
  EXPECT_EQ(seen[seen.size() - 4], "CL=FF");
  ExpectStateKept();
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

TEST_F(VerifyTest, StopsAtTheFirstMismatch) {
  _ppbWBuf[2][0x7F85] ^= 0x01;
  _ppbWBuf[2][0x7F90] ^= 0x01;
  EXPECT_FALSE(fgVerifyFlash(0x17F80, 0x80));
  EXPECT_EQ(linktest::Count(SeenList(), "SN?"), 6);
  ExpectStateKept();
}

// A stretch that would run past the end of the 32 KB buffer is refused
// before any bus access instead of being compared with memory beyond it.
TEST_F(VerifyTest, StretchPastTheBufferEndIsAMismatch) {
  _wWIdx = 0x7FF0;
  EXPECT_FALSE(fgVerifyFlash(0x17FF0, 0x80));
  EXPECT_TRUE(pc->Trace().empty());
  std::free(_ppbWBuf[2]);
  _ppbWBuf[2] = nullptr;
  _wWIdx = 0;
  EXPECT_FALSE(fgVerifyFlash(0x10000, 0x80));
  EXPECT_TRUE(pc->Trace().empty());
}

}  // namespace
