// SPDX-License-Identifier: GPL-2.0-or-later
// The chunk read for bytes that are kept: on the parallel bus every byte
// waits for the bus to be ready (Status 70h), whatever the chip, so that a
// bus that is not ready fails the chunk instead of giving FFh.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivelink/poll.h"
#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

// The plain chunk at 3FF00h with a Status read after each address phase;
// the chips that wait on the bus anyway, and the serial bus, read as their
// plain chunk does.
TEST_F(DriveLinkTest, KeptChunkWaitsForTheBusOnEveryChip) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  Attach("SST39SF040", 1, {}, flash);
  EnterUpgrade(true);
  ASSERT_TRUE(fgSReadFlashReady(0x3FF00));
  std::string want = "DH=A0 FEAT=01";
  for (int i = 0; i < 256; ++i) {
    char byte[48];
    std::snprintf(byte, sizeof byte, " SC=95 CH=FF CL=%02X ST? SC=A0 SC=88 SN?", i);
    want += byte;
  }
  want += " ST?";
  EXPECT_EQ(Seen(), want);
  EXPECT_EQ(std::memcmp(_pbRBuf, &flash[0x3FF00], 256), 0);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();

  for (const char* chip : {"A29L004T", "SST25VF040"}) {
    SCOPED_TRACE(chip);
    Restart();
    Attach(chip, 1, {}, flash);
    EnterUpgrade(true);
    ASSERT_TRUE(fgSReadFlash(0x3F800));
    const std::string plain = Seen();
    pc->ClearTrace();
    ASSERT_TRUE(fgSReadFlashReady(0x3F800));
    EXPECT_EQ(Seen(), plain);
    EXPECT_EQ(std::memcmp(_pbRBuf, &flash[0x3F800], dReadChunk()), 0);
  }
}

// Byte 10080h not ready once: the plain chunk takes FFh for it, the kept
// chunk fails after the bus's bound without reading it, and the next
// attempt reads the chunk whole.
TEST_F(DriveLinkTest, KeptChunkFailsWhereThePlainChunkTakesFFh) {
  const std::vector<uint8_t> flash = linktest::Pattern(0x80000);
  ASSERT_NE(flash[0x10080], 0xFF);
  Attach("SST39SF040", 1, {"bus-timeout=10080:1"}, flash);
  EnterUpgrade(true);
  ASSERT_TRUE(fgSReadFlash(0x10000));
  EXPECT_EQ(_pbRBuf[0x80], 0xFF);

  Restart();
  Attach("SST39SF040", 1, {"bus-timeout=10080:1"}, flash);
  EnterUpgrade(true);
  const uint64_t start = pc->NowUs();
  EXPECT_FALSE(fgSReadFlashReady(0x10000));
  EXPECT_GE(pc->NowUs() - start, uint64_t{FLASH_READY_TIMEOUT_MS} * 1000);
  EXPECT_EQ(linktest::Count(SeenList(), "SN?"), 0x80);
  ASSERT_TRUE(fgSReadFlashReady(0x10000));
  EXPECT_EQ(std::memcmp(_pbRBuf, &flash[0x10000], 256), 0);
  EXPECT_TRUE(pc->Violations().Empty()) << Violations();
}

// A drive that lost its power floats every Status read at FFh: the kept
// chunk gives up at its first byte, without waiting out the bound.
TEST_F(DriveLinkTest, KeptChunkGivesUpAtOnceOnAGoneDrive) {
  Attach("SST39SF040", 1, {"power-cut=9"}, linktest::Pattern(0x80000));
  EnterUpgrade(true);
  const uint64_t start = pc->NowUs();
  EXPECT_FALSE(fgSReadFlashReady(0));
  EXPECT_LT(pc->NowUs() - start, 1000u);
  EXPECT_EQ(linktest::Count(SeenList(), "SN?"), 0);
}

}  // namespace
