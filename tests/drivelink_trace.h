// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the drive-link tests on the virtual PC's port trace (read by
// tests/support/trace.h): the accesses to one IDE channel, as short register
// texts that a test can compare with the sequence it expects
// ("SC=95 CH=23 CL=45 SC=A0 SC=88 SN?").
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drivelink/drivelink.h"
#include "flash/chip_quirks.h"
#include "flash/flash.h"
#include "platform/platform.h"
#include "state/runstate.h"
#include "tests/support/program_fixture.h"
#include "tests/support/trace.h"
#include "vdrive/virtual_pc.h"

namespace linktest {

// The register texts come from the tests' one trace reader.
using testsupport::Accesses;
using testsupport::RegName;
using testsupport::Token;

inline std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

inline std::string Text(const std::vector<vdrive::PortAccess>& trace, uint16_t base) {
  return Join(Accesses(trace, base));
}

// Values written (8-bit) to one register offset of the channel.
inline std::vector<uint8_t> Writes(const std::vector<vdrive::PortAccess>& trace, uint16_t base,
                                   uint16_t off) {
  std::vector<uint8_t> out;
  for (const vdrive::PortAccess& a : trace) {
    if (a.kind == vdrive::AccessKind::Out && a.port == base + off) out.push_back(uint8_t(a.value));
  }
  return out;
}

inline int Count(const std::vector<std::string>& acc, const std::string& what) {
  int n = 0;
  for (const std::string& s : acc) n += s == what;
  return n;
}

// Number of times `seq` (space-separated accesses) occurs in `text`.
inline int Occurrences(const std::string& text, const std::string& seq) {
  int n = 0;
  for (size_t at = text.find(seq); at != std::string::npos; at = text.find(seq, at + 1)) ++n;
  return n;
}

// Port base and device select of the four IDE positions.
inline uint16_t PortOf(int position) { return position <= 2 ? 0x1F0 : 0x170; }
inline uint8_t SelOf(int position) { return position % 2 == 1 ? 0xA0 : 0xB0; }

inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + 1) & 0xFF);
  return v;
}

}  // namespace linktest

namespace linktest {

// A drive at one IDE position, with the run state's port and device select
// set as the command line would set them, and the trace on.
class DriveLinkTest : public testsupport::ProgramTest {
 protected:
  void Attach(const std::string& chip, int position = 1, std::vector<std::string> faults = {},
              std::vector<uint8_t> flash = {}) {
    vdrive::DriveConfig config;
    config.chip = chip;
    config.position = position;
    config.faults = std::move(faults);
    config.flash = std::move(flash);
    AttachDrive(config);
    Select(position);
  }
  void Select(int position) {
    base = PortOf(position);
    qulflash::_wPort = base;
    qulflash::_bMSSel = SelOf(position);
    pc->EnableTrace(true);
  }
  // Upgrade mode and, when asked, the chip identified; the trace starts afresh.
  void EnterUpgrade(bool identify) {
    ASSERT_EQ(qulflash::iInitIDE(), 1);
    if (identify) {
      ASSERT_TRUE(qulflash::fgIdentifyFlash());
    }
    pc->ClearTrace();
  }
  std::string Seen() const { return Text(pc->Trace(), base); }
  std::vector<std::string> SeenList() const { return Accesses(pc->Trace(), base); }
  std::string Violations() const {
    std::string s;
    for (const std::string& e : pc->Violations().Entries()) s += e + "\n";
    return s;
  }

  uint16_t base = 0x1F0;
};

// First catalogue row with this ID pair (the unknown index when none has it).
inline int RowOf(uint8_t manu, uint8_t dev) {
  for (int i = 0; i < qulflash::UNKNOWN_FLASH_ID; ++i) {
    if (qulflash::_rManuInfo[i].bManuId == manu && qulflash::_rManuInfo[i].bDevId == dev) return i;
  }
  return qulflash::UNKNOWN_FLASH_ID;
}

}  // namespace linktest
