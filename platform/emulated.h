// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated backend of the platform services: every call goes to one
// virtual PC. With nothing attached the backend uses a PC of its own with no
// drive, whose IDE ports read as a floating bus.
#pragma once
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

}  // namespace emulated
}  // namespace platform
}  // namespace qulflash
