// SPDX-License-Identifier: GPL-2.0-or-later
// Running the shipping binaries under qulflash-trap as a technician would,
// with what the program sees of this machine's IDE channels laid over by a
// fake tree in a private mount namespace: the channels are free whatever
// this machine's kernel drivers hold, and their locks lie in a directory of
// the test's. Needs root, as the program does.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace traptest {

struct TrapRun {
  std::vector<std::string> options;  // the bench's options
  std::vector<std::string> program;  // PROGRAM [ARGUMENTS]
  std::string dir;                   // working directory
  // Laid over /run/lock for the run, where the program takes its channel's
  // lock: runs given the same directory contend for their channels as on
  // one PC, and no run touches this machine's own /run/lock. Empty: a
  // directory of the run's own.
  std::string lockDir;
  // Standard output is a pipe whose reader takes one byte and goes away,
  // as with "| head -c 1".
  bool stdoutClosedAfterOneByte = false;
  // Called once the run has started, with the bench's process, which leads
  // its own process group (the program is in it, as in a terminal's job).
  std::function<void(pid_t bench)> during;
  int wallSeconds = 240;
};

testsupport::ProcessResult RunTrap(const TrapRun& run);

// The traced program of a running bench, 0 while there is none.
pid_t ProgramOf(pid_t bench);
// Waits until the program holds SIGINT back (its write's protected
// section); FALSE if the bench ends first or after the limit.
bool WaitUntilHeldBack(pid_t bench, int limitSeconds);

// The emulated build on the same drive: qulflash-sim with the same options.
testsupport::ProcessResult RunSim(const std::vector<std::string>& options, bool basic,
                                  const std::vector<std::string>& args, const std::string& dir);

bool HaveRoot();

// The flash file in dir is a chip of chipSize bytes that starts with image.
void ExpectFlashStartsWith(const std::string& dir, size_t chipSize, const std::vector<uint8_t>& image);

}  // namespace traptest
