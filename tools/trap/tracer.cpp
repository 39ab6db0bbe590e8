// SPDX-License-Identifier: GPL-2.0-or-later
// The tracer; see tracer.h.
#include "tools/trap/tracer.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if !defined(__x86_64__)
#error "the trap bench traces x86-64 Linux programs"
#endif

namespace trap {

namespace {

// The filter's verdicts carry which call stopped the program.
enum GrantCall : uint16_t { kIoperm64 = 1, kIopl64, kIoperm32, kIopl32 };

constexpr uint32_t kX32Bit = 0x40000000u;  // the x32 system-call table
// The i386 table's numbers (a 64-bit program can use it too, via int 80h).
constexpr uint32_t kIoperm32Nr = 101;
constexpr uint32_t kIopl32Nr = 110;
constexpr unsigned long kCode64 = 0x33;  // the user code segment of 64-bit code
constexpr int kCapSysRawio = 17;
// Above the program's own real-time priority in its write (80), so that
// the bench finishes serving an access before the program goes on.
constexpr int kServePriority = 81;

// Installed in the child just before it executes the program, and so
// inherited by the program and anything it starts. Only the two grant
// calls stop the program for the tracer; without a tracer they fail with
// ENOSYS, so a program that got away from the bench reaches no port either.
bool InstallGrantFilter() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~kX32Bit),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioperm, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | kIoperm64),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_iopl, 0, 7),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | kIopl64),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoperm32Nr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | kIoperm32),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIopl32Nr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | kIopl32),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0) return true;
  // Without CAP_SYS_ADMIN a filter needs no_new_privs.
  if (errno != EACCES || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

[[noreturn]] void ChildFails(int fd, int err) {
  const ssize_t n = write(fd, &err, sizeof err);
  (void)n;
  _exit(127);
}

// A processor for the bench and its program: one that no other bench on
// this machine has taken (two real-time programs on one processor would
// hold each other up), the one the bench runs on if it is free. A bench
// takes a processor by binding an abstract socket named for it, which goes
// away with the bench and needs no file. -1: leave the scheduler be.
int ChooseProcessor(int* claim) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  const int here = sched_getcpu();
  const int start = here >= 0 ? here : 0;
  for (int k = 0; k < CPU_SETSIZE; ++k) {
    const int cpu = (start + k) % CPU_SETSIZE;
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return here;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "qulflash-trap-cpu-%d", cpu);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) ==
        0) {
      *claim = fd;
      return cpu;
    }
    close(fd);
  }
  return here;
}

bool IsStopSignal(int sig) { return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

}  // namespace

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void Tracer::Say(const std::string& message) const {
  std::fprintf(stderr, "qulflash-trap: %s\n", message.c_str());
  std::fflush(stderr);
}

bool Tracer::Start(const std::vector<std::string>& argv,
                   const std::vector<std::pair<int, struct sigaction>>& restore, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The bench and the program share one processor. Every port access is a
  // round trip from the program to the bench and back; on one processor
  // that is a plain switch between two tasks, across two it also waits for
  // the other processor to take the stopped program off its run queue,
  // which made an access about five times dearer here.
  const int cpu = ChooseProcessor(&cpuClaim_);
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  // And the bench serves at real-time priority, as the program runs its
  // write: a bench held up by other work on the processor would stretch
  // the program's register sequences (a page-write chip's byte-load window
  // is 100 to 200 us). The program runs at the same priority where the
  // bench has it, from its start: at normal priority, the program's own
  // stretches between two accesses would wait for any other work on the
  // processor (which lost page-write windows outside the write's raised
  // priority, or where the program is refused it). The two take turns on
  // the processor, never preempting each other: one always waits for the
  // other.
  sched_param rt{};
  rt.sched_priority = kServePriority;
  const bool realTime = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &rt) == 0;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    for (const auto& r : restore) sigaction(r.first, &r.second, nullptr);
    // Whatever port rights the bench was started with stay with it: an
    // I/O privilege level would pass through fork and exec.
    iopl(0);
    // The policy passes through exec; with the reset on fork, children of
    // the program's own would start at normal priority.
    if (realTime) sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &rt);
    // Wait here until the bench has attached.
    raise(SIGSTOP);
    if (!InstallGrantFilter()) ChildFails(fds[1], errno);
    execvp(args[0], args.data());
    ChildFails(fds[1], errno);
  }
  close(fds[1]);
  execErrorFd_ = fds[0];
  pid_ = pid;
  int st = 0;
  if (waitpid(pid, &st, WUNTRACED) != pid || !WIFSTOPPED(st)) {
    *error = "the program's process did not start";
    return false;
  }
  const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(options)) != 0) {
    *error = std::string("cannot trace the program: ") + std::strerror(errno);
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return false;
  }
  kill(pid, SIGCONT);
  return true;
}

