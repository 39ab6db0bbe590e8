// SPDX-License-Identifier: GPL-2.0-or-later
// Command W: write one or more images into the drive's flash, bank by bank,
// keeping the drive's OPC (calibration) area when asked to.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivelink/drivelink.h"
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

typedef unsigned long long QWORD;  // for address ranges that must not wrap

#if !QULFLASH_BASIC
const char* const OPC_FILE = "pwrcur.bin";
#endif

// Reads the OPC area into the OPC buffer, from byte dFrom of the area to
// its end: the bytes in the safety copy's banks from the copy, the others
// from the flash. Chunks start at the area's address itself.
void CaptureOpc(DWORD dFrom) {
#if QULFLASH_BASIC
  const DWORD dStep = PARALLEL_READ_CHUNK;  // a serial chip's 2048-byte chunk gives its first 256 bytes
#else
  const DWORD dStep = dReadChunk();
#endif
  const QWORD qEnd = static_cast<QWORD>(_dOPC_BUF_ADDR) + _dOPC_BUF_SIZE;
  QWORD qNext = 0;
  for (QWORD qAddr = static_cast<QWORD>(_dOPC_BUF_ADDR) + dFrom; qAddr < qEnd; qAddr = qNext) {
    // A chunk takes its bank (A16 and Features) from its first address, so
    // one that started below a 64 KB boundary would read the bytes above it
    // from the wrong bank: a chunk ends at the boundary, the next starts there.
    qNext = qAddr + dStep;
    const QWORD qBankEnd = (qAddr | (BANK_SIZE - 1)) + 1;
    if (qNext > qBankEnd) qNext = qBankEnd;
    const DWORD dBase = static_cast<DWORD>(qAddr - _dOPC_BUF_ADDR);
    BYTE bByte = 0;
    // A chunk inside the copy's banks needs no read: a bank lies in the
    // copy whole or not at all.
    const BYTE fgFromCopy = fgCopyByte(static_cast<DWORD>(qAddr), &bByte);
    if (!fgFromCopy) ReadChunk(static_cast<DWORD>(qAddr));
    for (DWORD wOPCCnt = 0; qAddr + wOPCCnt < qNext && qAddr + wOPCCnt < qEnd; ++wOPCCnt) {
      if (fgFromCopy) fgCopyByte(static_cast<DWORD>(qAddr + wOPCCnt), &bByte);
      _pbOpcBuf[dBase + wOPCCnt] = fgFromCopy ? bByte : _pbRBuf[wOPCCnt];
    }
  }
}

// The OPC buffer, and with /F its bytes from the OPC file: the user asked
// for that file's bytes, so one that cannot be read whole ends the run
// before anything is changed.
void ObtainOpcBuffer() {
  // One byte at least, so that an empty area is no allocation failure.
  _pbOpcBuf = static_cast<BYTE*>(std::malloc(_dOPC_BUF_SIZE ? _dOPC_BUF_SIZE : 1));
  if (_pbOpcBuf == nullptr) ErrMsg(ERR_ALLOC);
#if !QULFLASH_BASIC
  if (_fgOPCFromFlash) return;
  DWORD dGot = 0;
  _fOpc = platform::pfOpenOwnFile(OPC_FILE);
  if (_fOpc != nullptr) {
    dGot = static_cast<DWORD>(std::fread(_pbOpcBuf, 1, _dOPC_BUF_SIZE, _fOpc));
    std::fclose(_fOpc);
    _fOpc = nullptr;
  }
  if (dGot < _dOPC_BUF_SIZE) {
    std::printf("Read OPC from file fail\n");
    ErrMsg(ERR_OPEN_INPUT);
  }
#endif
}

