// SPDX-License-Identifier: GPL-2.0-or-later
// The shipping binary sends the drive what the emulated build sends it:
// for the same command and chip, the two port traces are equal once the
// busy-wait polls are folded (the real clock and the modelled one make the
// program poll a different number of times, and nothing else may differ),
// and the console, the exit status, the files and the flash are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/trap/trace_fold.h"
#include "tests/trap/trap_run.h"

namespace {

using testsupport::FreshDir;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using traptest::FoldPolls;
using traptest::ReadTrace;

struct DriveSetup {
  const char* chip;
  bool basic;
  bool loadWindow = false;  // a page-write chip, loaded by the host
};

std::string Name(const ::testing::TestParamInfo<DriveSetup>& info) {
  return std::string(info.param.chip) + (info.param.basic ? "_basic" : "_full");
}

std::vector<uint8_t> NoiseImage() {
  std::vector<uint8_t> image(64 * 1024);
  uint32_t x = 0x2545F491u;
  for (uint8_t& b : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return image;
}

// The Linux backend's notes on what this machine refused it (real-time
// priority, locked memory; the sanitizer build never locks its memory) are
// the machine's, not the drive's.
std::string WithoutNotes(const std::string& err) {
  std::string out;
  size_t from = 0;
  while (from < err.size()) {
    size_t end = err.find('\n', from);
    end = end == std::string::npos ? err.size() : end + 1;
    const bool note = err.compare(from, 16, "qulflash: note: ") == 0 || err.compare(from, 22, "qulflash-basic: note: ") == 0;
    if (!note) out.append(err, from, end - from);
    from = end;
  }
  return out;
}

// The console without the lines of a page the program wrote again.
std::string WithoutRetries(std::string out) {
  for (size_t at = out.find("www fail "); at != std::string::npos; at = out.find("www fail ", at)) {
    const size_t end = out.find('\n', at);
    out.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return out;
}

// Runs of a page-write chip that lost a byte-load window to the machine.
// On a virtual machine the program is now and then kept from running for
// milliseconds, by the host or by a kernel worker (waits of 4 and 2.3 ms
// were seen), and a 64 KB write loaded byte by byte by the host lost a
// window in about two runs of five on a quiet two-processor machine: six
// runs make a tier that skips for it rare.
constexpr int kAttempts = 6;

class SameSequence : public ::testing::TestWithParam<DriveSetup> {
 protected:
  void SetUp() override {
    if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  }

  // Runs ARGS on the emulated build in SIM_DIR and on the shipping binary
  // in TRAP_DIR, each on its own flash file (copied from FLASH first if it
  // is given), and checks that they did the same.
  void Compare(const std::vector<std::string>& args, const std::string& simDir, const std::string& trapDir,
               const std::string& flash) {
    CompareAs(GetParam(), args, simDir, trapDir, flash);
  }
  void CompareAs(const DriveSetup& s, const std::vector<std::string>& args, const std::string& simDir,
                 const std::string& trapDir, const std::string& flash) {
    if (!flash.empty()) {
      WriteBytes(simDir + "/flash.bin", ReadBytes(flash));
      WriteBytes(trapDir + "/flash.bin", ReadBytes(flash));
    }
    // A run on a chip without a file says that it starts erased.
    const bool erased = !testsupport::FileExists(simDir + "/flash.bin");
    const auto sim = traptest::RunSim({"--chip", s.chip, "--flash", "flash.bin", "--trace", "trace.txt"}, s.basic,
                                      args, simDir);
    ASSERT_EQ(sim.err, erased ? "qulflash-sim: the flash file flash.bin does not exist: the chip starts erased, and "
                                "the file is created at the end of the run\n"
                              : "");
    const auto want = FoldPolls(ReadTrace(simDir + "/trace.txt"));
    // A page-write chip takes the bytes of a page only within 100 to 200
    // us of each other. Each access costs the bench some
    // microseconds, and a busy machine can pause the program for longer
    // now and then (pauses of milliseconds were seen with other builds
    // running): the chip then writes the page short, and the program
    // writes the chip again, a sequence of its own. On that chip a run that differs is
    // tried again, up to kAttempts runs. When every run lost a window that
    // way the machine could not give the chip its timing, and the test
    // says so and is skipped; any other difference fails.
    bool everyRunLostAWindow = true;
    for (int attempt = 1;; ++attempt) {
      // Each attempt starts where the emulated run started: the same flash
      // (erased where it had no file) and no copy of an earlier attempt's
      // write, whose safety copy would make this one a rerun.
      if (!flash.empty()) {
        WriteBytes(trapDir + "/flash.bin", ReadBytes(flash));
      } else if (erased) {
        std::filesystem::remove(trapDir + "/flash.bin");
      }
      for (const auto& e : std::filesystem::directory_iterator(trapDir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("qulflash-safety-", 0) == 0 || name.rfind("qulflash-undo-", 0) == 0) {
          std::filesystem::remove(e.path());
        }
      }
      traptest::TrapRun run;
      run.dir = trapDir;
      run.options = {"--chip", s.chip, "--flash", "flash.bin", "--trace", "trace.txt"};
      run.program = {s.basic ? QULFLASH_BASIC_BIN : QULFLASH_BIN};
      run.program.insert(run.program.end(), args.begin(), args.end());
      const auto t0 = std::chrono::steady_clock::now();
      const auto trap = traptest::RunTrap(run);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%s %s under the bench: %.1f s\n", s.chip, args[1].c_str(), seconds);
      const std::vector<traptest::Access> got = FoldPolls(ReadTrace(trapDir + "/trace.txt"));
      const std::string diff = traptest::FirstDifference(want, got);
      if (s.loadWindow && (!diff.empty() || !WithoutNotes(trap.err).empty())) {
        // A lost window shows as bytes the chip ignored, or (a pause longer
        // than the page's whole write) as a page the program wrote again;
        // either way the run ends as the emulated one does.
        const bool lost = (trap.err.find("during the self-timed write: ignored") != std::string::npos ||
                           got.size() > want.size()) &&
                          trap.status == sim.status && WithoutRetries(trap.out) == sim.out &&
                          ReadBytes(trapDir + "/flash.bin") == ReadBytes(simDir + "/flash.bin");
        everyRunLostAWindow = everyRunLostAWindow && lost;
        std::printf("attempt %d differs (%s)\n", attempt,
                    lost ? "the chip reported a byte-load window missed" : diff.c_str());
        if (attempt < kAttempts) continue;
        if (everyRunLostAWindow) {
          GTEST_SKIP() << "in " << kAttempts << " runs this machine paused the program past the chip's "
                       << "byte-load window; the program wrote the chip again each time and it holds the image";
        }
      }
      EXPECT_EQ(WithoutNotes(trap.err), "");
      EXPECT_EQ(trap.status, sim.status);
      EXPECT_EQ(trap.out, sim.out);
      EXPECT_EQ(diff, "");
      EXPECT_TRUE(ReadBytes(trapDir + "/flash.bin") == ReadBytes(simDir + "/flash.bin")) << "the flash differs";
      return;
    }
  }
};

TEST_P(SameSequence, CheckOnly) {
  const std::string sim = FreshDir(Name({GetParam(), 0}) + "_c_sim");
  const std::string trap = FreshDir(Name({GetParam(), 0}) + "_c_trap");
  Compare({"1", "c"}, sim, trap, "");
}

TEST_P(SameSequence, WriteAndReadBack) {
  const std::string base = Name({GetParam(), 0});
  const std::string sim = FreshDir(base + "_w_sim"), trap = FreshDir(base + "_w_trap");
  WriteBytes(sim + "/fw.bin", NoiseImage());
  WriteBytes(trap + "/fw.bin", NoiseImage());
  Compare({"1", "w", "/B", "fw.bin"}, sim, trap, "");
  if (HasFailure() || IsSkipped()) return;
  const std::vector<uint8_t> flash = ReadBytes(trap + "/flash.bin");
  const std::vector<uint8_t> image = NoiseImage();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";

  const std::string simRead = FreshDir(base + "_r_sim"), trapRead = FreshDir(base + "_r_trap");
  Compare({"1", "r", "/B", "back.bin"}, simRead, trapRead, trap + "/flash.bin");
  EXPECT_TRUE(ReadBytes(trapRead + "/back.bin") == ReadBytes(simRead + "/back.bin"));
}

// The page write loaded by the drive's controller (/U): the page goes to
// the Data register as a stream, which the controller passes on to the
// chip as it comes, so the same byte-load window holds.
class PageWriteSequence : public SameSequence {};

TEST_P(PageWriteSequence, DriveLoadedPageWrite) {
  const std::string base = Name({GetParam(), 0});
  const std::string sim = FreshDir(base + "_u_sim"), trap = FreshDir(base + "_u_trap");
  WriteBytes(sim + "/fw.bin", NoiseImage());
  WriteBytes(trap + "/fw.bin", NoiseImage());
  Compare({"1", "w", "/U", "/B", "fw.bin"}, sim, trap, "");
  if (HasFailure() || IsSkipped()) return;
  const std::vector<uint8_t> flash = ReadBytes(trap + "/flash.bin");
  const std::vector<uint8_t> image = NoiseImage();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
}

INSTANTIATE_TEST_SUITE_P(Chips, SameSequence,
                         ::testing::Values(DriveSetup{"SST39SF040", false}, DriveSetup{"SST39SF040", true},
                                           DriveSetup{"SST25VF040", false}, DriveSetup{"SST25VF040", true}),
                         Name);
// The page-write chip's byte-load window is the one timing a busy machine
// can break; ctest runs these alone (see CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(PageWrite, SameSequence,
                         ::testing::Values(DriveSetup{"W29C040", false, true}, DriveSetup{"W29C040", true, true}),
                         Name);
INSTANTIATE_TEST_SUITE_P(PageWrite, PageWriteSequence,
                         ::testing::Values(DriveSetup{"W29C040", false, true}, DriveSetup{"W29C040", true, true}),
                         Name);

}  // namespace
