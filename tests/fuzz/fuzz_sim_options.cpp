// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as the simulator's command line, split on
// NUL and newline bytes into up to 24 arguments after the program name. The
// option parser must never crash, overrun or leak, and must refuse with a
// message or accept; an accepted set must be within the ranges the options
// name, must hand on exactly the arguments after the options to the
// program, and must set up a virtual PC the way the simulator does (chip
// name and faults are the virtual drive's to refuse) that then shows what
// was asked for. No file named by the input is ever opened here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_harness.h"
#include "tools/sim/sim_options.h"
#include "vdrive/faults.h"
#include "vdrive/virtual_pc.h"

namespace {

constexpr size_t kMaxArgs = 24;

void Require(bool ok) {
  if (!ok) std::abort();
}

bool SameOptions(const simopts::Options& a, const simopts::Options& b) {
  return a.drive.chip == b.drive.chip && a.drive.position == b.drive.position && a.drive.faults == b.drive.faults &&
         a.drive.guardWord == b.drive.guardWord && a.drive.guardByte == b.drive.guardByte &&
         a.help == b.help && a.listChips == b.listChips && a.flashFile == b.flashFile && a.basic == b.basic &&
         a.traceFile == b.traceFile && a.keys == b.keys && a.report == b.report && a.emptyZero == b.emptyZero &&
         a.emptyValue == b.emptyValue &&
         a.portCostUs == b.portCostUs && a.hasEpoch == b.hasEpoch && a.epoch == b.epoch && a.uhcis == b.uhcis &&
         a.signal == b.signal && a.signalAtUs == b.signalAtUs &&
         a.programArgs == b.programArgs;
}

void CheckSetUp(const simopts::Options& o) {
  vdrive::VirtualPc pc;
  std::string error;
  const bool attached = pc.AttachDrive(o.drive, &error);
  vdrive::FaultPlan plan;
  bool faultsParse = true;
  for (const std::string& f : o.drive.faults) {
    std::string why;
    if (!vdrive::ParseFault(f, &plan, &why)) {
      Require(!why.empty());
      faultsParse = false;
    }
  }
  if (attached) {
    Require(faultsParse && pc.HasDrive());
  } else {
    Require(!error.empty());
    return;
  }
  pc.SetEmptyPositionValue(o.emptyValue);
  pc.SetPortCostUs(o.portCostUs);
  for (const auto& u : o.uhcis) pc.AddUhci(u.first, u.second);
  if (o.hasEpoch) pc.SetEpoch(o.epoch);
  pc.TypeKeys(o.keys);

  if (o.hasEpoch) Require(pc.WallSeconds() == o.epoch);
  for (char c : o.keys) {
    Require(pc.KeyWaiting());
    Require(pc.ReadKey() == static_cast<uint8_t>(c));
  }
  Require(!pc.KeyWaiting());
  // The set-up PC takes port accesses at the drive's position.
  const uint16_t base = o.drive.position <= 2 ? 0x1F0 : 0x170;
  pc.Out(static_cast<uint16_t>(base + 6), o.drive.position % 2 ? 0xA0 : 0xB0);
  (void)pc.In(static_cast<uint16_t>(base + 7));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzzharness::SplitArguments(data, size, "qulflash-sim", kMaxArgs);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  simopts::Options o;
  const std::string error = simopts::ParseOptions(argc, argv.data(), &o);
  simopts::Options again;
  Require(simopts::ParseOptions(argc, argv.data(), &again) == error);
  Require(copy == args);
  if (!error.empty()) return 0;
  Require(SameOptions(o, again));
  if (o.help) return 0;

  // The program's arguments are the tail of the vector, and everything
  // before them was an option, an option's value or the "--" that ends them.
  Require(o.programArgs.size() < args.size());
  const size_t first = args.size() - o.programArgs.size();
  for (size_t i = 0; i < o.programArgs.size(); ++i) Require(o.programArgs[i] == args[first + i]);
  if (first < args.size() && args[first - 1] != "--") Require(args[first].rfind("--", 0) != 0);

  Require(o.drive.position >= 1 && o.drive.position <= 4);
  Require(o.portCostUs <= 1000000);
  Require(o.hasEpoch ? (o.epoch >= 0 && o.epoch <= 0x7FFFFFFF) : o.epoch == 0);
  Require(o.listChips == (o.drive.chip == "list"));

  if (!o.listChips) CheckSetUp(o);
  return 0;
}
