// SPDX-License-Identifier: GPL-2.0-or-later
// The plan of a write: the images checked and placed before the first
// change, the banks an erase would take with it kept, and the read-back of
// the whole result.
#include "ops/write_plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "image/image.h"
#include "ops/op_common.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

namespace {

typedef unsigned long long QWORD;  // for address ranges that must not wrap

BYTE* pbNewBank() {
  BYTE* pbBank = static_cast<BYTE*>(std::malloc(BANK_SIZE));
  if (pbBank == nullptr) ErrMsg(ERR_ALLOC);
  return pbBank;
}

DWORD dChipBanks() { return _rManuInfo[_bFlashId].dSize / BANK_SIZE; }

// Marks the banks [dFirst, dFirst + dCount) of the chip as reached by an
// erase; those no image is written to are kept.
void EraseReaches(DWORD dFirst, DWORD dCount) {
  const DWORD dBanks = dChipBanks();
  for (DWORD b = dFirst; b < dFirst + dCount && b < dBanks && b < MAX_BANKS; ++b) {
    if (_pbBankUse[b] == BANK_ALONE) _pbBankUse[b] = BANK_KEEP;
  }
}

DWORD dPlannedBanks() {
  DWORD dCount = 0;
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_ppbBankPlan[b] != nullptr) ++dCount;
  }
  return dCount;
}

}  // namespace

void CheckImages(DWORD dChipSize) {
  const DWORD dBanks = dChipSize / BANK_SIZE;
  // Each name's first bank: the start bank, plus one per earlier name, plus
  // the further banks of earlier multi-bank images. Skipped names keep their
  // place, as the write loop counts them.
  DWORD dExtra = 0;
  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    _pbImageBanks[bIdx] = 0;
    _pcInName = _ppcFName[bIdx];
    _fIn = platform::pfOpenInput(_pcInName, _fgHexFile);
    if (_fIn == nullptr) {
      // A /Mn list may leave out a later index, never its first.
      if (_fgMultiFile && bIdx > 0 && !platform::fgNameExists(_ppcFName[bIdx])) continue;
      FileErrMsg(ERR_OPEN_INPUT, _pcInName, nullptr);
    }
    ResetImageReader();  // every file of a list is read from its own start
    const DWORD dFirst = _dStartAddr / BANK_SIZE + bIdx + dExtra;
    DWORD dCount = 0;
    for (;;) {
      const BYTE fgAgain = fgReadBank();
      const DWORD dBank = dFirst + dCount;
      // A bank past the chip's end would land on wrapped addresses, over
      // the banks at the bottom of the chip.
      if (dBank >= dBanks || dBank >= MAX_BANKS) BeyondChip(bIdx, dBank, dChipSize);
      _ppbBankPlan[dBank] = pbNewBank();
      std::memcpy(_ppbBankPlan[dBank], _ppbWBuf[0], WBUF_SIZE);
      std::memcpy(_ppbBankPlan[dBank] + WBUF_SIZE, _ppbWBuf[1], WBUF_SIZE);
      _pbBankUse[dBank] = BANK_IMAGE;
      ReleaseBanks();
      ++dCount;
      if (!fgAgain) break;
    }
    _pbImageBanks[bIdx] = static_cast<BYTE>(dCount);
    dExtra += dCount - 1;
    CloseInput();
  }
  // A /Mn list that places nothing (/M0) would erase for no image.
  if (_fgMultiFile && _bFileCnt == 0) ErrMsg(ERR_OPEN_INPUT);
}

void PlanKeptBanks() {
  // Page-write chips erase each page as they write it and a serial flash
  // each sector of the image; only the erase of a JEDEC chip reaches
  // further. A write with no image erases nothing.
  if (_eWrtMd != WRT_JEDEC || _bFileCnt == 0) return;
  const DWORD dSize = _rManuInfo[_bFlashId].dSize;
  const DWORD dStartBank = _dStartAddr / BANK_SIZE;
  // The first erase: the whole chip, or one bank per name from the start.
  if (dSize <= static_cast<DWORD>(_bFileCnt) * BANK_SIZE || _fgMerge || fgChipEraseOnly()) {
    EraseReaches(0, dChipBanks());
    return;  // no erase between the banks of an image either
  }
  EraseReaches(dStartBank, _bFileCnt);
  // Before each further bank of an image: that bank and the banks the rest
  // of the names take.
  DWORD dBank = dStartBank;
  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    const DWORD dCount = _pbImageBanks[bIdx];
    for (DWORD k = 1; k < dCount; ++k) EraseReaches(dBank + k, static_cast<DWORD>(_bFileCnt - bIdx));
    dBank += dCount ? dCount : 1;
  }
}

