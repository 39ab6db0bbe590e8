// SPDX-License-Identifier: GPL-2.0-or-later
// Chip identification: a serial flash is told by a status bit the drive sets
// in upgrade mode (beside the bits that show upgrade mode); a parallel chip
// gives its JEDEC IDs in ID mode, asked first with the x8 unlock addresses
// and, if the pair is not catalogued, once more with the x16 ones. With a
// protection check the IDs are printed, some chips' protection state too,
// and the unlock of a locked W29C040 boot block is sent.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "flash/catalogue.h"
#include "flash/chip_quirks.h"
#include "flash/flash.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// ID mode: the maker's ID at 0, the device's at 1 (at 2 in x16 addressing),
// a byte that is only shown at 3.
constexpr DWORD ID_MANU_ADDR = 0;
constexpr DWORD ID_DEV_ADDR = 1;
constexpr DWORD ID_DEV_ADDR_X16 = 2;
constexpr DWORD ID_SHOWN_ADDR = 3;
// In ID mode, the byte at offset 2 of a boot block: FFh while it is locked.
constexpr DWORD LOCK_BYTE_OFFSET = 2;
constexpr DWORD UPPER_LOCK_ADDR = 0x7FFF2;  // lock byte of the W29C040's top 16 KB
constexpr BYTE BOOT_BLOCK_LOCKED = 0xFF;
// Bit 0 of the byte at 2 in ID mode, on the chips that show it: protected.
constexpr BYTE ID_PROTECTED = 0x01;
// JEDEC's continuation code: read as both IDs, it says that the maker's IDs
// stand at ID_CONTINUED_ADDR (EON parts).
constexpr BYTE ID_CONTINUATION = 0x7F;
constexpr DWORD ID_CONTINUED_ADDR = 0x100;
// The F49B002UA's signature: SIGNATURE_BYTE at SIGNATURE_FIRST, and every
// SIGNATURE_STEP up to SIGNATURE_LAST, in ID mode.
constexpr BYTE SIGNATURE_BYTE = 0x7F;
constexpr BYTE SIGNATURE_FIRST = 4;
constexpr BYTE SIGNATURE_STEP = 4;
constexpr BYTE SIGNATURE_LAST = 12;
constexpr WORD BOOT_UNLOCK_SETTLE_MS = 100;
// A chip takes a pause after the ID-mode entry command before it answers
// with its IDs, and after the exit command before it reads as its array:
// 10 us on the Winbond W29 and SST29 page-write parts (W29C040, W29EE512
// datasheets: "Pause 10 uS"). For the Atmel AT29C010A, AT29C512 and
// AT29LV512, which read as array data until then, no datasheet at hand
// gives the figure; 10 ms is what other programming tools wait after these
// parts' ID commands ("10mS, Enter=Exec"), a value found to work rather
// than a maximum. Twice that leaves room for a part a little slower. The
// chip is not known when it is first asked, so every entry and every exit
// waits the longest of them.
constexpr WORD ID_MODE_SETTLE_MS = 20;

// Reads a byte above 1FFFFh: its bits 17-19 go to Features for the read,
// which is put back to 00h, where identification keeps it, afterwards.
BYTE fgReadHigh(DWORD dAddr) {
  SetFeaturesFor(dAddr);
  const BYTE fgOk = fgFlashBRead(dAddr);
  RegOut(IDE_FEATURES, 0x00);
  return fgOk;
}

// The ID-mode command (or the exit from ID mode, through the reset command)
// has been sent: the chip's pause before it answers as asked.
void IdModeSettle() { platform::DelayMs(ID_MODE_SETTLE_MS); }

// The W29C040's boot-block unlock, followed by the chip's settling time.
BYTE fgUnlockBootBlock() {
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ERASE_SETUP) || !fgFlashCmd(CMD_BOOT_UNLOCK)) {
    return FALSE;
  }
  _bRWData = UNLOCK_DATA1;
  if (!fgFlashBWrite(UNLOCK_ADDR2)) return FALSE;
  platform::DelayMs(BOOT_UNLOCK_SETTLE_MS);
  return TRUE;
}

}  // namespace

