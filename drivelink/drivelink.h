// SPDX-License-Identifier: GPL-2.0-or-later
// The drive link: IDE port and upgrade mode, the parallel and serial flash
// buses over the task-file registers, chunk read and verify, USB controllers.
#pragma once
#include "platform/platform.h"
#include "state/runstate.h"

QULFLASH_BEGIN

// Task-file registers, by offset from _wPort.
constexpr WORD IDE_DATA = 0;
constexpr WORD IDE_FEATURES = 1;
constexpr WORD IDE_SECTOR_COUNT = 2;
constexpr WORD IDE_SECTOR_NUMBER = 3;
constexpr WORD IDE_CYL_LOW = 4;
constexpr WORD IDE_CYL_HIGH = 5;
constexpr WORD IDE_DRIVE_HEAD = 6;
constexpr WORD IDE_STATUS = 7;  // Command on write
constexpr WORD IDE_COMMAND = 7;
constexpr WORD IDE_ALT_STATUS = 0x206;

// Status bits.
constexpr BYTE ST_BSY = 0x80;
constexpr BYTE ST_DRQ = 0x08;
constexpr BYTE ST_CHECK = 0x01;
// In upgrade mode the drive sets bit 0 when its flash is a serial chip.
constexpr BYTE ST_SERIAL_FLASH = 0x01;
// Status with these three bits set: the controller's flash bus is ready, so
// the drive is (still) in upgrade mode.
constexpr BYTE ST_FLASH_READY = 0x70;
// What a Status read gives when nothing drives the bus: no drive at the
// position, or one that has lost its power.
constexpr BYTE ST_FLOATING = 0xFF;

// IDE commands, written to the Command register: two of ATA's, and the
// drive's own for upgrade mode and for a page its controller writes itself.
constexpr BYTE IDE_CMD_DEVICE_RESET = 0x08;
constexpr BYTE IDE_CMD_PACKET = 0xA0;
constexpr BYTE IDE_CMD_ENTER_UPGRADE = 0x80;
constexpr BYTE IDE_CMD_LEAVE_UPGRADE = 0x81;
constexpr BYTE IDE_CMD_AUTO_WRITE = 0x82;

// Results of the int routines of the IDE port.
constexpr int IDE_DONE = 1;              // iInitIDE finished, the upgrade packet was sent
constexpr int IDE_COMPLETED = 0;         // a packet completed without error
constexpr int IDE_NOT_READY = -1;        // not ready or no packet request in time; stuck in upgrade mode
constexpr int IDE_CHECK_CONDITION = -2;  // a packet completed with CHECK CONDITION

// Control codes of a byte access on the parallel bus, in Sector Count bits
// 0-6; bit 7 carries address bit 16.
constexpr BYTE CC_OPEN = 0x15;    // address phase
constexpr BYTE CC_READ1 = 0x20;   // read strobe
constexpr BYTE CC_READ2 = 0x08;   // closes a read, and the bus on leaving upgrade mode
constexpr BYTE CC_WRITE1 = 0x60;  // write strobe
constexpr BYTE CC_WRITE2 = 0x42;
constexpr BYTE CC_WRITE3 = 0x01;
constexpr BYTE CC_POLL1 = 0x05;   // the byte program's read cycle, closed by CC_READ2

// The JEDEC chips' command sequences: two unlock cycles, then the command
// byte at the first unlock address (fgFlashCmd) or at the sector's address
// (fgFlashErsCmd). Chips in x16 addressing take the second pair of
// addresses.
constexpr BYTE UNLOCK_DATA1 = 0xAA;
constexpr BYTE UNLOCK_DATA2 = 0x55;
constexpr WORD UNLOCK_ADDR1 = 0x5555;
constexpr WORD UNLOCK_ADDR2 = 0x2AAA;
constexpr WORD UNLOCK_ADDR1_X16 = 0xAAAA;
constexpr WORD UNLOCK_ADDR2_X16 = 0x5555;
constexpr BYTE CMD_CHIP_ERASE = 0x10;      // after CMD_ERASE_SETUP
constexpr BYTE CMD_SECTOR_ERASE = 0x30;    // after CMD_ERASE_SETUP, at the sector
constexpr BYTE CMD_BLOCK_ERASE = 0x50;     // the same, on the chips that take 50h
constexpr BYTE CMD_BOOT_UNLOCK = 0x40;     // W29C040, after CMD_ERASE_SETUP
constexpr BYTE CMD_BOOT_LOCK_READ = 0x60;  // W29C040, after CMD_ERASE_SETUP: the lock bytes
constexpr BYTE CMD_ERASE_SETUP = 0x80;
constexpr BYTE CMD_ID_MODE = 0x90;
constexpr BYTE CMD_PROGRAM = 0xA0;         // a byte, or the page of a page-write chip
constexpr BYTE CMD_RESET = 0xF0;           // back to read mode