void PatchOpcIntoPlan() {
  const QWORD qAreaLo = _dOPC_BUF_ADDR;
  const QWORD qAreaHi = qAreaLo + _dOPC_BUF_SIZE;
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_ppbBankPlan[b] == nullptr) continue;
    const QWORD qBankLo = static_cast<QWORD>(b) * BANK_SIZE;
    const QWORD qBankHi = qBankLo + BANK_SIZE;
    const QWORD qLo = qAreaLo > qBankLo ? qAreaLo : qBankLo;
    const QWORD qHi = qAreaHi < qBankHi ? qAreaHi : qBankHi;
    for (QWORD q = qLo; q < qHi; ++q) _ppbBankPlan[b][q - qBankLo] = _pbOpcBuf[q - qAreaLo];
  }
}

void LoadPlanBank(BYTE bBank) {
  ReleaseBanks();
  for (BYTE bSlot = 0; bSlot < 2; ++bSlot) {
    _ppbWBuf[bSlot] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
    if (_ppbWBuf[bSlot] == nullptr) ErrMsg(ERR_ALLOC);
    std::memcpy(_ppbWBuf[bSlot], _ppbBankPlan[bBank] + static_cast<DWORD>(bSlot) * WBUF_SIZE, WBUF_SIZE);
  }
  _dISize = BANK_SIZE;
}

BYTE fgRestoreKeptBanks(BYTE* pbRtyCnt) {
  DWORD dTotal = 0;
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_pbBankUse[b] == BANK_KEEP) dTotal += BANK_SIZE;
  }
  if (dTotal == 0) return TRUE;
  DWORD dDone = 0;
  std::printf("\rRestoring.....00%%");
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_pbBankUse[b] != BANK_KEEP) continue;
    LoadPlanBank(b);
    _wWIdx = 0;
    _bWBank = 0;
    DWORD dAddr = static_cast<DWORD>(b) * BANK_SIZE;
    for (DWORD dWrtCnt = 0; dWrtCnt < BANK_SIZE;) {
      if (!fgSProgramFlash(dAddr)) {
        ReleaseBanks();
        UseRetry(pbRtyCnt, ERR_WRITE_FLASH);
        return FALSE;
      }
      MoveBufferPast(_wWRITE_SEC_SIZE);
      dAddr += _wWRITE_SEC_SIZE;
      dWrtCnt += _wWRITE_SEC_SIZE;
      dDone += _wWRITE_SEC_SIZE;
      ShowRate(dDone, dTotal);
    }
    ReleaseBanks();
  }
  return TRUE;
}

BYTE fgVerifyPlan() {
  const DWORD dTotal = dPlannedBanks() * BANK_SIZE;
  if (dTotal == 0) return TRUE;
  const DWORD dChunk = dReadChunk();
  DWORD dDone = 0;
  std::printf("\rVerifying.....00%%");
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_ppbBankPlan[b] == nullptr) continue;
    for (DWORD dOff = 0; dOff < BANK_SIZE; dOff += dChunk) {
      ReadChunk(static_cast<DWORD>(b) * BANK_SIZE + dOff);
      if (std::memcmp(_pbRBuf, _ppbBankPlan[b] + dOff, dChunk) != 0) return FALSE;
      dDone += dChunk;
      ShowRate(dDone, dTotal);
    }
  }
  return TRUE;
}

