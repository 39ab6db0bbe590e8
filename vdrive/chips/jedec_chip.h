// SPDX-License-Identifier: GPL-2.0-or-later
// The AMD-type JEDEC command set: unlock cycles, autoselect (ID) mode, byte
// program, sector/block/chip erase, DQ7 data polling and the DQ6 toggle bit.
// One engine for the whole family; a JedecRow says what the part decodes,
// how it answers in ID mode, how its sectors lie and how long it takes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/chips/chip_core.h"
#include "vdrive/chips/chip_table.h"
#include "vdrive/flash_chip.h"

namespace vdrive::chips {

class JedecChip final : public ParallelChip {
 public:
  // protectAll: every sector starts protected (the sector-protect state a
  // programmer leaves; the host cannot change it).
  JedecChip(const JedecRow& row, std::string name, const std::vector<uint8_t>& contents, const ChipEnv& env,
            bool protectAll);

  uint8_t Read(uint32_t addr) override;
  void Write(uint32_t addr, uint8_t data) override;
  uint32_t Size() const override { return row_.size; }
  const std::vector<uint8_t>& Contents() const override { return core_.mem; }
  uint64_t OperationsStarted() const override { return core_.opsStarted; }

 private:
  enum class Seq : uint8_t { Idle, U1, U2, ProgArmed, Erase80, EraseU1, EraseU2 };
  enum class Op : uint8_t { None, Program, SectorErase, ChipErase, Suspended };

  // A write while an operation runs, is suspended or has ended unseen (then
  // it is a command cycle).
  [[gnu::noinline]] void WriteDuringOp(uint32_t a, uint8_t data);
  // A read while an operation runs or is suspended.
  uint8_t ReadBusy(uint32_t a, uint64_t now);
  // Inline in Write, its one caller: every write cycle runs it.
  // ADDR as the bus gives it (A is the address within the array).
  [[gnu::always_inline]] void Command(uint32_t addr, uint8_t data);
  // The rest of the command decoder: out of line, so that the byte
  // program's cycles keep the short path.
  [[gnu::noinline]] void OtherCommand(uint32_t a, uint8_t data, uint16_t u);
  void Program(uint32_t a, uint8_t data);
  // A program that may be refused, may fail or programs a 0 back to 1.
  [[gnu::noinline]] void ProgramChecked(uint32_t a, uint8_t data);
  [[gnu::always_inline]] void StartProgram(uint8_t data, bool halts);
  void Erase(uint32_t start, uint32_t len, uint32_t us, Op op);
  // halts: the operation cannot complete and runs on until DQ5 (as a
  // toggle-stuck one does).
  void StartOp(Op op, uint64_t us, bool halts);
  // A hung DQ5 part past its maximum: DQ5 reads 1 and only a reset ends it.
  bool Exceeded() const { return stuck_ && (row_.flags & kHasDq5) && core_.Now() >= dq5At_; }
  void AfterDq5(uint32_t a, uint8_t data);
  // The maker's maximum for an operation: where a hung one raises DQ5.
  uint64_t MaxUs(Op op) const;
  uint8_t Status(uint32_t a);
  // A read in ID mode: the IDs, or array data while a pause says so. Out of
  // line, so that the array read keeps its short path.
  [[gnu::noinline]] uint8_t IdModeRead(uint32_t a);
  uint8_t IdRead(uint32_t a) const;
  std::size_t SectorIndex(uint32_t a) const;
  // Most parts have no sector protected: then no address needs its sector.
  bool Protected(uint32_t a) const { return anyProtected_ && protect_[SectorIndex(a)] != 0; }
  void BadCycle(uint32_t a, uint8_t data, uint16_t expectAddr);

  JedecRow row_;
  ChipCore core_;
  uint16_t u1_;
  uint16_t u2_;
  uint16_t decodeMask_;
  std::vector<uint32_t> sectorStart_;  // start of each sector, ascending
  std::vector<uint8_t> protect_;       // per sector: 1 = protected
  bool anyProtected_ = false;
  // The times of the chip's timing setting, taken when it is built.
  uint32_t programUs_;
  uint32_t sectorEraseUs_;
  uint32_t blockEraseUs_;
  uint32_t chipEraseUs_;
  uint32_t programDq5Us_;  // where a hung byte program raises DQ5
  // A byte program may be refused (a part that needs 12 V, or one with
  // sectors protected); on the others it need not ask.
  bool programChecked_ = false;

  Seq seq_ = Seq::Idle;
  IdMode idMode_;
  Op op_ = Op::None;
  bool stuck_ = false;
  uint64_t busyUntil_ = 0;
  // A byte program that will finish, or an erase whose status is the same
  // at every address, runs until here (0: none); its polls read DQ6
  // toggling and the other bits as pollBits_.
  uint64_t pollUntil_ = 0;
  uint8_t pollBits_ = 0;
  uint64_t dq5At_ = 0;  // a hung operation raises DQ5 from here on
  uint64_t remainingUs_ = 0;  // of a suspended erase
  uint32_t eraseStart_ = 0;   // range of the running erase
  uint32_t eraseEnd_ = 0;
  uint8_t lastData_ = 0;      // byte being programmed
  uint8_t toggle_ = 0;        // DQ6
  uint8_t toggle2_ = 0;       // DQ2
};

}  // namespace vdrive::chips
