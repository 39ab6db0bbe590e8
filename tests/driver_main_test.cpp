// SPDX-License-Identifier: GPL-2.0-or-later
// The program's frame in process: the fatal-error exit, the usage end, the
// drive reset on the way out and the write's timing report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "tests/driver_usage_text.h"
#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace qulflash;

// An outcome with exited false means the entry routine returned by itself; status then keeps its
// -1, which no 255 - code result for codes 0 to 13 can equal.
struct Outcome {
  std::string out;
  bool exited = false;  // ended through the exit hook
  int status = -1;
};

// Runs the callable with stdout captured and turns the exit hook's ProgramExit into data, so a
// test can go on after a fatal end and look at the run state left behind.
template <class F>
Outcome Capture(F&& run) {
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    run();
  } catch (const testsupport::ProgramExit& e) {
    o.exited = true;
    o.status = e.status;
  }
  // Text still sitting in the stdio buffer has to reach the captured stream before it is fetched,
  // or the end of the output would be lost.
  std::fflush(stdout);
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first because the sizes are unsigned: with a tail longer than the text,
  // the subtraction would wrap to a huge position.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const kReboot = "\n>>> Please REBOOT your PC !\n";

const char* UsageText() {
#if QULFLASH_BASIC
  return usagetext::kUsageBasic;
#else
  return usagetext::kUsageFull;
#endif
}

