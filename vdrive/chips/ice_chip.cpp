// SPDX-License-Identifier: GPL-2.0-or-later
// The ICE28LF010: 128 KB with a command set of its own. No ID mode (reads
// always return the array); single-cycle commands at FFFFh: block erase
// (20h, then D0h at the 128-byte block), chip erase (30h, 30h) and byte
// program (10h, then the data at its address). Software write protection
// is switched by seven reads: 1823h, 1820h, 1822h, 0418h, 041Bh, 0419h and
// then 041Ah (unprotect) or 040Ah (protect). The chip starts protected.
#include <algorithm>

#include "vdrive/chips/chip_core.h"
#include "vdrive/chips/engines.h"

namespace vdrive::chips {

namespace {

constexpr uint32_t kCmdAddr = 0xFFFF;
constexpr uint32_t kBlock = 0x80;
constexpr uint64_t kProgramUs = 50;
constexpr uint64_t kBlockEraseUs = 5000;
constexpr uint64_t kChipEraseUs = 100000;
constexpr uint32_t kSequence[6] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419};
constexpr uint32_t kUnprotectEnd = 0x041A;
constexpr uint32_t kProtectEnd = 0x040A;

class IceChip final : public ParallelChip {
 public:
  IceChip(const std::string& name, const std::vector<uint8_t>& contents, const ChipEnv& env)
      : core_(name, kIceSize, contents, env), wrong_(kIceSize / 8, 0) {}

  uint32_t Size() const override { return kIceSize; }
  const std::vector<uint8_t>& Contents() const override { return core_.mem; }
  uint64_t OperationsStarted() const override { return core_.opsStarted; }

  uint8_t Read(uint32_t addr) override {
    uint32_t a = addr & core_.Mask();
    TrackProtection(a);
    if (core_.Now() < busyUntil_) {
      core_.Violation("read at %05Xh while an operation is still running", a);
    }
    uint8_t v = core_.mem[a];
    if (wrong_[a >> 3] & (1u << (a & 7))) v = static_cast<uint8_t>(~v);
    return v;
  }

  void Write(uint32_t addr, uint8_t data) override {
    uint32_t a = addr & core_.Mask();
    seqIdx_ = 0;  // a write breaks a protection sequence
    if (core_.Now() < busyUntil_) {
      core_.Violation("write %02Xh at %05Xh while an operation is still running: ignored", data, a);
      return;
    }
    Armed armed = armed_;
    armed_ = Armed::None;
    if (protected_) {
      // Writes that are no command of this chip (a JEDEC probe, say) are
      // simply not seen; commands to the protected chip are a fault of the host.
      if (a == kCmdAddr || armed != Armed::None) {
        core_.Violation("write %02Xh at %05Xh while the chip is write-protected: ignored", data, a);
      }
      return;
    }
    switch (armed) {
      case Armed::Program:
        Program(a, data);
        return;
      case Armed::BlockErase:
        if (data == 0xD0) {
          Erase(a & ~(kBlock - 1), kBlock, kBlockEraseUs);
        } else {
          core_.Violation("block erase confirmed with %02Xh, not D0h", data);
        }
        return;
      case Armed::ChipErase:
        if (data == 0x30 && a == kCmdAddr) {
          Erase(0, kIceSize, kChipEraseUs);
        } else {
          core_.Violation("chip erase confirmed with %02Xh at %05Xh", data, a);
        }
        return;
      case Armed::None:
        break;
    }
    if (a != kCmdAddr) return;
    switch (data) {
      case 0x10: armed_ = Armed::Program; return;
      case 0x20: armed_ = Armed::BlockErase; return;
      case 0x30: armed_ = Armed::ChipErase; return;
      default: core_.Violation("unknown command %02Xh at FFFFh", data); return;
    }
  }

 private:
  enum class Armed : uint8_t { None, Program, BlockErase, ChipErase };

  void TrackProtection(uint32_t a) {
    if (seqIdx_ == 6) {
      if (a == kUnprotectEnd) protected_ = false;
      if (a == kProtectEnd) protected_ = true;
      seqIdx_ = 0;
      if (a == kUnprotectEnd || a == kProtectEnd) return;
    }
    if (a == kSequence[seqIdx_]) {
      ++seqIdx_;
    } else {
      seqIdx_ = a == kSequence[0] ? 1 : 0;
    }
  }

  void Program(uint32_t a, uint8_t d) {
    uint8_t old = core_.mem[a];
    if (d & ~old) core_.Violation("programming a 0 back to 1 at %05Xh (%02Xh over %02Xh)", a, d, old);
    if (!core_.TakeProgramFail(a)) core_.mem[a] = static_cast<uint8_t>(old & d);
    if (core_.IceVerifyFault(a)) wrong_[a >> 3] |= static_cast<uint8_t>(1u << (a & 7));
    Start(kProgramUs);
  }

  void Erase(uint32_t start, uint32_t len, uint64_t us) {
    uint32_t failAddr = 0;
    if (!core_.TakeEraseFail(start, start + len, &failAddr)) {
      std::fill(core_.mem.begin() + start, core_.mem.begin() + start + len, 0xFF);
    }
    for (uint32_t a = start; a < start + len; ++a) wrong_[a >> 3] &= static_cast<uint8_t>(~(1u << (a & 7)));
    Start(us);
  }

  void Start(uint64_t us) {
    busyUntil_ = core_.Now() + us;
    ++core_.opsStarted;
  }

  ChipCore core_;
  std::vector<uint8_t> wrong_;  // bit per byte: reads back wrong (ice-verify)
  bool protected_ = true;
  Armed armed_ = Armed::None;
  unsigned seqIdx_ = 0;
  uint64_t busyUntil_ = 0;
};

}  // namespace

std::unique_ptr<ParallelChip> MakeIceChip(const std::string& name, const std::vector<uint8_t>& contents,
                                          const ChipEnv& env) {
  return std::make_unique<IceChip>(name, contents, env);
}

}  // namespace vdrive::chips
