// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on a virtual PC.
#include <atomic>
#include <cerrno>
#include <cstdio>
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
// and test nothing. A signal handler may reach it to watch the writes.
vdrive::VirtualPc g_builtInPc;
std::atomic<vdrive::VirtualPc*> g_pc{&g_builtInPc};
std::function<void(int)>& ExitHook() {
  static std::function<void(int)> hook;
  return hook;
}
inline vdrive::VirtualPc& Pc() { return *g_pc.load(std::memory_order_relaxed); }
std::function<void(bool)> g_holdHook;
// The PC calls it before every write; the one attached next takes it over.
std::atomic<emulated::PortWriteHook> g_portWriteHook{nullptr};
std::function<void()> g_delayHook;
const char* g_programName = "qulflash";
emulated::BoundaryHook g_boundaryHook = nullptr;
void Hold(bool held) {
  if (g_holdHook) g_holdHook(held);
}
}  // namespace

namespace emulated {
void Attach(vdrive::VirtualPc* pc) {
  vdrive::VirtualPc* next = pc ? pc : &g_builtInPc;
  vdrive::VirtualPc& previous = Pc();
  if (next == &previous) return;
  previous.WatchPortWrites(nullptr);
  g_pc.store(next, std::memory_order_relaxed);
  next->WatchPortWrites(g_portWriteHook.load(std::memory_order_relaxed));
}
vdrive::VirtualPc& Current() { return Pc(); }
void SetExitHook(std::function<void(int)> hook) { ExitHook() = std::move(hook); }
void SetProgramName(const char* pcName) { g_programName = pcName; }
void SetHoldHook(std::function<void(bool)> hook) { g_holdHook = std::move(hook); }
void SetPortWriteHook(PortWriteHook hook) {
  g_portWriteHook.store(hook, std::memory_order_relaxed);
  Pc().WatchPortWrites(hook);
}
void SetDelayHook(std::function<void()> hook) { g_delayHook = std::move(hook); }
void SetBoundaryHook(BoundaryHook hook) { g_boundaryHook = hook; }
}  // namespace emulated

// The short path of a byte access is the PC's, inline; the long one, out
// of line, is where a watched write goes (the PC calls the hook). The port
// is kept as its offset from the short path's base, which is what the
// short path tests, and the long path makes it again from the two.
namespace {
[[gnu::noinline]] BYTE bPortInLong(DWORD dReg, DWORD dBase) {
  return Pc().InLong(static_cast<WORD>(dReg + dBase));
}
[[gnu::noinline]] void PortOutLong(DWORD dReg, BYTE bValue, DWORD dBase) {
  Pc().OutLong(static_cast<WORD>(dReg + dBase), bValue);
}
}  // namespace
BYTE bPortIn(WORD wPort) {
  vdrive::VirtualPc& pc = Pc();
  const DWORD dBase = pc.ShortBase();
  const DWORD dReg = wPort - dBase;
  BYTE bValue;
  return pc.InShortAt(dReg, &bValue) ? bValue : bPortInLong(dReg, dBase);
}
void PortOut(WORD wPort, BYTE bValue) {
  vdrive::VirtualPc& pc = Pc();
  const DWORD dBase = pc.ShortBase();
  const DWORD dReg = wPort - dBase;
  if (!pc.OutShortAt(dReg, bValue)) PortOutLong(dReg, bValue, dBase);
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
void SequenceBoundary() {
  if (g_boundaryHook) g_boundaryHook();
}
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

// The files are the host's: their reasons are the host's too.
void FileNote(const char* pcName, const char* pcReason) {
  const int iErrno = errno;
  if (pcReason == nullptr) pcReason = pcFileReason(pcName, iErrno);
  std::fprintf(stderr, "%s: %s: %s\n", g_programName, pcName != nullptr ? pcName : "?", pcReason);
  std::fflush(stderr);
}

[[noreturn]] void ExitProgram(int iStatus) {
  if (ExitHook()) ExitHook()(iStatus);
  std::exit(iStatus);
}

}  // namespace platform
}  // namespace qulflash