// Tests either go through the whole entry routine with RunMain or set the run state by hand and
// call ErrMsg inside Capture.
class Driver : public testsupport::ProgramTest {
 protected:
  // Runs the entry routine with the arguments after the program name. The
  // argument texts stay alive for the test, as the file table points at them.
  Outcome RunMain(const std::vector<std::string>& args) {
    storage_ = args;
    // The program name must go in before any pointer is taken, since inserting moves the strings.
    // The closing null pointer in argv_ is not counted in the argument count, so {"1", "c"} gives
    // a count of 3 and four pointers.
    storage_.insert(storage_.begin(), "qulflash");
    argv_.clear();
    for (std::string& a : storage_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return Capture([&] { qulflash::main(static_cast<int>(storage_.size()), argv_.data()); });
  }

  // Byte and word writes in the order they were made, as port and value; reads are left out, so a
  // test that cares about them looks at the trace itself.
  std::vector<std::pair<uint16_t, uint16_t>> Outs() const {
    std::vector<std::pair<uint16_t, uint16_t>> outs;
    for (const vdrive::PortAccess& a : pc->Trace()) {
      if (a.kind != vdrive::AccessKind::In) outs.emplace_back(a.port, a.value);
    }
    return outs;
  }

  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

TEST_F(Driver, ErrMsgPrintsTheMessageAndEndsWith255MinusCode) {
  const auto& messages = testsupport::kErrorTexts;
  for (int code = 0; code < 14; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    Outcome o = Capture([&] { ErrMsg(code); });
    ASSERT_TRUE(o.exited);
    // The exit status counts down from 255: code 0 ends with 255, code 3 with 252 and code 13 with
    // 242.
    EXPECT_EQ(o.status, 255 - code);
    EXPECT_EQ(o.out, std::string("\nERR:") + messages[code] + "\n");
  }
}

TEST_F(Driver, ErrMsgResetsTheSelectedDriveOnTheWayOut) {
  const struct {
    WORD port;
    eWriteMethod wrt;
    std::vector<std::pair<uint16_t, uint16_t>> outs;
  } cases[] = {
      {0x170, WRT_JEDEC, {{0x172, 0x08}, {0x171, 0x00}, {0x177, 0x81}}},
      {0x1F0, WRT_ATMEL, {{0x1F2, 0x08}, {0x1F1, 0x00}, {0x1F7, 0x81}}},
      // On the serial bus 08h in Sector Count would erase a sector.
      {0x1F0, WRT_SERIAL, {{0x1F7, 0x81}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port) + " method " + std::to_string(c.wrt));
    _wPort = c.port;
    _bMSSel = 0xB0;
    _eWrtMd = c.wrt;
    // All cases share one fixture, so the trace of the case before has to go, or its writes would
    // be compared again.
    pc->ClearTrace();
    pc->EnableTrace(true);
    Outcome o = Capture([] { ErrMsg(7); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 248);
    EXPECT_EQ(Outs(), c.outs);
    ASSERT_FALSE(pc->Trace().empty());
    // The status read that closes the sequence.
    EXPECT_EQ(pc->Trace().back().kind, vdrive::AccessKind::In);
    // Offset 7 from the channel's base is both the command register just written with 81h and,
    // when read, the status: 177h for base 170h.
    EXPECT_EQ(pc->Trace().back().port, c.port + 7);
  }
}

// Only buffers 0 and 3 are allocated, so the release has to step over the null entries between
// them and not stop at the first.
TEST_F(Driver, ErrMsgLetsGoOfFilesAndBuffersOnceAndKeepsTheRest) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  _fIn = in;
  _fOut = out;
  _ppbWBuf[0] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
  _ppbWBuf[3] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
  BYTE* opc = static_cast<BYTE*>(std::malloc(0x800));
  _pbOpcBuf = opc;
#if !QULFLASH_BASIC
  std::FILE* opcFile = std::tmpfile();
  ASSERT_TRUE(opcFile);
  _fOpc = opcFile;
#endif

  Outcome o = Capture([] { ErrMsg(8); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 247);
  EXPECT_EQ(_fIn, nullptr);
  EXPECT_EQ(_fOut, nullptr);
  for (BYTE* p : _ppbWBuf) EXPECT_EQ(p, nullptr);
  // The OPC buffer lives until the process ends.
  EXPECT_EQ(_pbOpcBuf, opc);
#if !QULFLASH_BASIC
  EXPECT_EQ(_fOpc, opcFile);
  // The pointer comparison alone would also pass for a closed stream, so a byte is written through
  // it.
  EXPECT_NE(std::fputc('x', _fOpc), EOF);
#endif
  // A second fatal end finds nothing left to close or release.
  Outcome again = Capture([] { ErrMsg(8); });
  EXPECT_EQ(again.status, 247);
  // The fixture's reset then releases the OPC buffer and file exactly once.
}

TEST_F(Driver, ErrMsgKeepsGeneratedNames) {
  // /M2 makes the usage check derive two names from FW.HEX by putting the index before the
  // extension; both must still be readable after the fatal end.
  std::vector<std::string> args = {"1", "w", "/M2", "FW.HEX"};
  storage_ = args;
  storage_.insert(storage_.begin(), "qulflash");
  argv_.clear();
  for (std::string& a : storage_) argv_.push_back(a.data());
  ASSERT_EQ(fgChkUsage(static_cast<int>(storage_.size()), argv_.data()), TRUE);
  Outcome o = Capture([] { ErrMsg(3); });
  EXPECT_EQ(o.status, 252);
  // The count is asserted, not just expected, because the two table entries are read next.
  ASSERT_EQ(_bFileCnt, 2);
  EXPECT_STREQ(_ppcFName[0], "FW0.HEX");
  EXPECT_STREQ(_ppcFName[1], "FW1.HEX");
}

TEST_F(Driver, BadCommandLineShowsUsageAndTouchesNoPort) {
  const std::vector<std::vector<std::string>> lines = {
      {}, {"0", "r", "x.hex"}, {"1", "c", "x.hex"}, {"1", "w", "/M17", "fw.hex"}, {"1", "q", "x"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE("arguments: " + std::to_string(args.size()));
    // Each line starts from a fresh run state, so that nothing parsed from the line before can
    // affect it.
    ResetRunState();
    pc->ClearTrace();
    pc->EnableTrace(true);
    Outcome o = RunMain(args);
    EXPECT_FALSE(o.exited);
    EXPECT_TRUE(pc->Trace().empty());
    EXPECT_EQ(pc->GetCounters().portIn + pc->GetCounters().portOut + pc->GetCounters().portOutW, 0u);
    size_t nl = o.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string banner = o.out.substr(0, nl);
    EXPECT_EQ(banner.rfind(usagetext::kBannerStart, 0), 0u) << banner;
    EXPECT_TRUE(EndsWith(banner, usagetext::kBannerEnd)) << banner;
    // After the banner's line the usage text must match to the last character, with nothing
    // following it.
    EXPECT_EQ(o.out.substr(nl + 1), UsageText());
    EXPECT_EQ(_bFlashId, UNKNOWN_FLASH_ID);
  }
}

TEST_F(Driver, CheckOnlyEndsWithResetAndRebootRequest) {
  vdrive::DriveConfig drive;
  drive.chip = "SST39SF040";
  AttachDrive(drive);
  // A fatal assertion inside a helper returns only from that helper, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  pc->EnableTrace(true);
  Outcome o = RunMain({"1", "c"});
  EXPECT_FALSE(o.exited) << o.out;
  EXPECT_TRUE(EndsWith(o.out, kReboot)) << o.out;
  EXPECT_EQ(o.out.find("ERR:"), std::string::npos) << o.out;
  auto outs = Outs();
  // Guards the iterator arithmetic below, which needs at least three writes.
  ASSERT_GE(outs.size(), 3u);
  std::vector<std::pair<uint16_t, uint16_t>> last(outs.end() - 3, outs.end());
  EXPECT_EQ(last, (std::vector<std::pair<uint16_t, uint16_t>>{
                      {0x1F2, 0x08}, {0x1F1, 0x00}, {0x1F7, 0x81}}));
}

TEST_F(Driver, WriteWithTimingReportsBeforeTheRebootRequest) {
  vdrive::DriveConfig drive;
  drive.chip = "SST39SF040";
  AttachDrive(drive);
  if (HasFatalFailure()) return;
  pc->SetEpoch(1073466902);  // Wed Jan 07 09:15:02 2004
  std::string dir = testsupport::FreshDir("driver_write_timing");
  std::vector<uint8_t> image(0x10000);
  // Low byte of i * 7 + 3: 03h, 0Ah, 11h and so on, so neighbouring bytes differ and a shift by
  // one would show.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  testsupport::WriteBytes(dir + "/fw.bin", image);

  Outcome o = RunMain({"1", "w", "/B", "/T", dir + "/fw.bin"});
  ASSERT_FALSE(o.exited) << o.out;
  EXPECT_EQ(lEndTime, lTime);
  EXPECT_GE(lEndTime, lStartTime);
  EXPECT_GE(lStartTime, 1073466902);
  std::string date = platform::pcDateText(lEndTime);
  // A date such as "Wed Jan 07 09:15:02 2004" has 24 characters and its line end makes 25, which
  // is why the report below adds no newline after it.
  EXPECT_EQ(date.size(), 25u);
  std::string report = std::string("ENDDING Date and Time:\t\t\t") + date +
                       "DOWNLOAD TIME :\t\t\t\t" + std::to_string(lEndTime - lStartTime) +
                       " sec\nRetry Count :\t\t\t\t" + std::to_string(lFlashRetryCnt) + " " +
                       kReboot;
  // Matching the end of the output also proves that nothing is printed between the report and the
  // reboot request, or after it.
  EXPECT_TRUE(EndsWith(o.out, report)) << o.out;
  size_t start = o.out.find("START Date and Time:\t\t\t");
  ASSERT_NE(start, std::string::npos) << o.out;
  EXPECT_LT(start, o.out.find("ENDDING"));
  std::vector<uint8_t> flash = pc->Flash();
  // The chip is larger than the 64 KB image, so only the image's length is compared, from address
  // 0; the size is checked first because std::equal trusts the second range to be long enough.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// The /T switch is accepted for a read too, but neither the start line nor any line of the closing
// report may appear.
TEST_F(Driver, ReadWithTimingPrintsNoReport) {
  vdrive::DriveConfig drive;
  drive.chip = "SST39SF040";
  AttachDrive(drive);
  if (HasFatalFailure()) return;
  std::string dir = testsupport::FreshDir("driver_read_timing");
  Outcome o = RunMain({"1", "r", "/T", dir + "/out.hex"});
  ASSERT_FALSE(o.exited) << o.out;
  EXPECT_TRUE(EndsWith(o.out, kReboot)) << o.out;
  for (const char* text : {"ENDDING", "DOWNLOAD TIME", "Retry Count", "START Date"}) {
    EXPECT_EQ(o.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
