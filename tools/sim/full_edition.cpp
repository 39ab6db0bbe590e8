// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/driver.h"
#include "tools/sim/editions.h"

void RunFullEdition(int argc, char** argv) { qulflash::main(argc, argv); }

void StopFullEdition(bool inUpgradeMode) {
  if (!inUpgradeMode) qulflash::ErrMsg(0);
  qulflash::ErrMsg(qulflash::_bCmd == 1 ? 7 : 8);
}
