// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's parallel flash bus in upgrade mode. The host drives the
// chip's bus cycles with control codes in Sector Count (bit 7 = A16):
//   15h opens a byte access (address in Cylinder High/Low, A17-19 in
//       Features bits 0-2, sampled at the access's first strobe);
//   20h, 08h: a read cycle, the byte appears in Sector Number;
//   60h, 42h, 01h: a write cycle of the byte in Sector Number;
//   60h, 42h, 05h: the write cycle, then a re-read of the same address that
//       the next 08h performs; 05h, 08h or 20h, 08h re-read again.
// A lone 08h with no read strobe pending is harmless (the leave sequence
// sends one). Command 82h loads a page: the controller takes Features + 1
// bytes from the Data register and writes each to the chip as it arrives.
#pragma once
#include <cstdint>

#include "vdrive/drive_context.h"
#include "vdrive/flash_chip.h"
#include "vdrive/task_file.h"

namespace vdrive {

// How the bus takes a control code in each of its states: one step per
// kind of transition, chosen by the bus's state and the whole code (bit 7,
// A16, changes no step). The bus keeps its state as a row of the steps'
// handlers, one per code, so that a control code costs one load and one
// jump to the handler of its step. A step that needs A16 has a handler for
// each value of the bit, which then holds it as a constant.
enum class BusState : uint8_t {
  Idle,              // no access since entry (or after a page load)
  Opened,            // 15h: address phase
  OpenedUnchecked,   // 15h, the access still to be checked against the bus-timeout fault
  ReadStrobe,        // 20h
  ReadDone,          // 20h, 08h
  Write1,            // 60h
  Write2,            // 60h, 42h
  WriteDone,         // 01h
  Reread,            // 05h
  RereadDone,        // 05h, 08h
  Count
};
enum class BusStep : uint8_t {
  Ignore,           // a lone 08h
  Open,             // 15h
  Write1,           // 60h: A17-19 sampled
  Write1Checking,   // 60h on an access still to be checked
  Write2,           // 42h
  Write3,           // 01h: the write cycle
  WriteReread,      // 05h after 42h: the write cycle, a re-read to follow
  Reread,           // 05h after a read
  Read1,            // 20h: A17-19 sampled
  Read1Checking,    // 20h on an access still to be checked
  Read2,            // 08h after 20h: the read cycle
  Reread2,          // 08h after 05h: the read cycle
  OutOfOrder,
  Unknown,
};
constexpr BusStep StepOf(BusState s, uint8_t code) {
  const bool afterRead = s == BusState::ReadDone || s == BusState::RereadDone;
  switch (code & 0x7F) {
    case 0x15:
      return BusStep::Open;
    case 0x08:
      return s == BusState::ReadStrobe ? BusStep::Read2 : s == BusState::Reread ? BusStep::Reread2 : BusStep::Ignore;
    case 0x05:
      return s == BusState::Write2 ? BusStep::WriteReread : afterRead ? BusStep::Reread : BusStep::OutOfOrder;
    case 0x60:
      return s == BusState::Opened            ? BusStep::Write1
             : s == BusState::OpenedUnchecked ? BusStep::Write1Checking
                                              : BusStep::OutOfOrder;
    case 0x42:
      return s == BusState::Write1 ? BusStep::Write2 : BusStep::OutOfOrder;
    case 0x01:
      return s == BusState::Write2 ? BusStep::Write3 : BusStep::OutOfOrder;
    case 0x20:
      return s == BusState::Opened || afterRead || s == BusState::WriteDone ? BusStep::Read1
             : s == BusState::OpenedUnchecked                               ? BusStep::Read1Checking
                                                                            : BusStep::OutOfOrder;
    default:
      return BusStep::Unknown;
  }
}

class ParallelBus {
 public:
  static constexpr uint64_t kPageLoadBusyUs = 200;

  // TF: the drive's task-file latches, which the bus cycles read.
  ParallelBus(ParallelChip* chip, DriveContext* ctx, const TaskFile* tf)
      : chip_(chip),
        ctx_(ctx),
        tf_(tf),
        rows_(&kSteps[Family()]),
        openState_(Row(ctx->BusTimeoutArmed() ? BusState::OpenedUnchecked : BusState::Opened)),
        state_(Row(BusState::Idle)) {
    FeaturesWritten(tf->features);
  }

  void Reset();  // on entering upgrade mode
  // The context's PlainWrites changed (with the interrupt flag): the bus
  // takes the rows of its new family, in the same state.
  void PlainWritesChanged();
  // The host wrote Features: A17-19 as the next access's first strobe
  // samples them.
  void FeaturesWritten(uint8_t features) { featuresA17_ = (features & 7u) << 17; }
  // One control code written to Sector Count. Inline: every byte access
  // writes three to five of them. The step's handler ends the call, so that
  // the short path around it keeps no frame and jumps to the handler.
  [[gnu::always_inline]] void Control(uint8_t code) {
    lastCode_ = code;
    state_->at[code](*this);
  }
  uint8_t ControlReadback() const { return lastCode_; }
  uint8_t Data() const { return data_; }
  void SetData(uint8_t value) { data_ = value; }