// The page-write chips with lockable boot blocks (QUIRK_BOOT_BLOCK_LOCK): in
// ID mode the byte at offset 2 of each block reads FFh while the block is
// locked, FEh while it is open. A locked block takes no page, so a write
// over it would end half done.
BYTE fgBootBlocksOpen(BYTE fgFirstBank, BYTE fgLastBank) {
  if (!fgChipHas(QUIRK_BOOT_BLOCK_LOCK)) return TRUE;
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ID_MODE)) return FALSE;
  IdModeSettle();
  BYTE fgOpen = TRUE;
  if (fgFirstBank) {
    if (!fgFlashBRead(LOCK_BYTE_OFFSET)) return FALSE;
    if (_bRWData == BOOT_BLOCK_LOCKED) fgOpen = FALSE;
  }
  if (fgLastBank) {
    // The last block's lock byte: offset 2 of its last 16 bytes.
    if (!fgReadHigh(_rManuInfo[_bFlashId].dSize - 0x10 + LOCK_BYTE_OFFSET)) return FALSE;
    if (_bRWData == BOOT_BLOCK_LOCKED) fgOpen = FALSE;
  }
  if (!fgFlashCmd(CMD_RESET)) return FALSE;
  IdModeSettle();
  return fgOpen;
}

namespace {

// A serial flash: the drive's controller runs it, so no flash command is
// sent. Bit 0 tells a serial flash only in upgrade mode, with bits 4-6 set:
// a drive that refused upgrade mode (a wrong guard value) shows its ATAPI
// CHECK there (51h) and must not pass for a serial flash, to be erased and
// written through a bus it never opened; it fails the flash-bus wait of the
// parallel path instead. TRUE when the row of a serial chip is chosen.
BYTE fgSerialChosen() {
  const BYTE bStatus = bRegIn(IDE_STATUS);
  if ((bStatus & (ST_FLASH_READY | ST_SERIAL_FLASH)) != (ST_FLASH_READY | ST_SERIAL_FLASH)) return FALSE;
  // The chunk is the chip's erase sector.
  SetFlashId(_fgSTMSerial ? SERIAL_ST_ROW : SERIAL_SST_ROW);
  _wWRITE_SEC_SIZE = _rManuInfo[_bFlashId].dSecSize;
  _eWrtMd = _rManuInfo[_bFlashId].eWrt;
  return TRUE;
}

// ID mode, and the IDs read in it: the maker's, the device's (after a
// continuation code, those that follow it) and the byte that is only shown.
BYTE fgReadIds(BYTE* pbManuId, BYTE* pbDevId, BYTE* pbManuId1) {
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ID_MODE)) return FALSE;
  IdModeSettle();
  if (!fgFlashBRead(ID_MANU_ADDR)) return FALSE;
  *pbManuId = _bRWData;
  if (!fgFlashBRead(_fgX16Adrsing ? ID_DEV_ADDR_X16 : ID_DEV_ADDR)) return FALSE;
  *pbDevId = _bRWData;
  if (*pbManuId == ID_CONTINUATION && *pbDevId == ID_CONTINUATION) {
    if (!fgFlashBRead(ID_CONTINUED_ADDR + ID_MANU_ADDR)) return FALSE;
    *pbManuId = _bRWData;
    if (!fgFlashBRead(ID_CONTINUED_ADDR + ID_DEV_ADDR)) return FALSE;
    *pbDevId = _bRWData;
  }
  fgFlashBRead(ID_SHOWN_ADDR);  // only shown, so a failure does not matter
  *pbManuId1 = _bRWData;
  return TRUE;
}

