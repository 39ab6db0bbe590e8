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

// The control codes by their low seven bits, so that one table look-up picks
// the case.
enum class BusCode : uint8_t { Unknown, Open, Read1, Read2, Write1, Write2, Write3, Reread };
struct BusCodeTable {
  BusCode at[128];
};
constexpr BusCodeTable MakeBusCodeTable() {
  BusCodeTable t{};
  t.at[0x15] = BusCode::Open;
  t.at[0x20] = BusCode::Read1;
  t.at[0x08] = BusCode::Read2;
  t.at[0x60] = BusCode::Write1;
  t.at[0x42] = BusCode::Write2;
  t.at[0x01] = BusCode::Write3;
  t.at[0x05] = BusCode::Reread;
  return t;
}
inline constexpr BusCodeTable kBusCodes = MakeBusCodeTable();

class ParallelBus {
 public:
  static constexpr uint64_t kPageLoadBusyUs = 200;

  // TF: the drive's task-file latches, which the bus cycles read.
  ParallelBus(ParallelChip* chip, DriveContext* ctx, const TaskFile* tf)
      : chip_(chip), ctx_(ctx), tf_(tf), resolvedOnOpen_(!ctx->BusTimeoutArmed()) {}

  void Reset();  // on entering upgrade mode
  // One control code written to Sector Count. Inline: every byte access
  // writes three to five of them. Whatever needs more than a few stores
  // (a bus cycle, the fault look-up, a violation) ends the call, so that the
  // short path around it keeps no frame.
  [[gnu::always_inline]] void Control(uint8_t code) {
    lastCode_ = code;
    switch (kBusCodes.at[code & 0x7F]) {
      case BusCode::Read2:
        if (state_ == State::ReadStrobe) {
          state_ = State::ReadDone;
          return ReadCycle(code);
        }
        if (state_ == State::Reread) {
          state_ = State::RereadDone;
          return ReadCycle(code);
        }
        return;
      case BusCode::Reread:
        if (state_ == State::Write2) {
          state_ = State::Reread;
          return WriteStrobe(code);
        }
        if (state_ != State::ReadDone && state_ != State::RereadDone) return OutOfOrder(code);
        state_ = State::Reread;
        return;
      case BusCode::Open:
        state_ = State::Opened;
        openA16_ = code >> 7;
        resolved_ = resolvedOnOpen_;
        hung_ = false;
        return;
      case BusCode::Write1:
        if (state_ != State::Opened) return OutOfOrder(code);
        if (!resolved_) return FirstStrobeResolving(State::Write1);
        a17_ = tf_->features & 7;
        state_ = State::Write1;
        return;
      case BusCode::Write2:
        if (state_ != State::Write1) return OutOfOrder(code);
        state_ = State::Write2;
        return;
      case BusCode::Write3:
        if (state_ != State::Write2) return OutOfOrder(code);
        state_ = State::WriteDone;
        return WriteStrobe(code);
      case BusCode::Read1:
        if (state_ == State::Opened) {
          if (!resolved_) return FirstStrobeResolving(State::ReadStrobe);
        } else if (state_ != State::ReadDone && state_ != State::RereadDone && state_ != State::WriteDone) {
          return OutOfOrder(code);
        }
        a17_ = tf_->features & 7;
        state_ = State::ReadStrobe;
        return;
      case BusCode::Unknown:
        return UnknownCode(code);
    }
    __builtin_unreachable();
  }
  uint8_t ControlReadback() const { return lastCode_; }
  uint8_t Data() const { return data_; }
  void SetData(uint8_t value) { data_ = value; }

  // The bus is ready for the next access (Status 70h); the open access is
  // checked against the bus-timeout fault the first time it is looked at.
  // FALSE while the open access has yet to be checked against the fault.
  bool ReadyKnown() const { return state_ != State::Opened || resolved_; }
  bool Hung() const { return hung_; }
  bool Ready(const TaskFile& tf) {
    if (state_ == State::Opened && !resolved_) Resolve(tf.features & 7, openA16_, tf);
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
  enum class State : uint8_t {
    Idle,         // no access since entry (or after a page load)
    Opened,       // 15h: address phase
    ReadStrobe,   // 20h
    ReadDone,     // 20h, 08h
    Write1,       // 60h
    Write2,       // 60h, 42h
    WriteDone,    // 01h
    Reread,       // 05h
    RereadDone,   // 05h, 08h
  };

  uint32_t Address(uint8_t a16, const TaskFile& tf) const {
    return (static_cast<uint32_t>(a17_) << 17) | (static_cast<uint32_t>(a16) << 16) | tf.Cylinder();
  }
  [[gnu::noinline]] void Resolve(uint8_t a17, uint8_t a16, const TaskFile& tf) {
    resolved_ = true;
    hung_ = ctx_->BusHangs((static_cast<uint32_t>(a17) << 17) | (static_cast<uint32_t>(a16) << 16) |
                           tf.Cylinder());
  }
  // The first strobe of an access still to be checked against the fault:
  // the check, A17-19 sampled, and the state the strobe leads to.
  [[gnu::noinline]] void FirstStrobeResolving(State next);
  // The read or write cycle a control code strobes, A16 in its bit 7.
  [[gnu::noinline]] void ReadCycle(uint8_t code);
  [[gnu::noinline]] void WriteStrobe(uint8_t code);
  void WriteCycle(uint32_t addr, uint8_t value);
  [[gnu::noinline]] void CountedWriteCycle(uint32_t addr, uint8_t value);
  [[gnu::noinline, gnu::cold]] void OutOfOrder(uint8_t code);
  [[gnu::noinline, gnu::cold]] void UnknownCode(uint8_t code);

  ParallelChip* chip_;
  DriveContext* ctx_;
  const TaskFile* tf_;
  // Without a bus-timeout fault an access has nothing to look up.
  bool resolvedOnOpen_;
  State state_ = State::Idle;
  uint8_t lastCode_ = 0;
  uint8_t data_ = 0xFF;
  uint8_t openA16_ = 0;
  uint8_t a17_ = 0;
  bool resolved_ = false;
  bool hung_ = false;
  uint32_t pageAddr_ = 0;
  uint32_t pageIndex_ = 0;
  uint32_t pageLeft_ = 0;
  uint64_t busyUntil_ = 0;
};

}  // namespace vdrive