  // The bus is ready for the next access (Status 70h); the open access is
  // checked against the bus-timeout fault the first time it is looked at.
  // FALSE while the open access has yet to be checked against the fault.
  bool ReadyKnown() const { return state_ != Row(BusState::OpenedUnchecked); }
  bool Hung() const { return hung_; }
  bool Ready(const TaskFile& tf) {
    if (state_ == Row(BusState::OpenedUnchecked)) Check(tf.features & 7, openCode_ >> 7, tf);
    return !hung_;
  }

  // Command 82h. FALSE when it is refused (nothing happens).
  bool StartPageLoad(const TaskFile& tf);
  bool PageDrq() const { return pageLeft_ > 0; }
  void PageByte(uint8_t value);
  bool Busy() {
    if (busyUntil_ == 0) return false;
    if (ctx_->Now() < busyUntil_) return true;
    busyUntil_ = 0;
    return false;
  }

 private:
  // The address of the cycle that a code with A16 (0 or 10000h) strobes.
  uint32_t Address(uint32_t a16) const { return a17Bits_ | a16 | tf_->Cylinder(); }
  // The open access checked against the bus-timeout fault.
  [[gnu::noinline]] void Check(uint8_t a17, uint8_t a16, const TaskFile& tf) {
    Enter(BusState::Opened);
    hung_ = ctx_->BusHangs((static_cast<uint32_t>(a17) << 17) | (static_cast<uint32_t>(a16) << 16) |
                           tf.Cylinder());
  }
  // The first strobe of an access still to be checked against the fault:
  // the check, A17-19 sampled, and the state the strobe leads to.
  [[gnu::noinline]] void FirstStrobeChecking(BusState next);
  // The families of the steps' handlers (see kSteps), by what a bus of the
  // family has to consult: kMayHang, the bus-timeout fault is armed and the
  // open access may have hung; kPlainWrites, a flash write is the chip's
  // write alone (the drive context's PlainWrites).
  static constexpr unsigned kMayHang = 1;
  static constexpr unsigned kPlainWrites = 2;
  static constexpr unsigned kFamilies = 4;
  unsigned Family() const {
    return (ctx_->BusTimeoutArmed() ? kMayHang : 0) | (ctx_->PlainWrites() ? kPlainWrites : 0);
  }

  // The read or write cycle a control code with A16 strobes, in family F.
  // Inside the handlers of the steps that strobe them.
  template <unsigned F>
  void ReadCycle(uint32_t a16) { data_ = (F & kMayHang) && hung_ ? 0xFF : chip_->Read(Address(a16)); }
  template <unsigned F>
  void WriteStrobe(uint32_t a16) { WriteCycle<F>(Address(a16), data_); }
  // A plain write, which is nearly every one, ends in the chip's call; the
  // others go through the checks of a hung bus, the power and the interrupt
  // flag. ADDR within the 20 bits of the bus.
  template <unsigned F>
  [[gnu::always_inline]] void WriteCycle(uint32_t addr, uint8_t value) {
    if ((F & kPlainWrites) && !((F & kMayHang) && hung_)) return chip_->Write(addr, value);
    return GuardedWriteCycle(addr, value);
  }
  [[gnu::noinline]] void GuardedWriteCycle(uint32_t addr, uint8_t value) {
    if (hung_ || ctx_->PowerLost()) return;
    ctx_->NoteWrite(addr & 0xFFFFF);
    // With interrupts enabled the chip's operations are counted around the
    // cycle; without a power-cut fault the cycle is the chip's write alone.
    if (!ctx_->InterruptsMasked()) return CountedWriteCycle(addr, value);
    if (!ctx_->PowerCutArmed()) return chip_->Write(addr & 0xFFFFF, value);
    chip_->Write(addr & 0xFFFFF, value);
    ctx_->FlashWritten();
  }
  [[gnu::noinline]] void CountedWriteCycle(uint32_t addr, uint8_t value);
  [[gnu::noinline, gnu::cold]] void OutOfOrder();
  [[gnu::noinline, gnu::cold]] void UnknownCode();

