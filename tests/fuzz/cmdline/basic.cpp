// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line checker on the basic edition's run state (built with
// QULFLASH_BASIC=1).
#include "tests/fuzz/cmdline/check.h"

#if !QULFLASH_BASIC
#error "build this file with QULFLASH_BASIC=1"
#endif

fuzzcmdline::Outcome fuzzcmdline::ParseBasic(int argc, char** argv) { return Parse(argc, argv); }
