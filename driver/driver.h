// SPDX-License-Identifier: GPL-2.0-or-later
// The program's frame: entry, error exit, command line.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

// The entry routine: banner, parse, one command, drive reset, reboot request.
void main(int iArgc, char** ppcArgv);
void InitVar();
[[noreturn]] void ErrMsg(int iErrCode);
void ShowBootMsg();

BYTE fgChkUsage(int iArgc, char** ppcArgv);
void ShowUsage();
BYTE bHexVal(char bKeyIn);

QULFLASH_END
