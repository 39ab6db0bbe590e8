// SPDX-License-Identifier: GPL-2.0-or-later
// Programming of one chunk from the bank buffers: JEDEC byte program, the
// page write of page-write chips (loaded by the host or, with /U, by the
// drive's controller), and the serial flash behind the drive's block
// interface. Each chunk is read back before the call reports success.
#include <cstdio>

#include "drivelink/drivelink.h"
#include "drivelink/poll.h"
#include "flash/chip_quirks.h"
#include "flash/flash.h"
#include "platform/platform.h"

QULFLASH_BEGIN

namespace {

// All failures of one call (re-programmed bytes, new page attempts, serial
// chunks started again) draw on the one RETRY_LIMIT.
constexpr WORD AUTO_WRITE_POLLS = 100;
// A page write is polled from this long after its last byte on: a page
// typically takes 5 ms.
constexpr WORD PAGE_WRITE_FIRST_POLL_MS = 5;

// How one attempt at a chunk ended.
enum eAttempt {
  ATTEMPT_DONE,    // programmed and read back
  ATTEMPT_AGAIN,   // a retry was counted: start a new attempt
  ATTEMPT_FAILED,  // give up
};

// The byte program's read cycle: 05h, 08h, then the byte on the data lines.
BYTE bPollRead(BYTE bHigh) {
  RegOut(IDE_SECTOR_COUNT, static_cast<BYTE>(CC_POLL1 | bHigh));
  RegOut(IDE_SECTOR_COUNT, static_cast<BYTE>(CC_READ2 | bHigh));
  return bRegIn(IDE_SECTOR_NUMBER);
}

// The serial bus takes an address as Features (bits 16-23 with flags) and
// the Cylinder registers.
void SerialAddress(BYTE bFeatures, DWORD dAddr) {
  RegOut(IDE_FEATURES, bFeatures);
  SetCylinders(dAddr);
}

// JEDEC byte program. The sequence is written out here rather than through
// fgFlashBWrite: there is no ready wait before the data byte, and the write
// strobe ends with the 05h/08h read cycle that starts the DQ6 poll.
// *pdDone counts the bytes programmed (and read back), also on a failure.
BYTE fgByteProgram(WORD wBufIdx, DWORD dAddr, BYTE* pbRtyCnt, DWORD* pdDone) {
  const BYTE* pbBuf = _ppbWBuf[_bWBank];
  // The chip's quirks, looked up once for the chunk.
  const BYTE fgStatusRead = fgChipHas(QUIRK_PROGRAM_STATUS_READ);
  const BYTE fgExtraRead = fgChipHas(QUIRK_PROGRAM_EXTRA_READ);
  const BYTE fgHasDQ5 = fgChipHas(QUIRK_DQ5);
  const BYTE fgCylHighToggle = fgChipHas(QUIRK_CYL_HIGH_TOGGLE);
  DWORD& dCnt = *pdDone;
  while (dCnt < _wWRITE_SEC_SIZE) {
    BYTE b = pbBuf[wBufIdx];
    // An erased byte needs no programming.
    while (b != ERASED_BYTE) {
      if (!fgFlashCmd(CMD_PROGRAM)) return FALSE;
      _bRWData = b;
      const BYTE bHigh = bA16(dAddr);
      FlashAddress(dAddr, bHigh);
      if (fgStatusRead) (void)bRegIn(IDE_STATUS);
      RegOut(IDE_SECTOR_NUMBER, b);
      FlashWriteStrobes(bHigh);
      _bRWData = bPollRead(bHigh);
      if (fgExtraRead) _bRWData = bPollRead(bHigh);
      // DQ6 stops toggling when the byte is written. The poll is bounded so
      // that a chip that never settles cannot hang the write with interrupts
      // masked, and ends at DQ5 on the parts that report a program run past
      // its timing limits (after two more reads, in case it ended just
      // then); either counts as a read-back mismatch below.
      BYTE fgSettled = TRUE;
      strucPoll rPoll;
      PollStart(&rPoll);
      for (;;) {
        BYTE bTmp1 = _bRWData;
        _bRWData = bPollRead(bHigh);
        if (((bTmp1 ^ _bRWData) & DQ6_TOGGLE) == 0) break;
        if ((_bRWData & DQ5_TIMEOUT) && fgHasDQ5) {
          bTmp1 = bPollRead(bHigh);
          _bRWData = bPollRead(bHigh);
          if (((bTmp1 ^ _bRWData) & DQ6_TOGGLE) != 0) fgSettled = FALSE;
          break;
        }
        if (!fgPollGoOn(&rPoll, BYTE_PROGRAM_TIMEOUT_MS)) {
          fgSettled = FALSE;
          break;
        }
      }
      if (fgCylHighToggle) {  // inverted, then true address bits 8-15
        RegOut(IDE_CYL_HIGH, static_cast<BYTE>(~(dAddr >> 8)));
        RegOut(IDE_CYL_HIGH, static_cast<BYTE>(dAddr >> 8));
      }
      BYTE bBack = bRegIn(IDE_SECTOR_NUMBER);
      if (fgSettled && bBack == b) break;
      // A chip whose program ran past its limits keeps answering status
      // (an AMD-type part after DQ5 until it gets F0h) and would ignore the
      // next program command: reset it first, with the sequence the write
      // operation resets every chip with. A byte that programs fine never
      // gets here.
      if (!fgSettled && !fgFlashCmd(CMD_RESET)) return FALSE;
      if (*pbRtyCnt >= RETRY_LIMIT) return FALSE;
      ++*pbRtyCnt;
      ++lFlashRetryCnt;
    }
    _wSecSum = static_cast<WORD>(_wSecSum + b);
    ++wBufIdx;
    ++dCnt;
    ++dAddr;
  }
  return TRUE;
}

// Page write, loaded by the host.
eAttempt ePageWrite(WORD wBufIdx, DWORD dAddr, DWORD dAddr1, BYTE bHigh, BYTE* pbRtyCnt) {
  const BYTE* pbBuf = _ppbWBuf[_bWBank];
  if (!fgFlashCmd(CMD_PROGRAM)) return ATTEMPT_FAILED;
  for (DWORD dCnt = 0; dCnt < _wWRITE_SEC_SIZE; ++dCnt) {
    _bRWData = pbBuf[wBufIdx];
    if (!fgFlashBWrite(dAddr)) return ATTEMPT_FAILED;
    _wSecSum = static_cast<WORD>(_wSecSum + _bRWData);
    ++wBufIdx;
    ++dAddr;
  }
  // Poll the page's last byte; its address is taken on the low 16 bits with
  // the A16 bit of the chunk, so a page ending at a 64 KB boundary is polled
  // in its own bank.
  BYTE bLast = pbBuf[static_cast<WORD>(wBufIdx - 1)];
  FlashAddress(static_cast<WORD>(dAddr - 1), bHigh);
  if (!fgWaitFlash(ST_FLASH_READY)) return ATTEMPT_FAILED;
  BYTE bTmp1 = bFlashReadStrobe(bHigh);
  // The wait is bounded by time, from the last byte loaded: the page takes
  // up to 10 ms (20 ms on the AT29LV512), which a fixed count of polls
  // after the first delay (some 8 ms in all at 1 us a port access) would
  // not cover.
  strucPoll rPoll;
  PollStart(&rPoll);
  platform::DelayMs(PAGE_WRITE_FIRST_POLL_MS);
  for (;;) {
    BYTE bTmp2 = bFlashReadStrobe(bHigh);
    if (bTmp1 == bTmp2 && bRegIn(IDE_SECTOR_NUMBER) == bLast) {
      if (fgVerifyFlash(dAddr1, static_cast<WORD>(_wWRITE_SEC_SIZE))) return ATTEMPT_DONE;
      if (*pbRtyCnt >= RETRY_LIMIT) return ATTEMPT_FAILED;
      ++*pbRtyCnt;
      std::printf("www fail %d \n", *pbRtyCnt);
      return ATTEMPT_AGAIN;
    }
    bTmp1 = bTmp2;
    if (!fgPollGoOn(&rPoll, PAGE_WRITE_TIMEOUT_MS)) break;
  }
  if (*pbRtyCnt >= RETRY_LIMIT) return ATTEMPT_FAILED;
  ++*pbRtyCnt;
  return ATTEMPT_AGAIN;
}

// Waits until the Status bits in bMask read as bWant. The controller's page
// load has no bound of its own; with interrupts masked a drive that never
// gets there would hang the write, so running out ends the auto write.
BYTE fgWaitStatus(BYTE bMask, BYTE bWant) {
  strucPoll rPoll;
  PollStart(&rPoll);
  while ((bRegIn(IDE_STATUS) & bMask) != bWant) {
    if (!fgPollGoOn(&rPoll, AUTO_WRITE_TIMEOUT_MS)) return FALSE;
  }
  return TRUE;
}

// Page write loaded by the drive's controller: it takes the page through the
// Data register after command 82h and writes it to the chip itself.
BYTE fgAutoWrite(WORD wBufIdx, DWORD dAddr, DWORD dAddr1, BYTE bHigh) {
  const BYTE* pbBuf = _ppbWBuf[_bWBank];
  if (!fgFlashCmd(CMD_PROGRAM)) return FALSE;
  RegOut(IDE_FEATURES, static_cast<BYTE>(static_cast<BYTE>(_wWRITE_SEC_SIZE) - 1));
  FlashAddress(dAddr, bHigh);
  if (!fgWaitStatus(ST_BSY, 0)) return FALSE;
  RegOut(IDE_COMMAND, IDE_CMD_AUTO_WRITE);
  if (!fgWaitStatus(ST_DRQ, ST_DRQ)) return FALSE;
  for (DWORD dCnt = 0; dCnt < _wWRITE_SEC_SIZE; ++dCnt) {
    BYTE b = pbBuf[wBufIdx];
    _wSecSum = static_cast<WORD>(_wSecSum + b);
    RegOut(IDE_DATA, b);
    ++wBufIdx;
    ++dAddr;
  }
  platform::DelayMs(1);
  if (!fgWaitStatus(ST_BSY, 0)) return FALSE;
  platform::DelayMs(10);
  // Features still holds the page length, and the controller takes address
  // bits 17-19 from it: put the page's own bits back before the poll, or on
  // a chip above 128 KB the poll would read a byte of another bank.
  SetFeaturesFor(dAddr1);
  BYTE bLast = pbBuf[static_cast<WORD>(wBufIdx - 1)];
  FlashAddress(static_cast<WORD>(dAddr - 1), bHigh);
  if (!fgWaitFlash(ST_FLASH_READY)) return FALSE;
  for (WORD wPoll = 0; wPoll < AUTO_WRITE_POLLS; ++wPoll) {
    // The last byte alone says nothing of the others, and the controller
    // reports no byte that failed to take its value: the page counts as
    // written only once it reads back whole, as after a page write. A
    // mismatch is a failed chunk, which the write operation retries.
    if (bFlashReadStrobe(bHigh) == bLast) return fgVerifyFlash(dAddr1, static_cast<WORD>(_wWRITE_SEC_SIZE));
    platform::DelayMs(2);
  }
  return FALSE;
}

// Serial flash: erase the chunk's sector, then per 2048-byte block load the
// drive's transfer buffer, program it as eight pages, clear the buffer, read
// the block back and compare.
eAttempt eSerialWrite(WORD wBufIdx, DWORD dAddr, BYTE* pbRtyCnt) {
  SerialSelect();
  SerialAddress(static_cast<BYTE>(dAddr >> 16), dAddr);
  RegOut(IDE_SECTOR_COUNT, SC_SECTOR_ERASE);
  if (!fgSWaitFlash(SC_SECTOR_ERASE)) return ATTEMPT_FAILED;
  for (DWORD dCnt = 0; dCnt < _wWRITE_SEC_SIZE; dCnt += SERIAL_BLOCK) {
    const BYTE* pbBuf = _ppbWBuf[_bWBank];
    SetCylinders(0);
    WORD wBufIdx2 = wBufIdx;
    for (DWORD dCnt2 = 0; dCnt2 < SERIAL_BLOCK; ++dCnt2) {
      BYTE b = pbBuf[wBufIdx2];
      RegOut(IDE_SECTOR_NUMBER, b);
      _wSecSum = static_cast<WORD>(_wSecSum + b);
      ++wBufIdx2;
    }
    for (DWORD dCnt2 = 0; dCnt2 < SERIAL_BLOCK; dCnt2 += SERIAL_PAGE) {
      DWORD p = dAddr + dCnt2;
      SerialAddress(static_cast<BYTE>((p >> 16) | SF_PROGRAM), p);
      RegOut(IDE_SECTOR_COUNT, SC_PAGE_PROGRAM);
      if (!fgSWaitFlash(SC_PAGE_PROGRAM)) return ATTEMPT_FAILED;
      platform::DelayMs(2);
    }
    SetCylinders(0);
    for (DWORD dCnt2 = 0; dCnt2 < SERIAL_BLOCK; ++dCnt2) RegOut(IDE_SECTOR_NUMBER, 0x00);
    SerialAddress(static_cast<BYTE>((dAddr >> 16) | SF_PROGRAM), dAddr);
    RegOut(IDE_SECTOR_COUNT, SC_READ_BLOCK);
    if (!fgSWaitFlash(SC_READ_BLOCK)) return ATTEMPT_FAILED;
    SetCylinders(0);
    wBufIdx2 = wBufIdx;
    for (DWORD dCnt2 = 0; dCnt2 < SERIAL_BLOCK; ++dCnt2) {
      _bRWData = bRegIn(IDE_SECTOR_NUMBER);
      if (_bRWData != pbBuf[wBufIdx2]) {
        if (*pbRtyCnt >= RETRY_LIMIT) return ATTEMPT_FAILED;
        ++*pbRtyCnt;
        ++lFlashRetryCnt;
        return ATTEMPT_AGAIN;
      }
      ++wBufIdx2;
    }
    dAddr += SERIAL_BLOCK;
    wBufIdx = static_cast<WORD>(wBufIdx + SERIAL_BLOCK);
    // A 64 KB sector takes its second half from the next bank buffer. The
    // move is made only when a block follows: after the last block the
    // caller moves the position on itself, as for every other chunk.
    if (_wWRITE_SEC_SIZE > WBUF_SIZE && wBufIdx == WBUF_SIZE && dCnt + SERIAL_BLOCK < _wWRITE_SEC_SIZE) {
      wBufIdx = 0;
      ++_bWBank;
    }
  }
  platform::DelayMs(5);
  return ATTEMPT_DONE;
}

}  // namespace

