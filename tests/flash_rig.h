// SPDX-License-Identifier: GPL-2.0-or-later
// A rig for the chip-algorithm tests: a virtual drive in upgrade mode with a
// chip selected by its catalogue IDs, bank buffers to program from, the
// console text captured, and the port trace read back as register texts
// ("SC=95 CH=23 CL=45 SN?") or as decoded flash-bus cycles.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivelink/drivelink.h"
#include "tests/drivelink_trace.h"
#include "tests/support/program_fixture.h"
#include "tests/support/trace.h"
#include "vdrive/chips/chip_table.h"
#include "vdrive/virtual_pc.h"

namespace flashrig {

using Bytes = std::vector<uint8_t>;
using qulflash::BYTE;
using qulflash::DWORD;
using qulflash::WORD;
constexpr uint16_t kBase = 0x1F0;

// The first catalogue row with this ID pair, as identification picks it.
inline BYTE RowOf(BYTE bManu, BYTE bDev) {
  int row = linktest::RowOf(bManu, bDev);
  if (row == qulflash::UNKNOWN_FLASH_ID) ADD_FAILURE() << "no catalogue row for " << int(bManu) << "/" << int(bDev);
  return static_cast<BYTE>(row);
}

inline Bytes Ramp(size_t n, int iSeed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 13 + iSeed) ^ (i >> 7));
  return b;
}

inline std::string Token(const vdrive::PortAccess& a) { return linktest::Token(a, kBase); }

inline std::vector<vdrive::PortAccess> Channel(const std::vector<vdrive::PortAccess>& trace) {
  std::vector<vdrive::PortAccess> out;
  for (const vdrive::PortAccess& a : trace) {
    if (a.port >= kBase && a.port < kBase + 8) out.push_back(a);
  }
  return out;
}

inline std::string Text(const std::vector<vdrive::PortAccess>& trace) {
  std::string s;
  for (const vdrive::PortAccess& a : Channel(trace)) s += (s.empty() ? "" : " ") + Token(a);
  return s;
}

using linktest::Occurrences;

// The erase progress line: its start, then "\b\b\bNN%" for each step.
const std::string kEraseLead = "\nErasing.....00%";

inline std::string ErasePercent(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "\b\b\b%02u%%", v);
  return text;
}

// Flash-bus cycles as the chip sees them (tests/support/trace.h), on the
// primary channel.
using testsupport::Cycle;
inline std::vector<Cycle> Cycles(const std::vector<vdrive::PortAccess>& trace, uint8_t bFeatures = 0) {
  return testsupport::Cycles(trace, kBase, bFeatures);
}

inline std::vector<Cycle> Writes(const std::vector<Cycle>& cycles) {
  std::vector<Cycle> out;
  for (const Cycle& c : cycles) {
    if (c.write) out.push_back(c);
  }
  return out;
}

// The third cycles of the JEDEC command sequences (AAh, 55h, then bCmd)
// among the writes: where each command went.
inline std::vector<Cycle> CommandCycles(const std::vector<Cycle>& cycles, uint8_t bCmd) {
  std::vector<Cycle> w = Writes(cycles), out;
  for (size_t i = 0; i + 2 < w.size(); ++i) {
    if (w[i].data == 0xAA && w[i + 1].data == 0x55 && w[i + 2].data == bCmd) out.push_back(w[i + 2]);
  }
  return out;
}

// Number of JEDEC command sequences (AAh, 55h, then bCmd) among the writes.
inline int Commands(const std::vector<Cycle>& cycles, uint8_t bCmd) {
  return static_cast<int>(CommandCycles(cycles, bCmd).size());
}

