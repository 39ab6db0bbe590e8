// SPDX-License-Identifier: GPL-2.0-or-later
// Page-write (self-timed page) parts: Winbond W29C, Atmel AT29C, SST29EE.
//
// With software data protection on, a page is written by AA/55/A0 at
// 5555h/2AAAh/5555h followed by the page data. The first data byte opens
// the load window; every further byte must come within TBLC of the one
// before and fall in the same page. Once TBLC passes without a byte the part
// erases the whole page and programs it: bytes not loaded read FFh
// afterwards. While that runs, DQ7 reads the complement of the last byte
// loaded and DQ6 toggles on every read.
//
// The protection survives power cycles and every protected write (AA/55/A0
// and its page) turns it on, so a part that has been written that way once
// keeps it: the model starts with it on. With it off (":sdp-off") any write
// that starts no command sequence opens a load window, as the page data of
// a protected write does: a stray write erases and rewrites its page. A
// sequence that begins with AAh at 5555h is taken as a command either way.
//
// ID mode: AA/55/90, or AA/55/80/AA/55/60 (the only entry some parts
// document); exit AA/55/F0 or a single F0h. Both take the part a pause
// (10 us, 10 ms on some Atmel parts): until the entry's has passed it reads
// as array data, until the exit's it still gives its IDs. AA/55/80/AA/55/20 turns the
// protection off (the page data follows as an unprotected write), and
// AA/55/80/AA/55/10 erases the chip where the part has that command.
//
// Boot-block lockout (W29C040, W29C020, AT29C010A): AA/55/80/AA/55/40 and a
// seventh write of 00h at 00000h locks the first boot block, FFh at the last
// address locks the last one. In ID mode the lock state reads at offset 2 of
// each block (00002h, 7FFF2h on the W29C040): FFh locked, FEh open. A locked
// block takes no page write, and chip erase is refused while one is locked.
// No command is known that undoes a lock: the same six bytes followed by AAh
// at 2AAAh, which a host may send as an unlock, leave the locks as they are.
// Only a part built with ":unlock-works" takes that sequence as one: it opens
// the first block if it is locked, the last one otherwise, and the host
// repeats it for the second block. The lock cell is written like a page, so
// a lock or an unlock keeps the part busy for one page-write time.
#include <algorithm>

#include "vdrive/chips/chip_core.h"
#include "vdrive/chips/engines.h"

namespace vdrive::chips {

namespace {

class PageWriteChip final : public ParallelChip {
 public:
  PageWriteChip(const PageRow& row, const std::string& name, const std::vector<uint8_t>& contents,
                const ChipEnv& env, const PageWriteSetup& setup)
      : row_(row),
        core_(name, row.size, contents, env),
        buf_(row.page, 0xFF),
        loaded_(row.page, 0),
        lockLower_(setup.lockLower),
        lockUpper_(setup.lockUpper),
        threeByteId_(!row.sixByteIdOnly || setup.anyId),
        unlockWorks_(setup.unlockWorks),
        sdp_(!setup.sdpOff),
        writeUs_(env.timing == Timing::Max ? row.writeMaxUs : row.writeUs),
        chipEraseUs_(env.timing == Timing::Max ? row.chipEraseMaxUs : row.chipEraseUs),
        idMode_(row.idPauseUs) {}

  uint32_t Size() const override { return row_.size; }
  uint64_t OperationsStarted() const override { return core_.opsStarted; }
  const std::vector<uint8_t>& Contents() const override {
    // A page whose load window has closed is written even if nobody has
    // touched the chip since. One still loading is written as well: its
    // window closes by itself, so a run that ends inside it (after stray
    // writes to an unprotected part, say) leaves the page written.
    auto* self = const_cast<PageWriteChip*>(this);
    self->Settle(core_.Now());
    if (loading_) {
      self->loading_ = false;
      self->WritePage(lastLoadUs_ + row_.tblcUs);
    }
    return core_.mem;
  }

  uint8_t Read(uint32_t addr) override {
    uint32_t a = addr & core_.Mask();
    uint64_t now = core_.Now();
    Settle(now);
    if (busy_) {
      toggle_ ^= 0x40;
      return static_cast<uint8_t>((~lastByte_ & 0x80) | toggle_ | (lastByte_ & 0x3F));
    }
    if (idMode_.On() && !loading_) return idMode_.AnswersId(a, now, core_) ? IdRead(a) : core_.mem[a];
    return core_.mem[a];
  }

