// SPDX-License-Identifier: GPL-2.0-or-later
// Image writer: appends the chunk in the read buffer to the output image, as
// Intel HEX data records of 128 bytes or as raw BIN bytes.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "image/image.h"

QULFLASH_BEGIN

// Every piece is checked as it is handed to the stream, and the stream's
// error flag once more at the end of the chunk: a buffered stream reports a
// failed flush there even when the piece that triggered it counted as
// written. Bytes still in the stream's buffer are the caller's to flush and
// check when it closes the file.
BYTE fgWriteBuf(DWORD dAddr) {
  DWORD dRemain = dReadChunk();

  if (!_fgHexFile) {
    if (std::fwrite(_pbRBuf, 1, dRemain, _fOut) != dRemain) return FALSE;
    return std::ferror(_fOut) ? FALSE : TRUE;
  }

  WORD wOffset = static_cast<WORD>(dAddr - _dStartAddr);
  DWORD dPos = 0;
  while (dRemain > 0) {
    DWORD dCount = dRemain < 0x80 ? dRemain : 0x80;
    if (std::fprintf(_fOut, ":%02X%04X00", static_cast<unsigned>(dCount),
                     static_cast<unsigned>(wOffset)) != 9)
      return FALSE;
    _wHexSum = static_cast<BYTE>(dCount + (wOffset >> 8) + (wOffset & 0xFF));
    wOffset = static_cast<WORD>(wOffset + dCount);
    for (DWORD i = 0; i < dCount; ++i) {
      BYTE bVal = _pbRBuf[dPos++];
      _wHexSum = static_cast<BYTE>(_wHexSum + bVal);
      if (std::fprintf(_fOut, "%02X", static_cast<unsigned>(bVal)) != 2) return FALSE;
    }
    if (std::fprintf(_fOut, "%02X\n", static_cast<unsigned>(static_cast<BYTE>(0x100 - _wHexSum))) != 3)
      return FALSE;
    dRemain -= dCount;
  }
  return std::ferror(_fOut) ? FALSE : TRUE;
}

QULFLASH_END
