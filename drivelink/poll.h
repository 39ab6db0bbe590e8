// SPDX-License-Identifier: GPL-2.0-or-later
// Bounded polling. Waits on the drive run with interrupts masked during a
// write, so their bounds cannot lean on the timer interrupt: they are
// measured with the platform's free-running microsecond counter. A wait
// that goes on longer than a moment is paced with busy-wait delays, which
// keeps a long bound (a chip erase) from costing millions of bus polls.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

struct strucPoll {
  DWORD dStartUs;
  DWORD dPolls;
};

// Time-outs, from the slowest datasheet figures of the catalogued chips.
// The ready wait of the parallel bus also guards every byte access of the
// chips that wait on it, including the reads that poll a whole-chip erase,
// and the toggle wait covers a whole-chip erase: the 8 Mbit 3 V boot-sector
// parts are bounded at 19 sectors x 15 s = 285 s, doubled for margin.
constexpr DWORD FLASH_READY_TIMEOUT_MS = 600000;
// Before a chip is known (and for a chip the catalogue lacks) no erase of
// this run can be holding the bus; the bound still outlasts the slowest
// sector erase (15 s) four times over, but a drive that never switched to
// upgrade mode is reported within a minute instead of ten.
constexpr DWORD FLASH_READY_UNKNOWN_TIMEOUT_MS = 60000;
constexpr DWORD TOGGLE_TIMEOUT_MS = 600000;
// The serial busy bits: the slowest is the M25P40's 64 KB sector erase,
// 3 s at most; three times that, rounded up.
constexpr DWORD SERIAL_BUSY_TIMEOUT_MS = 10000;
// A byte program finishes within 300 us on the slowest catalogued family;
// 10 ms is some thirty times that.
constexpr DWORD BYTE_PROGRAM_TIMEOUT_MS = 10;
// The drive-loaded page write: the controller's load plus the slowest page
// program (20 ms), five times over.
constexpr DWORD AUTO_WRITE_TIMEOUT_MS = 100;

void PollStart(strucPoll* pPoll);
// Call once per poll that did not see what it waits for. FALSE once the
// bound has passed; otherwise TRUE, after a pacing delay when the wait has
// already gone on for more than the first thousand polls.
BYTE fgPollGoOn(strucPoll* pPoll, DWORD dLimitMs);

QULFLASH_END
