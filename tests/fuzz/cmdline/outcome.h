// SPDX-License-Identifier: GPL-2.0-or-later
// What one edition's command-line parse left in its run state, in a form the
// two editions can be compared by. Each edition's checker (cmdline/check.h,
// compiled once per edition) fills it and aborts on a broken invariant.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzcmdline {

struct Outcome {
  bool accepted = false;
  uint16_t port = 0;
  uint8_t msSel = 0, cmd = 0, merge = 0, multiFile = 0, autoWrite = 0, chkProtect = 0,
          onlyChkProtect = 0, skipOpc = 0, stmSerial = 0, hexFile = 0, showTime = 0;
  uint32_t startAddr = 0, opcAddr = 0, opcSize = 0, unknownRowSize = 0;
  std::vector<std::string> names;

  bool operator==(const Outcome& o) const {
    return accepted == o.accepted && port == o.port && msSel == o.msSel && cmd == o.cmd &&
           merge == o.merge && multiFile == o.multiFile && autoWrite == o.autoWrite &&
           chkProtect == o.chkProtect && onlyChkProtect == o.onlyChkProtect && skipOpc == o.skipOpc &&
           stmSerial == o.stmSerial && hexFile == o.hexFile && showTime == o.showTime &&
           startAddr == o.startAddr && opcAddr == o.opcAddr && opcSize == o.opcSize &&
           unknownRowSize == o.unknownRowSize && names == o.names;
  }
};

// Each runs fgChkUsage of its edition from a fresh run state, checks what it
// left, and resets the run state again (releasing the generated names).
Outcome ParseFull(int argc, char** argv);
Outcome ParseBasic(int argc, char** argv);

}  // namespace fuzzcmdline
