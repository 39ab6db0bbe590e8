// SPDX-License-Identifier: GPL-2.0-or-later
// The steps the read and write commands share.
#include "ops/op_common.h"

#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "drivelink/drivelink.h"
#include "image/image.h"

QULFLASH_BEGIN

void ReleaseBanks() {
  for (BYTE*& pbBuf : _ppbWBuf) {
    std::free(pbBuf);
    pbBuf = nullptr;
  }
}

void CloseInput() {
  if (_fIn != nullptr) {
    std::fclose(_fIn);
    _fIn = nullptr;
  }
}

BYTE fgReadBank() {
  const int iRes = iReadFile();
  if (iRes == READ_FAILED) ErrMsg(ERR_READ_INPUT);
  if (iRes == READ_BAD_FORMAT) ErrMsg(ERR_FILE_FORMAT);
  return iRes == READ_BANK_MORE ? TRUE : FALSE;
}

// The reset is a parallel-bus command sequence: a serial flash has no read
// mode to return to, and the drive's serial interface would take its
// control codes for operations of its own, so it gets none.
void UseRetry(BYTE* pbRtyCnt, int iErrCode) {
  if (*pbRtyCnt >= RETRY_LIMIT) ErrMsg(iErrCode);
  ++*pbRtyCnt;
  if (_eWrtMd != WRT_SERIAL) fgFlashCmd(CMD_RESET);
}

void ReadChunk(DWORD dAddr) {
  BYTE bRtyCnt = 0;
  while (!fgSReadFlashReady(dAddr)) {
    if (bRtyCnt >= RETRY_LIMIT) ErrMsg(ERR_READ_FLASH);
    ++bRtyCnt;
  }
}

void ShowRate(DWORD dDone, DWORD dTotal) {
  const WORD wRate = static_cast<WORD>((dDone * 100) / dTotal);
  std::printf("\b\b\b%02d%%", wRate);
}

void ChunkDone(DWORD* pdAddr, DWORD* pdWrtCnt, BYTE fgMoveIdx) {
  if (fgMoveIdx) _wWIdx += _wWRITE_SEC_SIZE;
  *pdAddr += _wWRITE_SEC_SIZE;
  *pdWrtCnt += _wWRITE_SEC_SIZE;
  if (_wWIdx >= WBUF_SIZE) {
    _wWIdx = 0;
    ++_bWBank;
  }
  ShowRate(*pdAddr - _dStartAddr, _dISize * static_cast<DWORD>(_bFileCnt));
  _wDataSum = static_cast<WORD>(_wDataSum + _wSecSum);
}

void NextBank() {
  _dStartAddr += BANK_SIZE;
  std::printf("\b\b\b\bBank%d Ok!", static_cast<int>(_dStartAddr / BANK_SIZE - 1));
}

void ShowFinished() {
#if QULFLASH_BASIC
  std::printf("\b\b\b\bFinished!(%04X)\n", _wDataSum);
#else
  std::printf("\b\b\b\bFinished! DataSum %04X, OPCSum %4X\n", static_cast<WORD>(_wDataSum - _wOPCSum), _wOPCSum);
#endif
}

QULFLASH_END