  void Write(uint32_t addr, uint8_t data) override {
    uint32_t a = addr & core_.Mask();
    uint64_t now = core_.Now();
    Settle(now);
    if (busy_) {
      if (now < busyUntil_) {
        core_.Violation("write %02Xh at %05Xh during the self-timed write: ignored", data, a);
        return;
      }
      busy_ = false;  // hung past its time (toggle-stuck): a write ends it
      stuck_ = false;
    }
    if (loading_) {
      if (a / row_.page != loadPage_) {
        core_.Violation("byte %02Xh at %05Xh outside the page being loaded (%05Xh): ignored", data, a,
                        loadPage_ * row_.page);
        return;
      }
      Load(a, data, now);
      return;
    }
    if (armed_) {
      armed_ = false;
      StartLoad(a, data, now);
      return;
    }
    Command(a, data, now);
  }

 private:
  enum class Seq : uint8_t { Idle, U1, U2, Ext80, ExtU1, ExtU2, Lock7 };

  // Ends the load window and the self-timed operation once their time is up.
  void Settle(uint64_t now) {
    if (loading_ && now >= lastLoadUs_ + row_.tblcUs) {
      loading_ = false;
      WritePage(lastLoadUs_ + row_.tblcUs);
    }
    if (busy_ && !stuck_ && now >= busyUntil_) busy_ = false;
  }

  bool InLower(uint32_t a) const { return row_.bootBlock && a < row_.bootBlock; }
  bool InUpper(uint32_t a) const { return row_.bootBlock && a >= row_.size - row_.bootBlock; }
  bool Locked(uint32_t a) const { return (InLower(a) && lockLower_) || (InUpper(a) && lockUpper_); }

  uint8_t IdRead(uint32_t a) const {
    if ((a & 3) == 2 && (InLower(a) || InUpper(a))) return Locked(a) ? 0xFF : 0xFE;
    return (a & 1) ? row_.dev : row_.manu;
  }

  void StartBusy(uint64_t startUs, uint64_t us, uint8_t pollByte) {
    busy_ = true;
    busyUntil_ = startUs + us;
    stuck_ = core_.TakeToggleStuck();
    lastByte_ = pollByte;
    ++core_.opsStarted;
  }

  void StartLoad(uint32_t a, uint8_t d, uint64_t now) {
    loading_ = true;
    loadPage_ = a / row_.page;
    std::fill(loaded_.begin(), loaded_.end(), 0);
    Load(a, d, now);
  }

  void Load(uint32_t a, uint8_t d, uint64_t now) {
    uint32_t off = a % row_.page;
    buf_[off] = d;
    loaded_[off] = 1;
    lastLoadUs_ = now;
    lastByte_ = d;
  }

  void WritePage(uint64_t startUs) {
    uint32_t start = loadPage_ * row_.page;
    if (Locked(start)) {
      core_.Violation("page write at %05Xh into a locked boot block: ignored", start);
      return;
    }
    // program-fail: the byte keeps what it held before the page write.
    uint32_t keepAddr[4];
    uint8_t keepValue[4];
    unsigned keeps = 0;
    for (uint32_t i = 0; i < row_.page && keeps < 4; ++i) {
      if (core_.TakeProgramFail(start + i)) {
        keepAddr[keeps] = start + i;
        keepValue[keeps++] = core_.mem[start + i];
      }
    }
    for (uint32_t i = 0; i < row_.page; ++i) core_.mem[start + i] = loaded_[i] ? buf_[i] : 0xFF;
    for (unsigned k = 0; k < keeps; ++k) core_.mem[keepAddr[k]] = keepValue[k];
    StartBusy(startUs, writeUs_, lastByte_);
  }

