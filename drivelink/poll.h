// SPDX-License-Identifier: GPL-2.0-or-later
// Bounded polling. Waits on the drive run with interrupts masked during a
// write, so their bounds cannot lean on the timer interrupt: they are
// measured with the platform's free-running microsecond counter. A wait
// that goes on longer than a moment is paced with busy-wait delays, which
// keeps a long bound (a chip erase) from costing millions of bus polls.
//
// Each bound belongs to the operation it waits for and comes from the
// slowest maximum the chip makers give for it, with a margin. A write's
// retries multiply them (eleven erase calls at most, each giving up at its
// first run-out bound), so the bounds also keep a failing write on a chip of
// 512 KB within some 35 minutes and on a 1 MB chip within an hour.
#pragma once
#include "platform/platform.h"
#include "state/runstate.h"

QULFLASH_BEGIN

struct strucPoll {
  DWORD dStartUs;
  DWORD dPolls;
};

// The flash bus's ready state (Status 70h) is the drive controller's answer
// to an access, which it gives within microseconds once it is in upgrade
// mode; the entry follows a 1 s settle after the upgrade packet. Two seconds
// is the time the drive needs to answer at all, with a wide margin: a
// position with no drive, or one that never switched, is reported within
// seconds. The same holds after identification, except inside a toggle wait,
// whose reads wait as long as the operation they poll may take.
constexpr DWORD FLASH_READY_UNKNOWN_TIMEOUT_MS = 2000;
constexpr DWORD FLASH_READY_TIMEOUT_MS = 2000;

// Sector erase. The slowest catalogued sector is the AMD-class 3 V parts'
// 15 s maximum (AMD-class 5 V: 8 s, Atmel AT49: 10 s, ST M29W400: 6 s); the
// parts without a published figure are taken to be that slow. Four times
// over.
constexpr DWORD SECTOR_ERASE_MAX_MS = 15000;
constexpr DWORD SECTOR_ERASE_MARGIN = 4;
// SST39 and Winbond W39 sectors erase within 25 ms, the Mosel V29C's 512-byte
// sectors within 10 ms.
constexpr DWORD FAST_SECTOR_ERASE_MAX_MS = 25;
constexpr DWORD MOSEL_SECTOR_ERASE_MAX_MS = 10;
// No erase wait is bounded below a second: a short wait gains nothing by
// being cut finer, and the counter and pacing have millisecond grain.
constexpr DWORD ERASE_TIMEOUT_FLOOR_MS = 1000;

// Chip erase: twice the chip's worst case. SST39 and Winbond W39/W49 chips
// erase within 100 ms, Mosel V29C chips within 10 ms a sector.
constexpr DWORD CHIP_ERASE_MARGIN = 2;
constexpr DWORD FAST_CHIP_ERASE_MAX_MS = 100;
// The Atmel AT49 datasheets (AT49F040, AT49BV/LV040, AT49F512, AT49F001(N)
// and AT49F002(N)) give a single erase figure, "Fast Erase Cycle Time - 10
// seconds", among the features, with no table saying whether it is typical
// or the maximum; it may well be typical. A bound only ends a hung chip, so
// it takes six times that figure, 60 s: eleven erase calls that each run it
// out still end a failing write of these chips (512 KB at most) within
// some 11 minutes.
constexpr DWORD AT49_CHIP_ERASE_MS = 10000;
constexpr DWORD AT49_CHIP_ERASE_MARGIN = 6;
// Eleven chip erases that each run out their bound must still end a write
// within some 35 minutes (up to 512 KB) or an hour (1 MB): the bound is
// capped there. The AMD-class parts publish a typical chip erase only
// (8-14 s); their worst case is one sector maximum (15 s on the 3 V parts)
// for each of their sectors: 285 s for the 19 sectors of an 8 Mbit
// boot-sector part, 165 s for the 11 of a 4 Mbit one, 150 s for the 10 of
// the 1 Mbit AM29LV001B. These parts take the cap of their size as their
// bound, which lies above each of these (and the parts end a hung erase
// themselves with DQ5 long before).
constexpr DWORD CHIP_ERASE_CAP_512K_MS = 180000;
constexpr DWORD CHIP_ERASE_CAP_1M_MS = 300000;

// The serial busy bits: the slowest is the M25P40's 64 KB sector erase,
// 3 s at most; three times that, rounded up.
constexpr DWORD SERIAL_BUSY_TIMEOUT_MS = 10000;
// A byte program finishes within 300 us on the slowest catalogued family;
// 10 ms is some thirty times that.
constexpr DWORD BYTE_PROGRAM_TIMEOUT_MS = 10;
// The drive-loaded page write: the controller's load plus the slowest page
// program (20 ms), five times over.
constexpr DWORD AUTO_WRITE_TIMEOUT_MS = 100;
// A page write of the page-write chips: 10 ms at most, 20 ms on the
// AT29LV512; five times the slowest.
constexpr DWORD PAGE_WRITE_TIMEOUT_MS = 100;

// Polls that run back to back before pacing starts: a healthy wait on the
// bus or a byte program ends well within them.
constexpr DWORD FAST_POLLS = 1000;

inline void PollStart(strucPoll* pPoll) {
  pPoll->dStartUs = platform::dTimerUs();
  pPoll->dPolls = 0;
}
// The pacing delay after a poll past the first FAST_POLLS, for a wait that
// has gone on for dElapsedUs.
void PollPace(DWORD dElapsedUs);
// Call once per poll that did not see what it waits for. FALSE once the
// bound has passed; otherwise TRUE, after a pacing delay when the wait has
// already gone on for more than the first thousand polls. Inline: a byte
// program polls a few times for every byte, and the pacing is rare.
inline BYTE fgPollGoOn(strucPoll* pPoll, DWORD dLimitMs) {
  const DWORD dElapsedUs = platform::dTimerUs() - pPoll->dStartUs;
  if (dElapsedUs >= dLimitMs * 1000u) return FALSE;
  if (++pPoll->dPolls > FAST_POLLS) PollPace(dElapsedUs);
  return TRUE;
}
// Milliseconds of dLimitMs left since the poll started, at least 1.
DWORD dPollLeftMs(const strucPoll* pPoll, DWORD dLimitMs);

QULFLASH_END