// Status bits of a JEDEC chip, read at any address while it is busy.
constexpr BYTE DQ7_DATA = 0x80;     // data bit 7: an erase is done when it reads 1
constexpr BYTE DQ6_TOGGLE = 0x40;   // toggles on every read while the chip is busy
constexpr BYTE DQ5_TIMEOUT = 0x20;  // on the chips that have it: past the timing limits

// The ICE28LF010 takes one-cycle commands at ICE_CMD_ADDR.
constexpr DWORD ICE_CMD_ADDR = 0xFFFF;
constexpr BYTE ICE_CMD_PROGRAM = 0x10;      // then the byte at its address
constexpr BYTE ICE_CMD_BLOCK_ERASE = 0x20;  // then ICE_CMD_ERASE_CONFIRM at the block
constexpr BYTE ICE_CMD_CHIP_ERASE = 0x30;   // twice
constexpr BYTE ICE_CMD_ERASE_CONFIRM = 0xD0;

// Serial bus operations, in Sector Count; while one runs its code reads back
// as a busy bit.
constexpr BYTE SC_IDLE = 0x00;
constexpr BYTE SC_SST_MARK = 0x10;    // the SST25VF040 wants its chip mark first
constexpr BYTE SC_READ_BLOCK = 0x01;  // 2048 bytes of flash into the transfer buffer
constexpr BYTE SC_PAGE_PROGRAM = 0x02;
constexpr BYTE SC_SECTOR_ERASE = 0x08;
// Features bits 4 and 7, set with the address bits 16-23 for a page program
// and its read-back.
constexpr BYTE SF_PROGRAM = 0x90;
// The drive's transfer buffer takes one 2048-byte block of a serial flash,
// which the chips program in pages of 256 bytes.
constexpr DWORD SERIAL_BLOCK = 0x800;
constexpr DWORD SERIAL_PAGE = 0x100;

inline WORD wReg(WORD wOffset) { return static_cast<WORD>(_wPort + wOffset); }
inline void RegOut(WORD wOffset, BYTE bValue) { platform::PortOut(wReg(wOffset), bValue); }
inline BYTE bRegIn(WORD wOffset) { return platform::bPortIn(wReg(wOffset)); }

// Address bit 16 as it rides in bit 7 of a control code.
inline BYTE bA16(DWORD dAddr) { return static_cast<BYTE>((dAddr >> 9) & 0x80); }

// Address bits 8-15 to Cylinder High, 0-7 to Cylinder Low.
inline void SetCylinders(DWORD dAddr) {
  RegOut(IDE_CYL_HIGH, static_cast<BYTE>(dAddr >> 8));
  RegOut(IDE_CYL_LOW, static_cast<BYTE>(dAddr));
}

// Address bits 17-19 to Features bits 0-2 for the parallel bus.
inline void SetFeaturesFor(DWORD dAddr) {
  RegOut(IDE_FEATURES, static_cast<BYTE>(((dAddr >> 16) & 0x0E) >> 1));
}

// IDE port and upgrade mode.
// Selects the device and puts the drive into upgrade mode: IDE_DONE, or
// IDE_NOT_READY when it is stuck in upgrade mode.
int iInitIDE();
// The leave sequence (command 81h); the drive is out of upgrade mode. TRUE.
BYTE fgResetIDE();
// DEVICE RESET and a bounded wait for BSY to clear.
void AtapiSoftRst();
// A bounded wait for BSY to clear, before the leave sequence of a run that
// is stopped at any moment: a stop that comes while a packet runs (the
// disc stopping, say) must not write registers the busy drive ignores.
void WaitBsyClear();
// TEST UNIT READY: IDE_COMPLETED, IDE_NOT_READY or IDE_CHECK_CONDITION.
int iTestUnitReady();
// START STOP UNIT, stop the disc: IDE_COMPLETED, IDE_NOT_READY or
// IDE_CHECK_CONDITION.
int iStopUnit();
// The upgrade packet, not waited for: IDE_DONE, or IDE_NOT_READY.
int ATAPIIDEUpgInit();