#if !QULFLASH_BASIC
// Whether the OPC file must stay as it is: the area differs from it only
// where the area reads FFh, as a failed or cut write leaves it. fgAllErased
// tells an area erased whole.
BYTE fgKeepOpcFile(BYTE* pfgAllErased) {
  std::FILE* fOld = platform::pfOpenOwnFile(OPC_FILE);
  if (fOld == nullptr) return FALSE;
  BYTE* pbOld = static_cast<BYTE*>(std::malloc(_dOPC_BUF_SIZE + 1));
  if (pbOld == nullptr) {
    std::fclose(fOld);
    ErrMsg(ERR_ALLOC);
  }
  const DWORD dLen = static_cast<DWORD>(std::fread(pbOld, 1, _dOPC_BUF_SIZE + 1, fOld));
  std::fclose(fOld);
  BYTE fgDiffers = dLen != _dOPC_BUF_SIZE ? TRUE : FALSE;
  BYTE fgOnlyErased = TRUE;
  *pfgAllErased = TRUE;
  for (DWORD i = 0; i < _dOPC_BUF_SIZE; ++i) {
    const BYTE bArea = _pbOpcBuf[i];
    if (bArea != ERASED_BYTE) *pfgAllErased = FALSE;
    if (i < dLen && pbOld[i] == bArea) continue;
    fgDiffers = TRUE;
    if (bArea != ERASED_BYTE) fgOnlyErased = FALSE;
  }
  std::free(pbOld);
  return (fgDiffers && fgOnlyErased) ? TRUE : FALSE;
}
#endif

// The area's sum, and its copy in the OPC file. The copy in the file may be
// the only one left of the drive's real area, so an area that differs from
// it only by erased bytes never replaces it; /F writes the file back.
void SaveOpcArea() {
#if !QULFLASH_BASIC
  for (DWORD i = 0; i < _dOPC_BUF_SIZE; ++i) _wOPCSum = static_cast<WORD>(_wOPCSum + _pbOpcBuf[i]);
  BYTE fgAllErased = FALSE;
  if (_fgOPCFromFlash && fgKeepOpcFile(&fgAllErased)) {
    std::printf(fgAllErased ? "OPC area reads erased: %s kept, give /F to write it back\n"
                            : "OPC area reads partly erased: %s kept, give /F to write it back\n",
                OPC_FILE);
  } else if (!platform::fgReplaceFile(OPC_FILE, _pbOpcBuf, _dOPC_BUF_SIZE)) {
    std::printf("Save OPC to file fail\n");
  }
#endif
}

// The erase before a further bank of a multi-bank image. It starts at the
// bank about to be written and covers the banks the rest of the file list
// will take, up to the chip's end; the banks this run has written lie below
// it and are never touched (nor does the size rule turn it into a chip erase).
BYTE fgEraseNextBanks(DWORD dAddr, BYTE bIdx) {
  const DWORD dSize = _rManuInfo[_bFlashId].dSize;
  DWORD dBanks = static_cast<DWORD>(_bFileCnt - bIdx);
  const DWORD dRoom = dAddr < dSize ? (dSize - dAddr) / BANK_SIZE : 0;
  if (dBanks > dRoom) dBanks = dRoom;

  return fgEraseRange(dAddr, static_cast<BYTE>(dBanks));
}

// Programs every image once, from the first, from the plan, and keeps the
// sum of each bank in pwBankSum. FALSE when a failure used a retry.
BYTE fgProgramImages(BYTE* pbRtyCnt, WORD* pwBankSum) {
  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    DWORD dAddr = _dStartAddr + static_cast<DWORD>(bIdx) * BANK_SIZE;
    const BYTE bBanks = _pbImageBanks[bIdx];
    for (BYTE k = 0; k < bBanks; ++k) {
      const BYTE bBank = static_cast<BYTE>(dAddr / BANK_SIZE);
      const WORD wSumBefore = _wDataSum;
      int iErrCode = 0;
      const BYTE fgDone = fgProgramImageBank(&dAddr, &iErrCode);
      // The chunks done before a failure count in the sum until the bank is
      // done again.
      pwBankSum[bBank] = static_cast<WORD>(_wDataSum - wSumBefore);
      if (!fgDone) {
        UseRetry(pbRtyCnt, iErrCode);
        return FALSE;
      }

      if (k + 1 == bBanks) break;
      NextBank();
      if (fgChipEraseOnly() || _fgMerge) {
        std::printf("\n");
      } else if (!fgEraseNextBanks(dAddr, bIdx)) {
        UseRetry(pbRtyCnt, ERR_ERASE_FLASH);
        return FALSE;
      }
      std::printf("\rUpdating.....00%% \b");
    }
  }
  return TRUE;
}

