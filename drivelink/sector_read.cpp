// SPDX-License-Identifier: GPL-2.0-or-later
// Chunk read and verify: one chunk of the flash into the read buffer (256
// bytes on the parallel bus, one 2048-byte transfer-buffer block on the
// serial bus), and the comparison of a stretch of the flash with the
// current write buffer. Callers step by the chunk size, so a chunk never
// crosses a 64 KB boundary and its A16 and Features are taken once.
#include "drivelink/drivelink.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// The ready wait before each byte, asked here first: most chips need none,
// and the read-back of a write is a good part of the run.
inline BYTE fgReadyForByte() { return _fgReadyWait ? fgWaitFlash(ST_FLASH_READY) : TRUE; }

// The ready wait before a byte that is kept, on every chip. A floating
// Status is a drive that is gone (its power, its cable): no wait brings it
// back, so the chunk fails at once rather than after the wait's bound, and
// its retries with it.
inline BYTE fgKeptByteReady() {
  const BYTE bStatus = bRegIn(IDE_STATUS);
  if (bStatus == ST_FLASH_READY) return TRUE;
  if (bStatus == ST_FLOATING) return FALSE;
  return fgWaitBusReady(ST_FLASH_READY);
}

BYTE fgSerialRead(DWORD dAddr) {
  _wSecSum = 0;
  RegOut(IDE_SECTOR_COUNT, SC_IDLE);
  SerialSelect();
  SetCylinders(0);
  RegOut(IDE_FEATURES, static_cast<BYTE>(dAddr >> 16));
  SetCylinders(dAddr);
  RegOut(IDE_SECTOR_COUNT, SC_READ_BLOCK);  // block into the transfer buffer
  platform::DelayMs(10);
  if (!fgSWaitFlash(SC_READ_BLOCK)) return FALSE;

  RegOut(IDE_FEATURES, 0x00);
  SetCylinders(0);
  for (DWORD i = 0; i < SERIAL_READ_CHUNK; i++) {
    if (i % SERIAL_PAGE == 0) SetCylinders(i);  // each page from its own start
    _pbRBuf[i] = bRegIn(IDE_SECTOR_NUMBER);
    _wSecSum = static_cast<WORD>(_wSecSum + _pbRBuf[i]);
  }
  platform::DelayMs(5);
  platform::DelayMs(5);
  return TRUE;
}

// With fgEveryChip the ready wait is made before each byte on every chip,
// not only on those that need it to keep up.
BYTE fgParallelRead(DWORD dAddr, BYTE fgEveryChip) {
  const BYTE bHigh = bA16(dAddr);

  _wSecSum = 0;
  RegOut(IDE_DRIVE_HEAD, _bMSSel);
  SetFeaturesFor(dAddr);
  for (DWORD i = 0; i < PARALLEL_READ_CHUNK; i++) {
    FlashAddress(dAddr + i, bHigh);
    if (!(fgEveryChip ? fgKeptByteReady() : fgReadyForByte())) return FALSE;
    _pbRBuf[i] = bFlashReadStrobe(bHigh);
    _wSecSum = static_cast<WORD>(_wSecSum + _pbRBuf[i]);
  }
  return TRUE;
}

}  // namespace

// A drive that has lost its power or left upgrade mode still lets every
// read through: a floating bus gives FFh, and only the chips that wait on
// the bus before each byte would notice. One Status read after the chunk
// tells: in upgrade mode bits 4-6 are set and the value is not the floating
// FFh. Anything else fails the chunk as a bus time-out would, so that a dead
// drive cannot pass for an erased flash.
static BYTE fgDriveStillThere() {
  const BYTE bStatus = bRegIn(IDE_STATUS);
  return (bStatus != ST_FLOATING && (bStatus & ST_FLASH_READY) == ST_FLASH_READY) ? TRUE : FALSE;
}

BYTE fgSReadFlash(DWORD dAddr) {
  const BYTE fgOk = _eWrtMd == WRT_SERIAL ? fgSerialRead(dAddr) : fgParallelRead(dAddr, FALSE);
  return (fgOk && fgDriveStillThere()) ? TRUE : FALSE;
}

// A chip that keeps up with the bus is read without the ready wait, and
// rightly so while the bus is ready; but a controller whose flash bus is
// not ready lets the read strobes through and gives FFh, which would then
// pass for the chip's byte. One Status read a byte tells the two apart:
// some 1 us a byte, half a second for 512 KB, where reading each chunk
// twice to compare would cost as much again as the read itself.
BYTE fgSReadFlashReady(DWORD dAddr) {
  const BYTE fgOk = _eWrtMd == WRT_SERIAL ? fgSerialRead(dAddr) : fgParallelRead(dAddr, TRUE);
  return (fgOk && fgDriveStillThere()) ? TRUE : FALSE;
}

const BYTE* pbChunkBuffer(WORD wBufIdx, DWORD dSize) {
  const DWORD dEnd = static_cast<DWORD>(wBufIdx) + dSize;
  DWORD dBufs = 1;
  if (_eWrtMd == WRT_SERIAL && dSize > WBUF_SIZE) {
    if (wBufIdx % SERIAL_BLOCK) return nullptr;
    dBufs = (dEnd + WBUF_SIZE - 1) / WBUF_SIZE;
  } else if (dEnd > WBUF_SIZE) {
    return nullptr;
  }
  if (static_cast<DWORD>(_bWBank) + dBufs > WBUF_SLOTS) return nullptr;
  for (DWORD i = 0; i < dBufs; ++i) {
    if (_ppbWBuf[_bWBank + i] == nullptr) return nullptr;
  }
  return _ppbWBuf[_bWBank];
}

BYTE fgVerifyFlash(DWORD dAddr, WORD wLen) {
  DWORD j = _wWIdx & 0xFFFFu;
  // A stretch that would run past the 32 KB write buffer, or a buffer that is
  // not there, cannot match: report it as a mismatch instead of reading
  // outside the buffer.
  const BYTE* pbBuf = pbChunkBuffer(static_cast<WORD>(j), wLen);
  if (pbBuf == nullptr) return FALSE;

  const BYTE bHigh = bA16(dAddr);
  for (WORD wCount = 0; wCount < wLen; wCount++, j++, dAddr++) {
    FlashAddress(dAddr, bHigh);
    if (!fgReadyForByte()) return FALSE;
    if (bFlashReadStrobe(bHigh) != pbBuf[j]) return FALSE;
  }
  return TRUE;
}

QULFLASH_END