// The W29C040's report of its boot-block locks, and the unlock of a locked
// block. The IDs it reads in the lock-detection mode take the place of
// those read before.
BYTE fgBootLockReport(BYTE* pbManuId, BYTE* pbDevId, BYTE bManuId1) {
  // This sequence makes the chip report its boot-block locks.
  if (!fgFlashCmd(CMD_RESET) || !fgFlashCmd(CMD_ERASE_SETUP) || !fgFlashCmd(CMD_BOOT_LOCK_READ)) return FALSE;
  IdModeSettle();
  if (!fgFlashBRead(ID_MANU_ADDR)) return FALSE;
  *pbManuId = _bRWData;
  if (!fgFlashBRead(ID_DEV_ADDR)) return FALSE;
  *pbDevId = _bRWData;
  if (!fgFlashBRead(LOCK_BYTE_OFFSET)) return FALSE;
  const BYTE bProtect = _bRWData;
  if (!fgReadHigh(UPPER_LOCK_ADDR)) return FALSE;
  const BYTE bProtect1 = _bRWData;
  std::printf("\nManuId : %x   ManuId1 : %x   bDevId : %x   0x00000 : %x   0x7C000 : %x\n", *pbManuId,
              bManuId1, *pbDevId, bProtect, bProtect1);
  if (bProtect == BOOT_BLOCK_LOCKED && !fgUnlockBootBlock()) return FALSE;
  if (bProtect1 == BOOT_BLOCK_LOCKED && !fgUnlockBootBlock()) return FALSE;
  return TRUE;
}

// The protection check (command C, option /C): the IDs, and the protection
// state of the chips that show it. No row is chosen yet: the flags are those
// of the first row with the IDs just read.
BYTE fgCheckProtection(BYTE* pbManuId, BYTE* pbDevId, BYTE bManuId1) {
  if (!fgFlashBRead(LOCK_BYTE_OFFSET)) return FALSE;
  const BYTE bProtect = _bRWData;
  if (!fgReadHigh(UPPER_LOCK_ADDR)) return FALSE;

  const DWORD dIdQuirks = dQuirksOfRow(bCatalogueRow(*pbManuId, *pbDevId));
  if (dIdQuirks & QUIRK_SHOWS_PROTECTION) {
    if (bProtect & ID_PROTECTED) {
      std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    Protected\n", *pbManuId, bManuId1, *pbDevId);
    } else {
      std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    Unprotected\n", *pbManuId, bManuId1, *pbDevId);
    }
  } else if (dIdQuirks & QUIRK_BOOT_LOCK_REPORT) {
    return fgBootLockReport(pbManuId, pbDevId, bManuId1);
  } else {
    std::printf("\nManuId : %x    ManuId1 : %x    bDevId : %x    \n", *pbManuId, bManuId1, *pbDevId);
  }
  return TRUE;
}

// A chip told from look-alikes by its signature in ID mode: without it, the
// chip is unknown.
BYTE fgCheckSignature() {
  if (!fgChipHas(QUIRK_ID_SIGNATURE_7F)) return TRUE;
  for (BYTE bTmp = SIGNATURE_FIRST; bTmp <= SIGNATURE_LAST; bTmp = static_cast<BYTE>(bTmp + SIGNATURE_STEP)) {
    if (!fgFlashCmd(CMD_ID_MODE) || !fgFlashBRead(bTmp)) return FALSE;
    if (_bRWData != SIGNATURE_BYTE) {
      SetFlashId(UNKNOWN_FLASH_ID);
      break;
    }
  }
  return TRUE;
}

}  // namespace

BYTE fgIdentifyFlash() {
  BYTE bManuId = 0, bDevId = 0, bManuId1 = 0;

  _fgX16Adrsing = FALSE;
  for (;;) {
    if (fgSerialChosen()) return TRUE;
    if (!fgReadIds(&bManuId, &bDevId, &bManuId1)) return FALSE;
    if (_fgChkProtect && !fgCheckProtection(&bManuId, &bDevId, bManuId1)) return FALSE;

    SetFlashId(bCatalogueRow(bManuId, bDevId));
    if (_bFlashId < UNKNOWN_FLASH_ID) break;
    if (_fgX16Adrsing) {
      _fgX16Adrsing = FALSE;
      break;
    }
    _fgX16Adrsing = TRUE;  // the whole attempt once more, x16 unlock addresses
  }
  if (!fgCheckSignature()) return FALSE;

  _eWrtMd = _rManuInfo[_bFlashId].eWrt;
  if (_eWrtMd == WRT_ATMEL) _wWRITE_SEC_SIZE = _rManuInfo[_bFlashId].dSecSize & 0xFFFFu;

  if (!fgFlashCmd(CMD_RESET)) return FALSE;
  IdModeSettle();
  return TRUE;
}

QULFLASH_END
