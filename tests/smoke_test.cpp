/*
 * Checks that _bFlashId already equals UNKNOWN_FLASH_ID, with no set-up in the test.
 */
#include <gtest/gtest.h>

#include "driver/runstate.h"

TEST(RunState, StartsOnUnknownRow) { EXPECT_EQ(qulflash::_bFlashId, qulflash::UNKNOWN_FLASH_ID); }
