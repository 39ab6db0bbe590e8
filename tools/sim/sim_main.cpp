// qulflash-sim: the program on a virtual PC with one optical drive.
//
//   qulflash-sim [OPTIONS] -- [PROGRAM ARGUMENTS]
//
// The program's console output goes to standard output unchanged, the
// simulator's own messages to standard error, and the exit status is the
// program's. The flash file is written back when the run ends, also when
// the program ends through its error exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/emulated.h"
#include "tools/sim/editions.h"
#include "vdrive/flash_chip.h"
#include "vdrive/virtual_pc.h"

namespace {

constexpr int kBadOption = 2;

const char kUsage[] =
    "usage: qulflash-sim [OPTIONS] -- [PROGRAM ARGUMENTS]\n"
    "  --chip NAME      the drive's flash chip (default SST39SF040); --chip list lists them\n"
    "  --flash FILE     the chip's contents: read at the start, written back at the end\n"
    "  --at N           the drive's IDE position, 1 to 4 (default 1)\n"
    "  --basic          run the basic edition\n"
    "  --fault FAULT    inject a fault; may be repeated\n"
    "  --trace FILE     write every port access, one a line\n"
    "  --keys TEXT      keystrokes waiting at the keyboard\n"
    "  --report         at the end, print port accesses and modelled time to standard error\n"
    "  --empty-zero     empty IDE positions read 00h instead of FFh\n"
    "  --port-cost US   modelled time of one port access in microseconds (default 1)\n"
    "  --uhci DEV:CFG   a UHCI controller, PCI device ID and config word 20h in hex; may be repeated\n"
    "  --epoch SECONDS  the PC's wall-clock time at the start\n";

struct Options {
  vdrive::DriveConfig drive;
  bool listChips = false;
  std::string flashFile;
  bool basic = false;
  std::string traceFile;
  std::string keys;
  bool report = false;
  bool emptyZero = false;
  uint32_t portCostUs = 1;
  bool hasEpoch = false;
  int64_t epoch = 0;
  std::vector<std::pair<uint16_t, uint16_t>> uhcis;
  std::vector<std::string> programArgs;
};

// What the end of the run needs, reachable from the error-exit hook.
struct Run {
  vdrive::VirtualPc* pc = nullptr;
  const Options* options = nullptr;
  std::FILE* trace = nullptr;
  bool finished = false;
};
Run g_run;

[[noreturn]] void BadOption(const std::string& message) {
  std::fprintf(stderr, "qulflash-sim: %s\n", message.c_str());
  std::fputs(kUsage, stderr);
  std::exit(kBadOption);
}

bool ParseUnsigned(const std::string& text, int base, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || v > limit) return false;
  *value = v;
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const std::string& option, std::string* inline_value, bool has_inline) -> std::string {
    if (has_inline) return *inline_value;
    if (i + 1 >= argc) BadOption("option " + option + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;  // the program's arguments start here
    std::string inline_value;
    bool has_inline = false;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    auto flag = [&]() {
      if (has_inline) BadOption("option " + arg + " takes no value");
    };
    if (arg == "--chip") {
      o.drive.chip = value(arg, &inline_value, has_inline);
      if (o.drive.chip == "list") o.listChips = true;
    } else if (arg == "--flash") {
      o.flashFile = value(arg, &inline_value, has_inline);
      if (o.flashFile.empty()) BadOption("--flash needs a file name");
    } else if (arg == "--at") {
      const std::string v = value(arg, &inline_value, has_inline);
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, 4, &n) || n < 1) BadOption("--at takes a position 1 to 4, not \"" + v + "\"");
      o.drive.position = static_cast<int>(n);
    } else if (arg == "--basic") {
      flag();
      o.basic = true;
    } else if (arg == "--fault") {
      o.drive.faults.push_back(value(arg, &inline_value, has_inline));
    } else if (arg == "--trace") {
      o.traceFile = value(arg, &inline_value, has_inline);
      if (o.traceFile.empty()) BadOption("--trace needs a file name");
    } else if (arg == "--keys") {
      o.keys = value(arg, &inline_value, has_inline);
    } else if (arg == "--report") {
      flag();
      o.report = true;
    } else if (arg == "--empty-zero") {
      flag();
      o.emptyZero = true;
    } else if (arg == "--port-cost") {
      const std::string v = value(arg, &inline_value, has_inline);
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, 1000000, &n)) BadOption("--port-cost takes microseconds 0 to 1000000, not \"" + v + "\"");
      o.portCostUs = static_cast<uint32_t>(n);
    } else if (arg == "--uhci") {
      const std::string v = value(arg, &inline_value, has_inline);
      const size_t colon = v.find(':');
      uint64_t dev = 0;
      uint64_t cfg = 0;
      if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), 16, 0xFFFF, &dev) ||
          !ParseUnsigned(v.substr(colon + 1), 16, 0xFFFF, &cfg)) {
        BadOption("--uhci takes DEV:CFG20 in hexadecimal (e.g. 24C4:FF81), not \"" + v + "\"");
      }
      o.uhcis.push_back({static_cast<uint16_t>(dev), static_cast<uint16_t>(cfg)});
    } else if (arg == "--epoch") {
      const std::string v = value(arg, &inline_value, has_inline);
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, 0x7FFFFFFF, &n)) BadOption("--epoch takes seconds since 1970, not \"" + v + "\"");
      o.hasEpoch = true;
      o.epoch = static_cast<int64_t>(n);
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      BadOption("unknown option " + arg);
    }
  }
  for (; i < argc; ++i) o.programArgs.push_back(argv[i]);
  return o;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, bool* exists) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *exists = false;
    return errno == ENOENT;
  }
  *exists = true;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes through a temporary file, so that a failed write leaves the old
