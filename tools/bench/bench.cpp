// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: writes a whole chip on the virtual drive and reads it back, for
// a 1 MB parallel chip and a 512 KB serial chip, and prints wall time, port
// accesses and the modelled time of each command. Not a test: it checks only
// that the read-back equals the image, and says so.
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

void Print(const char* chip, const char* what, const Measure& m) {
  std::printf("%-12s %-6s wall %9.1f ms   port accesses %10llu   modelled %9.3f s%s\n", chip, what, m.wallMs,
              static_cast<unsigned long long>(m.ports), static_cast<double>(m.modelledUs) / 1e6,
              m.status == -1 ? "" : "   (ended with an error)");
}

bool Bench(const std::string& dir, const char* chip, size_t size, const std::vector<std::string>& extra) {
  vdrive::VirtualPc pc;
  vdrive::DriveConfig cfg;
  cfg.chip = chip;
  cfg.flash.assign(size, 0x00);  // old firmware: everything must be erased first
  std::string error;
  if (!pc.AttachDrive(cfg, &error)) {
    std::printf("%-12s cannot attach: %s\n", chip, error.c_str());
    return false;
  }
  qulflash::platform::emulated::Attach(&pc);

  const std::vector<uint8_t> img = Image(size);
  const std::string imgPath = dir + "/" + chip + ".bin";
  const std::string backPath = dir + "/" + chip + "-back.bin";
  std::ofstream(imgPath, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));

  std::vector<std::string> w{"1", "w"};
  w.insert(w.end(), extra.begin(), extra.end());
  w.insert(w.end(), {"/B", imgPath});
  std::vector<std::string> r{"1", "r"};
  r.insert(r.end(), extra.begin(), extra.end());
  r.insert(r.end(), {"/B", "/M", backPath});

  const Measure mw = Run(pc, w);
  Print(chip, "write", mw);
  const bool flashOk = pc.Flash() == img;
  const Measure mr = Run(pc, r);
  Print(chip, "read", mr);

  std::ifstream in(backPath, std::ios::binary);
  const std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool ok = flashOk && back == img && mw.status == -1 && mr.status == -1;
  std::printf("%-12s %s, %zu KB\n", chip, ok ? "write and read-back match the image" : "MISMATCH", size / 1024);
  qulflash::platform::emulated::Attach(nullptr);
  return ok;
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("qulflash-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  qulflash::platform::emulated::SetExitHook([](int status) { throw ProgramEnded{status}; });

  bool ok = Bench(dir, "MX29LV081", 0x100000, {});
  ok = Bench(dir, "SST25VF040", 0x80000, {}) && ok;

  qulflash::platform::emulated::SetExitHook(nullptr);
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
