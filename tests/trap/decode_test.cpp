// SPDX-License-Identifier: GPL-2.0-or-later
// The port instructions the bench decodes, and what it leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "tools/trap/port_instruction.h"

namespace {

using trap::DecodePortInstruction;
using trap::PortInstruction;

// One row of the table: the bytes and mode to decode, then the fields expected back. The label in
// what is printed when a check fails, since the loop runs all rows in one test.
struct Case {
  const char* what;
  std::vector<uint8_t> code;
  bool longMode;
  PortInstruction::Kind kind;
  int width;
  bool dx;
  // Compared only when dx is false; the 0 in the DX rows is a filler.
  int imm;
  // Counts the prefixes and the immediate but not the bytes after the instruction: 3E 66 41 EF
  // gives 4, while EC 90 gives 1 because the 90 is left over.
  int length;
};

TEST(Decode, EveryFormOfInAndOut) {
  const Case cases[] = {
      {"in al, imm8", {0xE4, 0x80}, true, PortInstruction::In, 1, false, 0x80, 2},
      {"in ax, imm8", {0x66, 0xE5, 0x71}, true, PortInstruction::In, 2, false, 0x71, 3},
      {"out imm8, al", {0xE6, 0x43}, true, PortInstruction::Out, 1, false, 0x43, 2},
      {"out imm8, ax", {0x66, 0xE7, 0x80}, true, PortInstruction::Out, 2, false, 0x80, 3},
      {"in al, dx", {0xEC, 0x90}, true, PortInstruction::In, 1, true, 0, 1},
      {"in ax, dx", {0x66, 0xED}, true, PortInstruction::In, 2, true, 0, 2},
      {"out dx, al", {0xEE}, true, PortInstruction::Out, 1, true, 0, 1},
      {"out dx, ax", {0x66, 0xEF}, true, PortInstruction::Out, 2, true, 0, 2},
      {"rex before the opcode", {0x48, 0xEC}, true, PortInstruction::In, 1, true, 0, 2},
      {"segment override and rex", {0x3E, 0x66, 0x41, 0xEF}, true, PortInstruction::Out, 2, true, 0, 4},
      // In 32-bit code 40h-4Fh are instructions of their own (INC, DEC).
      {"40h in 32-bit code", {0x40, 0xEC}, false, PortInstruction::None, 0, false, 0, 0},
      {"32-bit in, dx", {0xED}, true, PortInstruction::Unsupported, 4, true, 0, 1},
      {"32-bit out, imm8", {0xE7, 0x80}, true, PortInstruction::Unsupported, 4, false, 0x80, 2},
      {"string input", {0xF3, 0x6C}, true, PortInstruction::Unsupported, 1, true, 0, 2},
      {"string output", {0x66, 0x6F}, true, PortInstruction::Unsupported, 2, true, 0, 2},
      {"imm8 cut off", {0xE4}, true, PortInstruction::None, 0, false, 0, 0},
      {"only prefixes", {0x66, 0x66}, true, PortInstruction::None, 0, false, 0, 0},
      {"a memory access", {0x8B, 0x07}, true, PortInstruction::None, 0, false, 0, 0},
      {"nothing", {}, true, PortInstruction::None, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    const PortInstruction p = DecodePortInstruction(c.code.data(), c.code.size(), c.longMode);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    // A None row promises nothing but its kind, so its zeros are not checked. Unsupported rows go
    // on: their width, port and length must still be right.
    if (p.kind == PortInstruction::None) continue;
    EXPECT_EQ(p.width, c.width) << c.what;
    EXPECT_EQ(p.portInDx, c.dx) << c.what;
    if (!c.dx) {
      EXPECT_EQ(p.immPort, c.imm) << c.what;
    }
    EXPECT_EQ(p.length, c.length) << c.what;
  }
}

TEST(Decode, FifteenBytesAtMost) {
  // Fourteen prefixes and the opcode fit; the fifteenth prefix pushes the
  // opcode past what an instruction may be.
  std::vector<uint8_t> code(14, 0x66);
  // 14 prefixes + 1 opcode = 15 bytes, the longest form that still decodes.
  code.push_back(0xEC);
  EXPECT_EQ(DecodePortInstruction(code.data(), code.size(), true).kind, PortInstruction::In);
  // Now 16 bytes with the opcode last. The buffer holds all of it, so None here comes from the
  // length limit and not from code that was cut off.
  code.insert(code.begin(), 0x66);
  EXPECT_EQ(DecodePortInstruction(code.data(), code.size(), true).kind, PortInstruction::None);
}

}  // namespace