// contents in place.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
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
    if (!flash.empty() && !WriteFile(o.flashFile, flash)) {
      std::fprintf(stderr, "qulflash-sim: cannot write the flash file %s: %s\n", o.flashFile.c_str(),
                   std::strerror(errno));
      if (status == 0) status = kBadOption;
    }
  }
  if (g_run.trace) {
    if (std::fclose(g_run.trace) != 0) {
      std::fprintf(stderr, "qulflash-sim: cannot write the trace file %s\n", o.traceFile.c_str());
      if (status == 0) status = kBadOption;
    }
    g_run.trace = nullptr;
    pc.SetTraceFile(nullptr);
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
    std::fprintf(stderr, "qulflash-sim: modelled time: %llu us\n", static_cast<unsigned long long>(c.modelledUs));
  }
  std::fflush(stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);

  if (o.listChips) {
    for (const vdrive::ChipListing& c : vdrive::ListChips()) {
      if (c.description.empty()) {
        std::printf("%s\n", c.name.c_str());
      } else {
        std::printf("%-14s %s\n", c.name.c_str(), c.description.c_str());
      }
    }
    return 0;
  }

  if (!o.flashFile.empty()) {
    bool exists = false;
    if (!ReadFile(o.flashFile, &o.drive.flash, &exists)) {
      BadOption("cannot read the flash file " + o.flashFile + ": " + std::strerror(errno));
    }
  }

  static vdrive::VirtualPc pc;
  std::string error;
  if (!pc.AttachDrive(o.drive, &error)) BadOption(error);
  const size_t chipSize = pc.Flash().size();
  if (!o.flashFile.empty() && chipSize > 0 && o.drive.flash.size() > chipSize) {
    BadOption("the flash file " + o.flashFile + " holds " + std::to_string(o.drive.flash.size()) +
              " bytes, more than the chip's " + std::to_string(chipSize));
  }
  pc.SetEmptyPositionReadsZero(o.emptyZero);
  pc.SetPortCostUs(o.portCostUs);
  for (const auto& u : o.uhcis) pc.AddUhci(u.first, u.second);
  if (o.hasEpoch) pc.SetEpoch(o.epoch);
  pc.TypeKeys(o.keys);

  std::FILE* trace = nullptr;
  if (!o.traceFile.empty()) {
    trace = std::fopen(o.traceFile.c_str(), "w");
    if (!trace) BadOption("cannot create the trace file " + o.traceFile + ": " + std::strerror(errno));
    pc.SetTraceFile(trace);
  }

  g_run.pc = &pc;
  g_run.options = &o;
  g_run.trace = trace;
  qulflash::platform::emulated::Attach(&pc);
  qulflash::platform::emulated::SetExitHook([](int status) { std::exit(Finish(status)); });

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
