// SPDX-License-Identifier: GPL-2.0-or-later
// The program runs at the bench's real-time priority from its start, where
// the bench has one: at normal priority, other work on the processor would
// stretch the program's own stretches between two accesses (and a
// page-write chip's byte-load window is 100 to 200 us).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/trap/trap_run.h"

namespace {

using testsupport::FreshDir;
using traptest::RunTrap;
using traptest::TrapRun;

// Whether this machine grants a process of ours real-time priority, as it
// would the bench's: tried in a child of its own.
bool RealTimeGranted() {
  const pid_t pid = fork();
  if (pid == 0) {
    sched_param rt{};
    rt.sched_priority = 81;
    _exit(sched_setscheduler(0, SCHED_FIFO, &rt) == 0 ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(BenchPriority, TheProgramStartsAtTheBenchsRealTimePriority) {
  if (!traptest::HaveRoot()) GTEST_SKIP() << "needs root, for the mount namespace";
  const std::string dir = FreshDir("priority");
  TrapRun run;
  run.dir = dir;
  run.program = {TRAP_PROBE, "priority"};
  const auto r = RunTrap(run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, RealTimeGranted() ? "fifo 81\n" : "other 0\n") << r.err;
}

}  // namespace
