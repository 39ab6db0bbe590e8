// SPDX-License-Identifier: GPL-2.0-or-later
// In-process tests of the program's routines on a virtual PC. Each test
// starts from the run state's start values with a fresh PC attached; a call
// of ErrMsg (or anything that ends the program) throws ProgramExit instead.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/runstate.h"
#include "vdrive/virtual_pc.h"

namespace testsupport {

struct ProgramExit {
  int status;  // the exit status the process would have had
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh PC and run state, for the next case of a loop inside one test.
  void Restart() {
    TearDown();
    SetUp();
  }
  // Attaches a drive to the PC; fails the test on a bad config.
  void AttachDrive(const vdrive::DriveConfig& config);
  // A fresh directory for the running test, named after its suite and name.
  static std::string TestDir();
  // Runs a command in-process as the program would with these arguments
  // (without the program's name): the exit status, -1 when the command
  // returned, -2 when the command line was refused.
  static int RunCommand(std::vector<std::string> args, void (*command)());
  // Console capture that a failing assertion cannot leave open: TearDown
  // ends a capture still running and shows its text when the test failed.
  void CaptureConsole();
  std::string Console();

  std::unique_ptr<vdrive::VirtualPc> pc;

 private:
  bool capturing_ = false;
  std::string oldCwd_;  // the working directory before the test's own
};

}  // namespace testsupport
