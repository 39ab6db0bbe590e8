// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: writes a chip on the virtual drive by every write path (JEDEC
// byte program, page write, the drive-loaded page write /U, the two serial
// chips and the ICE flash) and prints for each the wall time, the port
// accesses and how many the virtual drive runs a second, and the modelled
// time of the write against its reference: the same write with every pause
// that paces a poll taking no time. In the reference each wait polls back to
// back and ends at the first poll after the chip is done, so its time is
// what the chip's datasheet takes plus the bus cycles and the delays the
// protocol asks for; the ratio is what the pacing of the waits adds.
// The byte program's chip is also read back. Every path runs twice: with
// the chip at its typical times and at its makers' maximum (--timing max).
// Not a test: it checks only that the flash (and the read-back) equals the
// image, and says so.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/emulated.h"
#include "vdrive/virtual_pc.h"

namespace {

struct ProgramEnded {
  int status;
};

struct Measure {
  double wallMs = 0;
  uint64_t ports = 0;
  uint64_t modelledUs = 0;
  int status = -1;  // -1: the command ran to its end
};

std::vector<uint8_t> Image(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 2463534242u;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

// One 64 KB bank as Intel HEX, 16 bytes a record.
std::string Hex(const std::vector<uint8_t>& bank) {
  std::string text;
  char line[64];
  for (size_t at = 0; at < bank.size(); at += 16) {
    unsigned sum = 16 + ((at >> 8) & 0xFF) + (at & 0xFF);
    int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(at));
    for (size_t i = 0; i < 16; ++i) {
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", bank[at + i]);
      sum += bank[at + i];
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  return text + ":00000001FF\r\n";
}

// Runs the program's entry routine with these arguments on pc, its console
// output sent to /dev/null.
Measure Run(vdrive::VirtualPc& pc, std::vector<std::string> args) {
  args.insert(args.begin(), "qulflash");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  qulflash::ResetRunState();
  const vdrive::Counters before = pc.GetCounters();
  std::fflush(stdout);
  const int savedOut = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);

  Measure m;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    qulflash::main(static_cast<int>(args.size()), argv.data());
  } catch (const ProgramEnded& e) {
    m.status = e.status;
  }
  const auto t1 = std::chrono::steady_clock::now();

  std::fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);

  const vdrive::Counters after = pc.GetCounters();
  m.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
  m.ports = (after.portIn + after.portOut + after.portOutW) - (before.portIn + before.portOut + before.portOutW);
  m.modelledUs = after.modelledUs - before.modelledUs;
  return m;
}

void Print(const char* path, const char* what, const Measure& m) {
  std::printf("%-22s %-6s wall %8.1f ms  port accesses %9llu  %6.1f M/s  modelled %9.3f s%s\n", path, what,
              m.wallMs, static_cast<unsigned long long>(m.ports),
              m.wallMs > 0 ? static_cast<double>(m.ports) / m.wallMs / 1000.0 : 0.0,
              static_cast<double>(m.modelledUs) / 1e6, m.status == -1 ? "" : "   (ended with an error)");
}

struct Path {
  const char* name;
  const char* chip;
  size_t chipSize;
  size_t imageSize;  // from address 0
  std::vector<std::string> options;
  bool ice;       // the SW command with a HEX image
  bool readBack;  // also an R of the whole chip
};

struct Totals {
  uint64_t ports = 0;
  double wallMs = 0;
};

