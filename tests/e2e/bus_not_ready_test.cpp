// SPDX-License-Identifier: GPL-2.0-or-later
// A flash bus that is not ready never becomes data that is kept: a backup,
// a bank a write keeps, the OPC area and its copy in pwrcur.bin. The fault
// bus-timeout=ADDR:N keeps the first N byte accesses at or after ADDR from
// getting ready; a chip that keeps up with the bus would read FFh there.
// Each attempt at a chunk meets one of them, and a chunk has eleven: ten
// firings cost ten retries and the run ends as a clean one; eleven end it
// with error 7 before anything is changed. The same command again, without
// the fault, then gives the clean result.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

constexpr uint32_t kChip = 0x80000;
constexpr uint32_t kOpcAt = 0x1F000;
constexpr uint32_t kOpcSize = 0x800;

enum class NotReadyJob { Backup, MergedBackup, OpcArea, KeptBank };

struct NotReadyCase {
  const char* name;
  const char* chip;
  NotReadyJob job;
  const char* fault;
  bool spent;  // eleven firings: error 7; else the run completes
  bool basic;
};

void PrintTo(const NotReadyCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> NotReadyArgs(NotReadyJob job) {
  switch (job) {
    case NotReadyJob::Backup: return {"1", "r", "/B", "/A1", "back.bin"};
    case NotReadyJob::MergedBackup: return {"1", "r", "/B", "/M", "back.bin"};
    case NotReadyJob::OpcArea: return {"1", "w", "/O", "1F000", "800", "/B", "/A1", "a.bin"};
    case NotReadyJob::KeptBank: return {"1", "w", "/B", "/A1", "a.bin"};
  }
  return {};
}

class BusNotReady : public ::testing::TestWithParam<NotReadyCase> {};

TEST_P(BusNotReady, NothingKeptIsReadFromIt) {
  const NotReadyCase& c = GetParam();
  const std::string dir = FreshDir(std::string("bus_not_ready_") + c.name);
  const Bytes old = Pattern(kChip, 41);
  const Bytes img = Pattern(kBank, 42);
  WriteBytes(dir + "/a.bin", img);
  const bool write = c.job == NotReadyJob::OpcArea || c.job == NotReadyJob::KeptBank;

  // What a clean run leaves: the backup is the flash; a write puts the
  // image into bank 1, keeps every other bank and the OPC area.
  Bytes want = old;
  if (write) Put(want, kBank, img);
  if (c.job == NotReadyJob::OpcArea) Put(want, kOpcAt, Slice(old, kOpcAt, kOpcSize));
  const Bytes backup = c.job == NotReadyJob::Backup ? Slice(old, kBank, kBank) : old;

  WriteBytes(dir + "/flash.bin", old);
  std::vector<std::string> sim{"--chip", c.chip, "--flash", "flash.bin"};
  if (c.basic) sim = Plus({"--basic"}, sim);
  const std::vector<std::string> args = NotReadyArgs(c.job);
  const Bytes area = Slice(old, kOpcAt, kOpcSize);

  const ProcessResult first = Sim(dir, Plus(sim, {"--fault", c.fault}), args);
  {
    SCOPED_TRACE("the run with the fault");
    if (c.spent) {
      ExpectError(first, 7, kErrorTexts[7]);
      ExpectNoViolation(first);
      EXPECT_EQ(first.out.find("Erasing"), std::string::npos) << "a change after the bus stayed not ready";
      EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old) << "the flash changed";
      EXPECT_FALSE(FileExists(dir + "/pwrcur.bin")) << "an area read from a bus not ready was saved";
    } else {
      ExpectGoodEnd(first);
      EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want) << "the flash is not what a clean run leaves";
      if (!write) {
        EXPECT_TRUE(ReadBytes(dir + "/back.bin") == backup) << "the backup holds bytes of a bus not ready";
      }
      if (c.job == NotReadyJob::OpcArea && !c.basic) {
        EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == area);
      }
    }
  }

  // The same command again, without the fault: the clean result.
  const ProcessResult again = Sim(dir, sim, args);
  SCOPED_TRACE("the same command again");
  ExpectGoodEnd(again);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  if (!write) {
    EXPECT_TRUE(ReadBytes(dir + "/back.bin") == backup);
  }
  if (c.job == NotReadyJob::OpcArea && !c.basic) {
    EXPECT_TRUE(ReadBytes(dir + "/pwrcur.bin") == area);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BusNotReady,
    ::testing::Values(
        // A backup: the bank at 10000h, its first byte not ready ten and
        // eleven times; a merged backup with the fault in its fourth bank.
        NotReadyCase{"backup_ten_retries", "SST39SF040", NotReadyJob::Backup, "bus-timeout=10000:10", false, false},
        NotReadyCase{"backup_retries_spent", "SST39SF040", NotReadyJob::Backup, "bus-timeout=10000:11", true, false},
        NotReadyCase{"merged_backup_ten_retries", "AT49F040", NotReadyJob::MergedBackup,
                     "bus-timeout=30000:10", false, false},
        NotReadyCase{"backup_page_write_chip", "W29C040", NotReadyJob::Backup, "bus-timeout=10000:11", true, false},
        // The OPC area of a write, in both editions.
        NotReadyCase{"opc_area_ten_retries", "SST39SF040", NotReadyJob::OpcArea, "bus-timeout=1F000:10", false, false},
        NotReadyCase{"opc_area_retries_spent", "SST39SF040", NotReadyJob::OpcArea, "bus-timeout=1F000:11", true, false},
        NotReadyCase{"opc_area_retries_spent_basic", "SST39SF040", NotReadyJob::OpcArea, "bus-timeout=1F000:11", true,
                     true},
        // A bank kept by a write on a chip erased whole.
        NotReadyCase{"kept_bank_ten_retries", "AT49F040", NotReadyJob::KeptBank, "bus-timeout=30000:10", false, false},
        NotReadyCase{"kept_bank_retries_spent", "AT49F040", NotReadyJob::KeptBank, "bus-timeout=30000:11", true,
                     false}),
    [](const ::testing::TestParamInfo<NotReadyCase>& i) { return std::string(i.param.name); });

}  // namespace