bool Tracer::HasRawio() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> kCapSysRawio) & 1u;
    }
  }
  return false;
}

// The kernel's answers, as the kernel would give them, but nothing is
// granted: the program's port instructions keep faulting, and are served.
void Tracer::AnswerGrant() {
  unsigned long call = 0;
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETEVENTMSG, pid_, nullptr, &call) != 0 || ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) return;
  const bool compat = call == kIoperm32 || call == kIopl32;
  const unsigned long long a0 = compat ? (regs.rbx & 0xFFFFFFFFu) : regs.rdi;
  const unsigned long long a1 = compat ? (regs.rcx & 0xFFFFFFFFu) : regs.rsi;
  const unsigned long long a2 = compat ? (regs.rdx & 0xFFFFFFFFu) : regs.rdx;
  long result = 0;
  if (call == kIoperm64 || call == kIoperm32) {
    const unsigned long long from = a0, num = a1;
    const bool on = a2 != 0;
    if (from + num <= from || from + num > 65536) {
      result = -EINVAL;
    } else if (on && !HasRawio()) {
      result = -EPERM;
    } else {
      for (unsigned long long p = from; p < from + num; ++p) granted_[p] = on;
    }
  } else {
    const unsigned long long level = a0;
    if (level > 3) {
      result = -EINVAL;
    } else if (static_cast<int>(level) > ioplLevel_ && !HasRawio()) {
      result = -EPERM;
    } else {
      ioplLevel_ = static_cast<int>(level);
    }
  }
  ++counts_.grants;
  regs.orig_rax = static_cast<unsigned long long>(-1);  // skip the call
  regs.rax = static_cast<unsigned long long>(result);
  ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
}

bool Tracer::Granted(uint16_t port, int width) const {
  if (ioplLevel_ == 3) return true;
  for (int i = 0; i < width; ++i) {
    if (port + i > 0xFFFF || !granted_[port + i]) return false;
  }
  return true;
}

