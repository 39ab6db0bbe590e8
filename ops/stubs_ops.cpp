// PLACEHOLDER until the operations land: delete this file when implementing.
#include "ops/ops.h"
QULFLASH_BEGIN
void ReadCmd() {}
void WriteCmd() {}
void ICE_WriteCmd() {}
QULFLASH_END
