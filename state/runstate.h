// SPDX-License-Identifier: GPL-2.0-or-later
// The run state: every global of the program, with its start value in the
// lists below. All routines share it; ResetRunState puts it back to the
// start values (and releases what it holds) so in-process tests stay apart.
// It is the bottom room of the program: it includes only the platform's
// types, and every room above may include it.
#pragma once
#include <cstdio>

#include "state/edition.h"
#include "platform/types.h"

QULFLASH_BEGIN

enum eWriteMethod : WORD {
  WRT_ATMEL = 0,   // page-write chip
  WRT_JEDEC = 1,   // JEDEC byte program, sector or chip erase
  WRT_SERIAL = 2,  // serial flash behind the drive's block interface
};

// The error codes (eErrCode) are platform/types.h's: a backend ends a run
// with one too.

// The command codes in _bCmd.
constexpr BYTE CMD_CODE_NONE = 0;       // before the command line is parsed
constexpr BYTE CMD_CODE_READ = 1;       // R, C and SR
constexpr BYTE CMD_CODE_WRITE = 2;      // W
constexpr BYTE CMD_CODE_ICE_WRITE = 3;  // SW

// A retry counter starts at 0 and is tested against the limit before it
// is counted up: an action gets RETRY_LIMIT + 1 attempts at most.
constexpr BYTE RETRY_LIMIT = 10;

constexpr int FILE_NAME_SLOTS = 16;
// The bank buffers: WBUF_SLOTS slots of WBUF_SIZE bytes, two to a bank.
constexpr BYTE WBUF_SLOTS = 4;
constexpr DWORD WBUF_SIZE = 0x8000;
constexpr DWORD RBUF_SIZE = 2048;
// A bank: the 64 KB that one image bank fills, two write buffers' worth;
// the largest chip (1 MB) has 16.
constexpr DWORD BANK_SIZE = 0x10000;
constexpr BYTE MAX_BANKS = 16;
// Room for the name of a write's safety copy (ops/safety_copy_name.h).
constexpr int COPY_NAME_SLOT = 72;

// The IDE positions: the command-block base port in _wPort, the device
// select for Drive/Head in _bMSSel.
constexpr WORD IDE_PRIMARY_PORT = 0x1F0;
constexpr WORD IDE_SECONDARY_PORT = 0x170;
constexpr BYTE IDE_SELECT_MASTER = 0xA0;
constexpr BYTE IDE_SELECT_SLAVE = 0xB0;

// An erased flash byte, and what the image reader leaves where an image
// has no data.
constexpr BYTE ERASED_BYTE = 0xFF;

// The programming unit of a JEDEC chip, and of the ICE write, which
// identifies no chip.
constexpr DWORD JEDEC_WRITE_SEC_SIZE = 0x80;
// The OPC area when /O gives no other (where the drives keep their
// calibration), and the most that /O may ask for.
constexpr DWORD OPC_DEFAULT_ADDR = 0x1F000;
constexpr DWORD OPC_DEFAULT_SIZE = 0x800;
constexpr DWORD OPC_MAX_SIZE = 0x8000;

// What a write does with a bank of the chip (_pbBankUse).
constexpr BYTE BANK_ALONE = 0;  // not touched: no erase reaches it, nothing is written there
constexpr BYTE BANK_IMAGE = 1;  // an image's bank is written there
constexpr BYTE BANK_KEEP = 2;   // an erase reaches it: its bytes are read first and programmed back

// The tables: the error messages and the USB host controllers' device IDs.
// The chip catalogue is flash/catalogue.h's.
extern const char* const _ppcErrMsg[ERR_MSG_COUNT];
extern const WORD dev_id[3];

// Every other global of the run state, once: type, name and start value
// (arrays: element type, name and count; they start all zero or null).
// runstate.cpp defines them from these lists and ResetRunState sets each
// back from them, so a new global is one line here and cannot carry a value
// from one in-process run into the next. Comments are /* */: the lists are
// macros.
#define QULFLASH_RUN_VALUES(X)                                                          \
  /* Options. */                                                                        \
  X(BYTE, _fgMerge, 0)                                                                  \
  X(BYTE, _fgMultiFile, 0)                                                              \
  X(BYTE, _fgAutoWrite, 0)                                                              \
  X(BYTE, _fgChkProtect, 0)                                                             \
  X(BYTE, _fgOnly_ChkProtect, 1)                                                        \
  X(BYTE, _fgSkipOPC, 0)                                                                \
  X(BYTE, _fgSTMSerial, 0)                                                              \
  X(BYTE, _fgX16Adrsing, 0)                                                             \
  X(DWORD, _wWRITE_SEC_SIZE, JEDEC_WRITE_SEC_SIZE)                                      \
  X(DWORD, _dOPC_BUF_ADDR, OPC_DEFAULT_ADDR)                                            \
  X(DWORD, _dOPC_BUF_SIZE, OPC_DEFAULT_SIZE)                                            \
  X(BYTE, _fgShowTime, 0)                                                               \
  X(LONG, lFlashRetryCnt, 0)                                                            \
  /* Working state. */                                                                  \
  X(LONG, lEndTime, 0)                                                                  \
  X(LONG, lStartTime, 0)                                                                \
  X(LONG, lTime, 0)                                                                     \
  X(BYTE*, _pbOpcBuf, nullptr)                                                          \
  X(DWORD, _dStartAddr, 0)                                                              \
  X(eWriteMethod, _eWrtMd, WRT_ATMEL)                                                   \
  X(BYTE, _bRWData, 0)                                                                  \
  /* The last byte access on the parallel bus was a read (drivelink.h). */              \
  X(BYTE, _fgAfterRead, 0)                                                              \
  X(WORD, _wSecSum, 0)                                                                  \
  X(WORD, _wDataSum, 0)                                                                 \
  X(BYTE, _wHexSum, 0)                                                                  \
  X(BYTE, _fgHexFile, 0)                                                                \
  X(DWORD, _dISize, 0)                                                                  \
  X(DWORD, _wWIdx, 0)                                                                   \
  X(BYTE, _bWBank, 0)                                                                   \
  X(std::FILE*, _fIn, nullptr)                                                          \
  X(std::FILE*, _fOut, nullptr)                                                         \
  /* The names of the images in _fIn and _fOut, for the line that names   */         \
  /* the file an error is about.                                           */         \
  X(const char*, _pcInName, nullptr)                                                    \
  X(const char*, _pcOutName, nullptr)                                                   \
  X(BYTE, _bFileCnt, 0)                                                                 \
  X(BYTE, _bCmd, CMD_CODE_NONE)                                                         \
  X(BYTE, _bMSSel, 0)                                                                   \
  X(WORD, _wPort, 0)                                                                    \
  /* The write's safety copy: the flash of its banks before the first change */         \
  /* (_pbFlashCopy, as read now; _pbOldCopy, an unfinished run's copy found  */         \
  /* on disk, which then is the run's copy), its first bank and bank count,  */         \
  /* and whether a failure from here on must put back what it can.           */         \
  X(BYTE*, _pbFlashCopy, nullptr)                                                       \
  X(BYTE*, _pbOldCopy, nullptr)                                                         \
  X(BYTE, _bCopyFirst, 0)                                                               \
  X(BYTE, _bCopyBanks, 0)                                                               \
  X(BYTE, _fgCopyFound, 0)                                                              \
  X(BYTE, _fgPutBack, 0)                                                                \
  /* A write's erase of a bank it does again after a failure: a sector     */         \
  /* that reads erased already gets no erase command, any other one only;  */         \
  /* the write's next retry is the one after it.                           */         \
  X(BYTE, _fgEraseRedo, 0)

