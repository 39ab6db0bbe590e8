// SPDX-License-Identifier: GPL-2.0-or-later
// BIN images of 2 GiB and more, as sparse files, given to the shipping
// binary under the bench: the image's length is taken whole on the real
// file system, so each is error 13 before the chip is touched, and the
// flash is as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/trap/trap_run.h"

namespace {

TEST(LargeImageUnderTheBench, TooLargeForTheChipIsError13) {
  if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  const struct {
    const char* name;
    long long size;
  } sizes[] = {{"2_gib", 1LL << 31}, {"4_gib", 1LL << 32}, {"4_gib_and_a_bank", (1LL << 32) + 0x10000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    traptest::TrapRun run;
    run.dir = testsupport::FreshDir(std::string("large_image_") + s.name);
    std::vector<uint8_t> flash(512 * 1024);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    testsupport::WriteBytes(run.dir + "/flash.bin", flash);
    testsupport::WriteBytes(run.dir + "/s.bin", std::vector<uint8_t>(0x10000, 0x42));
    ASSERT_EQ(truncate((run.dir + "/s.bin").c_str(), s.size), 0);
    run.options = {"--chip", "SST39SF040", "--flash", "flash.bin"};
    run.program = {QULFLASH_BIN, "1", "w", "/B", "s.bin"};
    const auto r = traptest::RunTrap(run);
    EXPECT_EQ(r.status, 242) << r.out << r.err;
    EXPECT_NE(r.out.find("\nERR:flash size is smaller then the selected address!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
    EXPECT_TRUE(testsupport::ReadBytes(run.dir + "/flash.bin") == flash) << "the flash changed";
    std::remove((run.dir + "/s.bin").c_str());
  }
}

}  // namespace
