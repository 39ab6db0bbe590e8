// SPDX-License-Identifier: GPL-2.0-or-later
// The run state: every global of the program, with its start value in
// runstate.cpp. All routines share it; ResetRunState puts it back to the
// start values (and releases what it holds) so in-process tests stay apart.
#pragma once
#include <cstdio>

#include "driver/edition.h"
#include "platform/types.h"

QULFLASH_BEGIN

enum eWriteMethod : WORD {
  WRT_ATMEL = 0,   // page-write chip
  WRT_JEDEC = 1,   // JEDEC byte program, sector or chip erase
  WRT_SERIAL = 2,  // serial flash behind the drive's block interface
};

struct _strucManuInfo {
  BYTE bManuId;
  BYTE bDevId;
  eWriteMethod eWrt;
  DWORD dSize;
  DWORD dSecSize;
  char pcFlashStr[40];
};
typedef _strucManuInfo strucManuInfo;

#if QULFLASH_BASIC
constexpr BYTE UNKNOWN_FLASH_ID = 85;
#else
constexpr BYTE UNKNOWN_FLASH_ID = 86;
#endif
constexpr int MANU_INFO_ROWS = UNKNOWN_FLASH_ID + 1;

constexpr int ERR_MSG_COUNT = 14;
constexpr int FILE_NAME_SLOTS = 16;
constexpr DWORD WBUF_SIZE = 0x8000;
constexpr DWORD RBUF_SIZE = 2048;
// Banks of 64 KB in the largest chip (1 MB).
constexpr BYTE MAX_BANKS = 16;

// What a write does with a bank of the chip (_pbBankUse).
constexpr BYTE BANK_ALONE = 0;  // not touched: no erase reaches it, nothing is written there
constexpr BYTE BANK_IMAGE = 1;  // an image's bank is written there
constexpr BYTE BANK_KEEP = 2;   // an erase reaches it: its bytes are read first and programmed back

// Options, catalogue and tables.
extern const char* const _ppcErrMsg[ERR_MSG_COUNT];
extern strucManuInfo _rManuInfo[MANU_INFO_ROWS];
#if !QULFLASH_BASIC
extern std::FILE* _fOpc;
extern BYTE _fgOPCFromFlash;
extern WORD _wOPCSum;
#endif
extern BYTE _fgMerge;
extern BYTE _fgMultiFile;
extern BYTE _fgAutoWrite;
extern BYTE _fgChkProtect;
extern BYTE _fgOnly_ChkProtect;
extern BYTE _fgSkipOPC;
extern BYTE _fgSTMSerial;
extern BYTE _fgX16Adrsing;
extern DWORD _wWRITE_SEC_SIZE;
extern DWORD _dOPC_BUF_ADDR;
extern DWORD _dOPC_BUF_SIZE;
extern BYTE _fgShowTime;
extern LONG lFlashRetryCnt;
extern const WORD dev_id[3];

// Working state.
extern WORD usb_int[3];
extern DWORD base_addr[3];
extern LONG lEndTime;
extern LONG lStartTime;
extern LONG lTime;
extern BYTE* _ppbOpcBuf;
extern DWORD _dStartAddr;
extern eWriteMethod _eWrtMd;
extern BYTE _bFlashId;
extern BYTE _bRWData;
extern WORD _wSecSum;
extern WORD _wDataSum;
extern BYTE _wHexSum;
extern BYTE _fgHexFile;
extern DWORD _dISize;
extern DWORD _wWIdx;
extern BYTE _bWBank;
extern BYTE* _ppbWBuf[4];
extern BYTE _pbRBuf[RBUF_SIZE];
extern std::FILE* _fIn;
// The write's plan, made before the first change: for each bank, its use
// and the 64 KB it must hold when the write is done (null: left alone);
// for each name of the list, the banks its image takes (0: skipped).
extern BYTE _pbBankUse[MAX_BANKS];
extern BYTE* _ppbBankPlan[MAX_BANKS];
extern BYTE _pbImageBanks[FILE_NAME_SLOTS];
extern std::FILE* _fOut;
extern BYTE _bFileCnt;
extern char* _ppcFName[FILE_NAME_SLOTS];
extern BYTE _bCmd;
extern BYTE _bMSSel;
extern WORD _wPort;

// Back to the start values: closes open files, releases the bank buffers,
// the OPC buffer and generated file names, restores the catalogue.
void ResetRunState();

QULFLASH_END
