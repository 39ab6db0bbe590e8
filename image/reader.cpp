// SPDX-License-Identifier: GPL-2.0-or-later
// Image reader: loads one 64 KB bank of the open input image (Intel HEX or
// BIN) into the write-buffer slots 0 and 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "image/image.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

// Length of the open BIN file and offset of its next bank. Kept between
// calls so that a file of several banks is read bank after bank; forgotten
// whenever a new file is opened, so every file of a list starts at its own
// first byte. In 64 bits: a file of 4 GiB or more, taken in 32, would pass
// for an empty one or one of a few banks, and from 2 GiB on for one bank,
// whatever follows it; so a file of any size has its true number of banks,
// and the caller refuses those that do not fit the chip.
typedef long long FILE_POS;
static FILE_POS dFLen = 0;
static FILE_POS dFLPos = 0;

void ResetImageReader() {
  dFLen = 0;
  dFLPos = 0;
}

// Gives slot bSlot a fresh 32 KB block of FFh (erased flash). A block the
// caller left in the slot is released first rather than lost.
static void AllocBankBuf(BYTE bSlot) {
  std::free(_ppbWBuf[bSlot]);
  _ppbWBuf[bSlot] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
  if (_ppbWBuf[bSlot] == nullptr) ErrMsg(ERR_ALLOC);
  std::memset(_ppbWBuf[bSlot], ERASED_BYTE, WBUF_SIZE);
}

// Releases the two slots the reader fills.
static void FreeBankBufs() {
  for (BYTE bSlot = 0; bSlot < 2; bSlot++) {
    std::free(_ppbWBuf[bSlot]);
    _ppbWBuf[bSlot] = nullptr;
  }
}

// Whether the open image holds, among its first 256 bytes, one that no text
// has: a control character other than a tab or a line end, or 7Fh and up.
static BYTE fgLooksBinary() {
  if (std::fseek(_fIn, 0, SEEK_SET) != 0) return FALSE;
  for (int i = 0; i < 256; ++i) {
    const int iChr = std::getc(_fIn);
    if (iChr == EOF) return FALSE;
    if ((iChr < 0x20 && iChr != '\t' && iChr != '\r' && iChr != '\n') || iChr >= 0x7F) return TRUE;
  }
  return FALSE;
}

void BadImage(const char* pcFault) {
  if (_fgHexFile && _fIn != nullptr && fgLooksBinary()) pcFault = "reads as BIN, give /B";
  FileErrMsg(ERR_FILE_FORMAT, _pcInName, pcFault);
}

// The character is taken as an int and compared with EOF before anything
// else, so that a byte FFh in the file is an ordinary character.
void Scan(char cChr) {
  for (;;) {
    int iChr = std::getc(_fIn);
    if (iChr == EOF) BadImage("ends before its end record");
    if ((iChr & 0x7F) == (static_cast<unsigned char>(cChr) & 0x7F)) return;
  }
}

BYTE bGetN() {
  int iChr = std::getc(_fIn);
  if (iChr == EOF) BadImage("ends inside a record");
  iChr &= 0x7F;
  if (iChr >= '0' && iChr <= '9') return static_cast<BYTE>(iChr - '0');
  if (iChr >= 'A' && iChr <= 'F') return static_cast<BYTE>(iChr - 'A' + 10);
  if (iChr >= 'a' && iChr <= 'f') return static_cast<BYTE>(iChr - 'a' + 10);
  char pcFault[80];
  std::snprintf(pcFault, sizeof pcFault, "holds a character that is no hexadecimal digit at byte %ld",
                std::ftell(_fIn) - 1);
  BadImage(pcFault);
}

BYTE bGetByte() {
  BYTE bHigh = bGetN();
  BYTE bLow = bGetN();
  BYTE bVal = static_cast<BYTE>((bHigh << 4) | bLow);
  _wHexSum = static_cast<BYTE>(_wHexSum + bVal);
  return bVal;
}

