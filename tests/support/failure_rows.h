// SPDX-License-Identifier: GPL-2.0-or-later
// The rows of the failure matrix: what a row lays out before a run on the
// virtual drive and what it expects afterwards, the preparations and the
// checks the rows are written with, and the bounds of modelled time they
// hold. The run that checks a row is the matrix's own (FailureMatrix.Holds,
// tests/e2e/failure_matrix_test.cpp); the rows live with the other cases of
// the behaviour they prove, each file giving its rows to the matrix:
//
//   namespace testsupport::matrix {
//   const std::vector<Row>& GroupRows() { ... }
//   INSTANTIATE_TEST_SUITE_P(Group, FailureMatrix, ::testing::ValuesIn(CasesOf(GroupRows())), CaseName);
//   }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace testsupport {
namespace matrix {

constexpr int kGood = -1;   // the normal end
constexpr int kUsage = -2;  // the usage text

// One bank of image: 16 KB of pattern, the rest erased. The JEDEC paths skip
// FFh bytes, which keeps the traces of the writes short.
constexpr uint32_t kImageBytes = 0x4000;
inline Bytes SeedImage(uint32_t seed) {
  Bytes b(kBank, 0xFF);
  Put(b, 0, Pattern(kImageBytes, seed));
  if (b[0] == ':') b[0] = ';';  // a BIN image must not start like a HEX one
  return b;
}

// ---- what a row lays out and expects ------------------------------------------------

struct Env {
  std::string dir;
  bool basic = false;
  Bytes old;          // the chip before the run
  Bytes want;         // what it must hold afterwards (Flash::Exactly)
  int dataSum = -1;   // the closing line's data sum, when the row checks it
  unsigned opcSum = 0;
};

enum class Flash { Unchanged, Exactly, Described };
enum class Mask { Enabled, Masked };
enum : unsigned { kFull = 1, kBasic = 2, kBoth = 3 };

using Prep = std::function<void(Env&)>;
using After = std::function<void(const Env&, const Bytes& flash)>;

struct Row {
  std::string id;
  std::string what;  // the failure, in words
  unsigned editions = kBoth;
  std::string chip = "SST39SF040";
  std::vector<std::string> sim;  // simulator options besides --chip and --flash
  std::vector<std::string> args;
  std::vector<Prep> prep;
  int code = kGood;
  std::vector<std::string> texts;     // must appear in the console output
  std::vector<std::string> notTexts;  // must not
  Flash flash = Flash::Unchanged;
  std::vector<After> after;  // files, and the described flash
  Mask mask = Mask::Enabled;
  double boundS = 0;                    // modelled seconds
  std::string violation;                // the only protocol violation the run may log
  std::vector<std::pair<std::string, int>> traceCounts;  // trace lines holding a text, and how many
  int usbWrites = -1;                   // word writes outside the IDE data ports (-1: not checked)
  long long fileLimit = -1;             // bytes a file may grow to (a disk that fills)

