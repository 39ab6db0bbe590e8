// PLACEHOLDER until the driver lands: delete this file when implementing.
#include "driver/driver.h"
QULFLASH_BEGIN
void main(int, char**) {}
void InitVar() {}
void ErrMsg(int) { for (;;) {} }
void ShowBootMsg() {}
BYTE fgChkUsage(int, char**) { return FALSE; }
void ShowUsage() {}
BYTE bHexVal(char) { return 0; }
QULFLASH_END
