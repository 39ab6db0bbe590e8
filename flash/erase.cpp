// SPDX-License-Identifier: GPL-2.0-or-later
// Erase of a JEDEC chip before it is programmed: the whole chip with one
// chip-erase command, or sector by sector over the banks the images cover.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "flash/flash.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

constexpr BYTE ERASE_RETRY_LIMIT = 10;

DWORD dAtLeastFloor(DWORD dMs) { return dMs < ERASE_TIMEOUT_FLOOR_MS ? ERASE_TIMEOUT_FLOOR_MS : dMs; }

// The bound of one sector erase of the identified chip.
DWORD dSectorEraseLimitMs() {
  const BYTE bManu = _rManuInfo[_bFlashId].bManuId;
  DWORD dMaxMs = SECTOR_ERASE_MAX_MS;
  if (bManu == 0xBF || bManu == 0xDA) dMaxMs = FAST_SECTOR_ERASE_MAX_MS;  // SST39, Winbond W39
  if (bManu == 0x40) dMaxMs = MOSEL_SECTOR_ERASE_MAX_MS;                   // Mosel V29C
  return dAtLeastFloor(dMaxMs * SECTOR_ERASE_MARGIN);
}

// The bound of one chip erase of the identified chip.
DWORD dChipEraseLimitMs() {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  DWORD dMaxMs;
  if (rRow.bManuId == 0xBF || rRow.bManuId == 0xDA) {
    dMaxMs = FAST_CHIP_ERASE_MAX_MS;  // SST39, Winbond W39/W49
  } else if (rRow.bManuId == 0x1F) {
    dMaxMs = AT49_CHIP_ERASE_MAX_MS;
  } else if (rRow.bManuId == 0x40 && rRow.dSecSize != 0) {
    dMaxMs = (rRow.dSize / rRow.dSecSize) * MOSEL_SECTOR_ERASE_MAX_MS;  // no chip figure: every sector in turn
  } else {
    dMaxMs = (rRow.dSize / 0x10000u + CHIP_ERASE_BOOT_SECTORS) * SECTOR_ERASE_MAX_MS;
  }
  DWORD dLimitMs = dAtLeastFloor(dMaxMs * CHIP_ERASE_MARGIN);
  const DWORD dCapMs = rRow.dSize > 0x80000u ? CHIP_ERASE_CAP_1M_MS : CHIP_ERASE_CAP_512K_MS;
  return dLimitMs < dCapMs ? dLimitMs : dCapMs;
}

// The x16 boot-sector parts in word-addressing mode report a running chip
// erase on DQ7 before their toggle bit settles; the spinner is the only sign
// of life during their long chip erase. The poll is bounded like the toggle
// wait, and a read that fails (its ready wait already gave up), DQ5 or a
// bound that runs out counts as a failed attempt, so that a drive that stops
// answering cannot hang the erase. FALSE: this attempt failed. The poll and
// the toggle wait after it share the chip erase's one bound: rPoll.
BYTE fgPollDQ7(WORD* pwCounter, strucPoll* pPoll, DWORD dLimitMs) {
  for (;;) {
    if (!fgFlashBRead(0)) return FALSE;
    if (_bRWData & 0x80) return TRUE;
    if ((_bRWData & 0x20) && fgHasDQ5()) {
      // Past its timing limits, unless the erase ended at the same moment.
      if (!fgFlashBRead(0)) return FALSE;
      return (_bRWData & 0x80) ? TRUE : FALSE;
    }
    ++*pwCounter;
    WORD wPhase = static_cast<WORD>(*pwCounter & 0x7FF);
    if (wPhase == 0) {
      std::printf("\b\b\b(%c)", '/');
    } else if (wPhase == 0x300) {
      std::printf("\b\b\b(%c)", '-');
    } else if (wPhase == 0x600) {
      std::printf("\b\b\b(%c)", '\\');
    }
    if (!fgPollGoOn(pPoll, dLimitMs)) return FALSE;
  }
}

// A command is issued again only for an erase that ended but does not read
// back erased. One whose wait ran out its bound, or that the chip reported
// with DQ5, ends the call at once: the chip did not finish within its
// maker's worst case, and ten more commands in a row would each cost that
// bound again. The write operation's own retries still apply.
BYTE fgChipErase() {
  WORD wCounter = 0;  // drives the spinner across all attempts of this call
  BYTE bRtyCnt = 0;
  const DWORD dLimitMs = dChipEraseLimitMs();
  std::printf("\b\b\bChip Erased    ");
  BYTE fgDQ7Chip = (_fgX16Adrsing && (fgChipIs(0x04, 0x5B) || fgChipIs(0x20, 0xEF))) ? TRUE : FALSE;
  for (;;) {
    if (!fgFlashCmd(0x80)) return FALSE;
    if (!fgFlashCmd(0x10)) return FALSE;
    strucPoll rPoll;
    PollStart(&rPoll);
    if (fgDQ7Chip && !fgPollDQ7(&wCounter, &rPoll, dLimitMs)) return FALSE;
    if (!fgWaitToggle(dPollLeftMs(&rPoll, dLimitMs))) return FALSE;
    BYTE fgOk = (fgFlashBRead(0) && (_bRWData & 0x80)) ? TRUE : FALSE;
    if (fgOk) return TRUE;
    if (bRtyCnt >= ERASE_RETRY_LIMIT) return FALSE;
    ++bRtyCnt;
  }
}

