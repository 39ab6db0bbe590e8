// SPDX-License-Identifier: GPL-2.0-or-later
// What the test versions of the backend's run ends throw.
#pragma once
#include "platform/linux.h"

namespace linuxtest {

struct FatalCalled {
  int code;
};
struct StopCalled {
  bool inUpgradeMode;
};

}  // namespace linuxtest
