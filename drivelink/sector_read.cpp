// Chunk read and verify: one chunk of the flash into the read buffer (256
// bytes on the parallel bus, one 2048-byte transfer-buffer block on the
// serial bus), and the comparison of a stretch of the flash with the
// current write buffer. Callers step by the chunk size, so a chunk never
// crosses a 64 KB boundary and its A16 and Features are taken once.
#include "drivelink/drivelink.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

constexpr DWORD PARALLEL_CHUNK = 256;
constexpr DWORD SERIAL_BLOCK = 2048;
constexpr DWORD SERIAL_PAGE = 256;

BYTE fgSerialRead(DWORD dAddr) {
  const WORD wCtl = static_cast<WORD>(_wPort + IDE_SECTOR_COUNT);
  const WORD wFeat = static_cast<WORD>(_wPort + IDE_FEATURES);
  const WORD wHigh = static_cast<WORD>(_wPort + IDE_CYL_HIGH);
  const WORD wLow = static_cast<WORD>(_wPort + IDE_CYL_LOW);
  const WORD wData = static_cast<WORD>(_wPort + IDE_SECTOR_NUMBER);
  const strucManuInfo& rRow = _rManuInfo[_bFlashId];

  _wSecSum = 0;
  platform::PortOut(wCtl, 0x00);
  platform::PortOut(wCtl, 0x00);
  if (rRow.bManuId == 0x00 && rRow.bDevId == 0x01) platform::PortOut(wCtl, 0x10);  // SST25VF040
  platform::PortOut(wHigh, 0x00);
  platform::PortOut(wLow, 0x00);
  platform::PortOut(wFeat, static_cast<BYTE>(dAddr >> 16));
  platform::PortOut(wHigh, static_cast<BYTE>(dAddr >> 8));
  platform::PortOut(wLow, static_cast<BYTE>(dAddr));
  platform::PortOut(wCtl, 0x01);  // block into the transfer buffer
  platform::DelayMs(10);
  if (!fgSWaitFlash(0x01)) return FALSE;

  platform::PortOut(wFeat, 0x00);
  platform::PortOut(wHigh, 0x00);
  platform::PortOut(wLow, 0x00);
  for (DWORD i = 0; i < SERIAL_BLOCK; i++) {
    if (i % SERIAL_PAGE == 0) {
      platform::PortOut(wHigh, static_cast<BYTE>(i >> 8));
      platform::PortOut(wLow, 0x00);
    }
    _pbRBuf[i] = platform::bPortIn(wData);
    _wSecSum = static_cast<WORD>(_wSecSum + _pbRBuf[i]);
  }
  platform::DelayMs(5);
  platform::DelayMs(5);
  return TRUE;
}

BYTE fgParallelRead(DWORD dAddr) {
  const WORD wCtl = static_cast<WORD>(_wPort + IDE_SECTOR_COUNT);
  const WORD wHigh = static_cast<WORD>(_wPort + IDE_CYL_HIGH);
  const WORD wLow = static_cast<WORD>(_wPort + IDE_CYL_LOW);
  const WORD wData = static_cast<WORD>(_wPort + IDE_SECTOR_NUMBER);
  const BYTE bA16 = static_cast<BYTE>((dAddr >> 9) & 0x80);

  _wSecSum = 0;
  platform::PortOut(static_cast<WORD>(_wPort + IDE_DRIVE_HEAD), _bMSSel);
  platform::PortOut(static_cast<WORD>(_wPort + IDE_FEATURES),
                    static_cast<BYTE>(((dAddr >> 16) & 0x0E) >> 1));
  for (DWORD i = 0; i < PARALLEL_CHUNK; i++) {
    const DWORD dA = dAddr + i;
    platform::PortOut(wCtl, 0x15 | bA16);
    platform::PortOut(wHigh, static_cast<BYTE>(dA >> 8));
    platform::PortOut(wLow, static_cast<BYTE>(dA));
    if (!fgWaitFlash(0x70)) return FALSE;
    platform::PortOut(wCtl, 0x20 | bA16);
    platform::PortOut(wCtl, 0x08 | bA16);
    _pbRBuf[i] = platform::bPortIn(wData);
    _wSecSum = static_cast<WORD>(_wSecSum + _pbRBuf[i]);
  }
  return TRUE;
}

}  // namespace

BYTE fgSReadFlash(DWORD dAddr) {
  return _eWrtMd == WRT_SERIAL ? fgSerialRead(dAddr) : fgParallelRead(dAddr);
}

BYTE fgVerifyFlash(DWORD dAddr, WORD wLen) {
  DWORD j = _wWIdx & 0xFFFFu;
  // A stretch that would run past the 32 KB write buffer, or a buffer that is
  // not there, cannot match: report it as a mismatch instead of reading
  // outside the buffer.
  if (_bWBank >= 4 || _ppbWBuf[_bWBank] == nullptr || j + wLen > WBUF_SIZE) return FALSE;

  const BYTE* pbBuf = _ppbWBuf[_bWBank];
  const WORD wCtl = static_cast<WORD>(_wPort + IDE_SECTOR_COUNT);
  const WORD wHigh = static_cast<WORD>(_wPort + IDE_CYL_HIGH);
  const WORD wLow = static_cast<WORD>(_wPort + IDE_CYL_LOW);
  const WORD wData = static_cast<WORD>(_wPort + IDE_SECTOR_NUMBER);
  const BYTE bA16 = static_cast<BYTE>((dAddr >> 9) & 0x80);
  for (WORD wCount = 0; wCount < wLen; wCount++, j++, dAddr++) {
    platform::PortOut(wCtl, 0x15 | bA16);
    platform::PortOut(wHigh, static_cast<BYTE>(dAddr >> 8));
    platform::PortOut(wLow, static_cast<BYTE>(dAddr));
    if (!fgWaitFlash(0x70)) return FALSE;
    platform::PortOut(wCtl, 0x20 | bA16);
    platform::PortOut(wCtl, 0x08 | bA16);
    if (platform::bPortIn(wData) != pbBuf[j]) return FALSE;
  }
  return TRUE;
}

QULFLASH_END
