// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line checker on the full edition's run state.
#include "tests/fuzz/cmdline/check.h"

fuzzcmdline::Outcome fuzzcmdline::ParseFull(int argc, char** argv) { return Parse(argc, argv); }
