// SPDX-License-Identifier: GPL-2.0-or-later
// Commands R, SR and C: copy the flash into image files, one 64 KB bank per
// file or every bank from the start bank into one merged file, or only
// identify the chip.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "flash/chip_quirks.h"
#include "flash/flash.h"
#include "image/image.h"
#include "ops/op_common.h"
#include "ops/ops.h"
#include "ops/output_list.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

namespace {

// A framing record that does not reach the stream means a short file, which
// the run would otherwise report as written.
void PutRecord(const char* pcRecord) {
  if (std::fputs(pcRecord, _fOut) < 0) FileErrMsg(ERR_WRITE_OUTPUT, _pcOutName, nullptr);
}

// Puts the finished output image in place: flushed to disk, then renamed
// over the old file. A file that could not be made whole is an error like
// any other failed write, and the old file stays as it was.
void FinishOutput() {
  std::FILE* fOut = _fOut;
  _fOut = nullptr;  // let go below, whatever happens, so ErrMsg must not drop it again
  if (!platform::fgFinishOutput(fOut)) FileErrMsg(ERR_WRITE_OUTPUT, _pcOutName, nullptr);
}

#if !QULFLASH_BASIC
// Adds the bytes of the chunk at dAddr that lie in the OPC area to _wOPCSum.
// wOPCCnt counts the area bytes summed so far in this operation.
void AddOpcSum(DWORD dAddr, DWORD dLen, WORD* pwOPCCnt) {
  DWORD dPos;
  if (dAddr > _dOPC_BUF_ADDR) {
    if (dAddr - _dOPC_BUF_ADDR >= _dOPC_BUF_SIZE) return;
    dPos = 0;
  } else {
    if (_dOPC_BUF_ADDR - dAddr >= dLen) return;
    dPos = _dOPC_BUF_ADDR - dAddr;
  }
  for (; dPos < dLen && *pwOPCCnt < _dOPC_BUF_SIZE; ++dPos, ++*pwOPCCnt) {
    _wOPCSum = static_cast<WORD>(_wOPCSum + _pbRBuf[dPos]);
  }
}
#endif

// A serial flash read with the other family's switch gives 00h for every
// byte: the drive drives the chip with a command set it does not know. A
// flash can hold nothing but 00h, so the run stands as it is; the user is
// told which switch to try.
void WarnAllZero() {
  std::printf("Warning: all bytes read 00h, as with the wrong serial switch: try %s\n",
              fgChipHas(QUIRK_SST_MARK) ? "/ST" : "/SST");
}

BYTE fgChunkAllZero(DWORD dLen) {
  for (DWORD i = 0; i < dLen; ++i) {
    if (_pbRBuf[i] != 0x00) return FALSE;
  }
  return TRUE;
}

}  // namespace

void ReadCmd() {
  if (iInitIDE() == IDE_NOT_READY) ErrMsg(ERR_INIT_IDE);
  if (!fgIdentifyFlash()) ErrMsg(ERR_IDENTIFY_FLASH);

  const DWORD dSize = _rManuInfo[_bFlashId].dSize;
  // Compared in 64 bits: a start bank near the top of the address range must
  // not wrap past the chip's size and pass.
  const unsigned long long qEnd =
      static_cast<unsigned long long>(_dStartAddr) + static_cast<unsigned long long>(_bFileCnt) * BANK_SIZE;
  if (qEnd > dSize) {
    const DWORD dFits = dSize > _dStartAddr ? (dSize - _dStartAddr) / BANK_SIZE : 0;
    BeyondChip(static_cast<BYTE>(dFits), _dStartAddr / BANK_SIZE + dFits, dSize);
  }

  std::printf("\nFlash Type : %s\n", _rManuInfo[_bFlashId].pcFlashStr);
  if (_fgChkProtect && _fgOnly_ChkProtect) return;

  const DWORD dChunk = dReadChunk();
  DWORD dAddr = _dStartAddr;
#if !QULFLASH_BASIC
  WORD wOPCCnt = 0;
#endif
  BYTE fgAllZero = TRUE;
  _wDataSum = 0;
  std::printf("\nReading.....00%%");
  // Where the first file would be opened: after the checks of the drive,
  // before a byte of the flash is read.
  CheckOutputList();

  for (BYTE bIdx = 0; bIdx < _bFileCnt; ++bIdx) {
    // Never through a link planted under the name, never into a FIFO or a
    // device: only a regular file is written, under a new name until the
    // whole file is there.
    _pcOutName = _ppcFName[bIdx];
    _fOut = platform::pfBeginOutput(_pcOutName, _fgHexFile);
    if (_fOut == nullptr) FileErrMsg(ERR_OPEN_OUTPUT, _pcOutName, nullptr);

    for (;;) {
      for (DWORD dReadCnt = 0; dReadCnt < BANK_SIZE; dReadCnt += dChunk) {
        ReadChunk(dAddr);
        if (fgAllZero && !fgChunkAllZero(dChunk)) fgAllZero = FALSE;
        if (!fgWriteBuf(dAddr)) FileErrMsg(ERR_WRITE_OUTPUT, _pcOutName, nullptr);
#if !QULFLASH_BASIC
        if (_fgSkipOPC) AddOpcSum(dAddr, dChunk, &wOPCCnt);
#endif
        dAddr += dChunk;
        ShowRate(dAddr - _dStartAddr, static_cast<DWORD>(_bFileCnt) * BANK_SIZE);
        _wDataSum = static_cast<WORD>(_wDataSum + _wSecSum);
      }
      if (!_fgMerge) break;
      if (dAddr >= dSize) {
        bIdx = _bFileCnt;  // the merged file took the rest of the chip: no further files
        break;
      }
      if (_fgHexFile) PutRecord(HEX_NEXT_BANK_RECORD);
      std::printf("\rReading.....00%% \b");
      _dStartAddr += BANK_SIZE;
    }

    if (_fgHexFile) PutRecord(HEX_END_RECORD);
    FinishOutput();
  }

  ShowFinished();
  if (_eWrtMd == WRT_SERIAL && fgAllZero) WarnAllZero();
}

QULFLASH_END
