// SPDX-License-Identifier: GPL-2.0-or-later
// Intel HEX and BIN images: the reader with its bank buffers, and the writer.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

int iReadFile();
void Scan(char cChr);
BYTE bGetN();
BYTE bGetByte();

// Forgets the length and position of the last BIN file, so that the next
// file opened is read from its own start.
void ResetImageReader();

BYTE fgWriteBuf(DWORD dAddr);

QULFLASH_END