// Whether this write erases the chip whole: then a bank cannot be erased
// again on its own, and what one needs the others get too.
BYTE fgErasesWhole() {
  if (_eWrtMd != WRT_JEDEC || _bFileCnt == 0) return FALSE;
  return (_rManuInfo[_bFlashId].dSize <= static_cast<DWORD>(_bFileCnt) * BANK_SIZE || _fgMerge ||
          fgChipEraseOnly())
             ? TRUE
             : FALSE;
}

// The erase of the run's own range. A chip erase checks a single address,
// so a sector that it left unerased would come to light only when its
// bytes fail to program, and every retry would then program the chip
// whole again: the chip is read back erased first.
BYTE fgEraseRun(DWORD dRunStart) {
  _dStartAddr = dRunStart;
  ReleaseBanks();
  if (!fgEraseFlash()) return FALSE;
  return fgErasesWhole() ? fgPlanBanksErased() : TRUE;
}

// The erase of bank bBank alone, on a chip erased sector by sector.
BYTE fgEraseBank(BYTE bBank) {
  _fgEraseRedo = TRUE;
  const BYTE fgOk = fgEraseRange(static_cast<DWORD>(bBank) * BANK_SIZE, 1);
  _fgEraseRedo = FALSE;
  return fgOk;
}

// After a failure: the whole result is read back, and only the banks that
// do not hold their plan are done again. A bank that programming alone
// brings to its plan is programmed again without an erase (the erase would
// cost seconds to minutes a sector and gain nothing); one that needs an
// erase gets its own sectors erased, or, on a chip erased whole, the chip,
// and then every bank is programmed again. A bank that holds its plan is
// left alone: no erase has reached it since. Every failure on the way
// draws on the write's one retry budget; the loop ends when the read-back
// finds every bank as planned.
void RedoFailedBanks(DWORD dRunStart, BYTE* pbRtyCnt, WORD* pwBankSum) {
  BYTE pbState[MAX_BANKS];
  // The failure that brought the write here has drawn its retry; a
  // read-back that finds a bank amiss after banks were done again, or that
  // cannot read, draws one of its own, so that a bank that programs without
  // an error yet never reads back right cannot keep the loop going.
  BYTE fgDrawn = TRUE;
  for (;;) {
    const int iCheck = iCheckPlanBanks(pbState);
    if (iCheck == PLAN_HELD) return;
    if (!fgDrawn) UseRetry(pbRtyCnt, ERR_WRITE_FLASH);
    fgDrawn = FALSE;
    if (iCheck == PLAN_UNREADABLE) continue;
    BYTE fgEraseChip = FALSE;
    if (fgErasesWhole()) {
      for (BYTE b = 0; b < MAX_BANKS; ++b) {
        if (pbState[b] == BANK_NEEDS_ERASE) fgEraseChip = TRUE;
      }
    }
    if (fgEraseChip) {
      const BYTE fgErased = fgEraseRun(dRunStart);
      _dStartAddr = dRunStart;
      if (!fgErased) {
        UseRetry(pbRtyCnt, ERR_ERASE_FLASH);
        fgDrawn = TRUE;
        continue;
      }
      for (BYTE b = 0; b < MAX_BANKS; ++b) {
        if (_ppbBankPlan[b] != nullptr) pbState[b] = BANK_PROGRAMMABLE;
      }
    }
    for (BYTE b = 0; b < MAX_BANKS; ++b) {
      if (pbState[b] == BANK_HOLDS_PLAN) continue;
      if (pbState[b] == BANK_NEEDS_ERASE && _eWrtMd == WRT_JEDEC && !fgEraseBank(b)) {
        UseRetry(pbRtyCnt, ERR_ERASE_FLASH);
        fgDrawn = TRUE;
        break;
      }
      WORD wSum = 0;
      if (!fgProgramPlanBank(b, &wSum)) {
        UseRetry(pbRtyCnt, ERR_WRITE_FLASH);
        fgDrawn = TRUE;
        break;
      }
      // The data sum counts each image bank once, as it now stands.
      if (_pbBankUse[b] == BANK_IMAGE) {
        _wDataSum = static_cast<WORD>(_wDataSum - pwBankSum[b] + wSum);
        pwBankSum[b] = wSum;
      }
      pbState[b] = BANK_HOLDS_PLAN;
    }
  }
}

}  // namespace