// The write on a drive whose chip holds old firmware (00h: everything must
// be erased first). REFERENCE: microsecond delays take no time.
bool Write(const std::string& dir, const Path& p, bool reference, vdrive::Timing timing, vdrive::VirtualPc& pc,
           Measure* m) {
  vdrive::DriveConfig cfg;
  cfg.chip = p.chip;
  cfg.timing = timing;
  cfg.flash.assign(p.chipSize, 0x00);
  std::string error;
  if (!pc.AttachDrive(cfg, &error)) {
    std::printf("%-22s cannot attach: %s\n", p.name, error.c_str());
    return false;
  }
  pc.SetMicrosecondDelaysFree(reference);
  qulflash::platform::emulated::Attach(&pc);
  const std::vector<uint8_t> img = Image(p.imageSize);
  const std::string imgPath = dir + "/" + p.chip + (p.ice ? ".hex" : ".bin");
  if (p.ice) {
    std::ofstream(imgPath, std::ios::binary) << Hex(img);
  } else {
    std::ofstream(imgPath, std::ios::binary).write(reinterpret_cast<const char*>(img.data()),
                                                   static_cast<std::streamsize>(img.size()));
  }
  std::vector<std::string> w{"1", p.ice ? "sw" : "w"};
  w.insert(w.end(), p.options.begin(), p.options.end());
  if (!p.ice) w.push_back("/B");
  w.push_back(imgPath);
  *m = Run(pc, w);
  const std::vector<uint8_t> flash = pc.Flash();
  return m->status == -1 && flash.size() >= img.size() && std::equal(img.begin(), img.end(), flash.begin());
}

bool Bench(const std::string& dir, const Path& p, vdrive::Timing timing, Totals* totals) {
  const std::string name = std::string(p.name) + (timing == vdrive::Timing::Max ? " (max)" : "");
  vdrive::VirtualPc pc;
  Measure mw;
  bool ok = Write(dir, p, false, timing, pc, &mw);
  Print(name.c_str(), "write", mw);
  totals->ports += mw.ports;
  totals->wallMs += mw.wallMs;

  if (p.readBack) {
    const std::string backPath = dir + "/" + p.chip + "-back.bin";
    std::vector<std::string> r{"1", "r"};
    r.insert(r.end(), p.options.begin(), p.options.end());
    r.insert(r.end(), {"/B", "/M", backPath});
    const Measure mr = Run(pc, r);
    Print(name.c_str(), "read", mr);
    totals->ports += mr.ports;
    totals->wallMs += mr.wallMs;
    std::ifstream in(backPath, std::ios::binary);
    const std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = ok && mr.status == -1 && back == pc.Flash();
  }
  qulflash::platform::emulated::Attach(nullptr);

  vdrive::VirtualPc refPc;
  Measure ref;
  const bool refOk = Write(dir, p, true, timing, refPc, &ref);
  qulflash::platform::emulated::Attach(nullptr);
  const double ratio = ref.modelledUs ? static_cast<double>(mw.modelledUs) / static_cast<double>(ref.modelledUs) : 0;
  std::printf("%-22s %s, %zu KB; reference %.3f s, modelled/reference %.4f\n", name.c_str(),
              ok && refOk ? "the flash matches the image" : "MISMATCH", p.imageSize / 1024,
              static_cast<double>(ref.modelledUs) / 1e6, ratio);
  return ok && refOk;
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("qulflash-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  qulflash::platform::emulated::SetExitHook([](int status) { throw ProgramEnded{status}; });

  const Path paths[] = {
      {"JEDEC byte program", "MX29LV081", 0x100000, 0x100000, {}, false, true},
      {"page write", "W29C040", 0x80000, 0x80000, {}, false, false},
      {"auto write /U", "W29C040", 0x80000, 0x80000, {"/U"}, false, false},
      {"serial SST25VF040", "SST25VF040", 0x80000, 0x80000, {}, false, false},
      {"serial M25P40", "M25P40", 0x80000, 0x80000, {"/ST"}, false, false},
      {"ICE", "ICE28LF010", 0x20000, 0x10000, {}, true, false},
  };
  bool ok = true;
  Totals totals;
  for (vdrive::Timing timing : {vdrive::Timing::Typical, vdrive::Timing::Max}) {
    for (const Path& p : paths) ok = Bench(dir, p, timing, &totals) && ok;
  }
  std::printf("all paths: %llu port accesses in %.1f ms, %.1f M accesses a second\n",
              static_cast<unsigned long long>(totals.ports), totals.wallMs,
              totals.wallMs > 0 ? static_cast<double>(totals.ports) / totals.wallMs / 1000.0 : 0.0);

  qulflash::platform::emulated::SetExitHook(nullptr);
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
