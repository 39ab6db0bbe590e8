// The services the program takes from the PC. Each is a free function bound
// at link time to one backend per binary (the emulated PC of the virtual
// drive, or real hardware); no program code reaches the operating system for
// these in any other way.
#pragma once
#include "platform/types.h"

namespace qulflash {
namespace platform {

// x86 I/O ports.
BYTE bPortIn(WORD wPort);
void PortOut(WORD wPort, BYTE bValue);
void PortOutW(WORD wPort, WORD wValue);

// PCI configuration space, as the PCI BIOS offers it. Both return the BIOS
// status (AH): 0 on success, non-zero when the device or register was not
// found. pwBusDevFn packs bus << 8 | device << 3 | function.
BYTE bPciFindDevice(WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn);
BYTE bPciReadConfigWord(WORD wBusDevFn, BYTE bReg, WORD* pwValue);

// The processor's interrupt flag.
void DisableInterrupts();
void EnableInterrupts();

// Busy wait of at least wMs milliseconds; works with interrupts masked.
void DelayMs(WORD wMs);
// The same in microseconds, for the pauses that pace a poll.
void DelayUs(DWORD dUs);

// A free-running microsecond counter for time-outs; it wraps at 2^32, so
// take differences in unsigned arithmetic. Works with interrupts masked.
DWORD dTimerUs();

// Keyboard: is a key waiting, and read one without echo.
BYTE fgKeyWaiting();
BYTE bReadKey();

// Current time in seconds since the epoch, and its local date text in the
// fixed 24-character form "Wed Jan 07 09:15:02 2004" followed by a newline.
LONG lCurrentTime();
const char* pcDateText(LONG lTime);

// Ends the program with the given exit status (only the low 8 bits reach the
// operating system).
[[noreturn]] void ExitProgram(int iStatus);

}  // namespace platform
}  // namespace qulflash
