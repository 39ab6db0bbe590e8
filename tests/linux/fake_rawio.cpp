// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/linux/fake_rawio.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux.h"

namespace linuxtest {

bool EffectiveRawio();
bool EffectiveRawio() {
  __user_cap_header_struct header{};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // The header's pid stays 0, which asks for the calling thread's own sets.
  header.version = _LINUX_CAPABILITY_VERSION_3;
  // If the query fails, the capability counts as absent and the grant is refused.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // The sets come as 32-bit words; capability 17 is bit 17 of word 0.
  return (data[CAP_SYS_RAWIO / 32].effective >> (CAP_SYS_RAWIO % 32)) & 1u;
}

bool Granted(uint16_t port);
bool Granted(uint16_t port) {
  for (const auto& g : Raw().grants) {
    // The lower bound is tested first, so the difference cannot be negative. A grant of 8 ports
    // from 1F0h covers 1F7h (7 < 8) but not 1F8h.
    if (port >= g.first && port - g.first < g.second) return true;
  }
  return false;
}

RawLog& Raw() {
  static RawLog log;
  return log;
}

void ResetRaw() { Raw() = RawLog(); }

}  // namespace linuxtest

namespace qulflash {
namespace platform {
namespace lnx {

int iIoperm(unsigned long uFrom, unsigned long uCount, int iOn) {
  // Only switching on needs the capability; switching off succeeds and leaves the recorded grants
  // in place.
  if (iOn && !linuxtest::EffectiveRawio()) {
    ++linuxtest::Raw().refusedGrants;
    errno = EPERM;
    return -1;
  }
  if (iOn) linuxtest::Raw().grants.emplace_back(static_cast<uint16_t>(uFrom), static_cast<uint16_t>(uCount));
  return 0;
}

BYTE bRawIn(WORD wPort) {
  linuxtest::Raw().accesses.push_back({'I', wPort, 0, linuxtest::Granted(wPort)});
  return 0x00;
}

void RawOut(WORD wPort, BYTE bValue) {
  linuxtest::Raw().accesses.push_back({'O', wPort, bValue, linuxtest::Granted(wPort)});
}

void RawOutW(WORD wPort, WORD wValue) {
  linuxtest::Raw().accesses.push_back({'W', wPort, wValue, linuxtest::Granted(wPort)});
}

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
