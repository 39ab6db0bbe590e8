// SPDX-License-Identifier: GPL-2.0-or-later
// What the test versions of the backend's run ends throw, and a child
// process to run a check of the backend in.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux.h"

namespace linuxtest {

struct FatalCalled {
  int code;
};
struct StopCalled {
  bool inUpgradeMode;
};

// Runs fn in a child process and returns its exit status (the test's
// verdict: 0 for good, else the number of the check that failed), or 128 +
// the signal that ended it.
template <typename Fn>
int InChild(Fn fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace linuxtest
