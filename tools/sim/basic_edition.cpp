// SPDX-License-Identifier: GPL-2.0-or-later
// Compiled with QULFLASH_BASIC=1: qulflash::main is the basic edition's.
#include "driver/driver.h"
#include "tools/sim/editions.h"
#include "tools/stop_error.h"

void RunBasicEdition(int argc, char** argv) { qulflash::main(argc, argv); }

void StopBasicEdition(bool inUpgradeMode) { EndRunForStopRequest(inUpgradeMode); }