  Row(std::string i, std::string w) : id(std::move(i)), what(std::move(w)) {}
  Row& Ed(unsigned e) { editions = e; return *this; }
  Row& Chip(std::string c) { chip = std::move(c); return *this; }
  Row& Sim(std::vector<std::string> s) { sim.insert(sim.end(), s.begin(), s.end()); return *this; }
  Row& Fault(const std::string& f) { return Sim({"--fault", f}); }
  Row& Args(std::vector<std::string> a) { args = std::move(a); return *this; }
  Row& Do(Prep p) { prep.push_back(std::move(p)); return *this; }
  Row& Ends(int c) { code = c; return *this; }
  Row& Says(std::string t) { texts.push_back(std::move(t)); return *this; }
  Row& Never(std::string t) { notTexts.push_back(std::move(t)); return *this; }
  Row& Holds(Flash f) { flash = f; return *this; }
  Row& Then(After a) { after.push_back(std::move(a)); return *this; }
  Row& Masked() { mask = Mask::Masked; return *this; }
  Row& Within(double s) { boundS = s; return *this; }
  Row& MayLog(std::string v) { violation = std::move(v); return *this; }
  Row& Count(std::string t, int n) { traceCounts.emplace_back(std::move(t), n); return *this; }
  Row& Usb(int n) { usbWrites = n; return *this; }
  Row& DiskFullAt(long long n) { fileLimit = n; return *this; }
};

// ---- preparations --------------------------------------------------------------------

// Image `seed` as fw.bin (or fw.hex), to be written at bank `bank` of a chip
// whose bank is erased and programmed whole: afterwards the bank holds it.
inline Prep Fw(uint32_t seed, int bank = 0, bool hex = false) {
  return [=](Env& e) {
    const Bytes img = SeedImage(seed);
    if (hex) {
      WriteText(e.dir + "/fw.hex", HexOf({img}));
    } else {
      WriteBytes(e.dir + "/fw.bin", img);
    }
    Put(e.want, static_cast<uint32_t>(bank) * kBank, img);
    e.dataSum = static_cast<int>(Sum16(img));
  };
}
inline Prep FwHex(uint32_t seed, int bank = 0) { return Fw(seed, bank, true); }

inline Prep File(std::string name, std::string content) {
  return [=](Env& e) { WriteText(e.dir + "/" + name, content); };
}
inline Prep Dir(std::string name) {
  return [=](Env& e) { std::filesystem::create_directories(e.dir + "/" + name); };
}
// The chip's byte at `addr` before the run (and in the expectation, where
// later steps may write over it).
inline Prep Poke(uint32_t addr, uint8_t v) {
  return [=](Env& e) {
    e.old[addr] = v;
    e.want[addr] = v;
  };
}
// The expectation only: `n` bytes from `addr` hold `v`.
inline Prep Expect(uint32_t addr, uint32_t n, uint8_t v) {
  return [=](Env& e) { std::fill(e.want.begin() + addr, e.want.begin() + addr + n, v); };
}
inline Prep ExpectOld(uint32_t addr, uint32_t n) {
  return [=](Env& e) { std::copy(e.old.begin() + addr, e.old.begin() + addr + n, e.want.begin() + addr); };
}
// The closing line of a write of bank `bank` that keeps the OPC area at
// `area`: everything programmed, and the area's sum apart.
inline Prep OpcSums(int bank, uint32_t area, uint32_t n) {
  return [=](Env& e) {
    e.dataSum = static_cast<int>(Sum16(e.want, static_cast<uint32_t>(bank) * kBank, kBank));
    e.opcSum = Sum16(e.want, area, n);
  };
}

// ---- checks afterwards ------------------------------------------------------------------

inline After NoFile(std::string name) {
  return [=](const Env& e, const Bytes&) { EXPECT_FALSE(FileExists(e.dir + "/" + name)) << name; };
}
// A finished image of banks [first, first + n) of the chip.
inline After BinIsBanks(std::string name, int first, int n = 1) {
  return [=](const Env& e, const Bytes&) {
    ASSERT_TRUE(FileExists(e.dir + "/" + name)) << name;
    EXPECT_TRUE(ReadBytes(e.dir + "/" + name) == Slice(e.old, first * kBank, n * kBank)) << name;
  };
}
// An image the run did not finish: nothing under its name, and no part of
// it left beside it under the new name it was written to.
inline After NoPartLeft(std::string name) {
  return [=](const Env& e, const Bytes&) {
    EXPECT_FALSE(FileExists(e.dir + "/" + name)) << name;
    for (const std::string& f : FilesIn(e.dir)) EXPECT_NE(f.rfind(name + ".new", 0), 0u) << f << " left behind";
  };
}
inline After FileIsOld(std::string name, uint32_t addr, uint32_t n) {
  return [=](const Env& e, const Bytes&) {
    ASSERT_TRUE(FileExists(e.dir + "/" + name)) << name;
    EXPECT_TRUE(ReadBytes(e.dir + "/" + name) == Slice(e.old, addr, n)) << name;
  };
}
// Banks from `first` to the chip's end hold what they held.
inline After BanksKept(int first) {
  return [=](const Env& e, const Bytes& f) {
    for (uint32_t b = static_cast<uint32_t>(first); b * kBank < f.size(); ++b) {
      EXPECT_TRUE(Slice(f, b * kBank, kBank) == Slice(e.old, b * kBank, kBank)) << "bank " << b;
    }
  };
}
// The bank does not hold the image that was to be written.
inline After BankIsNot(int bank, uint32_t seed) {
  return [=](const Env&, const Bytes& f) {
    EXPECT_FALSE(Slice(f, bank * kBank, kBank) == SeedImage(seed)) << "bank " << bank;
  };
}
// No byte holds anything but its old value or the erased value.
inline After OldOrErased() {
  return [=](const Env& e, const Bytes& f) {
    size_t bad = 0;
    for (size_t i = 0; i < f.size(); ++i) bad += (f[i] != e.old[i] && f[i] != 0xFF);
    EXPECT_EQ(bad, 0u);
  };
}

// Every byte holds its old value, the erased value or the image's byte.
inline After OldOrErasedOrImage(uint32_t seed) {
  return [=](const Env& e, const Bytes& f) {
    const Bytes img = SeedImage(seed);
    size_t bad = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      bad += f[i] != e.old[i] && f[i] != 0xFF && !(i < kBank && f[i] == img[i]);
    }
    EXPECT_EQ(bad, 0u);
  };
}
inline After FileHoldsWanted(std::string name, uint32_t addr, uint32_t n) {
  return [=](const Env& e, const Bytes&) {
    ASSERT_TRUE(FileExists(e.dir + "/" + name)) << name;
    EXPECT_TRUE(ReadBytes(e.dir + "/" + name) == Slice(e.want, addr, n)) << name;
  };
}

