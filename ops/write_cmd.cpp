// SPDX-License-Identifier: GPL-2.0-or-later
// Command W: write one or more images into the drive's flash, bank by bank,
// keeping the drive's OPC (calibration) area when asked to.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "image/image.h"
#include "ops/op_common.h"
#include "ops/ops.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

typedef unsigned long long QWORD;  // for address ranges that must not wrap

#if !QULFLASH_BASIC
const char* const OPC_FILE = "pwrcur.bin";
#endif

// One failure of an erase or a programming step: the eleventh of the run
// ends it with the failing step's code, any earlier one returns the chip to
// read mode for a new attempt from the erase. The reset is a parallel-bus
// command sequence: a serial flash has no read mode to return to, and the
// drive's serial interface would take its control codes for operations of
// its own, so it gets none.
void UseRetry(BYTE* pbRtyCnt, int iErrCode) {
  if (*pbRtyCnt >= 10) ErrMsg(iErrCode);
  ++*pbRtyCnt;
  if (_eWrtMd != WRT_SERIAL) fgFlashCmd(0xF0);
}

// Reads the OPC area from the flash into the OPC buffer, from byte dFrom of
// the area to its end. Chunks start at the area's address itself.
void CaptureOpc(DWORD dFrom) {
#if QULFLASH_BASIC
  const DWORD dStep = 256;  // a serial chip's 2048-byte chunk gives its first 256 bytes
#else
  const DWORD dStep = (_eWrtMd == WRT_SERIAL) ? 2048 : 256;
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
    ReadChunk(static_cast<DWORD>(qAddr));
    const DWORD dBase = static_cast<DWORD>(qAddr - _dOPC_BUF_ADDR);
    for (DWORD wOPCCnt = 0; qAddr + wOPCCnt < qNext && qAddr + wOPCCnt < qEnd; ++wOPCCnt) {
      _ppbOpcBuf[dBase + wOPCCnt] = _pbRBuf[wOPCCnt];
    }
  }
}

void ObtainOpcArea() {
  // One byte at least, so that an empty area is no allocation failure.
  _ppbOpcBuf = static_cast<BYTE*>(std::malloc(_dOPC_BUF_SIZE ? _dOPC_BUF_SIZE : 1));
  if (_ppbOpcBuf == nullptr) ErrMsg(11);

#if !QULFLASH_BASIC
  if (!_fgOPCFromFlash) {
    DWORD dGot = 0;
    _fOpc = std::fopen(OPC_FILE, "rb");
    if (_fOpc != nullptr) {
      dGot = static_cast<DWORD>(std::fread(_ppbOpcBuf, 1, _dOPC_BUF_SIZE, _fOpc));
      std::fclose(_fOpc);
      _fOpc = nullptr;
    }
    if (dGot < _dOPC_BUF_SIZE) {
      std::printf("Read OPC from file fail\n");
      // Where the file falls short, keep what the drive holds now rather
      // than writing made-up bytes over its calibration.
      CaptureOpc(dGot);
    }
  } else {
    CaptureOpc(0);
  }

  for (DWORD i = 0; i < _dOPC_BUF_SIZE; ++i) _wOPCSum = static_cast<WORD>(_wOPCSum + _ppbOpcBuf[i]);

  BYTE fgSaved = FALSE;
  _fOpc = std::fopen(OPC_FILE, "wb");
  if (_fOpc != nullptr) {
    fgSaved = std::fwrite(_ppbOpcBuf, 1, _dOPC_BUF_SIZE, _fOpc) == _dOPC_BUF_SIZE;
    if (std::fclose(_fOpc) != 0) fgSaved = FALSE;
    _fOpc = nullptr;
  }
  if (!fgSaved) std::printf("Save OPC to file fail\n");
#else
  CaptureOpc(0);
#endif
}

