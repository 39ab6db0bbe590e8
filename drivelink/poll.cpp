#include "drivelink/poll.h"

#include "platform/platform.h"

QULFLASH_BEGIN

namespace {
// Polls that run back to back before pacing starts: a healthy wait on the
// bus or a byte program ends well within them.
constexpr DWORD FAST_POLLS = 1000;
// After them each poll is followed by a pause of 1/256 of the time waited
// so far: what the wait is for is then seen at most that fraction of the
// wait late (a 3.58 ms page program some 14 us), while a wait of minutes
// still costs only a few thousand polls. The pause is at most 100 ms, so
// that the bound is overrun by no more than that.
constexpr DWORD PACE_SHIFT = 8;
constexpr DWORD MAX_PAUSE_US = 100000;
}  // namespace

void PollStart(strucPoll* pPoll) {
  pPoll->dStartUs = platform::dTimerUs();
  pPoll->dPolls = 0;
}

BYTE fgPollGoOn(strucPoll* pPoll, DWORD dLimitMs) {
  DWORD dElapsedUs = platform::dTimerUs() - pPoll->dStartUs;
  if (dElapsedUs >= dLimitMs * 1000u) return FALSE;
  if (++pPoll->dPolls > FAST_POLLS) {
    DWORD dPauseUs = dElapsedUs >> PACE_SHIFT;
    if (dPauseUs == 0) dPauseUs = 1;
    if (dPauseUs > MAX_PAUSE_US) dPauseUs = MAX_PAUSE_US;
    platform::DelayUs(dPauseUs);
  }
  return TRUE;
}

QULFLASH_END
