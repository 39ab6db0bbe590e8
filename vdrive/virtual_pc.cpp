// The virtual PC: port decoding, the clock, the trace and the counters, the
// keyboard, the interrupt flag and the PCI space, around the drive model.
#include "vdrive/virtual_pc.h"

#include <deque>

#include "vdrive/drive_context.h"
#include "vdrive/flash_chip.h"
#include "vdrive/ide_channel.h"
#include "vdrive/optical_drive.h"
#include "vdrive/pci_space.h"

namespace vdrive {

namespace {
// Port decoding: the command blocks at 1F0h and 170h, the control blocks'
// Alternate Status / Device Control at base + 206h.
inline bool Decode(uint16_t port, int* channel, int* reg) {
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
  if (port == 0x3F6 || port == 0x376) {
    *channel = port == 0x3F6 ? 0 : 1;
    *reg = kAltStatus;
    return true;
  }
  return false;
}

int FormatInto(char* line, size_t size, const PortAccess& a) {
  const char* dir = a.kind == AccessKind::In ? "IN " : a.kind == AccessKind::Out ? "OUT" : "OUTW";
  return std::snprintf(line, size, "%10llu %-4s %04X %0*X", static_cast<unsigned long long>(a.timeUs), dir,
                       a.port, a.kind == AccessKind::OutW ? 4 : 2, a.value);
}
}  // namespace

struct VirtualPc::Impl {
  Clock clock;
  uint32_t portCostUs = 1;
  int64_t epoch = 1798761600;  // 2027-01-01 00:00:00 UTC
  bool traceOn = false;
  std::FILE* traceFile = nullptr;
  std::vector<PortAccess> trace;
  Counters counters;
  ViolationLog violations;
  std::deque<uint8_t> keys;
  bool masked = false;
  PciSpace pci;
  FaultPlan faults;
  std::unique_ptr<OpticalDrive> drive;
  IdeChannel channels[2];

  bool tracing = false;  // traceOn or a trace file

  void Record(AccessKind kind, uint16_t port, uint16_t value) {
    if (tracing) Trace(kind, port, value);
    clock.Advance(portCostUs);
  }
  __attribute__((noinline)) void Trace(AccessKind kind, uint16_t port, uint16_t value) {
    PortAccess a{clock.NowUs(), port, value, kind};
    if (traceOn) trace.push_back(a);
    if (traceFile) {
      char line[64];
      FormatInto(line, sizeof line, a);
      std::fputs(line, traceFile);
      std::fputc('\n', traceFile);
    }
  }
};

VirtualPc::VirtualPc() : impl_(std::make_unique<Impl>()) {}
VirtualPc::~VirtualPc() = default;

bool VirtualPc::AttachDrive(const DriveConfig& config, std::string* error) {
  Impl& m = *impl_;
  FaultPlan plan;
  for (const std::string& fault : config.faults) {
    if (!ParseFault(fault, &plan, error)) return false;
  }
  const FaultPlan previous = m.faults;
  m.faults = plan;  // the chip keeps a pointer to the plan it acts on
  ChipEnv env{&m.clock, &m.faults, &m.violations};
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
  m.faults = plan;
  const int channel = (config.position - 1) / 2;
  const int device = (config.position - 1) % 2;
  m.channels[0].Attach(nullptr);
  m.channels[1].Attach(nullptr);
  m.drive = std::make_unique<OpticalDrive>(std::move(chip), DriveContext(&m.clock, &m.faults, &m.violations, &m.masked), config.guardWord, config.guardByte, device);
  m.channels[channel].Attach(m.drive.get());
  return true;
}

void VirtualPc::SetEmptyPositionReadsZero(bool zero) {
  impl_->channels[0].SetEmptyReadsZero(zero);
  impl_->channels[1].SetEmptyReadsZero(zero);
}
void VirtualPc::SetPortCostUs(uint32_t us) { impl_->portCostUs = us; }
void VirtualPc::AddUhci(uint16_t deviceId, uint16_t configWord20) { impl_->pci.AddUhci(deviceId, configWord20); }
void VirtualPc::TypeKeys(const std::string& keys) {
  for (char c : keys) impl_->keys.push_back(static_cast<uint8_t>(c));
}
void VirtualPc::SetEpoch(int64_t seconds) { impl_->epoch = seconds; }
void VirtualPc::AdvanceUs(uint64_t us) { impl_->clock.Advance(us); }

uint8_t VirtualPc::In(uint16_t port) {
  Impl& m = *impl_;
  ++m.counters.portIn;
  int channel = 0;
  int reg = 0;
  const uint8_t value = Decode(port, &channel, &reg) ? m.channels[channel].Read(reg) : 0xFF;
  m.Record(AccessKind::In, port, value);
  return value;
}

void VirtualPc::Out(uint16_t port, uint8_t value) {
  Impl& m = *impl_;
  ++m.counters.portOut;
  int channel = 0;
  int reg = 0;
  if (Decode(port, &channel, &reg)) m.channels[channel].Write(reg, value);
  m.Record(AccessKind::Out, port, value);
}

void VirtualPc::OutW(uint16_t port, uint16_t value) {
  Impl& m = *impl_;
  ++m.counters.portOutW;
  int channel = 0;
  int reg = 0;
  if (Decode(port, &channel, &reg)) {
    m.channels[channel].WriteWord(reg, value);
  } else {
    m.pci.IoWriteWord(port, value);
  }
  m.Record(AccessKind::OutW, port, value);
}

uint8_t VirtualPc::PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index, uint16_t* busDevFn) {
  return impl_->pci.FindDevice(deviceId, vendorId, index, busDevFn);
}
uint8_t VirtualPc::PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) {
  return impl_->pci.ReadConfigWord(busDevFn, reg, value);
}

