// SPDX-License-Identifier: GPL-2.0-or-later
// Intel HEX and BIN images: the reader with its bank buffers, and the writer.
#pragma once
#include "state/runstate.h"

QULFLASH_BEGIN

// What iReadFile returns.
enum eReadResult : int {
  READ_BANK_MORE = 2,    // a bank was loaded, and another follows in this file
  READ_BANK_LAST = 1,    // a bank was loaded, the last of this file
  READ_BAD_FORMAT = -1,  // a HEX record is wrong: the caller ends with ERR_FILE_FORMAT
  READ_FAILED = -2,      // a BIN file could not be read: the caller ends with ERR_READ_INPUT
};

// The HEX record types: data, the end of the file, and the program's own
// record that ends a bank when another follows; the two closing records as
// the program writes them.
constexpr BYTE HEX_DATA = 0x00;
constexpr BYTE HEX_END = 0x01;
constexpr BYTE HEX_NEXT_BANK = 0x55;
constexpr const char* HEX_END_RECORD = ":00000001FF\n";
constexpr const char* HEX_NEXT_BANK_RECORD = ":00000155AA\n";

// Loads the next 64 KB bank of the open image _fIn into the write-buffer
// slots 0 and 1 (unwritten bytes FFh), _dISize 10000h; an eReadResult. Ends
// the run itself on a HEX text cut short or a bad digit, a BIN file that is
// HEX text (ERR_FILE_FORMAT) or no memory (ERR_ALLOC).
int iReadFile();
// Error 6 for the open image _pcInName: the line that names it and what is
// wrong with it (pcFault; a HEX image that holds bytes no text has is taken
// for a BIN image given without /B), then ErrMsg.
[[noreturn]] void BadImage(const char* pcFault);
// Reads characters of _fIn up to and with the first that is cChr (bit 7
// ignored); the end of the file ends the run with ERR_FILE_FORMAT.
void Scan(char cChr);
// One hexadecimal digit of _fIn, 0 to 15; any other character or the end of
// the file ends the run with ERR_FILE_FORMAT.
BYTE bGetN();
// Two digits of _fIn as a byte, high half first, added to _wHexSum.
BYTE bGetByte();

// Forgets the length and position of the last BIN file, so that the next
// file opened is read from its own start.
void ResetImageReader();

// Appends the chunk in _pbRBuf (256 bytes, 2048 on a serial flash) that was
// read at dAddr to the output image _fOut: HEX data records at the offsets
// from _dStartAddr, or the raw bytes. FALSE when the stream failed.
BYTE fgWriteBuf(DWORD dAddr);

QULFLASH_END
