// SPDX-License-Identifier: GPL-2.0-or-later
// The plan of a write (W and SW), made before the flash is changed in any
// way: every image read through and placed, every bank an erase will reach
// beyond the images read and kept, and at the end the whole result read
// back against it.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// Opens every image of the list, reads it through with the reader's rules
// and places its banks from the start bank on: the first one at the start
// bank, each further name after the banks of the one before. A name given
// on the command line that cannot be opened ends the run with error 3
// wherever it stands; a /Mn name after the first that does not exist is
// skipped, as such lists expect, while a missing first name, or a /Mn list
// with no name at all, is error 3. A bad image ends the run with error 5 or 6, and a bank past
// dChipSize with error 13. The banks' contents become the plan
// (_ppbBankPlan, BANK_IMAGE) and the files are closed again: what is
// written is exactly what was checked, whatever happens to the files later.
void CheckImages(DWORD dChipSize);

// W on a chip this program erases: marks BANK_KEEP every bank that an erase
// of this write reaches (the first erase, and the erase before each further
// bank of a multi-bank image) where no image is written.
void PlanKeptBanks();

// Puts the OPC bytes over the plan of every bank they fall in, written by
// an image or kept.
void PatchOpcIntoPlan();

// The plan of bank bBank into the two bank buffers, as the reader would
// leave a bank.
void LoadPlanBank(BYTE bBank);

// Programs the kept banks back. FALSE when a failure used a retry (the
// write starts again from the erase); *pbRtyCnt is the write's budget.
BYTE fgRestoreKeptBanks(BYTE* pbRtyCnt);

// Reads back every bank of the plan and compares it whole. FALSE at the
// first chunk that differs.
BYTE fgVerifyPlan();

// What a bank of the plan reads back as, for the retry after a failure.
constexpr BYTE BANK_HOLDS_PLAN = 0;  // every byte as planned: nothing to do
constexpr BYTE BANK_PROGRAMMABLE = 1;  // programming alone gives the plan
constexpr BYTE BANK_NEEDS_ERASE = 2;  // a byte has a bit clear that the plan has set

// Reads back every bank of the plan whole, with the progress line of the
// read-back, and tells each bank's state in pbState (BANK_HOLDS_PLAN for the
// banks outside the plan): PLAN_HELD when every bank holds its plan,
// PLAN_DIFFERS when some bank does not, PLAN_UNREADABLE when a chunk cannot
// be read with the bus ready (pbState then tells nothing).
constexpr int PLAN_HELD = 1;
constexpr int PLAN_DIFFERS = 0;
constexpr int PLAN_UNREADABLE = -1;
int iCheckPlanBanks(BYTE* pbState);

// TRUE when every bank of the plan reads erased, with the bus ready: after
// a chip erase, whose own check reads a single address.
BYTE fgPlanBanksErased();

// One attempt to program bank bBank whole from its plan, with a progress
// line of its own; *pwSum gets the sum of the bytes programmed. FALSE at
// the first chunk that fails.
BYTE fgProgramPlanBank(BYTE bBank, WORD* pwSum);

// The walk both writes share: programs the image bank of the plan at
// *pdAddr chunk by chunk, as the images are written (*pdAddr moves on to
// the next bank, the progress counts from _dStartAddr, every chunk's sum is
// added to _wDataSum); the ICE write compares every chunk as soon as it is
// programmed. FALSE at the first chunk that fails, with its error in
// *piErrCode (ERR_WRITE_FLASH, or ERR_VERIFY_FLASH for an ICE chunk that
// reads back different): W spends a retry on it, SW ends the run.
BYTE fgProgramImageBank(DWORD* pdAddr, int* piErrCode);

QULFLASH_END
