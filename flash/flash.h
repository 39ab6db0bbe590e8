// SPDX-License-Identifier: GPL-2.0-or-later
// The chip algorithms: identification, erase, programming, the ICE flash.
#pragma once
#include "flash/catalogue.h"
#include "state/runstate.h"

QULFLASH_BEGIN

// Identifies the chip: sets _bFlashId (the unknown index for a chip the
// catalogue lacks), _eWrtMd, _fgX16Adrsing and, for page-write and serial
// chips, _wWRITE_SEC_SIZE; with _fgChkProtect prints the IDs (and unlocks a
// locked W29C040 boot block). FALSE when a bus access failed on the way.
BYTE fgIdentifyFlash();
// Erases what the write is about to program on a JEDEC chip: the whole chip,
// or the sectors of the _bFileCnt banks from _dStartAddr; prints the erase
// progress for every chip. FALSE when an erase did not end or read back
// erased within its bounds and retries.
BYTE fgEraseFlash();
// The same for the bBanks banks from dStart (the erase before a further
// bank of an image, the erase of a bank done again): the range comes as
// arguments, so that the run's own start bank and file count stay as they
// are. The size rule that turns an erase into a chip erase is taken over
// this range.
BYTE fgEraseRange(DWORD dStart, BYTE bBanks);
// TRUE for the identified chips that are only ever erased as a whole (the
// write then does no erase between the banks of an image).
BYTE fgChipEraseOnly();
// Programs the chunk at dAddr (_wWRITE_SEC_SIZE bytes) from the bank buffer
// _bWBank at _wWIdx and reads it back; its sum in _wSecSum. FALSE when the
// chunk could not be written. Whether it moves _wWIdx over what it
// programmed: fgProgramMovesIdx.
BYTE fgSProgramFlash(DWORD dAddr);
// TRUE when fgSProgramFlash moves _wWIdx itself (the byte program of a
// JEDEC chip, byte by byte); for the other write methods, and for the ICE
// chunk, the caller moves it by the chunk.
inline BYTE fgProgramMovesIdx() { return _eWrtMd == WRT_JEDEC ? TRUE : FALSE; }
// FALSE when a boot block of the identified page-write chip that lies in
// the first bank (fgFirstBank) or the last bank (fgLastBank) reads as
// locked, or the chip cannot be asked; TRUE for chips without such blocks.
BYTE fgBootBlocksOpen(BYTE fgFirstBank, BYTE fgLastBank);

// The ICE28LF010's software write protection, switched by FlashProtection.
constexpr BYTE ICE_UNPROTECT = 0;
constexpr BYTE ICE_PROTECT = 1;
// Switches the ICE28LF010's protection as Action says; a failed bus read
// ends the run with error ERR_READ_FLASH.
void FlashProtection(BYTE Action);
// Erases the ICE28LF010 for the write: the whole chip when two or more
// images follow, else the blocks of the _bFileCnt banks from _dStartAddr,
// with the erase progress. FALSE when a bus access failed.
BYTE fgICE_EraseFlash();
// The block erase of fgICE_EraseFlash over [dStart, dEnd), 80h bytes a block,
// printing only the "\b\b\b%02d%%" percentages relative to dStart (no lead
// or closing line). Lets the ICE write erase exactly one bank.
BYTE fgICE_EraseBlocks(DWORD dStart, DWORD dEnd);
// Programs the chunk at dAddr (_wWRITE_SEC_SIZE bytes) of the ICE28LF010
// from the bank buffer _bWBank at _wWIdx, with fixed waits and no read-back;
// its sum in _wSecSum. FALSE when the chunk lies outside the buffer or a bus
// access failed.
BYTE fgICE_SProgramFlash(DWORD dAddr);

QULFLASH_END
