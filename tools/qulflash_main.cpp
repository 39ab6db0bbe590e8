// SPDX-License-Identifier: GPL-2.0-or-later
// The program binary: the edition's entry routine on the platform it links.
#include "driver/driver.h"

int main(int argc, char** argv) {
  qulflash::main(argc, argv);
  return 0;
}
