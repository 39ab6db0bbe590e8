// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/driver.h"
#include "tools/sim/editions.h"
#include "tools/stop_error.h"

// Wraps the full edition's entry routine and its stop exit for the simulator.
void RunFullEdition(int argc, char** argv) { qulflash::main(argc, argv); }

void StopFullEdition(bool inUpgradeMode) { EndRunForStopRequest(inUpgradeMode); }
