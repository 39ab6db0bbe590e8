// SPDX-License-Identifier: GPL-2.0-or-later
// The steps the read and write commands share.
#include "ops/op_common.h"

#include <cstdio>
#include <cstdlib>

#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "image/image.h"
#include "state/err_msg.h"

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

void BeyondChip(BYTE bFile, DWORD dBank, DWORD dChipSize) {
  static char pcOption[16];
  const char* pcName = pcOption;
  if (bFile < _bFileCnt && _ppcFName[bFile] != nullptr) {
    pcName = _ppcFName[bFile];
  } else {
    std::snprintf(pcOption, sizeof pcOption, "/A%lu", static_cast<unsigned long>(_dStartAddr / BANK_SIZE));
  }
  char pcWhy[96];
  if (dChipSize >= BANK_SIZE) {
    std::snprintf(pcWhy, sizeof pcWhy, "takes bank %lu, beyond the end of the chip (%lu KB: banks 0 to %lu)",
                  static_cast<unsigned long>(dBank), static_cast<unsigned long>(dChipSize / 1024),
                  static_cast<unsigned long>(dChipSize / BANK_SIZE - 1));
  } else {
    std::snprintf(pcWhy, sizeof pcWhy, "takes bank %lu, beyond the end of the chip (%lu KB)",
                  static_cast<unsigned long>(dBank), static_cast<unsigned long>(dChipSize / 1024));
  }
  FileErrMsg(ERR_FLASH_SIZE, pcName, pcWhy);
}

BYTE fgReadBank() {
  const int iRes = iReadFile();
  // Short of a read error, the stream holds nothing: an empty BIN file.
  if (iRes == READ_FAILED) FileErrMsg(ERR_READ_INPUT, _pcInName, std::ferror(_fIn) ? nullptr : "is empty");
  if (iRes == READ_BAD_FORMAT) BadImage("holds a record with a wrong checksum, length or type");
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

void MoveBufferPast(DWORD dLen) {
  // The ICE write programs its chunks with a routine of its own, which
  // leaves the position to the caller whatever the write method says.
  if (_bCmd == CMD_CODE_ICE_WRITE || !fgProgramMovesIdx()) _wWIdx += dLen;
  if (_wWIdx >= WBUF_SIZE) {
    _wWIdx = 0;
    ++_bWBank;
  }
}

void ChunkDone(DWORD* pdAddr, DWORD* pdWrtCnt) {
  MoveBufferPast(_wWRITE_SEC_SIZE);
  *pdAddr += _wWRITE_SEC_SIZE;
  *pdWrtCnt += _wWRITE_SEC_SIZE;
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
