// SPDX-License-Identifier: GPL-2.0-or-later
// qulflash-trap: the Linux build of the program itself, run against the
// virtual drive.
//
//   qulflash-trap [OPTIONS] -- PROGRAM [ARGUMENTS]
//
// PROGRAM (build/qulflash, build/qulflash-basic or an installed copy) runs
// under ptrace with its real clock, signals, files and console; only its
// port grants and port instructions are answered here, by the virtual PC,
// whose clock follows the real one. The program's output, and its exit
// status, are its own; the bench's messages go to standard error, prefixed.
// The flash file is written back when the program ends, however it ends.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/stop_signals.h"
#include "tools/sim/flash_file.h"
#include "tools/sim/sim_options.h"
#include "tools/trap/tracer.h"
#include "vdrive/flash_chip.h"
#include "vdrive/virtual_pc.h"

namespace {

constexpr int kBadOption = 2;
constexpr int kCannotRun = 127;  // as a shell says it

const char kUsage[] =
    "usage: qulflash-trap [OPTIONS] -- PROGRAM [ARGUMENTS]\n"
    "  runs PROGRAM (qulflash or qulflash-basic, as built or installed) with its port\n"
    "  accesses served by the virtual drive; everything else it does is real\n"
    "  --chip NAME      the drive's flash chip (default SST39SF040); --chip list lists them\n"
    "  --flash FILE     the chip's contents: read at the start, written back at the end\n"
    "  --at N           the drive's IDE position, 1 to 4 (default 1)\n"
    "  --fault FAULT    inject a fault; may be repeated\n"
    "  --timing MODE    the chip's typical (default) or max operation times\n"
    "  --trace FILE     write every port access, one a line (times in real microseconds)\n"
    "  --report         at the end, print port accesses, run time and trap costs to standard error\n"
    "  --empty VALUE    what an empty IDE position reads: ff (default), 00 or 7f\n"
    "  --empty-zero     the same as --empty 00\n";

// Signals a stop request comes with (every one the program takes for one,
// platform/stop_signals.h): passed on to the program, which decides what
// they mean, while the bench goes on serving it.
bool Forwarded(int sig) { return qulflash::platform::fgIsStopSignal(sig) != 0; }
// Signals that must not end or stop the bench while the program runs: a
// closed console would otherwise end the bench in the middle of a write,
// and the program with it. The program gets them as they come.
const int kIgnored[] = {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t g_programPid = 0;
volatile sig_atomic_t g_pendingSignal = 0;

void Forward(int sig) {
  if (g_programPid > 0) {
    kill(static_cast<pid_t>(g_programPid), sig);
  } else {
    g_pendingSignal = sig;
  }
}

[[noreturn]] void BadOption(const std::string& message) {
  std::fprintf(stderr, "qulflash-trap: %s\n", message.c_str());
  std::fputs(kUsage, stderr);
  std::exit(kBadOption);
}

// The virtual PC on the real clock. Between accesses the drive's clock
// follows the monotonic clock: before every access it is moved on to the
// time that has passed since the program started. An access itself is an
// instant, as good as the microsecond it takes on a PC: the time the bench
// holds the program to serve it is left out, or every access would stretch
// the program's register sequences by the bench's own work and by every
// pause of the bench's (a page-write chip takes a page's bytes only within
// 100 to 200 us of each other).
class RealTimeBus : public trap::PortBus {
 public:
  explicit RealTimeBus(vdrive::VirtualPc* pc) : pc_(*pc), startNs_(trap::MonotonicNs()) {}
  void Begin(uint64_t stoppedNs) override {
    const uint64_t nowUs = (stoppedNs - startNs_ - heldNs_) / 1000;
    const uint64_t modelUs = pc_.NowUs();
    if (nowUs > modelUs) pc_.AdvanceUs(nowUs - modelUs);
  }
  void End(uint64_t stoppedNs, uint64_t doneNs) override { heldNs_ += doneNs - stoppedNs; }
  uint8_t In(uint16_t port) override { return pc_.In(port); }
  void Out(uint16_t port, uint8_t value) override { pc_.Out(port, value); }
  void OutW(uint16_t port, uint16_t value) override { pc_.OutW(port, value); }
  uint64_t HeldNs() const { return heldNs_; }

 private:
  vdrive::VirtualPc& pc_;
  uint64_t startNs_;
  uint64_t heldNs_ = 0;  // the bench's service time so far
};

// What a PC gives the program that the bench cannot stand in for.
std::string NotApplying(const simopts::Options& o) {
  if (o.basic) return "--basic does not apply: the program's edition is the program's own";
  if (!o.keys.empty()) return "--keys does not apply: the program reads the real keyboard";
  if (o.portCostUs != 1) return "--port-cost does not apply: every access takes the real time it takes";
  if (!o.uhcis.empty()) return "--uhci does not apply: the program sees this machine's PCI devices";
  if (o.hasEpoch) return "--epoch does not apply: the program reads the real wall clock";
  return std::string();
}

[[noreturn]] void EndLike(const trap::ProgramEnd& end) {
  if (end.exited) std::exit(end.status);
  // Ended by a signal: the bench ends by the same one, so that whoever
  // started it sees what a PC would show.
  std::fprintf(stderr, "qulflash-trap: the program was ended by signal %d (%s)\n", end.signal,
               strsignal(end.signal));
  std::fflush(stderr);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  signal(end.signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, end.signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(end.signal);
  std::exit(128 + end.signal);
}

}  // namespace

int main(int argc, char** argv) {
  simopts::Options o;
  const std::string bad = simopts::ParseOptions(argc, argv, &o);
  if (!bad.empty()) BadOption(bad);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.listChips) {
    simopts::PrintChipList(o.drive.timing == vdrive::Timing::Max);
    return 0;
  }
  const std::string notApplying = NotApplying(o);
  if (!notApplying.empty()) BadOption(notApplying);
  if (o.programArgs.empty()) BadOption("no program to run (qulflash-trap [OPTIONS] -- PROGRAM [ARGUMENTS])");

  static vdrive::VirtualPc pc;
  std::string error = simopts::AttachDriveWithFlash(pc, o.flashFile, o.drive);
  if (!error.empty()) BadOption(error);
  pc.SetEmptyPositionValue(o.emptyValue);
  // The time an access takes is the real time between accesses.
  pc.SetPortCostUs(0);
  std::FILE* trace = nullptr;
  if (!o.traceFile.empty()) {
    trace = std::fopen(o.traceFile.c_str(), "w");
    if (!trace) BadOption("cannot create the trace file " + o.traceFile + ": " + std::strerror(errno));
    pc.SetTraceFile(trace);
  }

  std::vector<std::pair<int, struct sigaction>> restore;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!Forwarded(sig)) continue;
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    restore.push_back({sig, old});
    struct sigaction act {};
    act.sa_handler = Forward;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
  }
  for (int sig : kIgnored) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    restore.push_back({sig, old});
    signal(sig, SIG_IGN);
  }

  RealTimeBus bus(&pc);
  trap::Tracer tracer(&bus);
  if (!tracer.Start(o.programArgs, restore, &error)) {
    std::fprintf(stderr, "qulflash-trap: cannot run %s: %s\n", o.programArgs[0].c_str(), error.c_str());
    return kCannotRun;
  }
  g_programPid = tracer.Pid();
  if (g_pendingSignal != 0) kill(tracer.Pid(), g_pendingSignal);
  const trap::ProgramEnd end = tracer.Run();
  g_programPid = 0;

  int failed = 0;
  if (!end.started) {
    std::fprintf(stderr, "qulflash-trap: cannot run %s: %s\n", o.programArgs[0].c_str(), end.error.c_str());
    failed = kCannotRun;
  } else if (!end.error.empty()) {
    std::fprintf(stderr, "qulflash-trap: %s\n", end.error.c_str());
  }
  if (!o.flashFile.empty()) {
    const std::vector<uint8_t> flash = pc.Flash();
    if (!flash.empty() && !simopts::WriteFlashFile(o.flashFile, flash)) {
      std::fprintf(stderr, "qulflash-trap: cannot write the flash file %s: %s\n", o.flashFile.c_str(),
                   std::strerror(errno));
      if (!failed) failed = kBadOption;
    }
  }
  if (trace) {
    pc.SetTraceFile(nullptr);
    if (std::fclose(trace) != 0) {
      std::fprintf(stderr, "qulflash-trap: cannot write the trace file %s\n", o.traceFile.c_str());
      if (!failed) failed = kBadOption;
    }
  }
  for (const std::string& v : pc.Violations().Entries()) {
    std::fprintf(stderr, "qulflash-trap: violation: %s\n", v.c_str());
  }
  if (o.report) {
    const vdrive::Counters c = pc.GetCounters();
    const trap::TraceCounts& t = tracer.Counts();
    std::fprintf(stderr, "qulflash-trap: port reads: %llu\n", static_cast<unsigned long long>(c.portIn));
    std::fprintf(stderr, "qulflash-trap: port writes: %llu\n", static_cast<unsigned long long>(c.portOut));
    std::fprintf(stderr, "qulflash-trap: port word writes: %llu\n", static_cast<unsigned long long>(c.portOutW));
    std::fprintf(stderr, "qulflash-trap: port grants answered: %llu\n", static_cast<unsigned long long>(t.grants));
    std::fprintf(stderr, "qulflash-trap: drive's clock at the last access: %llu us (the bench's own %llu us left out)\n",
                 static_cast<unsigned long long>(c.modelledUs),
                 static_cast<unsigned long long>(bus.HeldNs() / 1000));
    std::fprintf(stderr, "qulflash-trap: trapped port instructions: %llu, the bench's share %.2f us each\n",
                 static_cast<unsigned long long>(t.traps),
                 t.traps ? static_cast<double>(t.serveNs) / 1000.0 / static_cast<double>(t.traps) : 0.0);
  }
  std::fflush(stderr);
  if (failed) return failed;
  EndLike(end);
}
