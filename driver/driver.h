// SPDX-License-Identifier: GPL-2.0-or-later
// The program's entry, the top room: the frame of a run and its command
// line. The run state is state/'s, and so is the declaration of the error
// exit, which main.cpp defines.
#pragma once
#include "state/err_msg.h"
#include "state/runstate.h"

QULFLASH_BEGIN

// The entry routine: banner, parse, one command, drive reset, reboot request.
void main(int iArgc, char** ppcArgv);
void InitVar();
void ShowBootMsg();

BYTE fgChkUsage(int iArgc, char** ppcArgv);
void ShowUsage();
BYTE bHexVal(char bKeyIn);

// Back to the start values of every room, so that in-process runs stay
// apart: the run state's lists, the chip chosen, the catalogue's unknown row
// and the image reader's file position.
void ResetRunState();

QULFLASH_END
