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
// jump to the handler of its step.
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
        openState_(Row(ctx->BusTimeoutArmed() ? BusState::OpenedUnchecked : BusState::Opened)) {}

  void Reset();  // on entering upgrade mode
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
  // The address of the cycle the last code strobes: A16 is its bit 7.
  uint32_t Address() const { return a17Bits_ | ((lastCode_ & 0x80u) << 9) | tf_->Cylinder(); }
  // The open access checked against the bus-timeout fault.
  [[gnu::noinline]] void Check(uint8_t a17, uint8_t a16, const TaskFile& tf) {
    Enter(BusState::Opened);
    hung_ = ctx_->BusHangs((static_cast<uint32_t>(a17) << 17) | (static_cast<uint32_t>(a16) << 16) |
                           tf.Cylinder());
  }
  // The first strobe of an access still to be checked against the fault:
  // the check, A17-19 sampled, and the state the strobe leads to.
  [[gnu::noinline]] void FirstStrobeChecking(BusState next);
  // The read or write cycle a control code strobes, A16 in its bit 7.
  // The code that strobes them is the last one written. Inside the
  // handlers of the steps that strobe them.
  void ReadCycle();
  void WriteStrobe();
  // A plain write, which is nearly every one, ends in the chip's call; the
  // others go through the checks of a hung bus, the power and the interrupt
  // flag.
  [[gnu::always_inline]] void WriteCycle(uint32_t addr, uint8_t value) {
    if (ctx_->PlainWrites() && !hung_) return chip_->Write(addr & 0xFFFFF, value);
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
  static void StepIgnore(ParallelBus&) {}
  static void StepOpen(ParallelBus& bus) {
    bus.state_ = bus.openState_;
    bus.openCode_ = bus.lastCode_;
    bus.hung_ = false;
  }
  static void StepWrite1(ParallelBus& bus) {
    bus.a17Bits_ = (bus.tf_->features & 7u) << 17;
    bus.Enter(BusState::Write1);
  }
  static void StepWrite1Checking(ParallelBus& bus) { bus.FirstStrobeChecking(BusState::Write1); }
  static void StepWrite2(ParallelBus& bus) { bus.Enter(BusState::Write2); }
  static void StepWrite3(ParallelBus& bus);
  static void StepWriteReread(ParallelBus& bus);
  static void StepReread(ParallelBus& bus) { bus.Enter(BusState::Reread); }
  static void StepRead1(ParallelBus& bus) {
    bus.a17Bits_ = (bus.tf_->features & 7u) << 17;
    bus.Enter(BusState::ReadStrobe);
  }
  static void StepRead1Checking(ParallelBus& bus) { bus.FirstStrobeChecking(BusState::ReadStrobe); }
  static void StepRead2(ParallelBus& bus);
  static void StepReread2(ParallelBus& bus);
  static void StepOutOfOrder(ParallelBus& bus) { bus.OutOfOrder(); }
  static void StepUnknown(ParallelBus& bus) { bus.UnknownCode(); }
  static constexpr Handler HandlerOf(BusStep step) {
    switch (step) {
      case BusStep::Ignore: return &StepIgnore;
      case BusStep::Open: return &StepOpen;
      case BusStep::Write1: return &StepWrite1;
      case BusStep::Write1Checking: return &StepWrite1Checking;
      case BusStep::Write2: return &StepWrite2;
      case BusStep::Write3: return &StepWrite3;
      case BusStep::WriteReread: return &StepWriteReread;
      case BusStep::Reread: return &StepReread;
      case BusStep::Read1: return &StepRead1;
      case BusStep::Read1Checking: return &StepRead1Checking;
      case BusStep::Read2: return &StepRead2;
      case BusStep::Reread2: return &StepReread2;
      case BusStep::OutOfOrder: return &StepOutOfOrder;
      case BusStep::Unknown: return &StepUnknown;
    }
    return &StepUnknown;
  }
  struct StepRows {
    StepRow row[static_cast<int>(BusState::Count)];
  };
  static constexpr StepRows MakeStepRows() {
    StepRows t{};
    for (int s = 0; s < static_cast<int>(BusState::Count); ++s) {
      for (int code = 0; code < 256; ++code) {
        t.row[s].at[code] = HandlerOf(StepOf(static_cast<BusState>(s), static_cast<uint8_t>(code)));
      }
    }
    return t;
  }
  static const StepRows kSteps;
  static const StepRow* Row(BusState s) { return &kSteps.row[static_cast<int>(s)]; }
  void Enter(BusState s) { state_ = Row(s); }

  ParallelChip* chip_;
  DriveContext* ctx_;
  const TaskFile* tf_;
  // Without a bus-timeout fault an access has nothing to be checked against.
  const StepRow* openState_;
  const StepRow* state_ = Row(BusState::Idle);
  uint8_t lastCode_ = 0;
  uint8_t data_ = 0xFF;
  uint8_t openCode_ = 0;  // of the open access: A16 in bit 7
  uint32_t a17Bits_ = 0;  // A17-19 as sampled, in place
  bool hung_ = false;
  uint32_t pageAddr_ = 0;
  uint32_t pageIndex_ = 0;
  uint32_t pageLeft_ = 0;
  uint64_t busyUntil_ = 0;
};

}  // namespace vdrive
