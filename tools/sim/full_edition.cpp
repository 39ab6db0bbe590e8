#include "driver/driver.h"
#include "tools/sim/editions.h"

void RunFullEdition(int argc, char** argv) { qulflash::main(argc, argv); }
