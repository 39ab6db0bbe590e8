// SPDX-License-Identifier: GPL-2.0-or-later
// The two editions of the program, each built into the simulator from the
// same sources; each call runs the edition's entry routine.
#pragma once

void RunFullEdition(int argc, char** argv);
void RunBasicEdition(int argc, char** argv);

// Ends the run for a stop request through the edition's error exit, as the
// program on a PC does (tools/stop_error.h).
[[noreturn]] void StopFullEdition(bool inUpgradeMode);
[[noreturn]] void StopBasicEdition(bool inUpgradeMode);
