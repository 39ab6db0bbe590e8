// SPDX-License-Identifier: GPL-2.0-or-later
// The serial flash behind the drive's block interface. The controller does
// the SPI framing; the chip model only keeps the array and says how long
// each operation holds the busy bit.
#include <algorithm>

#include "vdrive/chips/chip_core.h"
#include "vdrive/chips/engines.h"

namespace vdrive::chips {

namespace {

// Read clock of both parts' plain READ command, in MHz.
constexpr uint64_t kReadMhz = 20;

class SpiChip final : public SerialChip {
 public:
  SpiChip(const SpiRow& row, const std::string& name, const std::vector<uint8_t>& contents, const ChipEnv& env)
      : row_(row),
        core_(name, row.size, contents, env),
        eraseUs_(env.timing == Timing::Max ? row.eraseMaxUs : row.eraseUs),
        programUsPerByte_(env.timing == Timing::Max ? row.programMaxUsPerByte : row.programUsPerByte),
        pageProgramUs_(env.timing == Timing::Max ? row.pageProgramMaxUs : row.pageProgramUs) {}

  uint32_t Size() const override { return row_.size; }
  bool NeedsChipMark() const override { return row_.chipMark; }
  const std::vector<uint8_t>& Contents() const override { return core_.mem; }
  uint64_t OperationsStarted() const override { return core_.opsStarted; }

  uint64_t ReadBlock(uint32_t addr, uint8_t* out, std::size_t len) override {
    for (std::size_t i = 0; i < len; ++i) out[i] = core_.mem[(addr + i) & core_.Mask()];
    return ((len + 4) * 8 + kReadMhz - 1) / kReadMhz;  // command, address and data bytes
  }

  uint64_t ProgramPage(uint32_t addr, const uint8_t* data, std::size_t len) override {
    ++core_.opsStarted;
    if (row_.pageSize == 0) {
      // Byte-serial part: each byte is its own program operation.
      for (std::size_t i = 0; i < len; ++i) ProgramByte((addr + i) & core_.Mask(), data[i]);
      return len * programUsPerByte_;
    }
    // Paged part: the address wraps inside the page, and of more than a
    // page of data only the last page's worth is kept.
    uint32_t page = row_.pageSize;
    uint32_t base = (addr & core_.Mask()) & ~(page - 1);
    uint32_t off = addr & (page - 1);
    if (len > page || off + len > page) {
      core_.Violation("page program of %zu bytes at %05Xh crosses its %u-byte page", len, addr & core_.Mask(),
                      page);
    }
    std::size_t first = len > page ? len - page : 0;
    for (std::size_t i = first; i < len; ++i) {
      ProgramByte(base + static_cast<uint32_t>((off + i) & (page - 1)), data[i]);
    }
    std::size_t n = std::min<std::size_t>(len, page);
    return std::max<uint64_t>(uint64_t{pageProgramUs_} * n / page, 50);
  }

  uint64_t EraseSector(uint32_t addr) override {
    ++core_.opsStarted;
    uint32_t start = (addr & core_.Mask()) & ~(row_.sectorSize - 1);
    uint32_t end = start + row_.sectorSize;
    uint32_t failAddr = 0;
    if (!core_.TakeEraseFail(start, end, &failAddr)) {
      std::fill(core_.mem.begin() + start, core_.mem.begin() + end, 0xFF);
    }
    return eraseUs_;
  }

 private:
  // Programming only clears bits; a 1 over a 0 simply leaves the 0.
  void ProgramByte(uint32_t a, uint8_t d) {
    if (core_.TakeProgramFail(a)) return;
    core_.mem[a] &= d;
  }

  SpiRow row_;
  ChipCore core_;
  // The times of the chip's timing setting, taken when it is built.
  uint32_t eraseUs_;
  uint32_t programUsPerByte_;
  uint32_t pageProgramUs_;
};

}  // namespace

std::unique_ptr<SerialChip> MakeSpiChip(const SpiRow& row, const std::string& name,
                                        const std::vector<uint8_t>& contents, const ChipEnv& env) {
  return std::make_unique<SpiChip>(row, name, contents, env);
}

}  // namespace vdrive::chips
