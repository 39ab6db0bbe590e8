// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' one reader of the virtual PC's port trace: the simulator's
// --trace lines read back, the accesses to one IDE channel as short register
// texts ("SC=95 CH=23 CL=45 SC=A0 SC=88 SN?"), and the flash-bus cycles that
// the register accesses make, as the chip sees them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vdrive/virtual_pc.h"

namespace testsupport {

// ---- the simulator's trace file

// One line as vdrive::FormatAccess writes it ("  1234 OUT  01F6 A0"); FALSE
// for anything else (an event line, the simulator's own messages in a piped
// trace).
bool ParseTraceLine(const char* line, vdrive::PortAccess* access);
// One line as vdrive::FormatEvent writes it ("  1234 CLI", "  1234 PCI  READ
// 00E9 20 -> 00 FF81"); FALSE for anything else. The event's `at` is left 0.
bool ParseTraceEvent(const char* line, vdrive::PcEvent* event);
// Every access of a trace file, in order, to visit, and every event to
// visitEvent (when given), with its `at` counted as Trace() counts it;
// other lines are passed over. FALSE when the file cannot be read.
bool ForEachTraceLine(const std::string& path, const std::function<void(const vdrive::PortAccess&)>& visit,
                      const std::function<void(const vdrive::PcEvent&)>& visitEvent = nullptr);
// The same, the accesses handed to visit a block at a time, in order (an
// event comes after the accesses before it): for a visitor that is not
// optimized, where a call an access costs more than the visit.
bool ForEachTraceBlock(const std::string& path,
                       const std::function<void(const vdrive::PortAccess* accesses, size_t n)>& visit,
                       const std::function<void(const vdrive::PcEvent&)>& visitEvent = nullptr);

// An access without its time ("IN 01F7 50", "OUTW 01F0 001B"): what
// "%s %04X %0*X" makes of its kind, port and value (in 2 hex digits, 4 for
// OUTW), in TEXT with its length returned; cheap enough for every line of a
// trace.
size_t AccessText(const vdrive::PortAccess& access, char (&text)[16]);

// ---- register texts of one channel

// Register names by offset; Status/Command is ST on a read and CMD on a
// write, ALT the Alternate Status.
std::string RegName(uint16_t offset, vdrive::AccessKind kind);
// One access to the channel at `base`: "REG=XX" written, "REG:=XXXX" a
// 16-bit write, "REG?" read.
std::string Token(const vdrive::PortAccess& access, uint16_t base);
// The accesses to the channel at `base` (its eight registers and its
// Alternate Status), as tokens.
std::vector<std::string> Accesses(const std::vector<vdrive::PortAccess>& trace, uint16_t base);

// ---- flash-bus cycles

// A flash-bus cycle: a write or read of one byte at one flash address.
// `at` is where it was found: the index among the channel's accesses.
struct Cycle {
  bool write;
  uint32_t addr;
  uint8_t data;
  size_t at = 0;
  bool operator==(const Cycle& o) const { return write == o.write && addr == o.addr && data == o.data; }
};

// The parallel-bus cycles in the accesses to the channel at `base`: the
// address from Features bits 0-2, the A16 bit of the control code and the
// Cylinder registers; a write is recognised by its 42h strobe, a read by the
// Sector Number read. bFeatures: the Features value before the trace began.
std::vector<Cycle> Cycles(const std::vector<vdrive::PortAccess>& trace, uint16_t base, uint8_t bFeatures = 0);

}  // namespace testsupport
