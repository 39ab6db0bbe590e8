// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding the port instructions; see port_instruction.h.
#include "tools/trap/port_instruction.h"

namespace trap {

namespace {
// An x86 instruction is at most 15 bytes long, prefixes included.
constexpr size_t kMaxLength = 15;
}  // namespace

PortInstruction DecodePortInstruction(const uint8_t* code, size_t size, bool longMode) {
  PortInstruction p;
  if (size > kMaxLength) size = kMaxLength;
  bool operand16 = false;
  size_t i = 0;
  // Legacy prefixes, in any order. Segment overrides, the address-size and
  // the repeat prefixes change nothing for IN and OUT; LOCK makes them
  // invalid, and the processor would not have let them trap as a port access.
  for (; i < size; ++i) {
    const uint8_t b = code[i];
    if (b == 0x66) {
      operand16 = true;
    } else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x67 ||
               b == 0xF2 || b == 0xF3) {
      continue;
    } else {
      break;
    }
  }
  // A REX prefix comes last, right before the opcode; REX.W does not widen
  // IN or OUT beyond 32 bits.
  if (longMode && i < size && (code[i] & 0xF0) == 0x40) ++i;
  if (i >= size) return p;
  const uint8_t op = code[i];
  const uint8_t wideWidth = operand16 ? 2 : 4;
  switch (op) {
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:
      if (i + 1 >= size) return p;
      p.kind = (op & 2) ? PortInstruction::Out : PortInstruction::In;
      p.width = (op & 1) ? wideWidth : 1;
      p.immPort = code[i + 1];
      p.length = static_cast<uint8_t>(i + 2);
      break;
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
      p.kind = (op & 2) ? PortInstruction::Out : PortInstruction::In;
      p.width = (op & 1) ? wideWidth : 1;
      p.portInDx = true;
      p.length = static_cast<uint8_t>(i + 1);
      break;
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
      p.kind = PortInstruction::Unsupported;
      p.width = (op & 1) ? wideWidth : 1;
      p.portInDx = true;
      p.length = static_cast<uint8_t>(i + 1);
      p.what = (op & 2) ? "a string port output (OUTS)" : "a string port input (INS)";
      return p;
    default:
      return p;
  }
  if (p.width == 4) {
    p.kind = PortInstruction::Unsupported;
    p.what = "a 32-bit port access";
  }
  return p;
}

}  // namespace trap
