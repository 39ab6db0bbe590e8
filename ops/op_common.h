// SPDX-License-Identifier: GPL-2.0-or-later
// The steps the read and write commands share: the bank buffers and the
// input image, the chunk read, the progress and closing lines.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// Frees the bank buffers of the last image bank read.
void ReleaseBanks();
void CloseInput();

// Error 13 for the name bFile of the list, whose image would take bank
// dBank of a chip of dChipSize bytes: the line that says so, then ErrMsg.
[[noreturn]] void BeyondChip(BYTE bFile, DWORD dBank, DWORD dChipSize);

// Reads the next bank of the open image into the bank buffers; a bad image
// ends the run. TRUE when a further bank of the image follows.
BYTE fgReadBank();

// One failure of an erase, a programming step or the read-back of a write:
// the one after RETRY_LIMIT retries of the run ends it with iErrCode (an
// eErrCode), any earlier one returns the chip to read mode for a new
// attempt from the erase.
void UseRetry(BYTE* pbRtyCnt, int iErrCode);

// One chunk of the flash at dAddr into the read buffer, tried up to
// RETRY_LIMIT + 1 times before the run ends with ERR_READ_FLASH. Every byte
// is read with the flash bus ready, on every chip: what this reads is kept
// (a backup, a kept bank, the OPC area) or decides that a write is done.
void ReadChunk(DWORD dAddr);

// The progress figure, dDone of dTotal.
void ShowRate(DWORD dDone, DWORD dTotal);

// After dLen bytes were programmed from the bank buffers: the buffer
// position moves past them, unless the chunk routine moved it itself (the
// byte program does), and on into the next bank buffer at a buffer's end.
// Every programming loop moves it here, so that no caller decides it.
void MoveBufferPast(DWORD dLen);

// After a programmed chunk: moves the flash address *pdAddr and the count
// *pdWrtCnt on by one chunk and the buffer position past it; then shows the
// progress and adds the chunk's sum.
void ChunkDone(DWORD* pdAddr, DWORD* pdWrtCnt);

// A further bank of a multi-bank image follows: it starts one bank on.
void NextBank();

// The closing line with the data sum (and, in the full edition, the OPC sum).
void ShowFinished();

QULFLASH_END
