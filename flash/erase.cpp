// SPDX-License-Identifier: GPL-2.0-or-later
// Erase of a JEDEC chip before it is programmed: the whole chip with one
// chip-erase command, or sector by sector over the banks the images cover.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "flash/chip_quirks.h"
#include "flash/flash.h"
#include "flash/sector_layout.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

DWORD dAtLeastFloor(DWORD dMs) { return dMs < ERASE_TIMEOUT_FLOOR_MS ? ERASE_TIMEOUT_FLOOR_MS : dMs; }

// The bound of one sector erase of the identified chip.
DWORD dSectorEraseLimitMs() {
  DWORD dMaxMs = SECTOR_ERASE_MAX_MS;
  if (fgChipHas(QUIRK_ERASE_FAST)) dMaxMs = FAST_SECTOR_ERASE_MAX_MS;            // SST39, Winbond W39
  if (fgChipHas(QUIRK_ERASE_SMALL_SECTORS)) dMaxMs = MOSEL_SECTOR_ERASE_MAX_MS;  // Mosel V29C
  return dAtLeastFloor(dMaxMs * SECTOR_ERASE_MARGIN);
}

// The bound of one chip erase of the identified chip.
DWORD dChipEraseLimitMs() {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  const DWORD dCapMs = rRow.dSize > 0x80000u ? CHIP_ERASE_CAP_1M_MS : CHIP_ERASE_CAP_512K_MS;
  DWORD dMaxMs;
  DWORD dMargin = CHIP_ERASE_MARGIN;
  if (fgChipHas(QUIRK_ERASE_FAST)) {
    dMaxMs = FAST_CHIP_ERASE_MAX_MS;  // SST39, Winbond W39/W49
  } else if (fgChipHas(QUIRK_CHIP_ERASE_10S)) {
    dMaxMs = AT49_CHIP_ERASE_MS;  // a figure that may be typical: more room
    dMargin = AT49_CHIP_ERASE_MARGIN;
  } else if (fgChipHas(QUIRK_ERASE_SMALL_SECTORS) && rRow.dSecSize != 0) {
    dMaxMs = (rRow.dSize / rRow.dSecSize) * MOSEL_SECTOR_ERASE_MAX_MS;  // no chip figure: every sector in turn
  } else {
    // The AMD-class parts: the catalogue does not list their sectors, from
    // whose count their worst case follows; the cap lies above it (see
    // CHIP_ERASE_CAP_512K_MS).
    return dCapMs;
  }
  DWORD dLimitMs = dAtLeastFloor(dMaxMs * dMargin);
  return dLimitMs < dCapMs ? dLimitMs : dCapMs;
}

