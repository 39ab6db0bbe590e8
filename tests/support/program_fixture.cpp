#include "tests/support/program_fixture.h"

#include <cstdio>
#include <string>

#include "platform/emulated.h"

namespace testsupport {

void ProgramTest::SetUp() {
  qulflash::ResetRunState();
  pc = std::make_unique<vdrive::VirtualPc>();
  qulflash::platform::emulated::Attach(pc.get());
  qulflash::platform::emulated::SetExitHook([](int status) {
    std::fflush(stdout);
    throw ProgramExit{status};
  });
}

void ProgramTest::TearDown() {
  qulflash::platform::emulated::SetExitHook(nullptr);
  qulflash::platform::emulated::Attach(nullptr);
  qulflash::ResetRunState();
  pc.reset();
}

void ProgramTest::AttachDrive(const vdrive::DriveConfig& config) {
  std::string error;
  ASSERT_TRUE(pc->AttachDrive(config, &error)) << error;
}

}  // namespace testsupport
