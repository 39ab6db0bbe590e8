// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a program under ptrace and answers what it asks of the PC's ports:
// the port grants (ioperm, iopl) are answered here without reaching the
// kernel, and every port instruction, which then faults for want of a
// real grant, is decoded, served by a PortBus and stepped past. Every
// other system call and instruction runs at full speed: a seccomp filter
// stops the program only at the two grant calls.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/trap/port_instruction.h"

namespace trap {

// What the traced program's port instructions reach.
class PortBus {
 public:
  virtual ~PortBus() = default;
  // Around each served instruction: the program stopped at STOPPED_NS (the
  // monotonic clock), and the bench held it until DONE_NS.
  virtual void Begin(uint64_t stoppedNs) = 0;
  virtual void End(uint64_t stoppedNs, uint64_t doneNs) = 0;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual void OutW(uint16_t port, uint16_t value) = 0;
};

struct TraceCounts {
  uint64_t grants = 0;         // ioperm and iopl calls answered
  uint64_t traps = 0;          // port instructions served
  uint64_t serveNs = 0;        // the bench's own time for them, stop to restart
  uint64_t refusedAccesses = 0;  // port instructions passed on as the fault they are
};

struct ProgramEnd {
  bool started = false;  // the program was executed (else: error says why not)
  bool exited = false;   // exit status in status; else killed by signal
  int status = 0;
  int signal = 0;
  std::string error;
};

class Tracer {
 public:
  explicit Tracer(PortBus* bus) : bus_(bus) {}

  // Starts ARGV (ARGV[0] looked up in PATH as a shell does), with the
  // signal dispositions in RESTORE put back first: the program starts with
  // the signals the bench was started with, not with the bench's own.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<int, struct sigaction>>& restore,
             std::string* error);
  // Serves the program until it ends.
  ProgramEnd Run();
  pid_t Pid() const { return pid_; }
  const TraceCounts& Counts() const { return counts_; }

 private:
  struct CachedInstruction {
    PortInstruction insn;
    bool longMode;
  };
  void AnswerGrant();
  bool ServePortFault();
  bool Granted(uint16_t port, int width) const;
  bool HasRawio() const;
  void Say(const std::string& message) const;

  PortBus* bus_;
  pid_t pid_ = -1;
  int execErrorFd_ = -1;
  int cpuClaim_ = -1;  // held while the bench runs: the processor it took
  bool execSeen_ = false;
  std::bitset<65536> granted_;
  int ioplLevel_ = 0;
  std::unordered_map<uint64_t, CachedInstruction> decoded_;
  TraceCounts counts_;
};

// The monotonic clock in nanoseconds.
uint64_t MonotonicNs();

}  // namespace trap
