// SPDX-License-Identifier: GPL-2.0-or-later
// Command SW: write one or more images into the ICE28LF010, verifying every
// chunk as soon as it is programmed. No failure is retried. From the
// unprotect to the final protect nothing may cut the run short, or the chip
// would be left unprotected and half written: stop requests are held back
// there, as a write holds them while interrupts are masked.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "flash/catalogue.h"
#include "flash/flash.h"
#include "image/image.h"
#include "ops/op_common.h"
#include "ops/ops.h"
#include "ops/safety_copy.h"
#include "ops/write_plan.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

namespace {

// The erase before a further bank of a multi-bank image. With one image the
// chip routine erases just the bank at the moved _dStartAddr. With several,
// it would erase the whole chip and take the banks already written with it,
// so only the bank about to be written is erased, block by block.
BYTE fgEraseNextBank(DWORD dAddr) {
  if (_bFileCnt < 2) return fgICE_EraseFlash();
  std::printf("\nErasing.....00%%");
  if (!fgICE_EraseBlocks(dAddr, dAddr + BANK_SIZE)) return FALSE;
  std::printf("\rErasing.....100%%");
  return TRUE;
}

// The first erase. With two or more names the chip routine erases the
// whole chip, which is right only when the images take both its banks; a
// /Mn list with a name skipped takes fewer, and then only the banks the
// images take are erased, block by block.
BYTE fgEraseFirst() {
  if (_bFileCnt < 2 || (_pbBankUse[0] == BANK_IMAGE && _pbBankUse[1] == BANK_IMAGE)) return fgICE_EraseFlash();
  std::printf("\nErasing.....00%%");
  for (BYTE b = 0; b < 2; ++b) {
    if (_pbBankUse[b] != BANK_IMAGE) continue;
    if (!fgICE_EraseBlocks(static_cast<DWORD>(b) * BANK_SIZE, static_cast<DWORD>(b + 1) * BANK_SIZE)) return FALSE;
  }
  std::printf("\rErasing.....100%%");
  return TRUE;
}

}  // namespace

void ICE_WriteCmd() {
  if (iInitIDE() == IDE_NOT_READY) ErrMsg(ERR_INIT_IDE);
  // Every image is checked, and must fit the chip's 128 KB from the start
  // bank, before the chip is unprotected.
  CheckImages(ICE_FLASH_SIZE);
  // The banks the erases reach are on disk before the first change.
  ReadSafetyRange(ICE_FLASH_SIZE);
  SettleSafetyCopy();
  platform::HoldStopRequests();
  FlashProtection(ICE_UNPROTECT);
  std::printf("\nFlash Type : ICE28LF010\n");
  ArmPutBack();
  if (!fgEraseFirst()) ErrMsg(ERR_ERASE_FLASH);

  _wDataSum = 0;
  std::printf("\rUpdating.....00%%");

  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    DWORD dAddr = _dStartAddr + static_cast<DWORD>(bIdx) * BANK_SIZE;
    const BYTE bBanks = _pbImageBanks[bIdx];
    for (BYTE k = 0; k < bBanks; ++k) {
      // No failure is retried here: a chunk that fails ends the run.
      int iErrCode = 0;
      if (!fgProgramImageBank(&dAddr, &iErrCode)) ErrMsg(iErrCode);

      if (k + 1 == bBanks) break;
      NextBank();
      if (!fgEraseNextBank(dAddr)) ErrMsg(ERR_ERASE_FLASH);
      std::printf("\rUpdating.....00%% \b");
    }
  }

  // Every chunk was compared as it was written; the whole read back at the
  // end also sees a byte that changed in a bank written before.
  if (!fgVerifyPlan()) ErrMsg(ERR_VERIFY_FLASH);
  SafetyCopyDone();
  FlashProtection(ICE_PROTECT);
  platform::ReleaseStopRequests();
  std::printf("\b\b\b\bFinished!(%04X)\n", _wDataSum);
  ShowUndoCopy();
}

QULFLASH_END