void WriteCmd() {
  if (iInitIDE() == IDE_NOT_READY) ErrMsg(ERR_INIT_IDE);
  if (!fgIdentifyFlash()) ErrMsg(ERR_IDENTIFY_FLASH);
  // A chip the catalogue does not know has no write method or programming
  // unit: refuse it before anything is erased.
  if (_bFlashId == UNKNOWN_FLASH_ID || _wWRITE_SEC_SIZE == 0) ErrMsg(ERR_IDENTIFY_FLASH);

  const DWORD dSize = _rManuInfo[_bFlashId].dSize;
  if (dSize <= _dStartAddr) BeyondChip(0, _dStartAddr / BANK_SIZE, dSize);

  std::printf("\nFlash Type : %s\n", _rManuInfo[_bFlashId].pcFlashStr);
  if (_fgChkProtect && _fgOnly_ChkProtect) return;

  // The whole job is checked before anything reaches the chip or the
  // drive's state: every image, the room for its banks, the boot blocks.
  CheckImages(dSize);
  if (_eWrtMd == WRT_ATMEL) {
    const BYTE bLast = static_cast<BYTE>(dSize / BANK_SIZE - 1);
    if (!fgBootBlocksOpen(_pbBankUse[0] == BANK_IMAGE, _pbBankUse[bLast] == BANK_IMAGE)) ErrMsg(ERR_WRITE_FLASH);
  }
  PlanKeptBanks();

  // Everything the write may change and was not given is on disk before the
  // first change: the safety copy of the banks its erases reach, the OPC
  // area within them, the OPC file.
  if (_fgSkipOPC) ObtainOpcBuffer();
  ReadSafetyRange(dSize);
#if QULFLASH_BASIC
  if (_fgSkipOPC) CaptureOpc(0);
#else
  if (_fgSkipOPC && _fgOPCFromFlash) CaptureOpc(0);
#endif
  if (_fgSkipOPC) PatchOpcIntoPlan();
  SettleSafetyCopy();
  if (_fgSkipOPC) SaveOpcArea();

  DisableUSB();
  platform::DisableInterrupts();

  BYTE bRtyCnt = 0;
  if (_fgShowTime) {
    lTime = platform::lCurrentTime();
    lStartTime = lTime;
    std::printf("START Date and Time:\t\t\t%s", platform::pcDateText(lTime));
  }

  // The write starts from the run's own start bank, also after banks of a
  // multi-bank image have moved _dStartAddr on. It ends with the whole
  // result read back: a sector that did not erase where the image leaves
  // FFh, or a stray byte in a bank written before, costs a retry. A failure
  // once programming has begun is not a new start from the erase: the
  // banks that do not hold their plan are done again (RedoFailedBanks), so
  // that a failure late in a large write costs one bank, not the chip.
  const DWORD dRunStart = _dStartAddr;
  WORD pwBankSum[MAX_BANKS] = {};
  ArmPutBack();
  while (!fgEraseRun(dRunStart)) UseRetry(&bRtyCnt, ERR_ERASE_FLASH);
  _wDataSum = 0;
  std::printf("\rUpdating.....00%%");
  BYTE fgDone = fgProgramImages(&bRtyCnt, pwBankSum);
  if (fgDone) fgDone = fgRestoreKeptBanks(&bRtyCnt);
  if (fgDone && !fgVerifyPlan()) {
    UseRetry(&bRtyCnt, ERR_WRITE_FLASH);
    fgDone = FALSE;
  }
  if (!fgDone) {
    _dStartAddr = dRunStart;
    RedoFailedBanks(dRunStart, &bRtyCnt, pwBankSum);
  }
  SafetyCopyDone();

  platform::EnableInterrupts();
  RestoreUSB();

  ShowFinished();
  ShowUndoCopy();
}

QULFLASH_END