// Puts the OPC bytes whose flash addresses fall inside the bank at dBank
// into that bank's two buffers, over the image's bytes. An area that runs
// past its bank is patched piecewise into each bank it overlaps.
void PatchOpc(DWORD dBank) {
  const QWORD qAreaLo = _dOPC_BUF_ADDR;
  const QWORD qAreaHi = qAreaLo + _dOPC_BUF_SIZE;
  const QWORD qBankLo = dBank;
  const QWORD qBankHi = qBankLo + BANK_SIZE;
  const QWORD qLo = qAreaLo > qBankLo ? qAreaLo : qBankLo;
  const QWORD qHi = qAreaHi < qBankHi ? qAreaHi : qBankHi;
  for (QWORD q = qLo; q < qHi; ++q) {
    const DWORD p = static_cast<DWORD>(q - qBankLo);
    BYTE* pbBuf = _ppbWBuf[p / WBUF_SIZE];
    if (pbBuf != nullptr) pbBuf[p % WBUF_SIZE] = _ppbOpcBuf[q - qAreaLo];
  }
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

  const DWORD dSavedStart = _dStartAddr;
  const BYTE bSavedCnt = _bFileCnt;
  _dStartAddr = dAddr;
  _bFileCnt = static_cast<BYTE>(dBanks);
  const BYTE fgOk = fgEraseFlash();
  _dStartAddr = dSavedStart;
  _bFileCnt = bSavedCnt;
  return fgOk;
}

// Programs every image once, from the first. FALSE when a failure used a
// retry and the write must start again from the erase.
BYTE fgProgramImages(BYTE* pbRtyCnt) {
  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    DWORD dAddr = _dStartAddr + static_cast<DWORD>(bIdx) * BANK_SIZE;
    if (!fgOpenImage(bIdx)) continue;

    for (;;) {
      // A bank beyond the chip's end would land on wrapped addresses, over
      // the banks at the bottom of the chip: stop before it.
      if (dAddr >= _rManuInfo[_bFlashId].dSize) ErrMsg(13);
      const BYTE fgAgain = fgReadBank();

      if (_fgSkipOPC) PatchOpc(dAddr);

      _wWIdx = 0;
      _bWBank = 0;
      for (DWORD dWrtCnt = 0; dWrtCnt < _dISize;) {
        if (!fgSProgramFlash(dAddr)) {
          UseRetry(pbRtyCnt, 8);
          return FALSE;
        }
        ChunkDone(&dAddr, &dWrtCnt, (_eWrtMd == WRT_ATMEL || _eWrtMd == WRT_SERIAL) ? TRUE : FALSE);
      }
      ReleaseBanks();

      if (!fgAgain) break;
      NextBank();
      if (fgChipEraseOnly() || _fgMerge) {
        std::printf("\n");
      } else if (!fgEraseNextBanks(dAddr, bIdx)) {
        UseRetry(pbRtyCnt, 9);
        return FALSE;
      }
      std::printf("\rUpdating.....00%% \b");
    }
    CloseInput();
  }
  return TRUE;
}

}  // namespace

void WriteCmd() {
  if (iInitIDE() == -1) ErrMsg(0);
  if (!fgIdentifyFlash()) ErrMsg(12);
  // A chip the catalogue does not know has no write method or programming
  // unit: refuse it before anything is erased.
  if (_bFlashId == UNKNOWN_FLASH_ID || _wWRITE_SEC_SIZE == 0) ErrMsg(12);

  const DWORD dSize = _rManuInfo[_bFlashId].dSize;
  if (dSize <= _dStartAddr) ErrMsg(13);

  std::printf("\nFlash Type : %s\n", _rManuInfo[_bFlashId].pcFlashStr);
  if (_fgChkProtect && _fgOnly_ChkProtect) return;

  CheckFirstImage();
  DisableUSB();
  platform::DisableInterrupts();

  if (_fgSkipOPC) ObtainOpcArea();

  BYTE bRtyCnt = 0;
  if (_fgShowTime) {
    lTime = platform::lCurrentTime();
    lStartTime = lTime;
    std::printf("START Date and Time:\t\t\t%s", platform::pcDateText(lTime));
  }

  // Every attempt starts from the run's own start bank, also after banks of
  // a multi-bank image have moved _dStartAddr on.
  const DWORD dRunStart = _dStartAddr;
  for (;;) {
    _dStartAddr = dRunStart;
    CloseInput();
    ReleaseBanks();
    if (!fgEraseFlash()) {
      UseRetry(&bRtyCnt, 9);
      continue;
    }
    _wDataSum = 0;
    std::printf("\rUpdating.....00%%");
    if (fgProgramImages(&bRtyCnt)) break;
  }

  platform::EnableInterrupts();
  RestoreUSB();

  ShowFinished();
}

QULFLASH_END
