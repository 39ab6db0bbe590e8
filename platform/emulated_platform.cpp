// The platform services on a virtual PC.
#include <cstdlib>
#include <ctime>

#include "platform/emulated.h"
#include "platform/platform.h"
#include "vdrive/virtual_pc.h"

namespace qulflash {
namespace platform {

namespace {
// The PC every call goes to; null until the first call when nothing is
// attached, which then takes the built-in one. The port calls are most of a
// run's work: their test is one load, and the built-in PC is made out of
// their way.
vdrive::VirtualPc* g_pc = nullptr;
[[gnu::noinline, gnu::cold]] vdrive::VirtualPc& BuiltInPc() {
  static vdrive::VirtualPc pc;
  g_pc = &pc;
  return pc;
}
std::function<void(int)>& ExitHook() {
  static std::function<void(int)> hook;
  return hook;
}
inline vdrive::VirtualPc& Pc() {
  vdrive::VirtualPc* pc = g_pc;
  return __builtin_expect(pc != nullptr, 1) ? *pc : BuiltInPc();
}
}  // namespace

namespace emulated {
void Attach(vdrive::VirtualPc* pc) { g_pc = pc; }
vdrive::VirtualPc& Current() { return Pc(); }
void SetExitHook(std::function<void(int)> hook) { ExitHook() = std::move(hook); }
}  // namespace emulated

namespace {
[[gnu::noinline, gnu::cold]] BYTE bFirstPortIn(WORD wPort) { return BuiltInPc().In(wPort); }
[[gnu::noinline, gnu::cold]] void FirstPortOut(WORD wPort, BYTE bValue) { BuiltInPc().Out(wPort, bValue); }
}  // namespace

// The first access without an attached PC goes the long way round, so that
// the short path keeps nothing of it (not even a stack frame).
BYTE bPortIn(WORD wPort) {
  vdrive::VirtualPc* pc = g_pc;
  if (__builtin_expect(pc == nullptr, 0)) return bFirstPortIn(wPort);
  return pc->In(wPort);
}
void PortOut(WORD wPort, BYTE bValue) {
  vdrive::VirtualPc* pc = g_pc;
  if (__builtin_expect(pc == nullptr, 0)) return FirstPortOut(wPort, bValue);
  pc->Out(wPort, bValue);
}
void PortOutW(WORD wPort, WORD wValue) { Pc().OutW(wPort, wValue); }

BYTE bPciFindDevice(WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn) {
  return Pc().PciFindDevice(wDevId, wVenId, wIndex, pwBusDevFn);
}
BYTE bPciReadConfigWord(WORD wBusDevFn, BYTE bReg, WORD* pwValue) {
  return Pc().PciReadConfigWord(wBusDevFn, bReg, pwValue);
}

void DisableInterrupts() { Pc().DisableInterrupts(); }
void EnableInterrupts() { Pc().EnableInterrupts(); }
void DelayMs(WORD wMs) { Pc().DelayMs(wMs); }
void DelayUs(DWORD dUs) { Pc().DelayUs(dUs); }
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
