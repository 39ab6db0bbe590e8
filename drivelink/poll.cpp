// SPDX-License-Identifier: GPL-2.0-or-later
#include "drivelink/poll.h"

#include "platform/platform.h"

QULFLASH_BEGIN

namespace {
// Polls that run back to back before pacing starts: a healthy wait on the
// bus or a byte program ends well within them.
constexpr DWORD FAST_POLLS = 1000;
}  // namespace

void PollStart(strucPoll* pPoll) {
  pPoll->dStartUs = platform::dTimerUs();
  pPoll->dPolls = 0;
}

BYTE fgPollGoOn(strucPoll* pPoll, DWORD dLimitMs) {
  DWORD dElapsedUs = platform::dTimerUs() - pPoll->dStartUs;
  if (dElapsedUs >= dLimitMs * 1000u) return FALSE;
  if (++pPoll->dPolls > FAST_POLLS) {
    // The longer a wait has lasted, the less a few milliseconds more matter
    // to when its end is seen.
    WORD wStepMs = dElapsedUs < 2000000u ? 1 : dElapsedUs < 60000000u ? 10 : 100;
    platform::DelayMs(wStepMs);
  }
  return TRUE;
}

DWORD dPollLeftMs(const strucPoll* pPoll, DWORD dLimitMs) {
  DWORD dElapsedMs = (platform::dTimerUs() - pPoll->dStartUs) / 1000u;
  return dElapsedMs + 1 >= dLimitMs ? 1 : dLimitMs - dElapsedMs;
}

QULFLASH_END
