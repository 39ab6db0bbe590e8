// SPDX-License-Identifier: GPL-2.0-or-later
// What every part of the drive model shares: the clock, the faults to inject,
// the violation log, the processor's interrupt flag (to tell masked chip
// operations from unmasked ones) and the drive's power state.
#pragma once
#include <cstdint>

#include "vdrive/clock.h"
#include "vdrive/faults.h"
#include "vdrive/short_path_gate.h"
#include "vdrive/violations.h"

namespace vdrive {

class DriveContext {
 public:
  DriveContext(Clock* clock, FaultPlan* faults, ViolationLog* violations, const bool* masked)
      : clock_(clock),
        faults_(faults),
        violations_(violations),
        masked_(masked),
        powerCutArmed_(faults->powerCut != FOREVER),
        busTimeoutArmed_(!faults->busTimeout.empty() || !faults->busTimeoutWrite.empty()),
        writeArmPending_(!faults->busTimeoutWrite.empty()),
        powerLost_(faults->powerCut == 0),
        plainWrites_(*masked && !powerCutArmed_ && !writeArmPending_) {
    faults->busTimeoutWriteArmed.assign(faults->busTimeoutWrite.size(), false);
  }

  uint64_t Now() const { return clock_->NowUs(); }
  const Clock* TheClock() const { return clock_; }
  FaultPlan& Faults() { return *faults_; }
  [[gnu::noinline, gnu::cold]] void Violation(const char* what) { violations_->Add(clock_->NowUs(), what); }
  bool InterruptsMasked() const { return *masked_; }
  // The PC changed the interrupt flag.
  void InterruptFlagChanged() { plainWrites_ = *masked_ && !powerCutArmed_ && !writeArmPending_; }
  // A flash write is the chip's write alone: interrupts are masked (no
  // operation to count) and no power cut is armed (so the power is on).
  bool PlainWrites() const { return plainWrites_; }

  // A chip operation counter moved from BEFORE to AFTER across one chip call.
  void ChipOperations(uint64_t before, uint64_t after) {
    if (!*masked_ && after > before) unmaskedOps_ += after - before;
  }
  uint64_t UnmaskedOperations() const { return unmaskedOps_; }

  bool PowerCutArmed() const { return powerCutArmed_; }
  // One flash write reached the chip; the power-cut fault counts them.
  void FlashWritten() {
    if (!powerCutArmed_) return;
    uint32_t& left = faults_->powerCut;
    if (left > 0) --left;
    if (left == 0) {
      powerLost_ = true;
      PublishShortPath(ShortPath::None);
    }
  }

  // The PC's short path to the drive: the gate is told which bus the drive
  // says the path may serve, and the power cut closes it where it happens
  // (a null gate: nothing is told).
  void ConnectGate(ShortPathGate* gate) { gate_ = gate; }
  void PublishShortPath(ShortPath path) {
    if (gate_) gate_->SetDriveHolds(powerLost_ ? ShortPath::None : path);
  }
  // After the power-cut fault's last write the drive answers nothing; with
  // a count of zero it never answered.
  bool PowerLost() const { return powerLost_; }

  // The bus-timeout fault: TRUE (one firing taken) when the flash-bus
  // operation at ADDR never gets ready.
  bool BusHangs(uint32_t addr) {
    if (!busTimeoutArmed_) return false;
    return BusHangsSlow(addr);
  }
  bool BusTimeoutArmed() const { return busTimeoutArmed_; }
  [[gnu::noinline]] bool BusHangsSlow(uint32_t addr) {
    for (AddrCount& f : faults_->busTimeout) {
      if (addr >= f.addr && f.count > 0) return FaultPlan::Take(f.count);
    }
    for (size_t i = 0; i < faults_->busTimeoutWrite.size(); ++i) {
      AddrCount& f = faults_->busTimeoutWrite[i];
      if (faults_->busTimeoutWriteArmed[i] && addr >= f.addr && f.count > 0) return FaultPlan::Take(f.count);
    }
    return false;
  }
  // A flash write at ADDR: it arms the bus-timeout-write faults at or
  // below ADDR.
  void NoteWrite(uint32_t addr) {
    if (writeArmPending_) ArmWriteFaults(addr);
  }
  [[gnu::noinline]] void ArmWriteFaults(uint32_t addr) {
    bool pending = false;
    for (size_t i = 0; i < faults_->busTimeoutWrite.size(); ++i) {
      if (addr >= faults_->busTimeoutWrite[i].addr) faults_->busTimeoutWriteArmed[i] = true;
      pending = pending || !faults_->busTimeoutWriteArmed[i];
    }
    writeArmPending_ = pending;
    InterruptFlagChanged();
  }

 private:
  Clock* clock_;
  FaultPlan* faults_;
  ViolationLog* violations_;
  const bool* masked_;
  uint64_t unmaskedOps_ = 0;
  bool powerCutArmed_;
  bool busTimeoutArmed_;  // the plan's lists are fixed once the drive is built
  bool writeArmPending_;  // a bus-timeout-write fault waits for its first write
  bool powerLost_;
  bool plainWrites_;
  ShortPathGate* gate_ = nullptr;
};

}  // namespace vdrive
