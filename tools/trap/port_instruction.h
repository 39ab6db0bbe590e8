// SPDX-License-Identifier: GPL-2.0-or-later
// The x86 port instructions a traced program may execute: IN and OUT with
// an immediate port (E4h-E7h) or the port in DX (ECh-EFh), in their byte
// and word forms (the 66h operand-size prefix selects the word form). The
// string forms (INS, OUTS) and 32-bit accesses are recognised so that the
// bench can name them, but it does not serve them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace trap {

struct PortInstruction {
  enum Kind : uint8_t { None, In, Out, Unsupported };
  Kind kind = None;
  uint8_t width = 0;      // 1 or 2 bytes (4 for an unsupported 32-bit access)
  bool portInDx = false;  // else the port is the immediate byte
  uint8_t immPort = 0;
  uint8_t length = 0;     // bytes, prefixes included
  std::string what;       // for an unsupported form: what it is
};

// Decodes the instruction at the start of CODE (SIZE bytes available).
// LONG_MODE: the program runs 64-bit code, where 40h-4Fh are REX prefixes
// (in 32-bit code they are instructions of their own).
PortInstruction DecodePortInstruction(const uint8_t* code, size_t size, bool longMode);

}  // namespace trap