BYTE fgSProgramFlash(DWORD dAddr) {
  DWORD dAddr1 = dAddr;
  BYTE bRtyCnt = 0;
  BYTE bBankOnEntry = _bWBank;
  // An unidentified chip has no chunk size: there is nothing to program and
  // no last byte to poll for.
  if (_wWRITE_SEC_SIZE == 0) return FALSE;
  if (pbChunkBuffer(static_cast<WORD>(_wWIdx), _wWRITE_SEC_SIZE) == nullptr) return FALSE;
  for (;;) {
    dAddr = dAddr1;
    WORD wBufIdx = static_cast<WORD>(_wWIdx);
    _bWBank = bBankOnEntry;
    const BYTE bHigh = bA16(dAddr1);
    RegOut(IDE_DRIVE_HEAD, _bMSSel);
    SetFeaturesFor(dAddr);
    _wSecSum = 0;
    eAttempt eDone;
    if (_eWrtMd == WRT_JEDEC) {
      DWORD dDone = 0;
      const BYTE fgOk = fgByteProgram(wBufIdx, dAddr, &bRtyCnt, &dDone);
      // Where the position in the bank buffers moves: the byte program moves
      // it over the bytes it has programmed (fgProgramMovesIdx), the other
      // methods leave it to the caller.
      _wWIdx += dDone;
      return fgOk;
    } else if (_eWrtMd == WRT_ATMEL) {
      if (_fgAutoWrite) return fgAutoWrite(wBufIdx, dAddr, dAddr1, bHigh);
      eDone = ePageWrite(wBufIdx, dAddr, dAddr1, bHigh, &bRtyCnt);
    } else if (_eWrtMd == WRT_SERIAL) {
      eDone = eSerialWrite(wBufIdx, dAddr, &bRtyCnt);
    } else {
      return FALSE;
    }
    if (eDone != ATTEMPT_AGAIN) return eDone == ATTEMPT_DONE ? TRUE : FALSE;
  }
}

QULFLASH_END
