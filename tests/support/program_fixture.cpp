// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/program_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/emulated.h"
#include "tests/support/process.h"

namespace testsupport {

// Gives each test a fresh virtual PC and turns the program's exits into ProgramExit exceptions, so
// a fatal end does not take the test program with it. SetUp resets the run state before the PC is
// attached; TearDown ends an open capture, then removes hook and PC in turn. RunCommand passes a
// command line through the program's own check and InitVar before it runs the command and catches
// the exit.
void ProgramTest::SetUp() {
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
  // The pointers lead into args, so args must not change after this loop.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!qulflash::fgChkUsage(static_cast<int>(args.size()), argv.data())) return -2;
  qulflash::InitVar();
  try {
    command();
  } catch (const ProgramExit& e) {
    return e.status;
  }
  return -1;
}

}  // namespace testsupport
