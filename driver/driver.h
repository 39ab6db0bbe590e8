// SPDX-License-Identifier: GPL-2.0-or-later
// The program's frame: entry, error exit, command line.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

// The entry routine: banner, parse, one command, drive reset, reboot request.
void main(int iArgc, char** ppcArgv);
void InitVar();
[[noreturn]] void ErrMsg(int iErrCode);
// ErrMsg for an error of one file (errors 2 to 6 and 13): after the ERR
// line, a line on standard error naming the file and why (pcReason null:
// the system's reason for the call that failed last).
[[noreturn]] void FileErrMsg(int iErrCode, const char* pcName, const char* pcReason);
void ShowBootMsg();

BYTE fgChkUsage(int iArgc, char** ppcArgv);
void ShowUsage();
BYTE bHexVal(char bKeyIn);

QULFLASH_END
