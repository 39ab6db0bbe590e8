// SPDX-License-Identifier: GPL-2.0-or-later
// The ICE28LF010: a 128 KB chip outside the catalogue, with single-cycle
// commands written at FFFFh and a software write protection switched by a
// fixed run of seven reads. Completion is waited for with fixed delays only.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

namespace {

constexpr DWORD ICE_BLOCK_SIZE = 0x80;
constexpr WORD ICE_ERASE_MS = 200;
constexpr WORD ICE_PROGRAM_MS = 1;

const WORD pwProtectTabStored[7] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};

BYTE fgIceWrite(DWORD dAddr, BYTE bData) {
  _bRWData = bData;
  return fgFlashBWrite(dAddr);
}

}  // namespace

void FlashProtection(BYTE Action) {
  WORD pwProtectTab[7];
  for (BYTE bIdx = 0; bIdx < 7; ++bIdx) pwProtectTab[bIdx] = pwProtectTabStored[bIdx];
  // The protect sequence differs from the unprotect one only in its last read.
  if (Action != ICE_UNPROTECT) pwProtectTab[6] = static_cast<WORD>(pwProtectTab[6] - 0x10);
  for (BYTE bIdx = 0; bIdx < 7; ++bIdx) {
    if (!fgFlashBRead(pwProtectTab[bIdx])) ErrMsg(ERR_READ_FLASH);
  }
}

BYTE fgICE_EraseBlocks(DWORD dStart, DWORD dEnd) {
  if (dEnd <= dStart) return TRUE;
  DWORD dTotal = dEnd - dStart;
  for (DWORD dAddr = dStart; dAddr < dEnd; dAddr += ICE_BLOCK_SIZE) {
    // Shown before the block is erased: the last value is that of the last
    // block's start, and the caller's closing line gives the 100.
    WORD wRate = static_cast<WORD>(((dAddr - dStart) * 100u) / dTotal);
    std::printf("\b\b\b%02d%%", wRate);
    if (!fgIceWrite(ICE_CMD_ADDR, ICE_CMD_BLOCK_ERASE)) return FALSE;
    if (!fgIceWrite(dAddr, ICE_CMD_ERASE_CONFIRM)) return FALSE;
    platform::DelayMs(ICE_ERASE_MS);
  }
  return TRUE;
}

BYTE fgICE_EraseFlash() {
  std::printf("\nErasing.....00%%");
  if (_bFileCnt >= 2) {
    // Two or more images cover the whole 128 KB chip: one chip erase.
    if (!fgIceWrite(ICE_CMD_ADDR, ICE_CMD_CHIP_ERASE)) return FALSE;
    if (!fgIceWrite(ICE_CMD_ADDR, ICE_CMD_CHIP_ERASE)) return FALSE;
    platform::DelayMs(ICE_ERASE_MS);
  } else {
    if (!fgICE_EraseBlocks(_dStartAddr, _dStartAddr + static_cast<DWORD>(_bFileCnt) * BANK_SIZE)) {
      return FALSE;
    }
  }
  std::printf("\rErasing.....100%%");
  return TRUE;
}

BYTE fgICE_SProgramFlash(DWORD dAddr) {
  WORD wBufIdx = static_cast<WORD>(_wWIdx);
  // The chunk comes from one present bank buffer; never read past its end.
  const BYTE* pbBuf = pbChunkBuffer(wBufIdx, _wWRITE_SEC_SIZE);
  if (pbBuf == nullptr) return FALSE;
  SetFeaturesFor(dAddr);
  _wSecSum = 0;
  for (DWORD dCnt = 0; dCnt < _wWRITE_SEC_SIZE; ++dCnt) {
    BYTE b = pbBuf[wBufIdx];
    if (!fgIceWrite(ICE_CMD_ADDR, ICE_CMD_PROGRAM)) return FALSE;
    if (!fgIceWrite(dAddr, b)) return FALSE;
    platform::DelayMs(ICE_PROGRAM_MS);
    _wSecSum = static_cast<WORD>(_wSecSum + b);
    ++wBufIdx;
    ++dAddr;
  }
  return TRUE;
}

QULFLASH_END
