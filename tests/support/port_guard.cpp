// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/port_guard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstddef>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace testsupport {

bool DenyPortGrants() {
#if defined(__x86_64__)
  // A call made through another system-call table (the 32-bit one) could
  // name ioperm by another number: such a call ends the process instead.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioperm, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_iopl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
  // Elsewhere there are no x86 ports to reach.
  return true;
#endif
}

namespace {

// Set up before the first test of every test program.
struct PortGuard : ::testing::Environment {
  void SetUp() override {
    // Without seccomp the program's own checks are the only guard left; say so.
    if (!DenyPortGrants()) std::fprintf(stderr, "warning: this kernel cannot refuse port grants to the tests\n");
  }
};

const ::testing::Environment* const g_portGuard = ::testing::AddGlobalTestEnvironment(new PortGuard);

}  // namespace
}  // namespace testsupport
