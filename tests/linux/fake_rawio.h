// SPDX-License-Identifier: GPL-2.0-or-later
// The backend's tests never reach this machine's ports: in their build the
// port instructions and the port grant are this recording stand-in. The
// grant behaves as the kernel's does in the one way that matters here: it
// is refused (EPERM) to a process without CAP_SYS_RAWIO in its effective
// set, and what it granted stays granted whatever the process gives up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linuxtest {

struct RawAccess {
  char kind;  // 'I' in, 'O' out, 'W' word out
  uint16_t port;
  uint16_t value;
  bool granted;  // the port was granted when it was touched
};

struct RawLog {
  std::vector<std::pair<uint16_t, uint16_t>> grants;  // (first port, count) granted
  int refusedGrants = 0;
  std::vector<RawAccess> accesses;
};

RawLog& Raw();
void ResetRaw();

}  // namespace linuxtest