#define QULFLASH_RUN_ARRAYS(X)                                                          \
  X(WORD, usb_int, 3)                                                                   \
  X(DWORD, base_addr, 3)                                                                \
  X(BYTE*, _ppbWBuf, WBUF_SLOTS)                                                        \
  X(BYTE, _pbRBuf, RBUF_SIZE)                                                           \
  /* The write's plan, made before the first change: for each bank, its use  */         \
  /* and the 64 KB it must hold when the write is done (null: left alone);   */         \
  /* for each name of the list, the banks its image takes (0: skipped).      */         \
  X(BYTE, _pbBankUse, MAX_BANKS)                                                        \
  X(BYTE*, _ppbBankPlan, MAX_BANKS)                                                     \
  X(BYTE, _pbImageBanks, FILE_NAME_SLOTS)                                               \
  X(char, _pcCopyName, COPY_NAME_SLOT)                                                  \
  X(char*, _ppcFName, FILE_NAME_SLOTS)

// The OPC file's state exists in the full edition only.
#if QULFLASH_BASIC
#define QULFLASH_RUN_VALUES_FULL(X)
#else
#define QULFLASH_RUN_VALUES_FULL(X)                                                     \
  X(std::FILE*, _fOpc, nullptr)                                                         \
  X(BYTE, _fgOPCFromFlash, 1)                                                           \
  X(WORD, _wOPCSum, 0)
#endif

// The chip the run works on: its catalogue row, and the facts of it that the
// bus needs, which the bus reads here: the catalogue lies above the bus.
// Their start values are the unknown row's (no chip identified yet), facts
// of the catalogue; so the chip room defines these, sets them all at once
// when a row is chosen (SetFlashId) and puts them back
// (flash/chip_quirks.cpp).
#define QULFLASH_CHIP_VALUES(X)                                                         \
  X(BYTE, _bFlashId, UNKNOWN_FLASH_ID)                                                  \
  /* A row of the catalogue is chosen: the bus ready wait has its bound. */             \
  X(BYTE, _fgFlashKnown, FALSE)                                                         \
  /* Every bus access waits for Status 70h. */                                          \
  X(BYTE, _fgReadyWait, fgUnknownRowHas(QUIRK_READY_WAIT))                              \
  /* The toggle wait begins with one read more. */                                      \
  X(BYTE, _fgToggleExtraRead, fgUnknownRowHas(QUIRK_TOGGLE_EXTRA_READ))                 \
  /* DQ5 means an operation past its timing limits. */                                  \
  X(BYTE, _fgDQ5Timeout, fgUnknownRowHas(QUIRK_DQ5))                                    \
  /* A serial sequence starts with the SST chip mark. */                                \
  X(BYTE, _fgSSTMark, fgUnknownRowHas(QUIRK_SST_MARK))

#define QULFLASH_DECLARE_VALUE(TYPE, NAME, START) extern TYPE NAME;
#define QULFLASH_DECLARE_ARRAY(TYPE, NAME, COUNT) extern TYPE NAME[COUNT];
QULFLASH_RUN_VALUES(QULFLASH_DECLARE_VALUE)
QULFLASH_RUN_VALUES_FULL(QULFLASH_DECLARE_VALUE)
QULFLASH_CHIP_VALUES(QULFLASH_DECLARE_VALUE)
QULFLASH_RUN_ARRAYS(QULFLASH_DECLARE_ARRAY)
#undef QULFLASH_DECLARE_VALUE
#undef QULFLASH_DECLARE_ARRAY

// The lists above but the chip values back to their start values: closes
// open files, releases the bank buffers, the OPC buffer and generated file
// names. ResetRunState (driver/driver.h) does this and puts back the state
// the rooms above keep.
void ResetRunValues();

QULFLASH_END
