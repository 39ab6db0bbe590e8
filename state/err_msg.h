// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a failed run, which every room may call. Only the entry knows
// all that a run must undo on its way out (the output image, the write's put
// back, the drive's upgrade mode), so the routines are defined there
// (driver/main.cpp) and bound at link time; a room that ends a run includes
// this header and nothing above it.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// The ERR line of error iErrCode (one of platform/types.h's), then the run
// ends with status 255 - iErrCode.
[[noreturn]] void ErrMsg(int iErrCode);
// ErrMsg for an error of one file (errors 2 to 6 and 13): after the ERR
// line, a line on standard error naming the file and why (pcReason null:
// the system's reason for the call that failed last).
[[noreturn]] void FileErrMsg(int iErrCode, const char* pcName, const char* pcReason);

QULFLASH_END