// The chips that report a running chip erase on DQ7 before their toggle bit
// settles (QUIRK_DQ7_POLL_X16); the spinner is the only sign of life during
// their long chip erase. The poll is bounded like the toggle
// wait, and a read that fails (its ready wait already gave up), DQ5 or a
// bound that runs out counts as a failed attempt, so that a drive that stops
// answering cannot hang the erase. FALSE: this attempt failed. The poll and
// the toggle wait after it share the chip erase's one bound: rPoll.
BYTE fgPollDQ7(WORD* pwCounter, strucPoll* pPoll, DWORD dLimitMs) {
  for (;;) {
    if (!fgFlashBRead(0)) return FALSE;
    if (_bRWData & DQ7_DATA) return TRUE;
    if ((_bRWData & DQ5_TIMEOUT) && fgChipHas(QUIRK_DQ5)) {
      // Past its timing limits, unless the erase ended at the same moment.
      if (!fgFlashBRead(0)) return FALSE;
      return (_bRWData & DQ7_DATA) ? TRUE : FALSE;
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
  BYTE fgDQ7Chip = (_fgX16Adrsing && fgChipHas(QUIRK_DQ7_POLL_X16)) ? TRUE : FALSE;
  for (;;) {
    if (!fgFlashCmd(CMD_ERASE_SETUP)) return FALSE;
    if (!fgFlashCmd(CMD_CHIP_ERASE)) return FALSE;
    strucPoll rPoll;
    PollStart(&rPoll);
    if (fgDQ7Chip && !fgPollDQ7(&wCounter, &rPoll, dLimitMs)) return FALSE;
    if (!fgWaitToggle(dPollLeftMs(&rPoll, dLimitMs))) return FALSE;
    BYTE fgOk = (fgFlashBRead(0) && (_bRWData & DQ7_DATA)) ? TRUE : FALSE;
    if (fgOk) return TRUE;
    if (bRtyCnt >= RETRY_LIMIT) return FALSE;
    ++bRtyCnt;
  }
}

// Reads [dAddr, dEnd) and sets *pfgErased to whether every byte reads
// erased (it stops at the first that does not). FALSE when a chunk cannot be
// read: the bus failed, as it would for a command.
BYTE fgCheckErased(DWORD dAddr, DWORD dEnd, BYTE* pfgErased) {
  *pfgErased = FALSE;
  for (; dAddr < dEnd; dAddr += PARALLEL_READ_CHUNK) {
    if (!fgSReadFlash(dAddr)) return FALSE;
    for (DWORD i = 0; i < PARALLEL_READ_CHUNK; ++i) {
      if (_pbRBuf[i] != ERASED_BYTE) return TRUE;
    }
  }
  *pfgErased = TRUE;
  return TRUE;
}

BYTE fgSectorErase(DWORD dStart, BYTE bBanks) {
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];
  DWORD dTotal = static_cast<DWORD>(bBanks) * BANK_SIZE;
  DWORD dEnd = dStart + dTotal;
  // Banks past the chip's end have no sectors of their own: their addresses
  // reach the chip without the top bits and would erase banks at its bottom
  // that this run never writes (the write stops with error 13 before such a
  // bank). The range ends at the chip's end.
  if (dEnd > rRow.dSize) dEnd = rRow.dSize;
  BYTE bErsCmd = fgChipHas(QUIRK_ERASE_50H) ? CMD_BLOCK_ERASE : CMD_SECTOR_ERASE;
  const DWORD dLimitMs = dSectorEraseLimitMs();
  DWORD dAddr = dStart;
  RegOut(IDE_DRIVE_HEAD, _bMSSel);
  while (dAddr < dEnd) {
    WORD wRate = static_cast<WORD>(((dAddr - dStart) * 100u) / dTotal);
    std::printf("\b\b\b%02d%%", wRate);
    SetFeaturesFor(dAddr);
    const DWORD dNext = dSectorEndOf(_bFlashId, dAddr);
    // A part that may be either way round: a unit that a command before
    // erased with its sector is not erased again. No sector of these parts
    // spans a bank boundary, so a unit that starts a bank starts a sector
    // whichever way round the part is, and nothing before has erased it.
    // The erase of a bank that the write does again after a failure skips
    // the sectors that the erase before left erased: only a sector that
    // failed, or was written since, costs its erase time again.
    const BYTE fgEitherSideUnit = (fgLayoutEitherSide(_bFlashId) && (dAddr & (BANK_SIZE - 1)) != 0) ? TRUE : FALSE;
    if ((_fgEraseRedo || fgEitherSideUnit) && dNext > dAddr) {
      BYTE fgErased;
      if (!fgCheckErased(dAddr, dNext, &fgErased)) return FALSE;
      if (fgErased) {
        dAddr = dNext;
        continue;
      }
    }
    BYTE bRtyCnt = 0;
    for (;;) {
      if (!fgFlashCmd(CMD_ERASE_SETUP)) return FALSE;
      if (!fgFlashErsCmd(dAddr, bErsCmd)) return FALSE;
      // As for the chip erase: a wait that runs out ends the call.
      if (!fgWaitToggle(dLimitMs)) return FALSE;
      BYTE fgOk = (fgFlashBRead(dAddr) && (_bRWData & DQ7_DATA)) ? TRUE : FALSE;
      if (fgOk) break;
      // The erase a write does again after a failure is itself that write's
      // retry: a sector that still does not erase ends the call, and the
      // write's budget, not ten commands more, decides whether it is tried
      // again. A sector that never erases would otherwise take eleven times
      // eleven commands, each as long as the chip's slowest sector erase.
      if (bRtyCnt >= RETRY_LIMIT || _fgEraseRedo) return FALSE;
      ++bRtyCnt;
    }
    // One command per sector: the next goes to the sector after the one
    // just erased. A chip of sectors of several sizes would otherwise get a
    // command for every step of its smallest sector, a large sector the same
    // erase over and over, and the drive would stay without firmware that
    // much longer. A chip whose layout is not known is stepped by its
    // catalogue row's sector size, its smallest; a row with a zero size
    // would never move on (no row has one), a whole bank still ends the loop.
    dAddr = dNext > dAddr ? dNext : dAddr + (rRow.dSecSize ? rRow.dSecSize : BANK_SIZE);
  }
  return TRUE;
}

}  // namespace

BYTE fgChipEraseOnly() { return fgChipHas(QUIRK_ERASE_WHOLE); }

BYTE fgEraseRange(DWORD dStart, BYTE bBanks) {
  std::printf("\nErasing.....00%%");
  // With no image to write the erase range is empty: nothing is erased, not
  // even on the chips that are otherwise erased whole.
  if (_eWrtMd == WRT_JEDEC && bBanks != 0) {
    // Page-write chips erase each page as they program it and the serial
    // flash is erased sector by sector while it is programmed: only JEDEC
    // chips are erased here.
    const strucManuInfo& rRow = _rManuInfo[_bFlashId];
    BYTE fgChip = (rRow.dSize <= static_cast<DWORD>(bBanks) * BANK_SIZE || _fgMerge || fgChipEraseOnly())
                      ? TRUE
                      : FALSE;
    BYTE fgOk = fgChip ? fgChipErase() : fgSectorErase(dStart, bBanks);
    if (!fgOk) return FALSE;
  }
  std::printf("\rErasing.....100%%%37s", "");
  return TRUE;
}

BYTE fgEraseFlash() { return fgEraseRange(_dStartAddr, _bFileCnt); }

QULFLASH_END
