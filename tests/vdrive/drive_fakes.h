// SPDX-License-Identifier: GPL-2.0-or-later
// Small chips of the tests' own for the drive model: a RAM on the parallel
// bus that logs every bus cycle, and a serial flash with fixed operation
// times. They let the controller be checked apart from the chip models.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/trace.h"
#include "vdrive/flash_chip.h"
#include "vdrive/virtual_pc.h"

namespace drivetest {

// A bus cycle as the chip sees it, the same as the tests read from a trace.
using testsupport::Cycle;

// Every write cycle counts as a started operation, so that the
// interrupt-mask bookkeeping can be seen.
class FakeParallelChip : public vdrive::ParallelChip {
 public:
  explicit FakeParallelChip(uint32_t size, std::vector<Cycle>* log) : mem_(size, 0xFF), log_(log) {}
  uint8_t Read(uint32_t addr) override {
    const uint8_t v = mem_[addr % mem_.size()];
    log_->push_back({false, addr, v});
    return v;
  }
  void Write(uint32_t addr, uint8_t data) override {
    log_->push_back({true, addr, data});
    mem_[addr % mem_.size()] = data;
    ++ops_;
  }
  uint32_t Size() const override { return static_cast<uint32_t>(mem_.size()); }
  const std::vector<uint8_t>& Contents() const override { return mem_; }
  uint64_t OperationsStarted() const override { return ops_; }

 private:
  std::vector<uint8_t> mem_;
  std::vector<Cycle>* log_;
  uint64_t ops_ = 0;
};

struct SerialOp {
  char kind;  // 'R' read, 'P' program, 'E' erase
  uint32_t addr;
};

class FakeSerialChip : public vdrive::SerialChip {
 public:
  static constexpr uint64_t kReadUs = 100;
  static constexpr uint64_t kProgramUs = 700;
  static constexpr uint64_t kEraseUs = 25000;

  FakeSerialChip(bool needsMark, std::vector<SerialOp>* log) : mem_(0x80000, 0xFF), needsMark_(needsMark), log_(log) {}
  uint32_t Size() const override { return static_cast<uint32_t>(mem_.size()); }
  bool NeedsChipMark() const override { return needsMark_; }
  uint64_t ReadBlock(uint32_t addr, uint8_t* out, std::size_t len) override {
    log_->push_back({'R', addr});
    for (std::size_t i = 0; i < len; ++i) out[i] = mem_[(addr + i) % mem_.size()];
    return kReadUs;
  }
  uint64_t ProgramPage(uint32_t addr, const uint8_t* data, std::size_t len) override {
    log_->push_back({'P', addr});
    for (std::size_t i = 0; i < len; ++i) mem_[(addr + i) % mem_.size()] &= data[i];
    ++ops_;
    return kProgramUs;
  }
  uint64_t EraseSector(uint32_t addr) override {
    log_->push_back({'E', addr});
    const uint32_t base = addr & ~0xFFFu;
    for (uint32_t i = 0; i < 0x1000; ++i) mem_[(base + i) % mem_.size()] = 0xFF;
    ++ops_;
    return kEraseUs;
  }
  const std::vector<uint8_t>& Contents() const override { return mem_; }
  uint64_t OperationsStarted() const override { return ops_; }
  std::vector<uint8_t>& Memory() { return mem_; }

 private:
  std::vector<uint8_t> mem_;
  bool needsMark_;
  std::vector<SerialOp>* log_;
  uint64_t ops_ = 0;
};

// Register helpers on one channel of a virtual PC.
struct Host {
  vdrive::VirtualPc& pc;
  uint16_t base = 0x1F0;

  uint8_t In(int reg) { return pc.In(static_cast<uint16_t>(base + reg)); }
  void Out(int reg, uint8_t v) { pc.Out(static_cast<uint16_t>(base + reg), v); }
  void OutW(int reg, uint16_t v) { pc.OutW(static_cast<uint16_t>(base + reg), v); }
  uint8_t AltStatus() { return pc.In(static_cast<uint16_t>(base + 0x206)); }
  void Select(bool slave) { Out(6, slave ? 0xB0 : 0xA0); }
  void EnterUpgrade(uint8_t guard = QULFLASH_GUARD_BYTE) {
    Out(3, guard);
    Out(7, 0x80);
  }
  // The parallel bus's byte read and write, as the host sequences them.
  uint8_t BusRead(uint32_t addr) {
    const uint8_t a16 = (addr & 0x10000) ? 0x80 : 0x00;
    Out(1, static_cast<uint8_t>((addr >> 17) & 7));
    Out(2, 0x15 | a16);
    Out(5, static_cast<uint8_t>(addr >> 8));
    Out(4, static_cast<uint8_t>(addr));
    Out(2, 0x20 | a16);
    Out(2, 0x08 | a16);
    return In(3);
  }
  void BusWrite(uint32_t addr, uint8_t v) {
    const uint8_t a16 = (addr & 0x10000) ? 0x80 : 0x00;
    Out(1, static_cast<uint8_t>((addr >> 17) & 7));
    Out(2, 0x15 | a16);
    Out(5, static_cast<uint8_t>(addr >> 8));
    Out(4, static_cast<uint8_t>(addr));
    Out(3, v);
    Out(2, 0x60 | a16);
    Out(2, 0x42 | a16);
    Out(2, 0x01 | a16);
  }
  // Waits (in modelled time) until BSY clears in Alternate Status.
  bool WaitNotBusy(uint32_t maxMs) {
    for (uint32_t i = 0; i <= maxMs; ++i) {
      if ((AltStatus() & 0x80) == 0) return true;
      pc.DelayMs(1);
    }
    return false;
  }
  void SendPacket(const uint8_t (&packet)[12]) {
    Out(1, 0x00);
    Out(4, 0x0C);
    Out(5, 0x00);
    Out(7, 0xA0);
    for (int k = 0; k < 6; ++k) OutW(0, static_cast<uint16_t>(packet[2 * k] | (packet[2 * k + 1] << 8)));
  }
};

inline vdrive::ChipModel ParallelModel(std::vector<Cycle>* log, uint32_t size = 0x80000) {
  vdrive::ChipModel m;
  m.parallel = std::make_unique<FakeParallelChip>(size, log);
  return m;
}

}  // namespace drivetest
