// SPDX-License-Identifier: GPL-2.0-or-later
// The files a read is about to write, looked at before the first is begun.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// The name the full edition keeps the drive's calibration under, in the
// working directory.
constexpr const char* OPC_FILE_NAME = "pwrcur.bin";

// Ends the run with error 2 when a name the read will write is the OPC file
// (by name, compared ignoring case, or as the same file), a write's safety
// copy or undo, one file named twice, or a name whose directory is reached
// through a link that neither root nor the run's user owns.
void CheckOutputList();

QULFLASH_END
