// SPDX-License-Identifier: GPL-2.0-or-later
// Time for a Linux process: the millisecond and microsecond delays and the microsecond
// counter of the time-outs run on the monotonic clock, which neither the
// wall-clock setting nor the masked section disturbs. The delay is a busy
// wait: the process keeps the processor, as it must while masked, and the
// wait ends no earlier than asked.
#include <time.h>

#include <chrono>
#include <cstdio>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {

namespace {

// The monotonic clock (CLOCK_MONOTONIC under the standard library's steady
// clock), in nanoseconds.
unsigned long long qwMonotonicNs() {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void DelayMs(WORD wMs) {
  const unsigned long long qwStart = qwMonotonicNs();
  const unsigned long long qwSpan = static_cast<unsigned long long>(wMs) * 1000000ull;
  while (qwMonotonicNs() - qwStart < qwSpan) {
  }
  // The program waits between register sequences, or paces a wait on the
  // drive that it would end the same way on a time-out: a stop request can
  // be met here.
  lnx::SafePoint();
}

void DelayUs(DWORD dUs) {
  const unsigned long long qwStart = qwMonotonicNs();
  const unsigned long long qwSpan = static_cast<unsigned long long>(dUs) * 1000ull;
  while (qwMonotonicNs() - qwStart < qwSpan) {
  }
  // It paces a wait on the drive, as the millisecond delay does.
  lnx::SafePoint();
}

DWORD dTimerUs() { return static_cast<DWORD>(qwMonotonicNs() / 1000ull); }

LONG lCurrentTime() { return static_cast<LONG>(time(nullptr)); }

const char* pcDateText(LONG lTime) {
  static char pcText[32];
  const time_t tTime = static_cast<time_t>(lTime);
  tm rTm {};
  if (localtime_r(&tTime, &rTm) == nullptr ||
      strftime(pcText, sizeof pcText, "%a %b %d %H:%M:%S %Y\n", &rTm) == 0) {
    pcText[0] = '\0';
  }
  return pcText;
}

}  // namespace platform
}  // namespace qulflash
