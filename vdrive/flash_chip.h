// SPDX-License-Identifier: GPL-2.0-or-later
// What the drive's controller sees of its flash chip. A parallel chip is
// driven one bus cycle at a time (the controller turns the host's register
// sequences into read and write cycles); a serial chip is driven by whole
// operations of the drive's block interface, each of which takes time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vdrive/clock.h"
#include "vdrive/faults.h"
#include "vdrive/violations.h"

namespace vdrive {

// Which 64 KB banks an erase and which a program operation reached, bit N
// for bank N: the simulator's flash map tells from this and the contents
// before and after a run what the run did. Noted once per operation, never
// per bus cycle.
struct FlashEvents {
  uint32_t erasedBanks = 0;
  uint32_t programmedBanks = 0;
};

// How long the chip's operations take: the makers' typical times, or their
// maximum (the worst case a part may take and still be within its
// datasheet). A chip takes the times of its setting when it is built.
enum class Timing : uint8_t { Typical, Max };

// What a chip model may consult: the clock (operations finish when their
// time has passed), the faults to inject and the violation log; and where
// it notes its erase and program operations (none: not noted); and which
// times its operations take.
struct ChipEnv {
  const Clock* clock = nullptr;
  FaultPlan* faults = nullptr;
  ViolationLog* violations = nullptr;
  FlashEvents* events = nullptr;
  Timing timing = Timing::Typical;
};

class ParallelChip {
 public:
  virtual ~ParallelChip() = default;
  // One read cycle at a flash address (bits 0-19).
  virtual uint8_t Read(uint32_t addr) = 0;
  // One write cycle.
  virtual void Write(uint32_t addr, uint8_t data) = 0;
  virtual uint32_t Size() const = 0;
  // The array as it stands (an operation still running shows its effect so far).
  virtual const std::vector<uint8_t>& Contents() const = 0;
  // Count of program and erase operations started (for the interrupt-mask check).
  virtual uint64_t OperationsStarted() const = 0;
};

class SerialChip {
 public:
  virtual ~SerialChip() = default;
  virtual uint32_t Size() const = 0;
  // TRUE for the SST25VF040, whose command set the controller selects on the
  // host's chip mark (10h after the start code).
  virtual bool NeedsChipMark() const = 0;
  // Each operation returns how long it keeps its busy bit set, in µs.
  virtual uint64_t ReadBlock(uint32_t addr, uint8_t* out, std::size_t len) = 0;
  virtual uint64_t ProgramPage(uint32_t addr, const uint8_t* data, std::size_t len) = 0;
  virtual uint64_t EraseSector(uint32_t addr) = 0;
  virtual const std::vector<uint8_t>& Contents() const = 0;
  virtual uint64_t OperationsStarted() const = 0;
};

// A chip as the drive carries it: exactly one of the two is set.
struct ChipModel {
  std::unique_ptr<ParallelChip> parallel;
  std::unique_ptr<SerialChip> serial;
};

// Builds the chip called NAME: a part number as it appears in the catalogue
// names (case-insensitive: "SST39SF040", "W29C040", "M25P40", "ICE28LF010"),
// an ID pair "MM:DD" in hexadecimal for a chip the catalogue lacks, or "none"
// for a bus where no chip answers. CONTENTS is the initial array (shorter:
// the rest is FFh). Returns an empty model with a message for an unknown name.
ChipModel MakeChip(const std::string& name, const std::vector<uint8_t>& contents,
                   const ChipEnv& env, std::string* error);

// The names MakeChip knows, one per modelled chip, with a line of
// description and one of its maximum times (what --timing max takes), each
// marked where it is not the part's own datasheet figure; empty for the
// entries that are no modelled part.
struct ChipListing {
  std::string name;
  std::string description;
  std::string maxima;
};
std::vector<ChipListing> ListChips();

}  // namespace vdrive
