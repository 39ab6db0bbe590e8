// SPDX-License-Identifier: GPL-2.0-or-later
// The grant of a channel's ports, for each channel: its command block and
// its own Alternate Status port (base + 206h), nothing of the other channel.
// A grant of the wrong Alternate Status port would leave every BSY wait of
// a secondary-channel run reading a port it may not touch. Over the
// recording stand-in of ioperm, which grants only with CAP_SYS_RAWIO: run
// as root, or in a user namespace of its own where the process holds it.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"
#include "tests/linux/fake_rawio.h"
#include "tests/linux/fake_tree.h"
#include "tests/linux/linux_hooks.h"

namespace {

namespace lnx = qulflash::platform::lnx;
namespace platform = qulflash::platform;
using linuxtest::FakeTree;

struct ChannelCase {
  const char* name;
  uint16_t base;
  uint16_t altStatus;
  uint16_t otherAltStatus;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

constexpr int kNoRawio = 99;  // the child could not hold CAP_SYS_RAWIO

class ChannelGrant : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelGrant, CommandBlockAndItsOwnAltStatusPort) {
  const ChannelCase& c = GetParam();
  FakeTree t(c.name);
  // Both channels free: nothing in the tree claims them.
  t.Ioports("0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n");
  const std::string proc = t.proc(), sys = t.sys();

  const int verdict = linuxtest::InChild([&] {
    if (!lnx::fgHasRawio() && (unshare(CLONE_NEWUSER) != 0 || !lnx::fgHasRawio())) return kNoRawio;
    lnx::g_pcProcRoot = proc.c_str();
    lnx::g_pcSysRoot = sys.c_str();
    lnx::ResetPortsForTest();
    linuxtest::ResetRaw();

    platform::PortOut(static_cast<uint16_t>(c.base + 6), 0xA0);  // the run's first access: the grant
    const linuxtest::RawLog& raw = linuxtest::Raw();
    if (raw.grants.size() < 2) return 1;
    if (raw.grants[0] != std::make_pair(c.base, static_cast<uint16_t>(8))) return 2;
    if (raw.grants[1] != std::make_pair(c.altStatus, static_cast<uint16_t>(1))) return 3;
    // The BSY waits read Alternate Status: it is touched, and granted.
    platform::bPortIn(c.altStatus);
    if (raw.accesses.size() != 2 || raw.accesses[1].port != c.altStatus || !raw.accesses[1].granted) return 4;
    // The other channel's port is neither granted nor touched.
    platform::bPortIn(c.otherAltStatus);
    for (const auto& g : raw.grants) {
      if (c.otherAltStatus >= g.first && c.otherAltStatus - g.first < g.second) return 5;
    }
    if (raw.accesses.size() != 2) return 6;
    return 0;
  });
  if (verdict == kNoRawio) GTEST_SKIP() << "no CAP_SYS_RAWIO here, not even in a user namespace";
  EXPECT_EQ(verdict, 0) << "check " << verdict << " failed";
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelGrant,
                         ::testing::Values(ChannelCase{"primary", 0x1F0, 0x3F6, 0x376},
                                           ChannelCase{"secondary", 0x170, 0x376, 0x3F6}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

}  // namespace
