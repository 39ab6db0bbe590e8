// SPDX-License-Identifier: GPL-2.0-or-later
// What every chip model shares: its array, the environment it was built
// with (clock, faults, violation log), the count of operations started and
// the fault look-ups that program and erase consult.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/flash_chip.h"

namespace vdrive::chips {

class ChipCore {
 public:
  ChipCore(std::string name, uint32_t size, const std::vector<uint8_t>& contents, const ChipEnv& env);
  // It may point at its own stopped clock.
  ChipCore(const ChipCore&) = delete;
  ChipCore& operator=(const ChipCore&) = delete;

  uint64_t Now() const { return clock_->NowUs(); }
  uint32_t Mask() const { return mask_; }
  const std::string& Name() const { return name_; }

  // Records a protocol violation, prefixed with the chip's name. A chip
  // that is driven wrong in a loop would flood the log, so it stops adding
  // after a few hundred entries and says so once.
  void Violation(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Every program and erase operation asks these (which also note the
  // operation's banks in the event record).
  // program-fail=ADDR:N: TRUE (and one firing used) when the byte at ADDR
  // is to keep its old value this time.
  bool TakeProgramFail(uint32_t addr) {
    NoteProgrammed(addr);
    return ProgramFailArmed() && TakeProgramFailSlow(addr);
  }
  // The two halves of TakeProgramFail, for a program that tests first
  // whether any byte may fail. A program's bytes come bank by bank: the
  // bank is noted when it changes, and a byte of the bank noted last needs
  // no note (BankNoted).
  bool ProgramFailArmed() const { return env_.faults && !env_.faults->programFail.empty(); }
  void NoteProgrammed(uint32_t addr) {
    if (!BankNoted(addr)) NoteProgrammedBank(addr >> 16);
  }
  bool BankNoted(uint32_t addr) const { return (addr >> 16) == notedBank_; }
  // erase-fail=ADDR:N for an erase of [start, end): TRUE with the fault's
  // address when a sector inside the range is to stay unerased.
  bool TakeEraseFail(uint32_t start, uint32_t end, uint32_t* addr);
  // toggle-stuck[=N]: TRUE when the operation now starting never reports done.
  bool TakeToggleStuck() { return env_.faults && FaultPlan::Take(env_.faults->toggleStuck); }
  // ice-verify=ADDR: TRUE when ADDR is listed.
  bool IceVerifyFault(uint32_t addr) const;

  std::vector<uint8_t> mem;
  uint64_t opsStarted = 0;

 private:
  bool TakeProgramFailSlow(uint32_t addr);
  [[gnu::noinline]] void NoteProgrammedBank(uint32_t bank) {
    notedBank_ = bank;
    if (env_.events && bank < 32) env_.events->programmedBanks |= 1u << bank;
  }

  std::string name_;
  uint32_t mask_;
  ChipEnv env_;
  // The environment's clock; without one, a clock that stays at 0, so that
  // a poll reads the time with no test.
  Clock stoppedClock_;
  const Clock* clock_;
  uint32_t violationCount_ = 0;
  uint32_t notedBank_ = UINT32_MAX;  // the bank of the last byte programmed
};

// ID (autoselect) mode and the pause a part takes after its entry and exit
// commands. Until the entry's pause has passed the part still answers with
// array data, and until the exit's pause has passed still with its IDs: a
// host that reads too early gets the wrong kind of byte either way, as it
// would from the part. Without a pause both commands take effect at once.
class IdMode {
 public:
  explicit IdMode(uint32_t pauseUs) : pauseUs_(pauseUs) {}

  bool On() const { return on_; }
  void Enter(uint64_t now) {
    if (on_ && !leaving_) return;  // already there: nothing new to settle
    on_ = true;
    leaving_ = false;
    from_ = now + pauseUs_;
  }
  void Leave(uint64_t now) {
    if (!on_ || leaving_) return;
    if (pauseUs_ == 0) {
      on_ = false;
      return;
    }
    leaving_ = true;
    until_ = now + pauseUs_;
  }
  // Ends the mode at once: an operation or a reset that leaves no pause.
  void Off() {
    on_ = false;
    leaving_ = false;
  }
  // For a read at A in ID mode: TRUE when the part answers with its IDs,
  // FALSE for array data (the mode may end here). A read inside a pause is
  // noted in CORE's violations.
  bool AnswersId(uint32_t a, uint64_t now, ChipCore& core) {
    if (pauseUs_ == 0) return true;
    if (leaving_) {
      if (now >= until_) {
        Off();
        return false;
      }
      core.Violation("read at %05Xh %llu us after the ID-mode exit, inside its %u us pause: ID data", a,
                     static_cast<unsigned long long>(now - (until_ - pauseUs_)), pauseUs_);
      return true;
    }
    if (now < from_) {
      core.Violation("read at %05Xh %llu us after the ID-mode command, inside its %u us pause: array data", a,
                     static_cast<unsigned long long>(now - (from_ - pauseUs_)), pauseUs_);
      return false;
    }
    return true;
  }

 private:
  uint32_t pauseUs_;
  bool on_ = false;
  bool leaving_ = false;  // the exit command came; the mode ends at until_
  uint64_t from_ = 0;     // the IDs answer from here on
  uint64_t until_ = 0;
};

}  // namespace vdrive::chips
