// SPDX-License-Identifier: GPL-2.0-or-later
// The safety copy of a write (W and SW): before the first change, the old
// contents of every bank the write's erases reach, on disk as a BIN image
// that "w /B /AN" writes back (names: ops/safety_copy_name.h). A run that
// finds the copy of an unfinished write of the same chip takes what it
// keeps from that copy, once the flash shows the state that write left.
// After a failure past the first erase the write programs back what it
// keeps and names the copy; after a verified write the copy becomes the
// undo of that write.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// With the plan's banks placed (CheckImages, PlanKeptBanks): looks for an
// unfinished copy of this chip and refuses the run (error 3) when it cannot
// serve this write, reads the flash of the copy's banks and fills the plan
// of the kept banks, from the found copy or from those reads.
void ReadSafetyRange(DWORD dChipSize);

// The byte the write takes for flash address dAddr when it lies in the
// copy's banks: TRUE with it in *pbByte.
BYTE fgCopyByte(DWORD dAddr, BYTE* pbByte);

// With the plan complete (the OPC area patched in): a found copy is checked
// against the flash, which must hold nothing but what the copy's write could
// have left (else error 3, the copy named); otherwise the new copy is
// written (error 4 when it cannot be).
void SettleSafetyCopy();

// The first change of the flash follows: from here on a failure puts back
// what it can and names the copy.
void ArmPutBack();

// The write is verified: the copy becomes its undo (printed by ShowUndoCopy
// after the final line).
void SafetyCopyDone();
void ShowUndoCopy();

// The error exit of a write that has changed the flash: programs back,
// one attempt per bank, the kept banks and the OPC area, says which it
// could not, and names the copy with the command that writes it back.
void PutBackAfterFailure(int iErrCode);

QULFLASH_END
