// SPDX-License-Identifier: GPL-2.0-or-later
// The chip algorithms: identification, erase, programming, the ICE flash.
#pragma once
#include "driver/runstate.h"

QULFLASH_BEGIN

BYTE fgIdentifyFlash();
BYTE fgEraseFlash();
// TRUE for the identified chips that are only ever erased as a whole (the
// write then does no erase between the banks of an image).
BYTE fgChipEraseOnly();
BYTE fgSProgramFlash(DWORD dAddr);
// FALSE when a boot block of the identified page-write chip that lies in
// the first bank (fgFirstBank) or the last bank (fgLastBank) reads as
// locked, or the chip cannot be asked; TRUE for chips without such blocks.
BYTE fgBootBlocksOpen(BYTE fgFirstBank, BYTE fgLastBank);

void FlashProtection(BYTE Action);
BYTE fgICE_EraseFlash();
// The block erase of fgICE_EraseFlash over [dStart, dEnd), 80h bytes a block,
// printing only the "\b\b\b%02d%%" percentages relative to dStart (no lead
// or closing line). Lets the ICE write erase exactly one bank.
BYTE fgICE_EraseBlocks(DWORD dStart, DWORD dEnd);
BYTE fgICE_SProgramFlash(DWORD dAddr);

QULFLASH_END
