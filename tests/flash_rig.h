// SPDX-License-Identifier: GPL-2.0-or-later
// A rig for the chip-algorithm tests: a virtual drive in upgrade mode with a
// chip selected by its catalogue IDs, bank buffers to program from, the
// console text captured, and the port trace read back as register texts
// ("SC=95 CH=23 CL=45 SN?") or as decoded flash-bus cycles.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivelink/drivelink.h"
#include "tests/drivelink_trace.h"
#include "tests/support/program_fixture.h"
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

// A flash-bus cycle as the chip sees it: the address from Features bits 0-2,
// the A16 bit of the control code and the Cylinder registers; a write is
// recognised by its 42h strobe, a read by the Sector Number read.
struct Cycle {
  bool write;
  uint32_t addr;
  uint8_t data;
  size_t at;  // index in the channel's accesses
};

inline std::vector<Cycle> Cycles(const std::vector<vdrive::PortAccess>& trace, uint8_t bFeatures = 0) {
  std::vector<Cycle> out;
  uint8_t ch = 0, cl = 0, a16 = 0, sn = 0, feat = bFeatures;
  std::vector<vdrive::PortAccess> acc = Channel(trace);
  for (size_t i = 0; i < acc.size(); ++i) {
    const vdrive::PortAccess& a = acc[i];
    uint16_t off = static_cast<uint16_t>(a.port - kBase);
    uint32_t addr = (uint32_t(feat & 7) << 17) | (uint32_t(a16) << 9) | (uint32_t(ch) << 8) | cl;
    if (a.kind == vdrive::AccessKind::Out) {
      uint8_t v = static_cast<uint8_t>(a.value);
      if (off == 1) feat = v;
      if (off == 3) sn = v;
      if (off == 4) cl = v;
      if (off == 5) ch = v;
      if (off == 2) {
        a16 = v & 0x80;
        if ((v & 0x7F) == 0x42) out.push_back({true, addr, sn, i});
      }
    } else if (a.kind == vdrive::AccessKind::In && off == 3) {
      out.push_back({false, addr, static_cast<uint8_t>(a.value), i});
    }
  }
  return out;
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

class FlashRig : public testsupport::ProgramTest {
 protected:
  // A drive on the primary master with the chip, in upgrade mode, the chip
  // selected as identification would select the first row with its IDs.
  void Start(const std::string& chip, BYTE bManu, BYTE bDev, const Bytes& flash = {},
             const std::vector<std::string>& faults = {}) {
    Enter(chip, flash, faults);
    if (::testing::Test::HasFatalFailure()) return;
    Select(bManu, bDev);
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
    _bFlashId = RowOf(bManu, bDev);
    const strucManuInfo& row = _rManuInfo[_bFlashId];
    _eWrtMd = row.eWrt;
    // JEDEC chips program 80h-byte chunks; the others one page or one serial
    // erase sector, the row's dSecSize.
    _wWRITE_SEC_SIZE = row.eWrt == WRT_JEDEC ? 0x80 : row.dSecSize;
  }

  // The whole chip of this row filled with one value.
  static Bytes Filled(BYTE bManu, BYTE bDev, uint8_t v) {
    return Bytes(qulflash::_rManuInfo[RowOf(bManu, bDev)].dSize, v);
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
