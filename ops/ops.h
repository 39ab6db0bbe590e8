// SPDX-License-Identifier: GPL-2.0-or-later
// The commands end to end.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

void ReadCmd();       // R, SR and C
void WriteCmd();      // W
void ICE_WriteCmd();  // SW

QULFLASH_END
