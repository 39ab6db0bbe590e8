// SPDX-License-Identifier: GPL-2.0-or-later
// A write that fails late, on the largest and slowest chips at their makers'
// maximum times: retries included, it ends with its error within the time a
// technician can wait out (half an hour up to 512 KB, an hour for 1 MB),
// because a retry does again what failed, not the whole chip; the same
// command without the fault then leaves the flash as a clean run. And a
// retry in the middle of a multi-bank write touches only the bank that
// failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"
#include "tests/support/trace.h"

namespace {

using namespace testsupport;

struct BoundCase {
  const char* chip;
  uint32_t size;
  bool eraseFault;  // erase-fail at the last sector (over a flash of 00h), else program-fail at the last byte
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.chip << (c.eraseFault ? " erase-fail" : " program-fail");
}

std::string CaseName(const BoundCase& c) { return std::string(c.chip) + (c.eraseFault ? "_erase" : "_program"); }

const BoundCase kBoundCases[] = {
    {"MBM29LV800BA", 0x100000, false}, {"MBM29LV800BA", 0x100000, true},
    {"MX29LV008T", 0x100000, false},   {"MX29LV008T", 0x100000, true},
    {"MX29LV081", 0x100000, false},    {"MX29LV081", 0x100000, true},
    {"SST39VF080", 0x100000, false},   {"SST39VF080", 0x100000, true},
    {"MX29LV400T", 0x80000, false},    {"MX29LV400T", 0x80000, true},
    {"M29W400BB", 0x80000, false},     {"M29W400BB", 0x80000, true},
    {"AT49F040", 0x80000, false},      {"AT49F040", 0x80000, true},
};

double ModelledSeconds(const ProcessResult& r) {
  const std::string key = "qulflash-sim: modelled time: ";
  const size_t at = r.err.find(key);
  if (at == std::string::npos) return 1e12;
  return std::stoull(r.err.substr(at + key.size())) / 1e6;
}

class FailingWriteBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FailingWriteBound, EndsWithinTheBoundAndTheRerunWrites) {
  const BoundCase& c = GetParam();
  const std::string dir = FreshDir("failing_write_bound_" + CaseName(c));
  Bytes image = Pattern(c.size, 31);
  if (image[0] == ':') image[0] = ';';  // a BIN image must not start like a HEX one
  WriteBytes(dir + "/img.bin", image);
  const Bytes old = c.eraseFault ? Bytes(c.size, 0x00) : Pattern(c.size, 32);
  const std::string fault = (c.eraseFault ? "erase-fail=" : "program-fail=") + Hex4(c.size - 1, "%X") + ":1000000";

  ProcessResult r = Sim(dir, Plus(Drive(c.chip, dir, old), {"--timing", "max", "--report", "--fault", fault}),
                        {"1", "w", "/B", "img.bin"});
  // A sector that never erases is an erase failure on every chip, also on
  // those erased whole: their erase is read back before anything is
  // programmed.
  const int code = c.eraseFault ? 9 : 8;
  ExpectError(r, code, kErrorTexts[code]);
  const double boundS = (c.size > 0x80000 ? 60 : 30) * 60.0;
  const double tookS = ModelledSeconds(r);
  EXPECT_LE(tookS, boundS) << "the failing write took " << tookS / 60 << " minutes";

  r = Sim(dir, {"--chip", c.chip, "--flash", dir + "/flash.bin", "--timing", "max"}, {"1", "w", "/B", "img.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == image) << "the rerun left the flash unlike a clean run";
}

INSTANTIATE_TEST_SUITE_P(Chips, FailingWriteBound, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return CaseName(info.param); });

// ---- a retry in the middle of a write does the failed bank again, alone

struct NarrowCase {
  const char* name;
  const char* fault;
  unsigned bank3Erases;    // sector-erase commands sent into bank 3
  unsigned bank3Programs;  // times the byte 30010h is programmed
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

const NarrowCase kNarrowCases[] = {
    // The byte did not take its value twice: bank 3 still reads
    // programmable, so it is programmed again without an erase.
    {"program_fails_twice", "program-fail=30010:2", 16, 3},
    // A sector that does not erase for eleven commands, then once more on
    // the retry: only that sector is erased again, one command a retry,
    // then the rest of the bank and its programming.
    {"sector_fails_twelve_times", "erase-fail=30000:12", 11 + 1 + 1 + 15, 1},
};

class RetryNarrows : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(RetryNarrows, RedoesOnlyTheFailedBank) {
  const NarrowCase& c = GetParam();
  const std::string dir = FreshDir(std::string("retry_narrows_") + c.name);
  const Bytes old = Pattern(0x80000, 41);
  Bytes image = Pattern(4 * kBank, 42);
  if (image[0] == ':') image[0] = ';';
  WriteBytes(dir + "/img.bin", image);

  // What a clean run leaves, and its closing line.
  const std::string cleanDir = FreshDir(std::string("retry_narrows_clean_") + c.name);
  WriteBytes(cleanDir + "/img.bin", image);
  const ProcessResult clean = Sim(cleanDir, Drive("SST39SF040", cleanDir, old), {"1", "w", "/B", "img.bin"});
  ExpectGoodEnd(clean);
  const Bytes want = ReadBytes(cleanDir + "/flash.bin");

  const std::string trace = dir + "/trace.txt";
  const ProcessResult r =
      Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--trace", trace, "--fault", c.fault}), {"1", "w", "/B", "img.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want) << "the flash is not as a clean run leaves it";
  const size_t cleanEnd = clean.out.find("Finished!");
  const size_t end = r.out.find("Finished!");
  ASSERT_NE(end, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(end), clean.out.substr(cleanEnd)) << "the closing line differs from a clean run's";

  std::vector<vdrive::PortAccess> accesses;
  ASSERT_TRUE(ForEachTraceLine(trace, [&](const vdrive::PortAccess& a) { accesses.push_back(a); }));
  const std::vector<Cycle> cycles = Cycles(accesses, 0x1F0);
  std::map<uint32_t, unsigned> erases;    // sector-erase commands by bank
  std::map<uint32_t, unsigned> programs;  // writes of the byte at offset 10h, by bank
  for (size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& k = cycles[i];
    if (!k.write) continue;
    if (k.data == 0x30 && i >= 5 && cycles[i - 1].data == 0x55 && cycles[i - 3].data == 0x80) ++erases[k.addr >> 16];
    if ((k.addr & 0xFFFF) == 0x10 && i >= 1 && cycles[i - 1].write && cycles[i - 1].data == 0xA0) {
      ++programs[k.addr >> 16];
    }
  }
  for (uint32_t b = 0; b < 3; ++b) {
    EXPECT_EQ(erases[b], 16u) << "bank " << b << " was erased again";
    EXPECT_EQ(programs[b], 1u) << "bank " << b << " was programmed again";
  }
  EXPECT_EQ(erases[3], c.bank3Erases);
  EXPECT_EQ(programs[3], c.bank3Programs);
  for (uint32_t b = 4; b < 8; ++b) EXPECT_EQ(erases[b], 0u) << "bank " << b << " was erased";
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryNarrows, ::testing::ValuesIn(kNarrowCases),
                         [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

}  // namespace
