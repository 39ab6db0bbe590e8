// SPDX-License-Identifier: GPL-2.0-or-later
// The program's frame: banner, one command per run, the fatal-error exit and
// the closing reboot request.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "drivelink/drivelink.h"
#include "driver/driver.h"
#include "flash/catalogue.h"
#include "flash/chip_quirks.h"
#include "ops/ops.h"
#include "ops/safety_copy.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// Printed after a write with /T; WriteCmd has already printed the start.
void ShowDownloadTime() {
  lTime = platform::lCurrentTime();
  lEndTime = lTime;
  std::printf("ENDDING Date and Time:\t\t\t%s", platform::pcDateText(lTime));
  std::printf("DOWNLOAD TIME :\t\t\t\t%ld sec",
              static_cast<long>(lEndTime) - static_cast<long>(lStartTime));
  std::printf("\nRetry Count :\t\t\t\t%ld ", static_cast<long>(lFlashRetryCnt));
}

}  // namespace

void InitVar() {
  _fIn = nullptr;
  _fOut = nullptr;
  for (BYTE*& pbBuf : _ppbWBuf) pbBuf = nullptr;
}

void ShowBootMsg() { std::printf("\n>>> Please REBOOT your PC !\n"); }

namespace {

// What every fatal end does after its message.
[[noreturn]] void EndAfterError(int iErrCode) {
  // Handles and slots are emptied as they are let go, so that nothing on
  // the way out closes or releases them a second time.
  if (_fIn) {
    std::fclose(_fIn);
    _fIn = nullptr;
  }
  // An output image not finished is removed: no part of a file is left
  // under a name, and an older file there stays as it was.
  if (_fOut) {
    platform::DropOutput(_fOut);
    _fOut = nullptr;
  }
  // A write that has changed the flash puts back what it can, and names
  // its safety copy, while the drive is still in upgrade mode.
  PutBackAfterFailure(iErrCode);
  for (BYTE*& pbBuf : _ppbWBuf) {
    if (pbBuf) {
      std::free(pbBuf);
      pbBuf = nullptr;
    }
  }
  // The drive must leave upgrade mode after a failure as well.
  fgResetIDE();
  std::fflush(stdout);
  // The exit status is meant as -(code + 1); the operating system keeps only
  // its low 8 bits, which is 255 - code.
  platform::ExitProgram(255 - iErrCode);
}

}  // namespace

void ErrMsg(int iErrCode) {
  std::printf("\nERR:%s\n", _ppcErrMsg[iErrCode]);
  EndAfterError(iErrCode);
}

void FileErrMsg(int iErrCode, const char* pcName, const char* pcReason) {
  // The system's reason is taken before anything else can change errno.
  const char* pcWhy = pcReason != nullptr ? pcReason : platform::pcFileReason(pcName, errno);
  std::printf("\nERR:%s\n", _ppcErrMsg[iErrCode]);
  // The note comes after the ERR line, which ends the progress line on the
  // console, so that the two streams read in order on a terminal.
  std::fflush(stdout);
  platform::FileNote(pcName, pcWhy);
  EndAfterError(iErrCode);
}

void main(int iArgc, char** ppcArgv) {
  SetFlashId(UNKNOWN_FLASH_ID);
  std::printf("QULFLASH ATAPI Drive Flash Utility (Ver 1.80)\n");

  if (!fgChkUsage(iArgc, ppcArgv)) {
    // A bad command line leaves the drive alone.
    ShowUsage();
    return;
  }

  InitVar();
  switch (_bCmd) {
    case CMD_CODE_READ:
      ReadCmd();
      break;
    case CMD_CODE_ICE_WRITE:
      ICE_WriteCmd();
      break;
    default:
      WriteCmd();
      if (_fgShowTime == 1) ShowDownloadTime();
      break;
  }

  fgResetIDE();
  ShowBootMsg();
}

QULFLASH_END
