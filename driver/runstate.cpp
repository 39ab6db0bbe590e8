// SPDX-License-Identifier: GPL-2.0-or-later
// Start values of the run state.
#include "driver/runstate.h"

#include <cstdlib>

#include "flash/catalogue.h"
#include "image/image.h"

QULFLASH_BEGIN

const char* const _ppcErrMsg[ERR_MSG_COUNT] = {
    "fail to initial IDE port, please reboot PC!",
    "fail to initial IDE port, check the IDE port!",
    "fail to open output file!",
    "fail to open input file!",
    "fail to write output file!",
    "fail to read input file!",
    "input file format mismatched!",
    "fail to read flash!",
    "fail to write flash!",
    "fail to erase flash!",
    "verify flash failed!",
    "fail to allocate memory!",
    "fail to identify the flash type!",
    "flash size is smaller then the selected address!",
};

#if !QULFLASH_BASIC
std::FILE* _fOpc = nullptr;
BYTE _fgOPCFromFlash = 1;
WORD _wOPCSum = 0;
#endif
BYTE _fgMerge = 0;
BYTE _fgMultiFile = 0;
BYTE _fgAutoWrite = 0;
BYTE _fgChkProtect = 0;
BYTE _fgOnly_ChkProtect = 1;
BYTE _fgSkipOPC = 0;
BYTE _fgSTMSerial = 0;
BYTE _fgX16Adrsing = 0;
DWORD _wWRITE_SEC_SIZE = 0x80;
DWORD _dOPC_BUF_ADDR = 0x1F000;
DWORD _dOPC_BUF_SIZE = 0x800;
BYTE _fgShowTime = 0;
LONG lFlashRetryCnt = 0;
const WORD dev_id[3] = {0x24C2, 0x24C4, 0x24C7};

WORD usb_int[3] = {0, 0, 0};
DWORD base_addr[3] = {0, 0, 0};
LONG lEndTime = 0;
LONG lStartTime = 0;
LONG lTime = 0;
BYTE* _ppbOpcBuf = nullptr;
DWORD _dStartAddr = 0;
eWriteMethod _eWrtMd = WRT_ATMEL;
BYTE _bFlashId = UNKNOWN_FLASH_ID;
BYTE _bRWData = 0;
WORD _wSecSum = 0;
WORD _wDataSum = 0;
BYTE _wHexSum = 0;
BYTE _fgHexFile = 0;
DWORD _dISize = 0;
DWORD _wWIdx = 0;
BYTE _bWBank = 0;
BYTE* _ppbWBuf[4] = {nullptr, nullptr, nullptr, nullptr};
BYTE _pbRBuf[RBUF_SIZE] = {};
std::FILE* _fIn = nullptr;
BYTE _pbBankUse[MAX_BANKS] = {};
BYTE* _ppbBankPlan[MAX_BANKS] = {};
BYTE _pbImageBanks[FILE_NAME_SLOTS] = {};
std::FILE* _fOut = nullptr;
BYTE _bFileCnt = 0;
char* _ppcFName[FILE_NAME_SLOTS] = {};
BYTE _bCmd = 0;
BYTE _bMSSel = 0;
WORD _wPort = 0;

namespace {
void CloseFile(std::FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}
}  // namespace

void ResetRunState() {
  CloseFile(_fIn);
  CloseFile(_fOut);
#if !QULFLASH_BASIC
  CloseFile(_fOpc);
  _fgOPCFromFlash = 1;
  _wOPCSum = 0;
#endif
  for (BYTE*& p : _ppbWBuf) {
    std::free(p);
    p = nullptr;
  }
  std::free(_ppbOpcBuf);
  _ppbOpcBuf = nullptr;
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    std::free(_ppbBankPlan[b]);
    _ppbBankPlan[b] = nullptr;
    _pbBankUse[b] = BANK_ALONE;
  }
  for (BYTE& b : _pbImageBanks) b = 0;
  // Names generated for /Mn own their storage; explicit names point at argv.
  if (_fgMultiFile) {
    for (char*& p : _ppcFName) std::free(p);
  }
  for (char*& p : _ppcFName) p = nullptr;

  RestoreCatalogue();
  ResetImageReader();

  _fgMerge = 0;
  _fgMultiFile = 0;
  _fgAutoWrite = 0;
  _fgChkProtect = 0;
  _fgOnly_ChkProtect = 1;
  _fgSkipOPC = 0;
  _fgSTMSerial = 0;
  _fgX16Adrsing = 0;
  _wWRITE_SEC_SIZE = 0x80;
  _dOPC_BUF_ADDR = 0x1F000;
  _dOPC_BUF_SIZE = 0x800;
  _fgShowTime = 0;
  lFlashRetryCnt = 0;
  for (int i = 0; i < 3; ++i) {
    usb_int[i] = 0;
    base_addr[i] = 0;
  }
  lEndTime = lStartTime = lTime = 0;
  _dStartAddr = 0;
  _eWrtMd = WRT_ATMEL;
  _bFlashId = UNKNOWN_FLASH_ID;
  _bRWData = 0;
  _wSecSum = 0;
  _wDataSum = 0;
  _wHexSum = 0;
  _fgHexFile = 0;
  _dISize = 0;
  _wWIdx = 0;
  _bWBank = 0;
  for (BYTE& b : _pbRBuf) b = 0;
  _bFileCnt = 0;
  _bCmd = 0;
  _bMSSel = 0;
  _wPort = 0;
}

QULFLASH_END
