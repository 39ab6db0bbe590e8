// SPDX-License-Identifier: GPL-2.0-or-later
// The processor's port instructions and the kernel's port grant, the only
// code of the backend that reaches the hardware. The backend's tests link a
// recording stand-in instead (they must never reach this machine's ports).
#include <sys/io.h>

#include "platform/linux.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the Linux port backend needs an x86 processor"
#endif

namespace qulflash {
namespace platform {
namespace lnx {

int iIoperm(unsigned long uFrom, unsigned long uCount, int iOn) { return ioperm(uFrom, uCount, iOn); }

BYTE bRawIn(WORD wPort) {
  BYTE bValue;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(bValue) : "Nd"(wPort));
  return bValue;
}

void RawOut(WORD wPort, BYTE bValue) { __asm__ __volatile__("outb %b0, %w1" : : "a"(bValue), "Nd"(wPort)); }

void RawOutW(WORD wPort, WORD wValue) { __asm__ __volatile__("outw %w0, %w1" : : "a"(wValue), "Nd"(wPort)); }

}  // namespace lnx
}  // namespace platform
}  // namespace qulflash