// Parallel flash bus. The routines that return a BYTE give FALSE when the
// bus did not get ready in time.
// Waits for Status bStatus before an access, where the identified chip
// wants it (at once TRUE for the others).
BYTE fgWaitFlash(BYTE bStatus);
// The same wait on every chip: for the reads whose bytes are kept, which
// must never take the floating FFh of a bus that is not ready for data.
BYTE fgWaitBusReady(BYTE bStatus);
// Reads the byte at dAddr into _bRWData.
BYTE fgFlashBRead(DWORD dAddr);
// Writes _bRWData at dAddr.
BYTE fgFlashBWrite(DWORD dAddr);
// The two unlock cycles, then bCmd at the first unlock address.
BYTE fgFlashCmd(BYTE bCmd);
// The two unlock cycles, then bCmd at dAddr (the sector to erase).
BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd);
// Waits until DQ6 stops toggling, at most dLimitMs (the bound of the
// operation it waits for). FALSE on the bound, a failed read, or DQ5 on a
// part that has it.
BYTE fgWaitToggle(DWORD dLimitMs);
// Where a run may be stopped. A byte read is a register sequence of its
// own, and every command sequence (unlock cycles, command, data) is writes
// only: so a byte access that starts right after a read begins a new
// sequence, and the long read loops, which wait on nothing, can be stopped
// there. _fgAfterRead says the last byte access was a read; the read strobe
// sets it, the write strobe and the PACKET command clear it. Every
// boundary is announced here and nowhere else.
inline void NoteReadDone() { _fgAfterRead = TRUE; }
inline void NoteWriteStarted() { _fgAfterRead = FALSE; }

// The address phase of a byte access (control code 15h with bHigh as A16,
// then the address on the Cylinder registers), and the read strobe after it,
// which returns the byte on the data lines. Neither waits for the bus. The
// address phase is inline: every byte access starts with it.
inline void FlashAddress(DWORD dAddr, BYTE bHigh) {
  if (_fgAfterRead) platform::SequenceBoundary();
  RegOut(IDE_SECTOR_COUNT, static_cast<BYTE>(CC_OPEN | bHigh));
  SetCylinders(dAddr);
}
BYTE bFlashReadStrobe(BYTE bHigh);
// The first two write strobes, 60h and 42h, after the data byte.
inline void FlashWriteStrobes(BYTE bHigh) {
  NoteWriteStarted();
  RegOut(IDE_SECTOR_COUNT, static_cast<BYTE>(CC_WRITE1 | bHigh));
  RegOut(IDE_SECTOR_COUNT, static_cast<BYTE>(CC_WRITE2 | bHigh));
}

// Serial flash bus.
// Waits until the bits bMask of Sector Count clear (the operation they
// stand for has ended); FALSE on the bound.
BYTE fgSWaitFlash(BYTE bMask);
// Sector Count to idle, then the SST25VF040's chip mark where it applies.
void SerialSelect();

// Chunk read and verify.
// The chunk of a read: 256 bytes, or a 2048-byte block on a serial flash.
constexpr DWORD PARALLEL_READ_CHUNK = 0x100;
constexpr DWORD SERIAL_READ_CHUNK = SERIAL_BLOCK;
inline DWORD dReadChunk() { return _eWrtMd == WRT_SERIAL ? SERIAL_READ_CHUNK : PARALLEL_READ_CHUNK; }
// One chunk at dAddr into _pbRBuf, its sum in _wSecSum: 256 bytes, or 2048
// on a serial flash. FALSE when the bus failed or the drive no longer
// answers in upgrade mode.
BYTE fgSReadFlash(DWORD dAddr);
// The same chunk for a read whose bytes are kept (a backup, a kept bank,
// the OPC area, the read-back of a whole write): on the parallel bus every
// byte waits for the bus to be ready, whatever the chip, and a bus that
// stays not ready fails the chunk. The serial bus reads a block only once
// its busy bit has cleared, so its chunk is the same.
BYTE fgSReadFlashReady(DWORD dAddr);
// The bank buffer _bWBank when the dSize bytes of a chunk from wBufIdx on
// lie in bank buffers that are present; null otherwise. The caller's
// position comes from the image reader, and reading past a 32 KB block
// would hand stray memory to the chip. Only a serial chunk above 32 KB
// spans further buffers (the next slots), in whole 2048-byte blocks.
const BYTE* pbChunkBuffer(WORD wBufIdx, DWORD dSize);
// TRUE when the wLen flash bytes from dAddr equal the current write buffer
// from _wWIdx on; FALSE at the first that differs, or when the bus failed.
BYTE fgVerifyFlash(DWORD dAddr, WORD wLen);

// USB host controllers around a write.
// Finds the controllers' I/O bases (base_addr) through the PCI BIOS.
void DisableUSB();
// Writes usb_int to the interrupt-enable register of each controller found.
void RestoreUSB();

QULFLASH_END
