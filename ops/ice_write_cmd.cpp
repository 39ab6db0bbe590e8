// SPDX-License-Identifier: GPL-2.0-or-later
// Command SW: write one or more images into the ICE28LF010, verifying every
// chunk as soon as it is programmed. No failure is retried.
#include <cstdio>

#include "driver/driver.h"
#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "image/image.h"
#include "ops/op_common.h"
#include "ops/ops.h"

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

}  // namespace

void ICE_WriteCmd() {
  if (iInitIDE() == -1) ErrMsg(0);
  CheckFirstImage();
  FlashProtection(0);
  std::printf("\nFlash Type : ICE28LF010\n");
  if (!fgICE_EraseFlash()) ErrMsg(9);

  _wDataSum = 0;
  std::printf("\rUpdating.....00%%");

  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    DWORD dAddr = _dStartAddr + static_cast<DWORD>(bIdx) * BANK_SIZE;
    if (!fgOpenImage(bIdx)) continue;

    for (;;) {
      const BYTE fgAgain = fgReadBank();

      _wWIdx = 0;
      _bWBank = 0;
      for (DWORD dWrtCnt = 0; dWrtCnt < _dISize;) {
        if (!fgICE_SProgramFlash(dAddr)) ErrMsg(8);
        if (!fgVerifyFlash(dAddr, static_cast<WORD>(_wWRITE_SEC_SIZE))) ErrMsg(10);
        ChunkDone(&dAddr, &dWrtCnt, TRUE);
      }
      ReleaseBanks();

      if (!fgAgain) break;
      NextBank();
      if (!fgEraseNextBank(dAddr)) ErrMsg(9);
      std::printf("\rUpdating.....00%% \b");
    }
    CloseInput();
  }

  FlashProtection(1);
  std::printf("\b\b\b\bFinished!(%04X)\n", _wDataSum);
}

QULFLASH_END