BYTE fgSectorErase() {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  DWORD dTotal = static_cast<DWORD>(_bFileCnt) * 0x10000u;
  DWORD dEnd = _dStartAddr + dTotal;
  // Banks past the chip's end have no sectors of their own: their addresses
  // reach the chip without the top bits and would erase banks at its bottom
  // that this run never writes (the write stops with error 13 before such a
  // bank). The range ends at the chip's end.
  if (dEnd > rRow.dSize) dEnd = rRow.dSize;
  // The W39F010 and the SST39LF/VF080 take their erase unit with 50h. So
  // does the PM39LV040, whose catalogue step is its 64 KB block: its 30h
  // erases only a 4 KB sector and would leave the rest of each step unerased.
  BYTE bErsCmd = (fgChipIs(0xDA, 0xA1) || fgChipIs(0xBF, 0xD8) || fgChipIs(0x9D, 0x3E)) ? 0x50 : 0x30;
  const DWORD dLimitMs = dSectorEraseLimitMs();
  DWORD dAddr = _dStartAddr;
  RegOut(IDE_DRIVE_HEAD, _bMSSel);
  while (dAddr < dEnd) {
    WORD wRate = static_cast<WORD>(((dAddr - _dStartAddr) * 100u) / dTotal);
    std::printf("\b\b\b%02d%%", wRate);
    SetFeaturesFor(dAddr);
    BYTE bRtyCnt = 0;
    for (;;) {
      if (!fgFlashCmd(0x80)) return FALSE;
      if (!fgFlashErsCmd(dAddr, bErsCmd)) return FALSE;
      // As for the chip erase: a wait that runs out ends the call.
      if (!fgWaitToggle(dLimitMs)) return FALSE;
      BYTE fgOk = (fgFlashBRead(dAddr) && (_bRWData & 0x80)) ? TRUE : FALSE;
      if (fgOk) break;
      if (bRtyCnt >= ERASE_RETRY_LIMIT) return FALSE;
      ++bRtyCnt;
    }
    // A catalogue row with a zero sector size would never move on; no row
    // has one, but stepping by a whole bank then still ends the loop.
    dAddr += rRow.dSecSize ? rRow.dSecSize : 0x10000u;
  }
  return TRUE;
}

}  // namespace

// Chips whose erase granularity makes a sector erase pointless or unsafe for
// this program: they are always erased whole. Three more belong here: the
// AT49BV/LV040T has no sector erase at all and ignores 30h; the PM29F002T
// (128K, 96K, 8K, 8K, 16K, like the W49F002U) and the HY29F002T (64K x 3,
// 32K, 8K, 8K, 16K) step through their top bank by more than its small
// sectors, so a sector erase of it would leave the image's end unerased.
// The AT49F002T and the F49B002UA share that map, and the AT49F002 has it
// upside down (16K, 8K, 8K, 96K, 128K): their 96K and 128K sectors span two
// banks, so erasing one bank would wipe its neighbour, written or not.
BYTE fgChipEraseOnly() {
  return (fgChipIs(0x1F, 0x04) || fgChipIs(0x1F, 0x13) || fgChipIs(0x1F, 0x05) ||
          fgChipIs(0xDA, 0x0B) || fgChipIs(0xC2, 0x3E) || fgChipIs(0xC2, 0x37) ||
          fgChipIs(0x01, 0x3E) || fgChipIs(0x01, 0x37) || fgChipIs(0x1F, 0x12) ||
          fgChipIs(0x9D, 0x1D) || fgChipIs(0xAD, 0xB0) || fgChipIs(0x1F, 0x07) ||
          fgChipIs(0x1F, 0x08) || fgChipIs(0x8C, 0x00))
             ? TRUE
             : FALSE;
}

BYTE fgEraseFlash() {
  std::printf("\nErasing.....00%%");
  // With no image to write the erase range is empty: nothing is erased, not
  // even on the chips that are otherwise erased whole.
  if (_eWrtMd == WRT_JEDEC && _bFileCnt != 0) {
    // Page-write chips erase each page as they program it and the serial
    // flash is erased sector by sector while it is programmed: only JEDEC
    // chips are erased here.
    const strucManuInfo& rRow = _rManuInfo[_bFlashId];
    BYTE fgChip = (rRow.dSize <= static_cast<DWORD>(_bFileCnt) * 0x10000u || _fgMerge ||
                   fgChipEraseOnly())
                      ? TRUE
                      : FALSE;
    BYTE fgOk = fgChip ? fgChipErase() : fgSectorErase();
    if (!fgOk) return FALSE;
  }
  std::printf("\rErasing.....100%%%37s", "");
  return TRUE;
}

QULFLASH_END
