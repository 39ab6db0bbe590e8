// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC: two IDE channels (1F0h and 170h) with at most one optical
// drive on one of the four positions, a PCI configuration space with the
// chipset's UHCI controllers, the interrupt flag, a keyboard and the clock.
// Every port access is answered here, recorded and paid for in modelled time.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vdrive/clock.h"
#include "vdrive/faults.h"
#include "vdrive/flash_chip.h"
#include "vdrive/optical_drive.h"
#include "vdrive/short_path_gate.h"
#include "vdrive/violations.h"

namespace vdrive {

struct ChipModel;
struct FlashEvents;

enum class AccessKind : uint8_t { In, Out, OutW };

struct PortAccess {
  uint64_t timeUs;
  uint16_t port;
  uint16_t value;
  AccessKind kind;
};

// What the program asked of the PC apart from its ports: the two PCI BIOS
// calls (the question and the answer) and the interrupt flag. Traced with
// the port accesses, in a list of their own so that a port trace stays a
// trace of ports.
enum class PcEventKind : uint8_t { PciFindDevice, PciReadConfigWord, InterruptsDisabled, InterruptsEnabled };

struct PcEvent {
  uint64_t timeUs;
  size_t at;  // the port accesses traced before it: where it stands in Trace()
  PcEventKind kind;
  uint16_t deviceId = 0;  // find: the device and vendor ID and the index asked for
  uint16_t vendorId = 0;
  uint16_t index = 0;
  uint16_t busDevFn = 0;  // find: the answer; read: the device asked for
  uint8_t reg = 0;        // read: the register asked for
  uint8_t status = 0;     // the BIOS status answered (AH)
  uint16_t value = 0;     // read: the word answered
};

struct Counters {
  uint64_t portIn = 0;
  uint64_t portOut = 0;
  uint64_t portOutW = 0;
  uint64_t delays = 0;    // millisecond delays
  uint64_t delayMs = 0;
  uint64_t delaysUs = 0;  // microsecond delays (the pauses that pace polls)
  uint64_t delayUs = 0;
  uint64_t modelledUs = 0;
};

struct DriveConfig {
  std::string chip = "SST39SF040";  // as vdrive::MakeChip takes it
  std::vector<uint8_t> flash;       // initial contents; empty: an erased chip
  int position = 1;                 // 1 primary master ... 4 secondary slave
  std::vector<std::string> faults;  // --fault faults
  Timing timing = Timing::Typical;  // --timing: the chip's typical or maximum times
  uint16_t guardWord = QULFLASH_GUARD_WORD;
  uint8_t guardByte = QULFLASH_GUARD_BYTE;
};

// Called before a port byte write when set (see VirtualPc::WatchPortWrites).
using PortWriteWatch = void (*)(uint16_t port, uint8_t value);

class VirtualPc {
 public:
  VirtualPc();
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Set-up. AttachDrive fails with a message for an unknown chip or fault.
  bool AttachDrive(const DriveConfig& config, std::string* error);
  // The same with a chip model made elsewhere (config.chip is not used):
  // for tests that put a chip of their own on the drive's flash bus.
  bool AttachDrive(const DriveConfig& config, ChipModel&& chip, std::string* error);
  void SetEmptyPositionReadsZero(bool zero);  // some controllers read 00h, not FFh
  // What an empty position reads: FFh (floating), 00h (as above) or 7Fh
  // (the pull-down on DD7, also on a channel with no drive); see IdeChannel.
  void SetEmptyPositionValue(uint8_t value);
  void SetPortCostUs(uint32_t us);            // default 1 µs per port access
  void AddUhci(uint16_t deviceId, uint16_t configWord20);  // Intel (8086h) UHCI
  void TypeKeys(const std::string& keys);
  void SetEpoch(int64_t seconds);  // wall-clock time at modelled time 0
  // Moves the clock on without an access or a delay: for a caller whose
  // time runs outside the model (the trap bench follows the real clock).
  void AdvanceUs(uint64_t us);

