// SPDX-License-Identifier: GPL-2.0-or-later
// qulflash-sim: the program on a virtual PC with one optical drive.
//
//   qulflash-sim [OPTIONS] -- [PROGRAM ARGUMENTS]
//
// The program's console output goes to standard output unchanged, the
// simulator's own messages to standard error, and the exit status is the
// program's. The flash file is written back when the run ends, also when
// the program ends through its error exit, and when a Ctrl-C or SIGTERM
// ends it (see sim_signals.h for where the run holds them back).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/emulated.h"
#include "tools/sim/editions.h"
#include "tools/sim/flash_file.h"
#include "tools/sim/flash_map.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/sim_signals.h"
#include "vdrive/flash_chip.h"
#include "vdrive/virtual_pc.h"

namespace {

constexpr int kBadOption = 2;

using simopts::kUsage;
using simopts::Options;

// What the end of the run needs, reachable from the error-exit hook.
struct Run {
  vdrive::VirtualPc* pc = nullptr;
  const Options* options = nullptr;
  std::FILE* trace = nullptr;
  bool finished = false;
};
Run g_run;

// One line on what is wrong, and where the options are: the whole summary
// would push that line off the screen.
[[noreturn]] void BadOption(const std::string& message) {
  std::fprintf(stderr, "qulflash-sim: %s\n", message.c_str());
  std::fputs("qulflash-sim --help lists the options\n", stderr);
  std::exit(kBadOption);
}

// The end of every run: the flash file, the trace, the violations and the
// report. Returns the exit status.
int Finish(int status) {
  if (g_run.finished) return status;
  g_run.finished = true;
  std::fflush(stdout);
  const Options& o = *g_run.options;
  vdrive::VirtualPc& pc = *g_run.pc;
  if (!o.flashFile.empty()) {
    const std::vector<uint8_t> flash = pc.Flash();
    if (!flash.empty() && !simopts::WriteFlashFile(o.flashFile, flash)) {
      std::fprintf(stderr, "qulflash-sim: cannot write the flash file %s: %s\n", o.flashFile.c_str(),
                   std::strerror(errno));
      if (status == 0) status = kBadOption;
    }
  }
  if (g_run.trace) {
    pc.SetTraceFile(nullptr);  // the lines it holds, to the file
    if (std::fclose(g_run.trace) != 0) {
      std::fprintf(stderr, "qulflash-sim: cannot write the trace file %s\n", o.traceFile.c_str());
      if (status == 0) status = kBadOption;
    }
    g_run.trace = nullptr;
  }
  if (o.map) {
    const std::vector<uint8_t> flash = pc.Flash();
    const std::string map = simmap::FlashMap(o.drive.chip, o.drive.flash, flash, pc.FlashEventsSoFar(),
                                             simmap::OpcAreaOf(o.programArgs, static_cast<uint32_t>(flash.size())));
    if (o.mapFile.empty()) {
      std::fputs(map.c_str(), stderr);
    } else if (!simopts::WriteFlashFile(o.mapFile, std::vector<uint8_t>(map.begin(), map.end()))) {
      std::fprintf(stderr, "qulflash-sim: cannot write the map file %s: %s\n", o.mapFile.c_str(), std::strerror(errno));
      if (status == 0) status = kBadOption;
    }
  }
  for (const std::string& v : pc.Violations().Entries()) {
    std::fprintf(stderr, "qulflash-sim: violation: %s\n", v.c_str());
  }
  if (o.report) {
    const vdrive::Counters c = pc.GetCounters();
    std::fprintf(stderr, "qulflash-sim: port reads: %llu\n", static_cast<unsigned long long>(c.portIn));
    std::fprintf(stderr, "qulflash-sim: port writes: %llu\n", static_cast<unsigned long long>(c.portOut));
    std::fprintf(stderr, "qulflash-sim: port word writes: %llu\n", static_cast<unsigned long long>(c.portOutW));
    std::fprintf(stderr, "qulflash-sim: delays: %llu (%llu ms)\n", static_cast<unsigned long long>(c.delays),
                 static_cast<unsigned long long>(c.delayMs));
    std::fprintf(stderr, "qulflash-sim: microsecond delays: %llu (%llu us)\n",
                 static_cast<unsigned long long>(c.delaysUs), static_cast<unsigned long long>(c.delayUs));
    std::fprintf(stderr, "qulflash-sim: modelled time: %llu us\n", static_cast<unsigned long long>(c.modelledUs));
    // Program and erase operations the chip started while the program let
    // interrupts through: W masks them around its flash work and makes
    // none; the ICE write leaves them as they are.
    std::fprintf(stderr, "qulflash-sim: flash operations with interrupts enabled: %llu\n",
                 static_cast<unsigned long long>(pc.FlashOperationsUnmasked()));
    // The processor's interrupt flag as the program left it.
    std::fprintf(stderr, "qulflash-sim: interrupts: %s\n", pc.InterruptsMasked() ? "masked" : "enabled");
  }
  std::fflush(stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string bad = simopts::ParseOptions(argc, argv, &o);
  if (!bad.empty()) BadOption(bad);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.version) {
    std::printf("qulflash-sim %s\n", QULFLASH_VERSION);
    return 0;
  }

  if (o.listChips) {
    simopts::PrintChipList(o.drive.timing == vdrive::Timing::Max);
    return 0;
  }

  static vdrive::VirtualPc pc;
  bool flashMissing = false;
  const std::string error = simopts::AttachDriveWithFlash(pc, o.flashFile, o.drive, &flashMissing);
  if (!error.empty()) BadOption(error);
  // A mistyped name would otherwise rehearse on an erased chip and prove
  // nothing about the drive's contents.
  if (flashMissing && !pc.Flash().empty()) {
    std::fprintf(stderr,
                 "qulflash-sim: the flash file %s does not exist: the chip starts erased, and the file is created "
                 "at the end of the run\n",
                 o.flashFile.c_str());
  }
  // Without arguments the program prints its usage text, which names none
  // of the simulator's options.
  if (o.programArgs.empty()) {
    std::fputs("qulflash-sim: no program arguments: the program's usage follows (qulflash-sim --help lists the "
               "simulator's options)\n",
               stderr);
  }
  pc.SetEmptyPositionValue(o.emptyValue);
  pc.SetPortCostUs(o.portCostUs);
  for (const auto& u : o.uhcis) pc.AddUhci(u.first, u.second);
  if (o.hasEpoch) pc.SetEpoch(o.epoch);
  pc.TypeKeys(o.keys);

  std::FILE* trace = nullptr;
  if (!o.traceFile.empty()) {
    trace = std::fopen(o.traceFile.c_str(), "w");
    if (!trace) BadOption("cannot create the trace file " + o.traceFile + ": " + std::strerror(errno));
    // A trace has a line per port access: the PC hands them to the stream
    // in large blocks of its own.
    pc.SetTraceFile(trace);
  }

  g_run.pc = &pc;
  g_run.options = &o;
  g_run.trace = trace;
  qulflash::platform::emulated::Attach(&pc);
  qulflash::platform::emulated::SetProgramName(o.basic ? "qulflash-basic" : "qulflash");
  qulflash::platform::emulated::SetExitHook([](int status) { std::exit(Finish(status)); });
  simsignals::Install(&pc, o.basic, o.signal, o.signalAtUs);

  std::vector<std::string> args;
  args.push_back("qulflash");
  for (const std::string& a : o.programArgs) args.push_back(a);
  std::vector<char*> programArgv;
  for (std::string& a : args) programArgv.push_back(&a[0]);
  programArgv.push_back(nullptr);
  const int programArgc = static_cast<int>(args.size());

  if (o.basic) {
    RunBasicEdition(programArgc, programArgv.data());
  } else {
    RunFullEdition(programArgc, programArgv.data());
  }
  return Finish(0);
}
