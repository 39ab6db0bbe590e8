// SPDX-License-Identifier: GPL-2.0-or-later
// Where the drive link lets a run be stopped: it announces a boundary
// between two register sequences before a byte access that follows a byte
// read, and nowhere else, so that no command sequence is ever cut short.
// The announcement is no port access: the trace does not change.
#include <string>
#include <vector>

#include "platform/emulated.h"
#include "tests/drivelink_trace.h"

namespace {

using namespace qulflash;
using linktest::DriveLinkTest;

// The hook is a plain function: it notes how long the trace was.
const vdrive::VirtualPc* g_boundaryPc = nullptr;
std::vector<size_t>* g_boundaryMarks = nullptr;
void NoteBoundary() { g_boundaryMarks->push_back(g_boundaryPc->Trace().size()); }

class BoundaryTest : public DriveLinkTest {
 protected:
  void SetUp() override {
    DriveLinkTest::SetUp();
    g_boundaryMarks = &marks;
  }
  void TearDown() override {
    platform::emulated::SetBoundaryHook(nullptr);
    g_boundaryMarks = nullptr;
    DriveLinkTest::TearDown();
  }
  void Watch() {
    g_boundaryPc = pc.get();
    platform::emulated::SetBoundaryHook(NoteBoundary);
  }
  // The channel's accesses with a "|" where a boundary was announced.
  std::string Marked() const {
    const std::vector<vdrive::PortAccess>& trace = pc->Trace();
    std::string s;
    size_t k = 0;
    for (size_t i = 0; i <= trace.size(); ++i) {
      for (; k < marks.size() && marks[k] == i; ++k) s += s.empty() ? "|" : " |";
      if (i == trace.size()) break;
      const std::vector<std::string> one = linktest::Accesses({trace[i]}, base);
      for (const std::string& t : one) s += (s.empty() ? "" : " ") + t;
    }
    return s;
  }
  std::vector<size_t> marks;
};

TEST_F(BoundaryTest, BeforeAByteAccessThatFollowsARead) {
  Attach("SST39SF040");
  EnterUpgrade(true);
  Watch();
  _bRWData = 0xAA;
  ASSERT_TRUE(fgFlashBWrite(0x5555));  // a write: no boundary before or after
  ASSERT_TRUE(fgFlashBRead(0x0000));   // the first read after it: none either
  ASSERT_TRUE(fgFlashBRead(0x10001));  // a read after a read
  _bRWData = 0x55;
  ASSERT_TRUE(fgFlashBWrite(0x2AAA));  // a write after a read
  ASSERT_TRUE(fgFlashCmd(CMD_RESET));  // a command after a write: whole
  EXPECT_EQ(Marked(),
            "SC=15 CH=55 CL=55 SN=AA SC=60 SC=42 SC=01 "
            "SC=15 CH=00 CL=00 SC=20 SC=08 SN? "
            "| SC=95 CH=00 CL=01 SC=A0 SC=88 SN? "
            "| SC=15 CH=2A CL=AA SN=55 SC=60 SC=42 SC=01 "
            "SC=15 CH=55 CL=55 SN=AA SC=60 SC=42 SC=01 "
            "SC=15 CH=2A CL=AA SN=55 SC=60 SC=42 SC=01 "
            "SC=15 CH=55 CL=55 SN=F0 SC=60 SC=42 SC=01");
}

// A chunk read may be stopped between its bytes, from the second on; the
// read's own set-up and the Status read after it are no boundary.
TEST_F(BoundaryTest, BetweenTheBytesOfAChunkRead) {
  Attach("SST39SF040");
  EnterUpgrade(true);
  Watch();
  ASSERT_TRUE(fgSReadFlash(0x0000));
  EXPECT_EQ(marks.size(), PARALLEL_READ_CHUNK - 1);
  const std::string sSeen = Marked();
  EXPECT_EQ(sSeen.find('|'), sSeen.find("| SC=15 CH=00 CL=01 ")) << "the first byte is no boundary";
  const std::string sEnd = "SC=15 CH=00 CL=FF SC=20 SC=08 SN? ST?";
  ASSERT_GE(sSeen.size(), sEnd.size());
  EXPECT_EQ(sSeen.substr(sSeen.size() - sEnd.size()), sEnd);
}

// The PACKET command ends what a read began: the byte access after it is
// no boundary.
TEST_F(BoundaryTest, NoneAfterAPacket) {
  Attach("SST39SF040");
  EnterUpgrade(true);
  ASSERT_TRUE(fgFlashBRead(0x0000));
  Watch();
  (void)iTestUnitReady();
  ASSERT_TRUE(fgFlashBRead(0x0001));
  EXPECT_TRUE(marks.empty()) << Marked();
}

}  // namespace