  // The handlers of the steps, one per BusStep, and their rows, one per
  // state. A handler runs after the code it takes is stored in lastCode_.
  using Handler = void (*)(ParallelBus&);
  struct StepRow {
    Handler at[256];
  };
  // Each handler is one of a family F (see Family).
  template <uint32_t A16, unsigned F>
  static void StepIgnore(ParallelBus&) {}
  // With the fault, the access is checked (which sets the hung flag) before
  // it strobes a cycle.
  template <uint32_t A16, unsigned F>
  static void StepOpen(ParallelBus& bus) {
    bus.state_ = bus.openState_;
    bus.openCode_ = A16 ? 0x80 : 0x00;
  }
  template <uint32_t A16, unsigned F>
  static void StepWrite1(ParallelBus& bus) {
    bus.a17Bits_ = bus.featuresA17_;
    bus.Enter<F>(BusState::Write1);
  }
  template <uint32_t A16, unsigned F>
  static void StepWrite1Checking(ParallelBus& bus) { bus.FirstStrobeChecking(BusState::Write1); }
  template <uint32_t A16, unsigned F>
  static void StepWrite2(ParallelBus& bus) { bus.Enter<F>(BusState::Write2); }
  template <uint32_t A16, unsigned F>
  static void StepWrite3(ParallelBus& bus) {
    bus.Enter<F>(BusState::WriteDone);
    bus.WriteStrobe<F>(A16);
  }
  template <uint32_t A16, unsigned F>
  static void StepWriteReread(ParallelBus& bus) {
    bus.Enter<F>(BusState::Reread);
    bus.WriteStrobe<F>(A16);
  }
  template <uint32_t A16, unsigned F>
  static void StepReread(ParallelBus& bus) { bus.Enter<F>(BusState::Reread); }
  template <uint32_t A16, unsigned F>
  static void StepRead1(ParallelBus& bus) {
    bus.a17Bits_ = bus.featuresA17_;
    bus.Enter<F>(BusState::ReadStrobe);
  }
  template <uint32_t A16, unsigned F>
  static void StepRead1Checking(ParallelBus& bus) { bus.FirstStrobeChecking(BusState::ReadStrobe); }
  template <uint32_t A16, unsigned F>
  static void StepRead2(ParallelBus& bus) {
    bus.Enter<F>(BusState::ReadDone);
    bus.ReadCycle<F>(A16);
  }
  template <uint32_t A16, unsigned F>
  static void StepReread2(ParallelBus& bus) {
    bus.Enter<F>(BusState::RereadDone);
    bus.ReadCycle<F>(A16);
  }
  template <uint32_t A16, unsigned F>
  static void StepOutOfOrder(ParallelBus& bus) { bus.OutOfOrder(); }
  template <uint32_t A16, unsigned F>
  static void StepUnknown(ParallelBus& bus) { bus.UnknownCode(); }
  template <uint32_t A16, unsigned F>
  static constexpr Handler HandlerOf(BusStep step) {
    switch (step) {
      case BusStep::Ignore: return &StepIgnore<A16, F>;
      case BusStep::Open: return &StepOpen<A16, F>;
      case BusStep::Write1: return &StepWrite1<A16, F>;
      case BusStep::Write1Checking: return &StepWrite1Checking<A16, F>;
      case BusStep::Write2: return &StepWrite2<A16, F>;
      case BusStep::Write3: return &StepWrite3<A16, F>;
      case BusStep::WriteReread: return &StepWriteReread<A16, F>;
      case BusStep::Reread: return &StepReread<A16, F>;
      case BusStep::Read1: return &StepRead1<A16, F>;
      case BusStep::Read1Checking: return &StepRead1Checking<A16, F>;
      case BusStep::Read2: return &StepRead2<A16, F>;
      case BusStep::Reread2: return &StepReread2<A16, F>;
      case BusStep::OutOfOrder: return &StepOutOfOrder<A16, F>;
      case BusStep::Unknown: return &StepUnknown<A16, F>;
    }
    return &StepUnknown<A16, F>;
  }
  struct StepRows {
    StepRow row[static_cast<int>(BusState::Count)];
  };
  template <unsigned F>
  static constexpr StepRows MakeStepRows() {
    StepRows t{};
    for (int s = 0; s < static_cast<int>(BusState::Count); ++s) {
      for (int code = 0; code < 256; ++code) {
        const BusStep step = StepOf(static_cast<BusState>(s), static_cast<uint8_t>(code));
        t.row[s].at[code] = code & 0x80 ? HandlerOf<0x10000, F>(step) : HandlerOf<0, F>(step);
      }
    }
    return t;
  }
  // The rows of each family, by Family().
  static const StepRows kSteps[kFamilies];
  const StepRow* Row(BusState s) const { return &rows_->row[static_cast<int>(s)]; }
  void Enter(BusState s) { state_ = Row(s); }
  template <unsigned F>
  void Enter(BusState s) { state_ = &kSteps[F].row[static_cast<int>(s)]; }

  ParallelChip* chip_;
  DriveContext* ctx_;
  const TaskFile* tf_;
  const StepRows* rows_;  // the bus's family
  // Without a bus-timeout fault an access has nothing to be checked against.
  const StepRow* openState_;
  const StepRow* state_;
  uint8_t lastCode_ = 0;
  uint8_t data_ = 0xFF;
  uint8_t openCode_ = 0;  // of the open access: A16 in bit 7
  uint32_t a17Bits_ = 0;  // A17-19 as sampled, in place
  uint32_t featuresA17_ = 0;  // A17-19 as Features holds them, in place
  bool hung_ = false;
  uint32_t pageAddr_ = 0;
  uint32_t pageIndex_ = 0;
  uint32_t pageLeft_ = 0;
  uint64_t busyUntil_ = 0;
};

}  // namespace vdrive