int iCheckPlanBanks(BYTE* pbState) {
  const DWORD dTotal = dPlannedBanks() * BANK_SIZE;
  const DWORD dChunk = dReadChunk();
  DWORD dDone = 0;
  int iRes = PLAN_HELD;
  std::printf("\rVerifying.....00%%");
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    pbState[b] = BANK_HOLDS_PLAN;
  }
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_ppbBankPlan[b] == nullptr) continue;
    for (DWORD dOff = 0; dOff < BANK_SIZE; dOff += dChunk) {
      // A drive that stops answering here is a failure of the write: the
      // write's budget, not ten reads more, decides whether it goes on, and
      // it ends with the put-back, not at once as a backup's read would.
      if (!fgSReadFlashReady(static_cast<DWORD>(b) * BANK_SIZE + dOff)) return PLAN_UNREADABLE;
      const BYTE* pbPlan = _ppbBankPlan[b] + dOff;
      for (DWORD i = 0; i < dChunk && pbState[b] != BANK_NEEDS_ERASE; ++i) {
        if (_pbRBuf[i] == pbPlan[i]) continue;
        // Programming only clears bits: a byte reaches its plan when it
        // still has every bit set that the plan has set.
        pbState[b] = (_pbRBuf[i] & pbPlan[i]) == pbPlan[i] ? BANK_PROGRAMMABLE : BANK_NEEDS_ERASE;
      }
      dDone += dChunk;
      ShowRate(dDone, dTotal);
    }
    if (pbState[b] != BANK_HOLDS_PLAN) iRes = PLAN_DIFFERS;
  }
  return iRes;
}

BYTE fgPlanBanksErased() {
  const DWORD dChunk = dReadChunk();
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_ppbBankPlan[b] == nullptr) continue;
    for (DWORD dOff = 0; dOff < BANK_SIZE; dOff += dChunk) {
      // A bus that is not ready fails the erase, as it would its command:
      // the write's retries and put-back deal with it.
      if (!fgSReadFlashReady(static_cast<DWORD>(b) * BANK_SIZE + dOff)) return FALSE;
      for (DWORD i = 0; i < dChunk; ++i) {
        if (_pbRBuf[i] != ERASED_BYTE) return FALSE;
      }
    }
  }
  return TRUE;
}

BYTE fgProgramPlanBank(BYTE bBank, WORD* pwSum) {
  LoadPlanBank(bBank);
  _wWIdx = 0;
  _bWBank = 0;
  *pwSum = 0;
  std::printf(_pbBankUse[bBank] == BANK_KEEP ? "\rRestoring.....00%%" : "\rUpdating.....00%%");
  DWORD dAddr = static_cast<DWORD>(bBank) * BANK_SIZE;
  for (DWORD dWrtCnt = 0; dWrtCnt < BANK_SIZE;) {
    if (!fgSProgramFlash(dAddr)) {
      ReleaseBanks();
      return FALSE;
    }
    *pwSum = static_cast<WORD>(*pwSum + _wSecSum);
    MoveBufferPast(_wWRITE_SEC_SIZE);
    dAddr += _wWRITE_SEC_SIZE;
    dWrtCnt += _wWRITE_SEC_SIZE;
    ShowRate(dWrtCnt, BANK_SIZE);
  }
  ReleaseBanks();
  return TRUE;
}

BYTE fgProgramImageBank(DWORD* pdAddr, int* piErrCode) {
  LoadPlanBank(static_cast<BYTE>(*pdAddr / BANK_SIZE));
  _wWIdx = 0;
  _bWBank = 0;
  const BYTE fgIce = _bCmd == CMD_CODE_ICE_WRITE ? TRUE : FALSE;
  for (DWORD dWrtCnt = 0; dWrtCnt < _dISize;) {
    if (!(fgIce ? fgICE_SProgramFlash(*pdAddr) : fgSProgramFlash(*pdAddr))) {
      *piErrCode = ERR_WRITE_FLASH;
      return FALSE;
    }
    if (fgIce && !fgVerifyFlash(*pdAddr, static_cast<WORD>(_wWRITE_SEC_SIZE))) {
      *piErrCode = ERR_VERIFY_FLASH;
      return FALSE;
    }
    ChunkDone(pdAddr, &dWrtCnt);
  }
  ReleaseBanks();
  return TRUE;
}

QULFLASH_END
