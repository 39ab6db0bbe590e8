// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated backend of the platform services: every call goes to one
// virtual PC. With nothing attached the backend uses a PC of its own with no
// drive, whose IDE ports read as a floating bus.
#pragma once
#include <cstdint>
#include <functional>

namespace vdrive {
class VirtualPc;
}

namespace qulflash {
namespace platform {
namespace emulated {

void Attach(vdrive::VirtualPc* pc);  // nullptr: back to the built-in empty PC
vdrive::VirtualPc& Current();

// Called by ExitProgram in place of std::exit when set (tests throw from it;
// the simulator writes the flash file back first). It must not return.
void SetExitHook(std::function<void(int)> hook);

// The program's name in the lines FileNote prints ("qulflash" unless set):
// the simulator runs either edition.
void SetProgramName(const char* pcName);

// What the simulator needs to hold and meet signals where the program on a
// PC holds and meets them: called with TRUE when the program masks
// interrupts or holds stop requests, with FALSE when it lets them through
// again; before every port write; at every point between two register
// sequences that the drive link announces; after every delay. Unset:
// nothing.
// The port write hook is a plain function pointer that a signal handler may
// set: the PC calls it, and while it is set every write leaves the PC's
// short path, so the simulator sets it only once it has something to look
// for.
using PortWriteHook = void (*)(uint16_t port, uint8_t value);
void SetHoldHook(std::function<void(bool)> hook);
void SetPortWriteHook(PortWriteHook hook);
void SetDelayHook(std::function<void()> hook);
// A plain function pointer: the drive link announces a boundary before
// most byte accesses of a read, so the call must cost next to nothing.
using BoundaryHook = void (*)();
void SetBoundaryHook(BoundaryHook hook);

}  // namespace emulated
}  // namespace platform
}  // namespace qulflash