  void Command(uint32_t a, uint8_t d, uint64_t now) {
    uint32_t u = a & 0x7FFF;
    if (d == 0xF0 && seq_ == Seq::Idle) {  // single-cycle ID exit
      idMode_.Leave(now);
      return;
    }
    Seq seq = seq_;
    seq_ = Seq::Idle;
    switch (seq) {
      case Seq::Idle:
        if (d == 0xAA && u == 0x5555) {
          seq_ = Seq::U1;
        } else if (!sdp_) {
          StartLoad(a, d, now);  // unprotected: any write loads the page
        }
        // With the protection on, a stray write is what it exists to ignore.
        return;
      case Seq::U1:
        if (d == 0x55 && u == 0x2AAA) {
          seq_ = Seq::U2;
        } else {
          BadCycle(a, d);
        }
        return;
      case Seq::U2:
        if (u != 0x5555) {
          BadCycle(a, d);
          return;
        }
        switch (d) {
          case 0xA0: sdp_ = true; armed_ = true; return;
          case 0x90:
            if (threeByteId_) idMode_.Enter(now);
            return;
          case 0xF0: idMode_.Leave(now); return;
          case 0x80: seq_ = Seq::Ext80; return;
          default: core_.Violation("unknown command %02Xh", d); return;
        }
      case Seq::Ext80:
        if (d == 0xAA && u == 0x5555) {
          seq_ = Seq::ExtU1;
        } else {
          BadCycle(a, d);
        }
        return;
      case Seq::ExtU1:
        if (d == 0x55 && u == 0x2AAA) {
          seq_ = Seq::ExtU2;
        } else {
          BadCycle(a, d);
        }
        return;
      case Seq::ExtU2:
        if (u != 0x5555) {
          BadCycle(a, d);
          return;
        }
        switch (d) {
          case 0x60: idMode_.Enter(now); return;
          case 0x20: sdp_ = false; armed_ = true; return;
          case 0x10: ChipErase(now); return;
          case 0x40:
            if (row_.bootBlock) {
              seq_ = Seq::Lock7;
            } else {
              core_.Violation("boot-block lock command on a part without boot blocks");
            }
            return;
          default: core_.Violation("unknown command 80h/%02Xh", d); return;
        }
      case Seq::Lock7:
        LockCommand(a, d, now);
        return;
    }
  }

  void BadCycle(uint32_t a, uint8_t d) {
    if (d == 0xAA && (a & 0x7FFF) == 0x5555) {
      seq_ = Seq::U1;
      return;
    }
    core_.Violation("cycle %02Xh at %05Xh breaks a command sequence", d, a);
  }

  void ChipErase(uint64_t now) {
    if (!chipEraseUs_) {
      core_.Violation("chip erase on a part without that command");
      return;
    }
    if (lockLower_ || lockUpper_) {
      core_.Violation("chip erase refused: a boot block is locked");
      return;
    }
    uint32_t failAddr = 0;
    bool fail = core_.TakeEraseFail(0, row_.size, &failAddr);
    std::fill(core_.mem.begin(), core_.mem.end(), 0xFF);
    if (fail) core_.Violation("erase-fail has no effect on a page-write part's chip erase");
    StartBusy(now, chipEraseUs_, 0xFF);
  }

  void LockCommand(uint32_t a, uint8_t d, uint64_t now) {
    if (d == 0x00 && a == 0) {
      lockLower_ = true;
    } else if (d == 0xFF && a == row_.size - 1) {
      lockUpper_ = true;
    } else if (d == 0xAA && (a & 0x7FFF) == 0x2AAA) {
      if (!unlockWorks_) {
        core_.Violation("boot-block unlock (80h/40h, then AAh at %05Xh) ignored: no command undoes a lock", a);
        return;
      }
      if (lockLower_) {
        lockLower_ = false;
      } else {
        lockUpper_ = false;
      }
    } else {
      core_.Violation("seventh byte %02Xh at %05Xh of the boot-block lock command not understood", d, a);
      return;
    }
    StartBusy(now, writeUs_, 0xFF);
  }

  PageRow row_;
  ChipCore core_;
  std::vector<uint8_t> buf_;
  std::vector<uint8_t> loaded_;
  bool lockLower_;
  bool lockUpper_;
  bool threeByteId_;
  bool unlockWorks_;
  bool sdp_;
  // The times of the chip's timing setting, taken when it is built.
  uint32_t writeUs_;
  uint32_t chipEraseUs_;

  Seq seq_ = Seq::Idle;
  IdMode idMode_;
  bool armed_ = false;
  bool loading_ = false;
  uint32_t loadPage_ = 0;
  uint64_t lastLoadUs_ = 0;
  bool busy_ = false;
  bool stuck_ = false;
  uint64_t busyUntil_ = 0;
  uint8_t lastByte_ = 0xFF;
  uint8_t toggle_ = 0;
};

}  // namespace

std::unique_ptr<ParallelChip> MakePageWriteChip(const PageRow& row, const std::string& name,
                                                const std::vector<uint8_t>& contents, const ChipEnv& env,
                                                const PageWriteSetup& setup) {
  return std::make_unique<PageWriteChip>(row, name, contents, env, setup);
}

}  // namespace vdrive::chips