// ---- bounds of modelled time -------------------------------------------------------------
//
// From the program's time-outs: a drive set-up of at most about 5 s (the
// soft reset, the packets, 1 s after the upgrade packet; a busy drive costs
// 0.5 s more per packet), a ready wait of 2 s, a sector erase wait of 1 s on
// the SST39 parts and 60 s on the AMD-class ones, a chip erase wait of twice
// the chip's worst case (capped), a serial busy wait of 10 s; a part with
// DQ5 ends a hung erase at its modelled erase time. A write that completes
// takes a few seconds more. The rows of a drive or chip that never answers
// hold the bounds a technician can wait out: a position with no drive ends
// within 5 s, a failing read within 10 minutes, a failing write within some
// 35 minutes on a chip of up to 512 KB (eleven chip erases of 180 s, the
// bound above the 165 s worst case of a 4 Mbit 3 V boot-sector part) and
// within an hour on a 1 MB chip.
constexpr double kNoDriveS = 5;
constexpr double kFailingReadS = 10 * 60;
constexpr double kFailingWrite512KS = 35 * 60;
constexpr double kFailingWrite1MS = 60 * 60;

// ---- the rows as cases ---------------------------------------------------------------------

// A row in one edition.
struct Case {
  const Row* row;
  bool basic;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.row->id << (c.basic ? " (basic)" : " (full)"); }

// Each row in every edition it names.
inline std::vector<Case> CasesOf(const std::vector<Row>& rows) {
  std::vector<Case> cases;
  for (const Row& r : rows) {
    if (r.editions & kFull) cases.push_back({&r, false});
    if (r.editions & kBasic) cases.push_back({&r, true});
  }
  return cases;
}

inline std::string CaseName(const ::testing::TestParamInfo<Case>& i) {
  return i.param.row->id + (i.param.basic ? "_basic" : "_full");
}

class FailureMatrix : public ::testing::TestWithParam<Case> {};

// The groups of rows, each with the cases of its behaviour (the files named
// after the group). A group's rows live as long as the test binary.
const std::vector<Row>& FaultRows();        // faults of the drive, its buses and its chip
const std::vector<Row>& RefusalRows();      // write_refusals_test.cpp
const std::vector<Row>& OpcAreaRows();      // opc_area_test.cpp
const std::vector<Row>& ReadBackRows();     // write_read_back_test.cpp
const std::vector<Row>& KeptBankRows();     // kept_banks_test.cpp
const std::vector<Row>& OutputImageRows();  // output_files_test.cpp
const std::vector<Row>& UsbRows();          // interrupts_and_usb_test.cpp

}  // namespace matrix
}  // namespace testsupport
