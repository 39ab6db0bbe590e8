// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC: port decoding, the clock, the trace and the counters, the
// keyboard, the interrupt flag and the PCI space, around the drive model.
#include "vdrive/virtual_pc.h"

#include <cstdio>
#include <deque>

#include "vdrive/drive_context.h"
#include "vdrive/flash_chip.h"
#include "vdrive/ide_channel.h"
#include "vdrive/optical_drive.h"
#include "vdrive/pci_space.h"
#include "vdrive/trace_writer.h"

namespace vdrive {

namespace {
// Port decoding: the command blocks at 1F0h and 170h, the control blocks'
// Alternate Status / Device Control at base + 206h.
inline bool Decode(uint16_t port, int* channel, int* reg) {
  // Masking off the low three bits matches all eight ports of a block: 1F7h & FFF8h is 1F0h, and
  // 1F7h & 7 is 7, kCommand.
  if ((port & 0xFFF8) == 0x1F0) {
    *channel = 0;
    *reg = port & 7;
    return true;
  }
  if ((port & 0xFFF8) == 0x170) {
    *channel = 1;
    *reg = port & 7;
    return true;
  }
  // 1F0h + 206h is 3F6h and 170h + 206h is 376h. No other port of the control blocks is decoded,
  // and on a false return both outputs keep what the caller put in them.
  if (port == 0x3F6 || port == 0x376) {
    *channel = port == 0x3F6 ? 0 : 1;
    *reg = kAltStatus;
    return true;
  }
  return false;
}

}  // namespace

// The PC's state that the inline port calls do not need. The clock and the counters are references
// to VirtualPc's own members, so that the short path in the header and the long path here book on
// the same ones.
struct VirtualPc::Impl {
  explicit Impl(Clock& c, Counters& n) : clock(c), counters(n) {}

  Clock& clock;
  Counters& counters;
  int64_t epoch = 1798761600;  // 2027-01-01 00:00:00 UTC
  bool traceOn = false;
  TraceWriter traceWriter;  // the trace file
  std::vector<PortAccess> trace;
  std::vector<PcEvent> events;
  ViolationLog violations;
  FlashEvents flashEvents;
  std::deque<uint8_t> keys;
  bool masked = false;
  PciSpace pci;
  // The chip and the drive context hold this member's address, so a new plan is assigned into it
  // in place.
  FaultPlan faults;
  // Members die in reverse order: the channels, which point to the drive, go before it, and the
  // drive goes before the fault plan, the interrupt flag and the violation log it points to.
  std::unique_ptr<OpticalDrive> drive;
  IdeChannel channels[2];

  // Derived, so whoever changes traceOn or the trace file must recompute it and then call
  // UpdateFastPath, or accesses on the short path would go unrecorded.
  bool tracing = false;  // traceOn or a trace file
  bool microsecondDelaysFree = false;

