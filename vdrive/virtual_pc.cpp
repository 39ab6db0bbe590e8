// Skeleton of the virtual PC: clock, trace, keyboard, PCI, interrupt flag.
// IDE channels read as a floating bus until a drive model is attached.
#include "vdrive/virtual_pc.h"

#include <deque>

namespace vdrive {

struct VirtualPc::Impl {
  Clock clock;
  uint32_t portCostUs = 1;
  int64_t epoch = 1798761600;  // 2027-01-01 00:00:00 UTC
  bool emptyReadsZero = false;
  bool traceOn = false;
  std::FILE* traceFile = nullptr;
  std::vector<PortAccess> trace;
  Counters counters;
  ViolationLog violations;
  std::deque<uint8_t> keys;
  bool masked = false;
  struct Uhci {
    uint16_t deviceId;
    uint16_t config20;
  };
  std::vector<Uhci> uhcis;
  std::vector<std::pair<uint16_t, uint16_t>> usbIntrWrites;

  void Record(AccessKind kind, uint16_t port, uint16_t value) {
    PortAccess a{clock.NowUs(), port, value, kind};
    if (traceOn) trace.push_back(a);
    if (traceFile) std::fprintf(traceFile, "%s\n", FormatAccess(a).c_str());
    clock.Advance(portCostUs);
  }
};

VirtualPc::VirtualPc() : impl_(std::make_unique<Impl>()) {}
VirtualPc::~VirtualPc() = default;

bool VirtualPc::AttachDrive(const DriveConfig&, std::string* error) {
  if (error) *error = "no drive model";
  return false;
}
void VirtualPc::SetEmptyPositionReadsZero(bool zero) { impl_->emptyReadsZero = zero; }
void VirtualPc::SetPortCostUs(uint32_t us) { impl_->portCostUs = us; }
void VirtualPc::AddUhci(uint16_t deviceId, uint16_t configWord20) {
  impl_->uhcis.push_back({deviceId, configWord20});
}
void VirtualPc::TypeKeys(const std::string& keys) {
  for (char c : keys) impl_->keys.push_back(static_cast<uint8_t>(c));
}
void VirtualPc::SetEpoch(int64_t seconds) { impl_->epoch = seconds; }

uint8_t VirtualPc::In(uint16_t port) {
  ++impl_->counters.portIn;
  uint8_t value = impl_->emptyReadsZero ? 0x00 : 0xFF;
  impl_->Record(AccessKind::In, port, value);
  return value;
}
void VirtualPc::Out(uint16_t port, uint8_t value) {
  ++impl_->counters.portOut;
  impl_->Record(AccessKind::Out, port, value);
}
void VirtualPc::OutW(uint16_t port, uint16_t value) {
  ++impl_->counters.portOutW;
  for (const Impl::Uhci& u : impl_->uhcis) {
    if (port == static_cast<uint16_t>((u.config20 & 0xFFFE) + 4)) impl_->usbIntrWrites.push_back({port, value});
  }
  impl_->Record(AccessKind::OutW, port, value);
}

uint8_t VirtualPc::PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                                 uint16_t* busDevFn) {
  uint16_t seen = 0;
  for (size_t i = 0; i < impl_->uhcis.size(); ++i) {
    if (vendorId != 0x8086 || impl_->uhcis[i].deviceId != deviceId) continue;
    if (seen++ == index) {
      *busDevFn = static_cast<uint16_t>((0x1D << 3) | i);  // bus 0, device 1Dh
      return 0x00;
    }
  }
  return 0x86;  // DEVICE_NOT_FOUND
}
uint8_t VirtualPc::PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) {
  size_t fn = busDevFn & 7;
  if ((busDevFn >> 3) != 0x1D || fn >= impl_->uhcis.size()) return 0x87;  // BAD_REGISTER_NUMBER
  if (reg == 0x20) {
    *value = impl_->uhcis[fn].config20;
  } else if (reg == 0x00) {
    *value = 0x8086;
  } else if (reg == 0x02) {
    *value = impl_->uhcis[fn].deviceId;
  } else {
    *value = 0;
  }
  return 0x00;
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

void VirtualPc::EnableTrace(bool on) { impl_->traceOn = on; }
void VirtualPc::SetTraceFile(std::FILE* file) { impl_->traceFile = file; }
const std::vector<PortAccess>& VirtualPc::Trace() const { return impl_->trace; }
void VirtualPc::ClearTrace() { impl_->trace.clear(); }
Counters VirtualPc::GetCounters() const {
  Counters c = impl_->counters;
  c.modelledUs = impl_->clock.NowUs();
  return c;
}
const ViolationLog& VirtualPc::Violations() const { return impl_->violations; }
bool VirtualPc::HasDrive() const { return false; }
std::vector<uint8_t> VirtualPc::Flash() const { return {}; }
bool VirtualPc::InterruptsMasked() const { return impl_->masked; }
uint64_t VirtualPc::FlashOperationsUnmasked() const { return 0; }
const std::vector<std::pair<uint16_t, uint16_t>>& VirtualPc::UsbIntrWrites() const {
  return impl_->usbIntrWrites;
}

std::string FormatAccess(const PortAccess& a) {
  char line[64];
  const char* dir = a.kind == AccessKind::In ? "IN " : a.kind == AccessKind::Out ? "OUT" : "OUTW";
  std::snprintf(line, sizeof line, "%10llu %-4s %04X %0*X", static_cast<unsigned long long>(a.timeUs), dir,
                a.port, a.kind == AccessKind::OutW ? 4 : 2, a.value);
  return line;
}

}  // namespace vdrive