void VirtualPc::DisableInterrupts() { impl_->masked = true; }
void VirtualPc::EnableInterrupts() { impl_->masked = false; }
void VirtualPc::DelayMs(uint32_t ms) {
  ++impl_->counters.delays;
  impl_->counters.delayMs += ms;
  impl_->clock.Advance(uint64_t{ms} * 1000);
}
uint64_t VirtualPc::NowUs() const { return impl_->clock.NowUs(); }
int64_t VirtualPc::WallSeconds() const {
  return impl_->epoch + static_cast<int64_t>(impl_->clock.NowUs() / 1000000);
}
bool VirtualPc::KeyWaiting() const { return !impl_->keys.empty(); }
uint8_t VirtualPc::ReadKey() {
  if (impl_->keys.empty()) return 0;
  uint8_t k = impl_->keys.front();
  impl_->keys.pop_front();
  return k;
}

void VirtualPc::EnableTrace(bool on) {
  impl_->traceOn = on;
  impl_->tracing = impl_->traceOn || impl_->traceFile;
}
void VirtualPc::SetTraceFile(std::FILE* file) {
  impl_->traceFile = file;
  impl_->tracing = impl_->traceOn || impl_->traceFile;
}
const std::vector<PortAccess>& VirtualPc::Trace() const { return impl_->trace; }
void VirtualPc::ClearTrace() { impl_->trace.clear(); }
Counters VirtualPc::GetCounters() const {
  Counters c = impl_->counters;
  c.modelledUs = impl_->clock.NowUs();
  return c;
}
const ViolationLog& VirtualPc::Violations() const { return impl_->violations; }
bool VirtualPc::HasDrive() const { return impl_->drive != nullptr; }
std::vector<uint8_t> VirtualPc::Flash() const {
  return impl_->drive ? impl_->drive->Flash() : std::vector<uint8_t>{};
}
bool VirtualPc::InterruptsMasked() const { return impl_->masked; }
uint64_t VirtualPc::FlashOperationsUnmasked() const {
  return impl_->drive ? impl_->drive->Context().UnmaskedOperations() : 0;
}
const std::vector<std::pair<uint16_t, uint16_t>>& VirtualPc::UsbIntrWrites() const {
  return impl_->pci.UsbIntrWrites();
}

std::string FormatAccess(const PortAccess& a) {
  char line[64];
  FormatInto(line, sizeof line, a);
  return line;
}

}  // namespace vdrive