  // The program's side. A byte access to the drive's command block while
  // the gate is open takes a short path here, inline: it is nearly every
  // access of a run. Every access is booked (counted, which puts its cost
  // on the clock) when it starts; see Clock.
  uint8_t In(uint16_t port) {
    uint8_t value;
    return InShort(port, &value) ? value : InLong(port);
  }
  void Out(uint16_t port, uint8_t value) {
    if (!OutShort(port, value)) OutLong(port, value);
  }
  // The short path alone: TRUE when it took the access. The caller then
  // takes the long one, so that a port call is a leaf that leaves its
  // arguments where they came until the long path needs them.
  [[gnu::always_inline]] bool InShort(uint16_t port, uint8_t* value) { return InShortAt(port - ShortBase(), value); }
  [[gnu::always_inline]] bool OutShort(uint16_t port, uint8_t value) { return OutShortAt(port - ShortBase(), value); }
  // The same in two steps, for a caller that keeps the offset and the base
  // in place of the port (the port is their sum): the offset of PORT is
  // PORT - ShortBase(). Any port below the base wraps around to a large
  // offset.
  uint32_t ShortBase() const { return gate_.Base(); }
  [[gnu::always_inline]] bool InShortAt(uint32_t reg, uint8_t* value) {
    if (reg == kSectorNumber) {
      BookShortIn();
      *value = fastDrive_->FastData();
      return true;
    }
    // The serial interface's, where the gate says so (see ShortPathGate),
    // before the parallel bus's Status, which a run reads a few times only.
    if (reg == ShortPathGate::kSerialRegs + kSectorCount) {
      BookShortIn();
      *value = fastDrive_->SerialBusyBits();
      return true;
    }
    if (reg == ShortPathGate::kSerialRegs + kSectorNumber) {
      BookShortIn();
      *value = fastDrive_->SerialData();
      return true;
    }
    if (reg == kCommand) {
      BookShortIn();
      *value = fastDrive_->FastStatus();
      return true;
    }
    return false;
  }
  [[gnu::always_inline]] bool OutShortAt(uint32_t reg, uint8_t value) {
    // Both positions of a channel latch every write: the drive takes it
    // whichever one is selected. The registers in the order of how often a
    // run writes them.
    if (reg == kSectorCount) {
      clock_.BookAccess();
      fastDrive_->FastControl(value);
      return true;
    }
    // The other registers of the parallel bus: below the serial
    // interface's, whose writes this one test keeps from the four below.
    if (reg <= kCylinderHigh) {
      if (reg == kCylinderHigh) {
        clock_.BookAccess();
        fastDrive_->FastCylinderHigh(value);
        return true;
      }
      if (reg == kCylinderLow) {
        clock_.BookAccess();
        fastDrive_->FastCylinderLow(value);
        return true;
      }
      if (reg == kSectorNumber) {
        clock_.BookAccess();
        fastDrive_->FastSetData(value);
        return true;
      }
      return false;
    }
    // The serial interface's busy poll and buffer loads.
    if (reg == ShortPathGate::kSerialRegs + kDriveHead) {
      clock_.BookAccess();
      fastDrive_->SerialDriveHead(value);
      return true;
    }
    if (reg == ShortPathGate::kSerialRegs + kSectorNumber) {
      clock_.BookAccess();
      fastDrive_->SerialSetData(value);
      return true;
    }
    return false;
  }
  uint8_t InLong(uint16_t port);
  void OutLong(uint16_t port, uint8_t value);
  void OutW(uint16_t port, uint16_t value);
  // WATCH (null: none) is called before every byte write from here on.
  // The writes then leave the short path, which costs a run nothing while
  // no one watches. Safe in a signal handler.
  void WatchPortWrites(PortWriteWatch watch);
  uint8_t PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                        uint16_t* busDevFn);
  uint8_t PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value);
  void DisableInterrupts();
  void EnableInterrupts();
  void DelayMs(uint32_t ms);
  void DelayUs(uint32_t us);
  // Microsecond delays take no modelled time (they are still counted): a
  // wait that paces its polls with them then polls back to back and ends at
  // the first poll after what it waits for. The benchmark's reference for
  // what a command costs without the pacing.
  void SetMicrosecondDelaysFree(bool free);
  uint64_t NowUs() const { return clock_.EndUs(); }
  int64_t WallSeconds() const;
  // Inline: the flash-bus waits ask on every pass.
  bool KeyWaiting() const { return keysWaiting_ != 0; }
  uint8_t ReadKey();

  // Observation.
  void EnableTrace(bool on);                 // keep accesses in memory
  // Also stream them, one a line (see FormatAccess and FormatEvent). The
  // lines are handed to the stream in blocks: the ones held go to it when
  // it is replaced (null: none) and when the PC is destroyed, so that a
  // caller detaches the stream before closing it.
  void SetTraceFile(std::FILE* file);
  const std::vector<PortAccess>& Trace() const;
  const std::vector<PcEvent>& Events() const;  // kept with the accesses, cleared with them
  void ClearTrace();
  Counters GetCounters() const;
  const ViolationLog& Violations() const;
  bool HasDrive() const;
  bool DriveInUpgradeMode() const;
  std::vector<uint8_t> Flash() const;        // the chip's contents now
  // The banks that erase and program operations reached since AttachDrive
  // (a chip built by MakeChip through AttachDrive(config) only).
  const FlashEvents& FlashEventsSoFar() const;
  bool InterruptsMasked() const;
  // Program and erase operations the chip started while interrupts were enabled.
  uint64_t FlashOperationsUnmasked() const;
  // Every 16-bit write that reached a UHCI controller's USBINTR: (port, value).
  const std::vector<std::pair<uint16_t, uint16_t>>& UsbIntrWrites() const;

 private:
  struct Impl;

  void UpdateFastPath();
  void BookShortIn() {
    clock_.BookAccess();
    ++counters_.portIn;
  }

  mutable Clock clock_;  // its lag is the cost of one access
  // The writes are the accesses the clock counted less the reads and the
  // word writes.
  Counters counters_;
  uint32_t portCostUs_ = 1;
  // The short path: the command block of the channel that carries
  // fastDrive_, while the gate is open.
  ShortPathGate gate_;
  OpticalDrive* fastDrive_ = nullptr;
  std::atomic<PortWriteWatch> watch_{nullptr};
  size_t keysWaiting_ = 0;  // the keys the keyboard still holds
  std::unique_ptr<Impl> impl_;
};

// One trace line, as --trace writes it.
std::string FormatAccess(const PortAccess& access);
// The line of an event: the time as for an access, then "CLI" or "STI" for
// the interrupt flag, or
//   PCI  FIND DDDD VVVV IIII -> SS BBBB   (the bus/device/function found)
//   PCI  READ BBBB RR -> SS WWWW          (the configuration word read)
// with the answer after the status only when the status is 00h.
std::string FormatEvent(const PcEvent& event);

}  // namespace vdrive
