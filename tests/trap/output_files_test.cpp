// SPDX-License-Identifier: GPL-2.0-or-later
// The shipping binary's output images under the bench, run as root: a
// directory reached through another user's link is refused before the
// flash is read (the rule of the kernel's protected_symlinks, whatever the
// system's setting), and a read that fails keeps an older backup whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/trap/trap_run.h"

namespace {

std::vector<uint8_t> FlashOfTheBench() {
  std::vector<uint8_t> flash(512 * 1024);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 29 + (i >> 11));
  return flash;
}

traptest::TrapRun ReadRun(const std::string& name, const std::vector<std::string>& args) {
  traptest::TrapRun run;
  run.dir = testsupport::FreshDir(name);
  testsupport::WriteBytes(run.dir + "/flash.bin", FlashOfTheBench());
  run.options = {"--chip", "A29L004T", "--flash", "flash.bin"};
  run.program = {QULFLASH_BIN};
  run.program.insert(run.program.end(), args.begin(), args.end());
  return run;
}

TEST(OutputFilesUnderTheBench, AnotherUsersDirectoryLinkIsRefused) {
  if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and to give a link to another user";
  traptest::TrapRun run = ReadRun("output_files_foreign_link", {"1", "r", "/B", "/A0", "d/passwd"});
  ASSERT_EQ(mkdir((run.dir + "/etc").c_str(), 0755), 0);
  testsupport::WriteText(run.dir + "/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  ASSERT_EQ(symlink("etc", (run.dir + "/d").c_str()), 0);
  ASSERT_EQ(lchown((run.dir + "/d").c_str(), 65534, 65534), 0);
  const auto r = traptest::RunTrap(run);
  EXPECT_EQ(r.status, 253) << r.out << r.err;
  EXPECT_NE(r.out.find("\nERR:fail to open output file!\n"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::ReadText(run.dir + "/etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
  EXPECT_EQ(testsupport::FilesIn(run.dir + "/etc"), std::vector<std::string>{"passwd"});
}

TEST(OutputFilesUnderTheBench, FailedReadKeepsTheOlderBackup) {
  if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace and the program's capability check";
  traptest::TrapRun run = ReadRun("output_files_failed_read", {"1", "r", "/B", "/A1", "back.bin"});
  // The drive stops answering right after identification: the new file is
  // begun and never finished.
  run.options.insert(run.options.end(), {"--fault", "power-cut=9"});
  const std::vector<uint8_t> old(0x10000, 0x6B);
  testsupport::WriteBytes(run.dir + "/back.bin", old);
  const auto r = traptest::RunTrap(run);
  EXPECT_EQ(r.status, 248) << r.out << r.err;
  EXPECT_TRUE(testsupport::ReadBytes(run.dir + "/back.bin") == old) << "the older backup was changed";
  for (const std::string& f : testsupport::FilesIn(run.dir)) EXPECT_NE(f.rfind("back.bin.", 0), 0u) << f << " left behind";
}

}  // namespace