  // After the access, which was booked when it started.
  void Record(AccessKind kind, uint16_t port, uint16_t value) {
    if (tracing) Trace(kind, port, value);
  }
  // While tracing: kept in memory, streamed to the trace file, or both.
  __attribute__((noinline)) void Trace(AccessKind kind, uint16_t port, uint16_t value) {
    const uint64_t now = clock.NowUs();
    // With traceOn false, tracing can only be true because a trace file is set, which is what
    // TraceWriter::Access requires. Keep has to test for the file itself.
    if (traceOn) return Keep(now, kind, port, value);
    traceWriter.Access(now, kind, port, value);
  }
  __attribute__((noinline)) void Keep(uint64_t now, AccessKind kind, uint16_t port, uint16_t value) {
    trace.push_back(PortAccess{now, port, value, kind});
    if (traceWriter.File()) traceWriter.Access(now, kind, port, value);
  }
  // Between two accesses: at the time the last one ended.
  void Note(PcEvent e) {
    if (!tracing) return;
    e.timeUs = clock.EndUs();
    // The index the next kept access will get: an event with at = 3 stands after accesses 0 to 2
    // and before access 3.
    e.at = trace.size();
    if (traceOn) events.push_back(e);
    if (traceWriter.File()) traceWriter.Event(e);
  }
};

VirtualPc::VirtualPc() : impl_(std::make_unique<Impl>(clock_, counters_)) {
  clock_.SetAccessCost(portCostUs_);
  clock_.SetLag(portCostUs_);
}
VirtualPc::~VirtualPc() = default;

bool VirtualPc::AttachDrive(const DriveConfig& config, std::string* error) {
  Impl& m = *impl_;
  FaultPlan plan;
  for (const std::string& fault : config.faults) {
    if (!ParseFault(fault, &plan, error)) return false;
  }
  // The chip is built against the new plan because its environment points to m.faults. The old
  // plan is put back right after, whether or not a chip came out, so that a drive still attached
  // keeps its faults when this call fails. The other overload installs the new plan once its own
  // checks pass.
  const FaultPlan previous = m.faults;
  m.faults = plan;  // the chip keeps a pointer to the plan it acts on
  m.flashEvents = FlashEvents();
  ChipEnv env{&m.clock, &m.faults, &m.violations, &m.flashEvents, config.timing};
  std::string chipError;
  ChipModel chip = MakeChip(config.chip, config.flash, env, &chipError);
  m.faults = previous;
  if (!chip.parallel && !chip.serial) {
    if (error) *error = chipError.empty() ? "unknown chip \"" + config.chip + "\"" : chipError;
    return false;
  }
  return AttachDrive(config, std::move(chip), error);
}

bool VirtualPc::AttachDrive(const DriveConfig& config, ChipModel&& chip, std::string* error) {
  Impl& m = *impl_;
  if (config.position < 1 || config.position > 4) {
    if (error) *error = "drive position must be 1 to 4";
    return false;
  }
  if (!chip.parallel && !chip.serial) {
    if (error) *error = "no chip on the drive's flash bus";
    return false;
  }
  FaultPlan plan;
  for (const std::string& fault : config.faults) {
    if (!ParseFault(fault, &plan, error)) return false;
  }
  // All checks are behind: from here on the call changes the PC and cannot return false.
  m.faults = plan;
  // Position 3, the secondary master, gives channel (3 - 1) / 2 = 1 and device (3 - 1) % 2 = 0.
  const int channel = (config.position - 1) / 2;
  const int device = (config.position - 1) % 2;
  // Both channels let go first, since the assignment to m.drive destroys the previous drive and
  // either of them may point to it.
  m.channels[0].Attach(nullptr);
  m.channels[1].Attach(nullptr);
  m.drive = std::make_unique<OpticalDrive>(std::move(chip), DriveContext(&m.clock, &m.faults, &m.violations, &m.masked), config.guardWord, config.guardByte, device);
  m.channels[channel].Attach(m.drive.get());
  // Only after Attach: it finds the drive's channel by asking each channel which drive it carries.
  UpdateFastPath();
  return true;
}

// Closes the gate, then offers it the channel base again if a drive is attached. fastDrive_ is set
// before the base is, because the short path dereferences it without a null test once an offset
// matches.
void VirtualPc::UpdateFastPath() {
  const Impl& m = *impl_;
  fastDrive_ = nullptr;
  gate_.SetChannelBase(ShortPathGate::kClosed);
  // The short path records nothing, so tracing must push every access through InLong and OutLong.
  gate_.SetTraced(m.tracing);
  if (!m.drive) return;
  for (int channel = 0; channel < 2; ++channel) {
    if (m.channels[channel].Drive() == m.drive.get()) {
      fastDrive_ = m.drive.get();
      gate_.SetChannelBase(channel == 0 ? 0x1F0 : 0x170);
      m.drive->ConnectGate(&gate_);
    }
  }
}

void VirtualPc::WatchPortWrites(PortWriteWatch watch) {
  // The watch is stored before the gate closes, so that the first write sent the long way already
  // finds it. On removal, a write between the two steps takes the long path with no watch, which
  // does no harm.
  watch_.store(watch, std::memory_order_relaxed);
  gate_.SetWatched(watch != nullptr);
}

void VirtualPc::SetEmptyPositionReadsZero(bool zero) {
  impl_->channels[0].SetEmptyReadsZero(zero);
  impl_->channels[1].SetEmptyReadsZero(zero);
}
void VirtualPc::SetEmptyPositionValue(uint8_t value) {
  impl_->channels[0].SetEmptyValue(value);
  impl_->channels[1].SetEmptyValue(value);
}
void VirtualPc::SetPortCostUs(uint32_t us) {
  portCostUs_ = us;
  // Cost and lag change together; Flash() also relies on portCostUs_ to restore the lag.
  clock_.SetAccessCost(us);
  clock_.SetLag(us);
}
void VirtualPc::AddUhci(uint16_t deviceId, uint16_t configWord20) { impl_->pci.AddUhci(deviceId, configWord20); }
void VirtualPc::TypeKeys(const std::string& keys) {
  for (char c : keys) impl_->keys.push_back(static_cast<uint8_t>(c));
  // A copy of the queue's size for the inline KeyWaiting, to be refreshed wherever the queue
  // changes.
  keysWaiting_ = impl_->keys.size();
}
void VirtualPc::SetEpoch(int64_t seconds) { impl_->epoch = seconds; }
void VirtualPc::AdvanceUs(uint64_t us) { impl_->clock.Advance(us); }

uint8_t VirtualPc::InLong(uint16_t port) {
  Impl& m = *impl_;
  ++m.counters.portIn;
  // Booked before the register is read, so that the drive answers at the time of this access and
  // not of the one before.
  m.clock.BookAccess();
  int channel = 0;
  int reg = 0;
  const uint8_t value = Decode(port, &channel, &reg) ? m.channels[channel].Read(reg) : 0xFF;
  m.Record(AccessKind::In, port, value);
  return value;
}

void VirtualPc::OutLong(uint16_t port, uint8_t value) {
  // Loaded once into a local: a signal handler may clear watch_ between the test and the call.
  if (PortWriteWatch watch = watch_.load(std::memory_order_relaxed)) watch(port, value);
  Impl& m = *impl_;
  // No counter is raised for a byte write; GetCounters derives the number from the accesses
  // booked.
  m.clock.BookAccess();
  int channel = 0;
  int reg = 0;
  // A write to a port that is not decoded is dropped, but it is still booked and traced.
  if (Decode(port, &channel, &reg)) m.channels[channel].Write(reg, value);
  m.Record(AccessKind::Out, port, value);
}

void VirtualPc::OutW(uint16_t port, uint16_t value) {
  Impl& m = *impl_;
  ++m.counters.portOutW;
  m.clock.BookAccess();
  int channel = 0;
  int reg = 0;
  if (Decode(port, &channel, &reg)) {
    if (reg == kData) {
      m.channels[channel].WriteWord(reg, value);
    } else {
      // Only the Data register is 16 bits wide. The PC's bus hands a word
      // write to an 8-bit register on as two byte cycles: the low byte to
      // the register, the high byte to the port after it, which on the
      // task file is the next register.
      char what[96];
      std::snprintf(what, sizeof what, "16-bit write %04Xh to the 8-bit register at %03Xh (high byte to %03Xh)",
                    value, port, static_cast<unsigned>(port + 1));
      m.violations.Add(m.clock.NowUs(), what);
      // EB14h written to 1F4h puts 14h in Cylinder Low and then EBh in Cylinder High. At 1F7h the
      // next port, 1F8h, is not decoded and the high byte is lost. Both cycles count as one booked
      // access.
      m.channels[channel].Write(reg, static_cast<uint8_t>(value));
      int nextChannel = 0;
      int nextReg = 0;
      const uint16_t next = static_cast<uint16_t>(port + 1);
      if (Decode(next, &nextChannel, &nextReg)) m.channels[nextChannel].Write(nextReg, static_cast<uint8_t>(value >> 8));
    }
  } else {
    m.pci.IoWriteWord(port, value);
  }
  m.Record(AccessKind::OutW, port, value);
}

uint8_t VirtualPc::PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index, uint16_t* busDevFn) {
  uint16_t found = 0;
  const uint8_t status = impl_->pci.FindDevice(deviceId, vendorId, index, &found);
  // On failure the caller's variable keeps its value and the event's answer stays 0. A null
  // pointer is allowed for a caller that wants the status only.
  if (status == PciSpace::kSuccessful && busDevFn) *busDevFn = found;
  PcEvent e{};
  e.kind = PcEventKind::PciFindDevice;
  e.deviceId = deviceId;
  e.vendorId = vendorId;
  e.index = index;
  e.status = status;
  if (status == PciSpace::kSuccessful) e.busDevFn = found;
  impl_->Note(e);
  return status;
}
uint8_t VirtualPc::PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) {
  uint16_t word = 0;
  const uint8_t status = impl_->pci.ReadConfigWord(busDevFn, reg, &word);
  if (status == PciSpace::kSuccessful && value) *value = word;
  PcEvent e{};
  e.kind = PcEventKind::PciReadConfigWord;
  e.busDevFn = busDevFn;
  e.reg = reg;
  e.status = status;
  if (status == PciSpace::kSuccessful) e.value = word;
  impl_->Note(e);
  return status;
}