// The ID pair the program's catalogue knows a chip of the virtual drive by,
// found by the chip's name ("SST39SF040", "W29C040:locked"): the maker's
// pair from the drive model's chip table, so that a test names the chip
// only. The serial parts answer no JEDEC IDs; identification gives them the
// pairs of their catalogue rows.
inline bool HasName(const char* pcNames, const std::string& name) {
  std::string want = name.substr(0, name.find(':'));
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one;
  for (const char* p = pcNames;; ++p) {
    if (*p == '|' || *p == '\0') {
      if (one == want) return true;
      one.clear();
      if (*p == '\0') return false;
    } else {
      one += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
  }
}

inline std::pair<BYTE, BYTE> IdsOf(const std::string& chip) {
  std::size_t n = 0;
  const vdrive::chips::JedecRow* pJedec = vdrive::chips::JedecRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (HasName(pJedec[i].names, chip)) return {pJedec[i].manu, pJedec[i].dev};
  }
  const vdrive::chips::PageRow* pPage = vdrive::chips::PageRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (HasName(pPage[i].names, chip)) return {pPage[i].manu, pPage[i].dev};
  }
  if (HasName("SST25VF040", chip)) return {0x00, 0x01};
  if (HasName("M25P40", chip)) return {0x00, 0x02};
  ADD_FAILURE() << "the rig knows no IDs of " << chip;
  return {0xFF, 0xFF};
}

class FlashRig : public testsupport::ProgramTest {
 protected:
  // A drive on the primary master with the chip, in upgrade mode, the chip
  // selected as identification would select the first row with its IDs.
  void Start(const std::string& chip, const Bytes& flash = {}, const std::vector<std::string>& faults = {}) {
    Enter(chip, flash, faults);
    if (::testing::Test::HasFatalFailure()) return;
    const std::pair<BYTE, BYTE> ids = IdsOf(chip);
    Select(ids.first, ids.second);
    pc->ClearTrace();
    pc->EnableTrace(true);
  }

  // The drive with the chip on the primary master, in upgrade mode; the
  // run state still on the unknown row.
  void Enter(const std::string& chip, const Bytes& flash, const std::vector<std::string>& faults) {
    vdrive::DriveConfig config;
    config.chip = chip;
    config.flash = flash;
    config.faults = faults;
    AttachDrive(config);
    if (::testing::Test::HasFatalFailure()) return;
    qulflash::_wPort = kBase;
    qulflash::_bMSSel = 0xA0;
    ASSERT_EQ(qulflash::iInitIDE(), 1);
  }

  void Select(BYTE bManu, BYTE bDev) {
    using namespace qulflash;
    SetFlashId(RowOf(bManu, bDev));
    const strucManuInfo& row = _rManuInfo[_bFlashId];
    _eWrtMd = row.eWrt;
    // JEDEC chips program 80h-byte chunks; the others one page or one serial
    // erase sector, the row's dSecSize.
    _wWRITE_SEC_SIZE = row.eWrt == WRT_JEDEC ? 0x80 : row.dSecSize;
  }

  // The whole chip filled with one value, as large as its catalogue row says.
  static Bytes Filled(const std::string& chip, uint8_t v) {
    const std::pair<BYTE, BYTE> ids = IdsOf(chip);
    return Bytes(qulflash::_rManuInfo[RowOf(ids.first, ids.second)].dSize, v);
  }

  // Bytes [from, from + n) of the chip now.
  Bytes FlashAt(size_t from, size_t n) {
    Bytes all = pc->Flash();
    return Bytes(all.begin() + from, all.begin() + from + n);
  }

  // Fills bank buffer `slot` (allocating it) with `data` from index 0.
  void Buffer(int slot, const Bytes& data) {
    using namespace qulflash;
    if (!_ppbWBuf[slot]) _ppbWBuf[slot] = static_cast<BYTE*>(std::malloc(WBUF_SIZE));
    std::memset(_ppbWBuf[slot], 0xFF, WBUF_SIZE);
    std::memcpy(_ppbWBuf[slot], data.data(), std::min<size_t>(data.size(), WBUF_SIZE));
  }

  void ExpectNoViolation() {
    for (const std::string& v : pc->Violations().Entries()) ADD_FAILURE() << "violation: " << v;
  }
};

}  // namespace flashrig
