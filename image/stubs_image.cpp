// PLACEHOLDER until the image files land: delete this file when implementing.
#include "image/image.h"
QULFLASH_BEGIN
int iReadFile() { return -1; }
void Scan(char) {}
BYTE bGetN() { return 0; }
BYTE bGetByte() { return 0; }
void ResetImageReader() {}
BYTE fgWriteBuf(DWORD) { return FALSE; }
QULFLASH_END
