// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on a virtual PC.
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "platform/emulated.h"
#include "platform/platform.h"
#include "vdrive/virtual_pc.h"

namespace qulflash {
namespace platform {

namespace {
// The PC every call goes to, never null: the built-in one while nothing is
// attached. The port calls are most of a run's work, so that they load it
// and test nothing.
vdrive::VirtualPc g_builtInPc;
vdrive::VirtualPc* g_pc = &g_builtInPc;
std::function<void(int)>& ExitHook() {
  static std::function<void(int)> hook;
  return hook;
}
inline vdrive::VirtualPc& Pc() { return *g_pc; }
std::function<void(bool)> g_holdHook;
std::atomic<emulated::PortWriteHook> g_portWriteHook{nullptr};
std::function<void()> g_delayHook;
void Hold(bool held) {
  if (g_holdHook) g_holdHook(held);
}
}  // namespace

namespace emulated {
void Attach(vdrive::VirtualPc* pc) { g_pc = pc ? pc : &g_builtInPc; }
vdrive::VirtualPc& Current() { return Pc(); }
void SetExitHook(std::function<void(int)> hook) { ExitHook() = std::move(hook); }
void SetHoldHook(std::function<void(bool)> hook) { g_holdHook = std::move(hook); }
void SetPortWriteHook(PortWriteHook hook) { g_portWriteHook.store(hook, std::memory_order_relaxed); }
void SetDelayHook(std::function<void()> hook) { g_delayHook = std::move(hook); }
}  // namespace emulated

BYTE bPortIn(WORD wPort) { return Pc().In(wPort); }
namespace {
// A watched write goes out of line, so that the unwatched one stays a leaf
// that ends in the PC's short path.
[[gnu::noinline]] void PortOutWatched(emulated::PortWriteHook hook, WORD wPort, BYTE bValue) {
  hook(wPort, bValue);
  Pc().Out(wPort, bValue);
}
}  // namespace

void PortOut(WORD wPort, BYTE bValue) {
  if (emulated::PortWriteHook hook = g_portWriteHook.load(std::memory_order_relaxed)) {
    return PortOutWatched(hook, wPort, bValue);
  }
  Pc().Out(wPort, bValue);
}
void PortOutW(WORD wPort, WORD wValue) { Pc().OutW(wPort, wValue); }

BYTE bPciFindDevice(WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn) {
  return Pc().PciFindDevice(wDevId, wVenId, wIndex, pwBusDevFn);
}
BYTE bPciReadConfigWord(WORD wBusDevFn, BYTE bReg, WORD* pwValue) {
  return Pc().PciReadConfigWord(wBusDevFn, bReg, pwValue);
}

void DisableInterrupts() {
  Hold(true);
  Pc().DisableInterrupts();
}
void EnableInterrupts() {
  Pc().EnableInterrupts();
  Hold(false);
}
void HoldStopRequests() { Hold(true); }
void ReleaseStopRequests() { Hold(false); }
void DelayMs(WORD wMs) {
  Pc().DelayMs(wMs);
  if (g_delayHook) g_delayHook();
}
void DelayUs(DWORD dUs) {
  Pc().DelayUs(dUs);
  if (g_delayHook) g_delayHook();
}
DWORD dTimerUs() { return static_cast<DWORD>(Pc().NowUs()); }

BYTE fgKeyWaiting() { return Pc().KeyWaiting() ? TRUE : FALSE; }
BYTE bReadKey() { return Pc().ReadKey(); }

LONG lCurrentTime() { return static_cast<LONG>(Pc().WallSeconds()); }

const char* pcDateText(LONG lTime) {
  // The virtual PC keeps its own wall clock; it is shown as UTC so that a
  // run's text does not depend on the host's time zone.
  static char text[32];
  std::time_t t = static_cast<std::time_t>(lTime);
  std::tm tm {};
  gmtime_r(&t, &tm);
  if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &tm) == 0) text[0] = '\0';
  return text;
}

[[noreturn]] void ExitProgram(int iStatus) {
  if (ExitHook()) ExitHook()(iStatus);
  std::exit(iStatus);
}

}  // namespace platform
}  // namespace qulflash
