// SPDX-License-Identifier: GPL-2.0-or-later
// The names of a write's safety copy: the old contents of every bank the
// write's erase reaches, as a BIN image from its first bank on, written to
// the working directory before the first change. While the write is not
// yet verified the copy is "qulflash-safety-CHIP-aN.bin"; after a verified
// success it becomes "qulflash-undo-CHIP-aN.bin", the undo of that write.
// CHIP is the chip's model (the catalogue name's first bracketed part, or
// the whole name), letters and digits kept and every other run of
// characters one '-'; N is the first bank, so that "w /B /AN <copy>"
// writes the copy back.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

constexpr const char* SAFETY_COPY_PREFIX = "qulflash-safety-";
constexpr const char* UNDO_COPY_PREFIX = "qulflash-undo-";
// A chip token of up to CHIP_TOKEN_SIZE - 1 characters; a copy's name of
// "qulflash-safety-", the token and "-a15.bin" fits COPY_NAME_SIZE.
constexpr int CHIP_TOKEN_SIZE = 40;
constexpr int COPY_NAME_SIZE = 16 + CHIP_TOKEN_SIZE + 8 + 8;

// The chip token of pcFlashStr into pcOut (CHIP_TOKEN_SIZE bytes).
void ChipToken(const char* pcFlashStr, char* pcOut);
// The copy's name for a chip name, first bank and state into pcOut.
void CopyName(const char* pcFlashStr, BYTE bFirstBank, BYTE fgUndo, char* pcOut);
// Whether the last component of pcName is a safety or undo copy's name
// (case-insensitive): an output of a read must never replace one.
BYTE fgIsCopyName(const char* pcName);

QULFLASH_END