// TRUE when the fault was a port instruction the bench served; the program
// then goes on after it. Otherwise the fault is passed on: a port the
// program was not granted, or any other fault, ends it as it would on a PC.
bool Tracer::ServePortFault() {
  const uint64_t t0 = MonotonicNs();
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) return false;
  auto it = decoded_.find(regs.rip);
  if (it == decoded_.end()) {
    // A general-protection fault from a port instruction comes with no
    // address; a fault with one is a memory access.
    siginfo_t info{};
    if (ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info) != 0 || info.si_code != SI_KERNEL) return false;
    uint8_t code[16] = {};
    size_t got = 0;
    for (size_t off = 0; off < sizeof code; off += sizeof(long)) {
      errno = 0;
      const long word = ptrace(PTRACE_PEEKTEXT, pid_, reinterpret_cast<void*>(regs.rip + off), nullptr);
      if (errno != 0) break;
      std::memcpy(code + off, &word, sizeof word);
      got = off + sizeof word;
    }
    const bool longMode = regs.cs == kCode64;
    const PortInstruction insn = DecodePortInstruction(code, got, longMode);
    if (insn.kind == PortInstruction::None) return false;
    it = decoded_.emplace(regs.rip, CachedInstruction{insn, longMode}).first;
  }
  const PortInstruction& insn = it->second.insn;
  const uint16_t port = insn.portInDx ? static_cast<uint16_t>(regs.rdx & 0xFFFF) : insn.immPort;
  char where[96];
  std::snprintf(where, sizeof where, "port %04Xh at %#llx", port, static_cast<unsigned long long>(regs.rip));
  if (insn.kind == PortInstruction::Unsupported) {
    Say(std::string("the program executed ") + insn.what + " (" + where +
        "), which the bench does not serve; it gets the fault");
    ++counts_.refusedAccesses;
    return false;
  }
  if (!Granted(port, insn.width)) {
    Say(std::string("the program accessed ") + where +
        " without a grant for it; it gets the fault a PC would give it");
    ++counts_.refusedAccesses;
    return false;
  }
  bus_->Begin(t0);
  if (insn.kind == PortInstruction::In) {
    if (insn.width == 1) {
      regs.rax = (regs.rax & ~0xFFull) | bus_->In(port);
    } else {
      // A 16-bit read of 8-bit ports takes two byte cycles, as on the ISA
      // bus; the virtual PC has no 16-bit input port.
      const uint16_t lo = bus_->In(port);
      const uint16_t hi = bus_->In(static_cast<uint16_t>(port + 1));
      regs.rax = (regs.rax & ~0xFFFFull) | lo | static_cast<uint16_t>(hi << 8);
    }
  } else if (insn.width == 1) {
    bus_->Out(port, static_cast<uint8_t>(regs.rax & 0xFF));
  } else {
    bus_->OutW(port, static_cast<uint16_t>(regs.rax & 0xFFFF));
  }
  regs.rip += insn.length;
  const bool resumed = ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) == 0;
  const uint64_t t1 = MonotonicNs();
  bus_->End(t0, t1);
  if (!resumed) return false;
  ++counts_.traps;
  counts_.serveNs += t1 - t0;
  return true;
}

ProgramEnd Tracer::Run() {
  ProgramEnd end;
  for (;;) {
    int st = 0;
    const pid_t got = waitpid(pid_, &st, __WALL);
    if (got < 0) {
      if (errno == EINTR) continue;
      end.error = std::string("lost the program: ") + std::strerror(errno);
      return end;
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      end.started = execSeen_;
      end.exited = WIFEXITED(st);
      end.status = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
      end.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
      if (!execSeen_) {
        int err = 0;
        if (read(execErrorFd_, &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
          end.error = std::strerror(err);
        } else {
          end.error = "it ended before it started";
        }
      }
      close(execErrorFd_);
      execErrorFd_ = -1;
      return end;
    }
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    const int event = (st >> 16) & 0xFF;
    int inject = 0;
    if (event == PTRACE_EVENT_SECCOMP) {
      AnswerGrant();
    } else if (event == PTRACE_EVENT_EXEC) {
      execSeen_ = true;
    } else if (event == PTRACE_EVENT_STOP) {
      if (IsStopSignal(sig) && execSeen_) {
        // The program stopped (Ctrl-Z outside a write, SIGSTOP): so does
        // the bench, so that the shell sees the job stopped; when the bench
        // goes on, so does the program.
        ptrace(PTRACE_LISTEN, pid_, nullptr, nullptr);
        raise(SIGSTOP);
        kill(pid_, SIGCONT);
        continue;
      }
      // Before the program runs, the only stop is the child's own wait for
      // the bench to attach, which the bench has already ended.
    } else if (event == 0) {
      if (sig != SIGSEGV || !ServePortFault()) inject = sig;
    }
    ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(inject)));
  }
}

}  // namespace trap