void VirtualPc::DisableInterrupts() {
  impl_->masked = true;
  // The flag changes first: the drive's context points to it, so the drive must find the new state
  // when it is told.
  if (impl_->drive) impl_->drive->InterruptFlagChanged();
  PcEvent e{};
  e.kind = PcEventKind::InterruptsDisabled;
  impl_->Note(e);
}
void VirtualPc::EnableInterrupts() {
  impl_->masked = false;
  if (impl_->drive) impl_->drive->InterruptFlagChanged();
  PcEvent e{};
  e.kind = PcEventKind::InterruptsEnabled;
  impl_->Note(e);
}
void VirtualPc::DelayMs(uint32_t ms) {
  ++impl_->counters.delays;
  impl_->counters.delayMs += ms;
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 µs, more than 32 bits hold.
  impl_->clock.Advance(uint64_t{ms} * 1000);
}
void VirtualPc::DelayUs(uint32_t us) {
  ++counters_.delaysUs;
  counters_.delayUs += us;
  if (!impl_->microsecondDelaysFree) clock_.Advance(us);
}
void VirtualPc::SetMicrosecondDelaysFree(bool free) { impl_->microsecondDelaysFree = free; }
int64_t VirtualPc::WallSeconds() const {
  // Whole seconds, rounded down: at 2,500,000 µs the clock reads epoch + 2.
  return impl_->epoch + static_cast<int64_t>(NowUs() / 1000000);
}
uint8_t VirtualPc::ReadKey() {
  // 0 stands for no key, so a typed NUL character looks the same to a caller that did not ask
  // KeyWaiting first.
  if (impl_->keys.empty()) return 0;
  uint8_t k = impl_->keys.front();
  impl_->keys.pop_front();
  keysWaiting_ = impl_->keys.size();
  return k;
}

