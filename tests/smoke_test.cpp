// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "flash/catalogue.h"
#include "state/runstate.h"

// Expects the shared flash id to be unknown before anything in the process sets it.
TEST(RunState, StartsOnUnknownRow) { EXPECT_EQ(qulflash::_bFlashId, qulflash::UNKNOWN_FLASH_ID); }
