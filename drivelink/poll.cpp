// SPDX-License-Identifier: GPL-2.0-or-later
#include "drivelink/poll.h"

#include "platform/platform.h"

QULFLASH_BEGIN

namespace {
// After the first FAST_POLLS polls each poll is followed by a pause of
// 1/256 of the time waited so far, so that what the wait is for is seen at
// most that fraction of the wait late (a 3.58 ms page program some 14 us),
// but never longer than a step that grows with the wait: 1 ms in its first
// 2 s, 10 ms up to a minute, 100 ms after. A wait of minutes still costs
// only some thousands of polls, and overruns its bound by no more than one
// step.
constexpr DWORD PACE_SHIFT = 8;

DWORD dPauseUs(DWORD dElapsedUs) {
  const DWORD dStepUs = dElapsedUs < 2000000u ? 1000u : dElapsedUs < 60000000u ? 10000u : 100000u;
  const DWORD dPart = dElapsedUs >> PACE_SHIFT;
  if (dPart == 0) return 1;
  return dPart < dStepUs ? dPart : dStepUs;
}
}  // namespace

void PollPace(DWORD dElapsedUs) { platform::DelayUs(dPauseUs(dElapsedUs)); }

DWORD dPollLeftMs(const strucPoll* pPoll, DWORD dLimitMs) {
  DWORD dElapsedMs = (platform::dTimerUs() - pPoll->dStartUs) / 1000u;
  return dElapsedMs + 1 >= dLimitMs ? 1 : dLimitMs - dElapsedMs;
}

QULFLASH_END