void VirtualPc::EnableTrace(bool on) {
  impl_->traceOn = on;
  impl_->tracing = impl_->traceOn || impl_->traceWriter.File();
  UpdateFastPath();
}
void VirtualPc::SetTraceFile(std::FILE* file) {
  // SetFile first writes the lines it holds to the stream being left, so that stream must still be
  // open here.
  impl_->traceWriter.SetFile(file);
  impl_->tracing = impl_->traceOn || file;
  UpdateFastPath();
}
const std::vector<PortAccess>& VirtualPc::Trace() const { return impl_->trace; }
const std::vector<PcEvent>& VirtualPc::Events() const { return impl_->events; }
// Both lists go together, since an event's position counts the accesses in the other. Lines for
// the trace file are not affected.
void VirtualPc::ClearTrace() {
  impl_->trace.clear();
  impl_->events.clear();
}
Counters VirtualPc::GetCounters() const {
  Counters c = counters_;
  // With 10 accesses booked, 3 of them reads and 1 a word write, 6 byte writes remain. This holds
  // only while every access is booked exactly once, on either path.
  c.portOut = clock_.Accesses() - c.portIn - c.portOutW;
  c.modelledUs = NowUs();
  return c;
}
const ViolationLog& VirtualPc::Violations() const { return impl_->violations; }
const FlashEvents& VirtualPc::FlashEventsSoFar() const { return impl_->flashEvents; }
bool VirtualPc::HasDrive() const { return impl_->drive != nullptr; }
bool VirtualPc::DriveInUpgradeMode() const { return impl_->drive != nullptr && impl_->drive->InUpgradeMode(); }
std::vector<uint8_t> VirtualPc::Flash() const {
  // A chip shows what its operations did by now: between accesses the
  // clock has no lag.
  clock_.SetLag(0);
  std::vector<uint8_t> flash = impl_->drive ? impl_->drive->Flash() : std::vector<uint8_t>{};
  // The lag must be back before the next port access, so nothing may return between the two SetLag
  // calls. Without a drive the result is an empty vector, not an erased chip.
  clock_.SetLag(portCostUs_);
  return flash;
}
bool VirtualPc::InterruptsMasked() const { return impl_->masked; }
uint64_t VirtualPc::FlashOperationsUnmasked() const {
  return impl_->drive ? impl_->drive->Context().UnmaskedOperations() : 0;
}
const std::vector<std::pair<uint16_t, uint16_t>>& VirtualPc::UsbIntrWrites() const {
  return impl_->pci.UsbIntrWrites();
}

}  // namespace vdrive
