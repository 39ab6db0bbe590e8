// In-process tests of the program's routines on a virtual PC. Each test
// starts from the run state's start values with a fresh PC attached; a call
// of ErrMsg (or anything that ends the program) throws ProgramExit instead.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "driver/runstate.h"
#include "vdrive/virtual_pc.h"

namespace testsupport {

struct ProgramExit {
  int status;  // the exit status the process would have had
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Attaches a drive to the PC; fails the test on a bad config.
  void AttachDrive(const vdrive::DriveConfig& config);

  std::unique_ptr<vdrive::VirtualPc> pc;
};

}  // namespace testsupport
