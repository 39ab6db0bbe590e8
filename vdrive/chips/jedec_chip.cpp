// SPDX-License-Identifier: GPL-2.0-or-later
#include "vdrive/chips/jedec_chip.h"

#include <algorithm>

namespace vdrive::chips {

namespace {

bool IsCommandByte(uint8_t d) {
  switch (d) {
    case 0xAA: case 0x55: case 0x90: case 0xA0: case 0x80: case 0x10: case 0x30: case 0x50:
      return true;
    default:
      return false;
  }
}

}  // namespace

JedecChip::JedecChip(const JedecRow& row, std::string name, const std::vector<uint8_t>& contents,
                     const ChipEnv& env, bool protectAll)
    : row_(row),
      core_(std::move(name), row.size, contents, env),
      programUs_(env.timing == Timing::Max ? row.programMaxUs : row.programUs),
      sectorEraseUs_(env.timing == Timing::Max ? row.sectorEraseMaxUs : row.sectorEraseUs),
      blockEraseUs_(env.timing == Timing::Max ? row.blockEraseMaxUs : row.blockEraseUs),
      chipEraseUs_(env.timing == Timing::Max ? row.chipEraseMaxUs : row.chipEraseUs),
      programDq5Us_(std::max(programUs_, row.programMaxUs)),
      idMode_(row.idPauseUs) {
  switch (row.unlock) {
    case Unlock::Full: u1_ = 0x5555; u2_ = 0x2AAA; decodeMask_ = 0x7FFF; break;
    case Unlock::Low11: u1_ = 0x555; u2_ = 0x2AA; decodeMask_ = 0x7FF; break;
    case Unlock::Low12Eon: u1_ = 0x555; u2_ = 0xAAA; decodeMask_ = 0xFFF; break;
    case Unlock::ByteModeX16: u1_ = 0xAAA; u2_ = 0x555; decodeMask_ = 0xFFF; break;
  }
  // What the part decodes of an address within its array: a command cycle
  // tests the address the host put on the bus with it.
  decodeMask_ = static_cast<uint16_t>(decodeMask_ & core_.Mask());
  uint32_t at = 0;
  for (const SectorRun& run : row.map) {
    for (uint16_t i = 0; i < run.count && at < row.size; ++i) {
      sectorStart_.push_back(at);
      at += run.size;
    }
  }
  if (sectorStart_.empty()) sectorStart_.push_back(0);
  if (at < row.size) sectorStart_.push_back(at);  // a map short of the size: the rest is one sector
  protect_.assign(sectorStart_.size(), protectAll ? 1 : 0);
  anyProtected_ = protectAll;
  programChecked_ = (row.flags & kNeedsVpp) || anyProtected_;
}

std::size_t JedecChip::SectorIndex(uint32_t a) const {
  auto it = std::upper_bound(sectorStart_.begin(), sectorStart_.end(), a);
  return static_cast<std::size_t>(it - sectorStart_.begin()) - 1;
}

uint8_t JedecChip::Read(uint32_t addr) {
  if (op_ == Op::None) {
    const uint32_t a = addr & core_.Mask();
    return idMode_.On() ? IdModeRead(a) : core_.mem[a];
  }
  // The polls of a byte program, or of an erase whose status no address
  // changes: the status as Status gives it.
  const uint64_t now = core_.Now();
  if (now < pollUntil_) {
    toggle_ ^= 0x40;
    return static_cast<uint8_t>(toggle_ | pollBits_);
  }
  return ReadBusy(addr & core_.Mask(), now);
}

uint8_t JedecChip::ReadBusy(uint32_t a, uint64_t now) {
  if (op_ == Op::Suspended) {
    // Erase suspended: the other sectors read as array data; the one
    // being erased answers with DQ2 toggling and DQ6 still.
    if (a >= eraseStart_ && a < eraseEnd_) {
      toggle2_ ^= 0x04;
      return static_cast<uint8_t>(0x80 | toggle_ | toggle2_);
    }
    return core_.mem[a];
  }
  if (now < busyUntil_ || stuck_) return Status(a);
  op_ = Op::None;
  return idMode_.On() ? IdModeRead(a) : core_.mem[a];
}

uint8_t JedecChip::IdModeRead(uint32_t a) {
  return idMode_.AnswersId(a, core_.Now(), core_) ? IdRead(a) : core_.mem[a];
}

uint8_t JedecChip::Status(uint32_t a) {
  toggle_ ^= 0x40;
  uint8_t v = toggle_;
  if (op_ == Op::Program) {
    v |= static_cast<uint8_t>(~lastData_ & 0x80);  // DQ7: complement of the bit written
  } else {
    // DQ7 reads 0 until the erase completes.
    if (row_.flags & kErasesAsDq3) v |= 0x08;
    if ((row_.flags & (kHasDq5 | kNoDq2)) == kHasDq5 && a >= eraseStart_ && a < eraseEnd_) {
      toggle2_ ^= 0x04;
      v |= toggle2_;
    }
  }
  // A hung operation: still running past its maker's maximum, which an AMD
  // part reports with DQ5 ("exceeded timing limits").
  if (Exceeded()) v |= 0x20;
  return v;
}

uint8_t JedecChip::IdRead(uint32_t a) const {
  const uint8_t prot = protect_[SectorIndex(a)];
  switch (row_.id) {
    case IdLayout::EonCont: {
      bool bank1 = (a & 0x100) != 0;
      switch (a & 3) {
        case 0: return bank1 ? row_.manu : 0x7F;
        case 1: return bank1 ? row_.dev : 0x7F;
        case 2: return prot;
        default: return 0x00;
      }
    }
    case IdLayout::ByteModeX16: {
      bool high = (a & 1) != 0;  // byte mode: A-1 picks the half of the word
      switch ((a >> 1) & 3) {
        case 0: return high ? 0x00 : row_.manu;
        case 1: return high ? row_.devHigh : row_.dev;
        case 2: return high ? 0x00 : prot;
        default: return 0x00;
      }
    }
    default:
      switch (a & 3) {
        case 0:
          if (row_.id == IdLayout::EfstCont && (a & 0xC) != 0) return 0x7F;
          return row_.manu;
        case 1: return row_.dev;
        case 2: return prot;
        default: return row_.id == IdLayout::AmicCont ? 0x7F : 0x00;
      }
  }
}

void JedecChip::Write(uint32_t addr, uint8_t data) {
  if (op_ != Op::None) return WriteDuringOp(addr & core_.Mask(), data);
  Command(addr, data);
}

void JedecChip::WriteDuringOp(uint32_t a, uint8_t data) {
  uint64_t now = core_.Now();
  if (op_ == Op::Suspended) {
    if (data == 0x30) {
      op_ = Op::SectorErase;
      busyUntil_ = now + remainingUs_;
    } else {
      core_.Violation("write %02Xh at %05Xh while an erase is suspended (only resume is modelled)", data, a);
    }
    return;
  }
  // A DQ5 part runs a hung operation on to its maximum and then keeps
  // answering status until it is reset.
  const bool hung = stuck_ && (row_.flags & kHasDq5);
  if (now < busyUntil_ || hung) {
    if (hung && now >= dq5At_) {
      AfterDq5(a, data);
      return;
    }
    if (data == 0xB0 && (row_.flags & kSuspend) && op_ == Op::SectorErase && now < busyUntil_) {
      remainingUs_ = busyUntil_ - now;
      op_ = Op::Suspended;
      pollUntil_ = 0;  // a resumed erase is polled the long way
      return;
    }
    core_.Violation("write %02Xh at %05Xh during an embedded %s", data, a,
                    op_ == Op::Program ? "program" : "erase");
    return;
  }
  // Finished, or (a part without DQ5) hung past its time: a write ends it
  // and counts as usual.
  op_ = Op::None;
  stuck_ = false;
  Command(a, data);
}

// Reading array data again after DQ5 needs the reset: F0h at any address,
// alone or as the end of AA/55/F0, whose first two cycles the part ignores.
void JedecChip::AfterDq5(uint32_t a, uint8_t data) {
  if (data == 0xF0) {
    op_ = Op::None;
    stuck_ = false;
    seq_ = Seq::Idle;
    idMode_.Off();
    return;
  }
  if (data == 0xAA || data == 0x55) return;
  core_.Violation("write %02Xh at %05Xh after the %s ran past its time limit (DQ5): ignored until a reset (F0h)",
                  data, a, op_ == Op::Program ? "program" : "erase");
}

void JedecChip::BadCycle(uint32_t a, uint8_t data, uint16_t expectAddr) {
  uint16_t u = static_cast<uint16_t>(a & decodeMask_);
  seq_ = Seq::Idle;
  if (data == 0xAA && u == u1_) {  // a fresh start of a sequence
    seq_ = Seq::U1;
    return;
  }
  if (IsCommandByte(data)) {
    core_.Violation("command cycle %02Xh at %05Xh in a sequence that expected address %03Xh", data, a,
                    expectAddr);
  }
}

inline void JedecChip::Command(uint32_t addr, uint8_t d) {
  const uint16_t u = static_cast<uint16_t>(addr & decodeMask_);
  // The cycles of a byte program's sequence, nearly every write a run
  // makes, each tested in its own state first.
  switch (seq_) {
    case Seq::ProgArmed:
      seq_ = Seq::Idle;
      Program(addr & core_.Mask(), d);
      return;
    case Seq::Idle:
      if (d == 0xAA && u == u1_) {
        seq_ = Seq::U1;
        return;
      }
      break;
    case Seq::U1:
      if (d == 0x55 && u == u2_) {
        seq_ = Seq::U2;
        return;
      }
      break;
    case Seq::U2:
      if (d == 0xA0 && u == u1_) {
        seq_ = Seq::ProgArmed;
        return;
      }
      break;
    default:
      break;
  }
  OtherCommand(addr & core_.Mask(), d, u);
}

void JedecChip::OtherCommand(uint32_t a, uint8_t d, uint16_t u) {
  if (d == 0xF0 && !(row_.flags & kNoShortReset)) {  // reset, at any address
    seq_ = Seq::Idle;
    idMode_.Leave(core_.Now());
    return;
  }
  switch (seq_) {
    case Seq::Idle:
      // Writes in read or ID mode that start no sequence do nothing.
      if (d == 0xAA && u == u1_) seq_ = Seq::U1;
      return;
    case Seq::U1:
      if (d == 0x55 && u == u2_) {
        seq_ = Seq::U2;
        return;
      }
      BadCycle(a, d, u2_);
      return;
    case Seq::U2:
      if (u != u1_) {
        BadCycle(a, d, u1_);
        return;
      }
      seq_ = Seq::Idle;
      switch (d) {
        case 0x90: idMode_.Enter(core_.Now()); return;
        case 0xA0: seq_ = Seq::ProgArmed; return;
        case 0x80: seq_ = Seq::Erase80; return;
        // Any other command (F0h included, on the parts without a reset
        // command) is not one the part runs and returns it to read mode.
        default: idMode_.Leave(core_.Now()); return;
      }
    case Seq::Erase80:
      if (d == 0xAA && u == u1_) {
        seq_ = Seq::EraseU1;
        return;
      }
      BadCycle(a, d, u1_);
      return;
    case Seq::EraseU1:
      if (d == 0x55 && u == u2_) {
        seq_ = Seq::EraseU2;
        return;
      }
      BadCycle(a, d, u2_);
      return;
    case Seq::EraseU2:
      seq_ = Seq::Idle;
      idMode_.Off();
      if (d == 0x10) {
        if (u == u1_) {
          Erase(0, row_.size, chipEraseUs_, Op::ChipErase);
        } else {
          core_.Violation("chip-erase command at %05Xh, not at the unlock address", a);
        }
        return;
      }
      if (row_.sectorCmd != 0 && d == row_.sectorCmd) {
        std::size_t i = SectorIndex(a);
        uint32_t start = sectorStart_[i];
        uint32_t end = i + 1 < sectorStart_.size() ? sectorStart_[i + 1] : row_.size;
        Erase(start, end - start, sectorEraseUs_, Op::SectorErase);
        return;
      }
      if (row_.blockCmd != 0 && d == row_.blockCmd) {
        Erase(a & ~(row_.blockSize - 1), row_.blockSize, blockEraseUs_, Op::SectorErase);
        return;
      }
      core_.Violation("erase command %02Xh at %05Xh, which this chip does not have", d, a);
      return;
    case Seq::ProgArmed:
      return;  // taken by Command
  }
}

// A DQ5 part that hangs raises the bit at its row's maximum, not before.
// (A block erase counts as a sector erase; on the parts with both, the
// two maxima are equal.)
uint64_t JedecChip::MaxUs(Op op) const {
  switch (op) {
    case Op::Program: return row_.programMaxUs;
    case Op::SectorErase: return row_.sectorEraseMaxUs;
    case Op::ChipErase: return row_.chipEraseMaxUs;
    default: return 0;
  }
}

void JedecChip::StartOp(Op op, uint64_t us, bool halts) {
  const uint64_t now = core_.Now();
  op_ = op;
  busyUntil_ = now + us;
  dq5At_ = now + std::max(us, MaxUs(op));
  stuck_ = halts || core_.TakeToggleStuck();
  pollUntil_ = 0;
  // An erase on a part whose DQ2 does not toggle inside the range: its
  // status is the same at every address, DQ7 0 and DQ3 where the part sets
  // it, until the time is up.
  if (!stuck_ && op != Op::Program && (row_.flags & (kHasDq5 | kNoDq2)) != kHasDq5) {
    pollUntil_ = busyUntil_;
    pollBits_ = row_.flags & kErasesAsDq3 ? 0x08 : 0x00;
  }
  idMode_.Off();
  ++core_.opsStarted;
}

void JedecChip::Program(uint32_t a, uint8_t d) {
  uint8_t& cell = core_.mem[a];
  // The usual byte: nothing that refuses it, no fault to consult, no bit
  // to go back to 1, and a bank already noted. It calls nothing.
  if (programChecked_ || (d & ~cell) != 0 || core_.ProgramFailArmed() || !core_.BankNoted(a)) {
    return ProgramChecked(a, d);
  }
  cell &= d;
  StartProgram(d, false);
}

void JedecChip::ProgramChecked(uint32_t a, uint8_t d) {
  if (row_.flags & kNeedsVpp) {
    core_.Violation("program at %05Xh without the 12 V programming voltage: ignored", a);
    return;
  }
  if (Protected(a)) {
    core_.Violation("program at %05Xh in a protected sector: ignored", a);
    return;
  }
  uint8_t& cell = core_.mem[a];
  const uint8_t old = cell;
  // A 0 cannot be programmed back to 1. A DQ5 part's embedded algorithm
  // then tries until its time limit and reports it with DQ5; on the others
  // Data# polling reports the byte done while the bit stays 0.
  const bool backToOne = (d & ~old) != 0;
  if (backToOne) core_.Violation("programming a 0 back to 1 at %05Xh (%02Xh over %02Xh)", a, d, old);
  if (!core_.TakeProgramFail(a)) cell = static_cast<uint8_t>(old & d);
  StartProgram(d, backToOne && (row_.flags & kHasDq5));
}

// StartOp, with the program's times at hand.
inline void JedecChip::StartProgram(uint8_t d, bool halts) {
  lastData_ = d;
  pollBits_ = static_cast<uint8_t>(~d & 0x80);  // DQ7: the complement of the bit written
  const uint64_t now = core_.Now();
  op_ = Op::Program;
  busyUntil_ = now + programUs_;
  dq5At_ = now + programDq5Us_;
  stuck_ = halts || core_.TakeToggleStuck();
  pollUntil_ = stuck_ ? 0 : busyUntil_;
  idMode_.Off();
  ++core_.opsStarted;
}

void JedecChip::Erase(uint32_t start, uint32_t len, uint32_t us, Op op) {
  if (row_.flags & kNeedsVpp) {
    core_.Violation("erase without the 12 V programming voltage: ignored");
    return;
  }
  uint32_t end = start + len;
  uint32_t failAddr = 0;
  bool fail = core_.TakeEraseFail(start, end, &failAddr);
  std::size_t keep = fail ? SectorIndex(failAddr) : SIZE_MAX;
  bool erasedAny = false;
  for (std::size_t i = SectorIndex(start); i < sectorStart_.size() && sectorStart_[i] < end; ++i) {
    if (protect_[i]) continue;
    erasedAny = true;
    // erase-fail: a sector or block erase leaves its whole range as it was;
    // a chip erase leaves the one sector that holds the fault's address.
    if (fail && (op != Op::ChipErase || i == keep)) continue;
    uint32_t s = std::max(sectorStart_[i], start);
    uint32_t e = std::min(i + 1 < sectorStart_.size() ? sectorStart_[i + 1] : row_.size, end);
    std::fill(core_.mem.begin() + s, core_.mem.begin() + e, 0xFF);
  }
  eraseStart_ = start;
  eraseEnd_ = end;
  if (!erasedAny) {
    // Every sector chosen is protected: the part toggles briefly and returns to read.
    core_.Violation("erase of protected sectors %05Xh-%05Xh: ignored", start, end - 1);
    us = 100;
  }
  StartOp(op, us, false);
}

}  // namespace vdrive::chips
