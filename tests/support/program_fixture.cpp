// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/program_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/emulated.h"
#include "tests/support/process.h"

namespace testsupport {

void ProgramTest::SetUp() {
  // A write leaves its safety copy in the working directory: every test
  // runs in one of its own, so that nothing it leaves meets another test.
  char pcCwd[4096];
  if (oldCwd_.empty() && getcwd(pcCwd, sizeof pcCwd) != nullptr) oldCwd_ = pcCwd;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "cwd-" + std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '-';
  ASSERT_EQ(chdir(FreshDir(name).c_str()), 0);
  qulflash::ResetRunState();
  pc = std::make_unique<vdrive::VirtualPc>();
  qulflash::platform::emulated::Attach(pc.get());
  qulflash::platform::emulated::SetExitHook([](int status) {
    std::fflush(stdout);
    throw ProgramExit{status};
  });
}

void ProgramTest::CaptureConsole() {
  // Text still buffered goes out first, so that it does not land in the capture.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  capturing_ = true;
}

std::string ProgramTest::Console() {
  std::fflush(stdout);
  capturing_ = false;
  return ::testing::internal::GetCapturedStdout();
}

void ProgramTest::TearDown() {
  if (capturing_) {
    const std::string text = Console();
    if (HasFailure()) std::fprintf(stderr, "console of the failed test:\n%s\n", text.c_str());
  }
  qulflash::platform::emulated::SetExitHook(nullptr);
  qulflash::platform::emulated::Attach(nullptr);
  qulflash::ResetRunState();
  pc.reset();
  if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
}

void ProgramTest::AttachDrive(const vdrive::DriveConfig& config) {
  std::string error;
  ASSERT_TRUE(pc->AttachDrive(config, &error)) << error;
}

std::string ProgramTest::TestDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '-';
  return FreshDir(name);
}

int ProgramTest::RunCommand(std::vector<std::string> args, void (*command)()) {
  args.insert(args.begin(), "qulflash");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!qulflash::fgChkUsage(static_cast<int>(args.size()), argv.data())) return -2;
  qulflash::InitVar();
  // A write leaves its safety copy in the working directory, where the
  // next write would find it: each command runs in a directory of its own
  // (the tests name their files with full paths).
  static int iRuns = 0;
  char pcOld[4096];
  if (getcwd(pcOld, sizeof pcOld) == nullptr) return -3;
  const std::string sDir = FreshDir("program_cwd_" + std::to_string(getpid()) + "_" + std::to_string(++iRuns));
  if (chdir(sDir.c_str()) != 0) return -3;
  int iStatus = -1;
  try {
    command();
  } catch (const ProgramExit& e) {
    iStatus = e.status;
  }
  if (chdir(pcOld) != 0) return -3;
  return iStatus;
}

}  // namespace testsupport
