// SPDX-License-Identifier: GPL-2.0-or-later
// Chip identification: a serial flash is told by a status bit the drive sets
// in upgrade mode; a parallel chip gives its JEDEC IDs in ID mode, asked
// first with the x8 unlock addresses and, if the pair is not catalogued,
// once more with the x16 ones. With a protection check the IDs are printed,
// some chips' protection state too, and a locked W29C040 boot block is
// unlocked.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

constexpr BYTE CMD_RESET = 0xF0;
constexpr BYTE CMD_ID_MODE = 0x90;
constexpr DWORD UPPER_LOCK_ADDR = 0x7FFF2;  // lock byte of the W29C040's top 16 KB

// Reads a byte above 1FFFFh: its bits 17-19 go to Features for the read,
// which is put back to 00h, where identification keeps it, afterwards.
BYTE fgReadHigh(DWORD dAddr) {
  SetFeaturesFor(dAddr);
  const BYTE fgOk = fgFlashBRead(dAddr);
  RegOut(IDE_FEATURES, 0x00);
  return fgOk;
}

// The W29C040's boot-block unlock, followed by the chip's settling time.
BYTE fgUnlockBootBlock() {
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(0x80) || !fgFlashCmd(0x40)) return FALSE;
  _bRWData = 0xAA;
  if (!fgFlashBWrite(0x2AAA)) return FALSE;
  platform::DelayMs(100);
  return TRUE;
}

}  // namespace

// The page-write chips with lockable boot blocks (W29C040, W29C020,
// AT29C010A): in ID mode the byte at offset 2 of each block reads FFh while
// the block is locked, FEh while it is open. A locked block takes no page,
// so a write over it would end half done.
BYTE fgBootBlocksOpen(BYTE fgFirstBank, BYTE fgLastBank) {
  if (!(fgChipIs(0xDA, 0x46) || fgChipIs(0xDA, 0x45) || fgChipIs(0x1F, 0xD5))) return TRUE;
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ID_MODE)) return FALSE;
  BYTE fgOpen = TRUE;
  if (fgFirstBank) {
    if (!fgFlashBRead(2)) return FALSE;
    if (_bRWData == 0xFF) fgOpen = FALSE;
  }
  if (fgLastBank) {
    // The last block's lock byte: offset 2 of its last 16 bytes.
    if (!fgReadHigh(_rManuInfo[_bFlashId].dSize - 0x0E)) return FALSE;
    if (_bRWData == 0xFF) fgOpen = FALSE;
  }
  if (!fgFlashCmd(CMD_RESET)) return FALSE;
  return fgOpen;
}

BYTE fgIdentifyFlash() {
  BYTE bManuId = 0, bDevId = 0, bManuId1 = 0, bProtect = 0, bProtect1 = 0, bTmp = 0;

  _fgX16Adrsing = FALSE;
  for (;;) {
    // Serial flash: the drive's controller runs it; no flash command is sent.
    if (bRegIn(IDE_STATUS) & ST_SERIAL_FLASH) {
      if (_fgSTMSerial) {
        _bFlashId = 1;  // M25P40
        _wWRITE_SEC_SIZE = 0x10000;
      } else {
        _bFlashId = 0;  // SST25VF040
        _wWRITE_SEC_SIZE = 0x1000;
      }
      _eWrtMd = _rManuInfo[_bFlashId].eWrt;
      return TRUE;
    }

    if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ID_MODE)) return FALSE;
    if (!fgFlashBRead(0)) return FALSE;
    bManuId = _bRWData;
    if (!fgFlashBRead(_fgX16Adrsing ? 2 : 1)) return FALSE;
    bDevId = _bRWData;
    if (bManuId == 0x7F && bDevId == 0x7F) {
      // Continuation code: the maker's IDs sit in the next bank.
      if (!fgFlashBRead(0x100)) return FALSE;
      bManuId = _bRWData;
      if (!fgFlashBRead(0x101)) return FALSE;
      bDevId = _bRWData;
    }
    fgFlashBRead(3);  // only shown, so a failure does not matter
    bManuId1 = _bRWData;

    if (_fgChkProtect) {
      if (!fgFlashBRead(2)) return FALSE;
      bProtect = _bRWData;
      if (!fgReadHigh(UPPER_LOCK_ADDR)) return FALSE;
      bProtect1 = _bRWData;

      if ((bManuId == 0x40 && bDevId == 0x02) || (bManuId == 0x7F && bDevId == 0xAF)) {
        if (bProtect & 0x01) {
          std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    Protected\n", bManuId,
                      bManuId1, bDevId);
        } else {
          std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    Unprotected\n", bManuId,
                      bManuId1, bDevId);
        }
      } else if (bManuId == 0xDA && bDevId == 0x46) {
        // W29C040: this sequence makes the chip report its boot-block locks.
        if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(0x80) || !fgFlashCmd(0x60)) return FALSE;
        if (!fgFlashBRead(0)) return FALSE;
        bManuId = _bRWData;
        if (!fgFlashBRead(1)) return FALSE;
        bDevId = _bRWData;
        if (!fgFlashBRead(2)) return FALSE;
        bProtect = _bRWData;
        if (!fgReadHigh(UPPER_LOCK_ADDR)) return FALSE;
        bProtect1 = _bRWData;
        std::printf("\nManuId : %x   ManuId1 : %x   bDevId : %x   0x00000 : %x   0x7C000 : %x\n",
                    bManuId, bManuId1, bDevId, bProtect, bProtect1);
        if (bProtect == 0xFF && !fgUnlockBootBlock()) return FALSE;
        if (bProtect1 == 0xFF && !fgUnlockBootBlock()) return FALSE;
      } else {
        std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    \n", bManuId, bManuId1,
                    bDevId);
      }
    }

    // The first matching row wins.
    _bFlashId = UNKNOWN_FLASH_ID;
    for (bTmp = 0; bTmp < UNKNOWN_FLASH_ID; bTmp++) {
      if (_rManuInfo[bTmp].bManuId == bManuId && _rManuInfo[bTmp].bDevId == bDevId) {
        _bFlashId = bTmp;
        break;
      }
    }
    if (bTmp < UNKNOWN_FLASH_ID) break;
    if (_fgX16Adrsing) {
      _fgX16Adrsing = FALSE;
      break;
    }
    _fgX16Adrsing = TRUE;  // the whole attempt once more, x16 unlock addresses
  }

  // The F49B002UA is told from look-alikes by 7Fh at 4, 8 and 12 in ID mode.
  if (_rManuInfo[bTmp].bManuId == 0x8C && _rManuInfo[bTmp].bDevId == 0x00) {
    for (bTmp = 4; bTmp <= 12; bTmp = static_cast<BYTE>(bTmp + 4)) {
      if (!fgFlashCmd(CMD_ID_MODE) || !fgFlashBRead(bTmp)) return FALSE;
      if (_bRWData != 0x7F) {
        _bFlashId = UNKNOWN_FLASH_ID;
        break;
      }
    }
  }

  _eWrtMd = _rManuInfo[_bFlashId].eWrt;
  if (_eWrtMd == WRT_ATMEL) _wWRITE_SEC_SIZE = _rManuInfo[_bFlashId].dSecSize & 0xFFFFu;

  return fgFlashCmd(CMD_RESET);
}

QULFLASH_END
