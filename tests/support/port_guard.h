// SPDX-License-Identifier: GPL-2.0-or-later
// The test programs run as root on machines with real IDE ports. Every test
// program refuses itself, and every process it starts, the two calls that
// grant port access, so that no test can reach this machine's ports whatever
// a fault in the program or a test would do.
#pragma once

namespace testsupport {

// Installs the refusal (ioperm and iopl fail with EPERM) in this process and
// its future children. FALSE when the kernel offers no seccomp filter.
bool DenyPortGrants();

}  // namespace testsupport