static int iReadHexBank() {
  _bWBank = 0;
  _dISize = 0;
  while (_dISize < BANK_SIZE) {
    AllocBankBuf(_bWBank);
    _bWBank++;
    _dISize += WBUF_SIZE;
  }
  _dISize = BANK_SIZE;

  for (;;) {
    _wHexSum = 0;
    Scan(':');
    BYTE bLen = bGetByte();
    WORD wAddr = static_cast<WORD>(bGetByte() << 8);
    wAddr = static_cast<WORD>(wAddr | bGetByte());
    BYTE bType = bGetByte();
    switch (bType) {
      case HEX_DATA:
        // The offset is 16 bits and wraps inside the bank, so slot and
        // index always stay inside the two 32 KB blocks.
        for (int i = 0; i < bLen; ++i) {
          _bWBank = static_cast<BYTE>(wAddr >> 15);
          _wWIdx = wAddr & 0x7FFF;
          _ppbWBuf[_bWBank][_wWIdx] = bGetByte();
          wAddr = static_cast<WORD>(wAddr + 1);
        }
        bGetByte();
        if (_wHexSum != 0) return READ_BAD_FORMAT;
        break;
      case HEX_END:
        bGetByte();
        if (bLen != 0 || _wHexSum != 0) return READ_BAD_FORMAT;
        return READ_BANK_LAST;
      case HEX_NEXT_BANK:
        bGetByte();
        if (bLen != 0 || _wHexSum != 0) return READ_BAD_FORMAT;
        return READ_BANK_MORE;
      default:
        return READ_BAD_FORMAT;
    }
  }
}

// One hexadecimal digit of the open file, or -1.
static int iHexDigitAt() {
  const int iChr = std::getc(_fIn);
  if (iChr >= '0' && iChr <= '9') return iChr - '0';
  if (iChr >= 'A' && iChr <= 'F') return iChr - 'A' + 10;
  if (iChr >= 'a' && iChr <= 'f') return iChr - 'a' + 10;
  return -1;
}

// TRUE when the file read from its start is Intel HEX text: a ':', a whole
// record of hexadecimal digits whose checksum is right, and a line end (or
// the end of the file) after it. A HEX image given with /B is refused by
// this test, while raw flash contents that merely start with 3Ah (as a
// backup of such a flash does) are not.
static BYTE fgReadsAsHex() {
  if (std::fseek(_fIn, 0, SEEK_SET) != 0) return FALSE;
  if (std::getc(_fIn) != ':') return FALSE;
  BYTE bSum = 0;
  int iLen = -1;
  // LL, AAAA, TT, the LL data bytes and CC: 5 + LL bytes.
  for (int i = 0; iLen < 0 || i < 5 + iLen; ++i) {
    const int iHigh = iHexDigitAt();
    if (iHigh < 0) return FALSE;
    const int iLow = iHexDigitAt();
    if (iLow < 0) return FALSE;
    const BYTE bVal = static_cast<BYTE>(iHigh << 4 | iLow);
    if (i == 0) iLen = bVal;
    bSum = static_cast<BYTE>(bSum + bVal);
  }
  if (bSum != 0) return FALSE;
  const int iEnd = std::getc(_fIn);
  return (iEnd == '\r' || iEnd == '\n' || iEnd == EOF) ? TRUE : FALSE;
}

static int iReadBinBank() {
  if (dFLen <= static_cast<FILE_POS>(BANK_SIZE)) {
    if (fgReadsAsHex()) BadImage("reads as HEX, leave out /B");
    if (fseeko(_fIn, 0, SEEK_END) != 0) return READ_FAILED;
    const off_t qLen = ftello(_fIn);
    if (qLen < 0) return READ_FAILED;
    dFLen = static_cast<FILE_POS>(qLen);
    if (dFLen == 0) return READ_FAILED;
  }
  _dISize = BANK_SIZE;
  if (fseeko(_fIn, static_cast<off_t>(dFLPos), SEEK_SET) != 0) return READ_FAILED;

  for (_bWBank = 0; _bWBank < 2; _bWBank++) {
    AllocBankBuf(_bWBank);
    size_t n = std::fread(_ppbWBuf[_bWBank], 1, WBUF_SIZE, _fIn);
    // A short read is the end of the file only when the stream says so;
    // anything else is a read failure and the bank is not used.
    if (n < WBUF_SIZE && (!std::feof(_fIn) || std::ferror(_fIn))) {
      FreeBankBufs();
      return READ_FAILED;
    }
  }

  dFLPos += static_cast<FILE_POS>(BANK_SIZE);
  return dFLPos < dFLen ? READ_BANK_MORE : READ_BANK_LAST;
}

int iReadFile() {
  if (_fgHexFile) return iReadHexBank();
  return iReadBinBank();
}

QULFLASH_END
