// A run that is not traced takes the virtual PC's short path for the drive's
// byte accesses; a traced run takes the general one. Both must come to the
// same end: the same console text and exit status, the same counters and
// modelled time, the same flash, and as many trace lines of port accesses
// as accesses counted. One case per write path and the ends that leave it early (a
// power cut in mid-write, a bus that never gets ready) and the drive on
// other positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

struct UntracedCase {
  const char* name;
  const char* chip;
  uint32_t size;       // the chip's
  std::vector<std::string> sim;   // further simulator options
  std::vector<std::string> args;  // the program's; fw.bin is an 8 KB image
};

// The report's count of port accesses (reads, writes and word writes).
uint64_t Accesses(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  uint64_t n = 0;
  for (const char* what : {"qulflash-sim: port reads: ", "qulflash-sim: port writes: ",
                           "qulflash-sim: port word writes: "}) {
    in.clear();
    in.seekg(0);
    while (std::getline(in, line)) {
      if (line.rfind(what, 0) == 0) n += std::stoull(line.substr(std::string(what).size()));
    }
  }
  return n;
}

// The trace's lines that are port accesses; every other line must be an
// event (a PCI BIOS call, the interrupt flag).
uint64_t AccessLines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  uint64_t n = 0;
  while (std::getline(in, line)) {
    vdrive::PortAccess a{};
    vdrive::PcEvent e{};
    if (ParseTraceLine(line.c_str(), &a)) {
      ++n;
    } else {
      EXPECT_TRUE(ParseTraceEvent(line.c_str(), &e)) << line;
    }
  }
  return n;
}

void PrintTo(const UntracedCase& c, std::ostream* os) { *os << c.name; }

class UntracedRun : public ::testing::TestWithParam<UntracedCase> {};

TEST_P(UntracedRun, EndsAsTheTracedRunDoes) {
  const UntracedCase& c = GetParam();
  const Bytes old = Pattern(c.size, 7);
  // Small chips and images: a traced run writes a line per access.
  const Bytes image = Pattern(0x2000, 8);
  ProcessResult runs[2];
  Bytes flash[2];
  for (int traced = 0; traced < 2; ++traced) {
    const std::string dir = FreshDir(std::string("untraced_") + c.name + (traced ? "_traced" : "_plain"));
    WriteBytes(dir + "/fw.bin", image);
    std::vector<std::string> sim = Plus(Drive(c.chip, dir, old), Plus(c.sim, {"--report"}));
    if (traced) sim = Plus(sim, {"--trace", dir + "/trace.txt"});
    runs[traced] = Sim(dir, sim, c.args);
    flash[traced] = ReadBytes(dir + "/flash.bin");
    if (traced) {
      EXPECT_EQ(AccessLines(ReadText(dir + "/trace.txt")), Accesses(runs[traced].err)) << Show(runs[traced]);
    }
  }
  EXPECT_GT(Accesses(runs[0].err), 1000u) << Show(runs[0]);
  EXPECT_EQ(runs[0].status, runs[1].status);
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(runs[0].err, runs[1].err);  // counters, delays, modelled time, violations
  EXPECT_TRUE(flash[0] == flash[1]);
}

const std::vector<std::string> kWriteArgs{"1", "w", "/B", "fw.bin"};

INSTANTIATE_TEST_SUITE_P(
    Paths, UntracedRun,
    ::testing::Values(
        UntracedCase{"jedec", "SST39SF010", 0x20000, {}, kWriteArgs},
        UntracedCase{"jedec_amic_ready_wait", "A29001", 0x20000, {}, kWriteArgs},
        UntracedCase{"jedec_read", "SST39SF010", 0x20000, {}, {"1", "r", "/B", "/M", "back.bin"}},
        UntracedCase{"jedec_reprogrammed_bytes", "SST39SF010", 0x20000, {"--fault", "program-fail=123:4"}, kWriteArgs},
        UntracedCase{"page_write", "W29C020", 0x40000, {}, kWriteArgs},
        UntracedCase{"auto_write", "W29C040", 0x80000, {}, {"1", "w", "/U", "/B", "fw.bin"}},
        UntracedCase{"serial", "SST25VF040", 0x80000, {}, kWriteArgs},
        UntracedCase{"serial_st", "M25P40", 0x80000, {}, {"1", "w", "/ST", "/B", "fw.bin"}},
        UntracedCase{"serial_read", "SST25VF040", 0x80000, {}, {"1", "r", "/B", "/M", "back.bin"}},
        UntracedCase{"serial_power_cut", "SST25VF040", 0x80000, {"--fault", "power-cut=3"}, kWriteArgs},
        UntracedCase{"serial_busy_never_clears", "SST25VF040", 0x80000, {"--fault", "bus-timeout=1000:1"}, kWriteArgs},
        UntracedCase{"serial_secondary_slave", "M25P40", 0x80000, {"--at", "4"}, {"4", "w", "/ST", "/B", "fw.bin"}},
        UntracedCase{"power_cut", "SST39SF010", 0x20000, {"--fault", "power-cut=4000"}, kWriteArgs},
        UntracedCase{"bus_never_ready", "A29001", 0x20000, {"--fault", "bus-timeout=8000:1"}, kWriteArgs},
        UntracedCase{"secondary_slave", "SST39SF010", 0x20000, {"--at", "4"}, {"4", "w", "/B", "fw.bin"}},
        UntracedCase{"primary_slave", "SST39SF010", 0x20000, {"--at", "2"}, {"2", "w", "/B", "fw.bin"}}),
    [](const ::testing::TestParamInfo<UntracedCase>& info) { return std::string(info.param.name); });

}  // namespace
