// SPDX-License-Identifier: GPL-2.0-or-later
// A program that does to the ports what the bench must serve, for the
// bench's own tests (it must only ever run under qulflash-trap):
//   port_probe forms     every form of IN and OUT, one result a line
//   port_probe grants    the answers to port grants the kernel refuses
//   port_probe ungranted an access to a port it was not granted (a fault)
//   port_probe cost N    N status reads, timed: nanoseconds per access
//   port_probe priority  the scheduling policy and priority it started with
#include <sched.h>
#include <sys/io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool Grant(unsigned long from, unsigned long num) {
  if (ioperm(from, num, 1) == 0) return true;
  std::printf("ioperm %lx %lu: %s\n", from, num, std::strerror(errno));
  return false;
}

int Forms() {
  if (!Grant(0x80, 2) || !Grant(0x1F0, 8) || !Grant(0x3F6, 1)) return 1;
  // The upper bits of RAX must come through a byte or word read unchanged.
  uint64_t rax = 0x1122334455667788ull;
  __asm__ __volatile__("outb %%al, $0x80" : : "a"(uint64_t{0x5A}));
  __asm__ __volatile__("inb $0x80, %%al" : "+a"(rax));
  std::printf("in imm8 byte %016llx\n", static_cast<unsigned long long>(rax));
  __asm__ __volatile__("outw %%ax, $0x80" : : "a"(uint64_t{0x1234}));
  rax = 0x1122334455667788ull;
  __asm__ __volatile__("inw $0x80, %%ax" : "+a"(rax));
  std::printf("in imm8 word %016llx\n", static_cast<unsigned long long>(rax));
  __asm__ __volatile__("outb %%al, %%dx" : : "a"(uint64_t{0xA0}), "d"(uint64_t{0x1F6}));
  rax = 0;
  __asm__ __volatile__("inb %%dx, %%al" : "+a"(rax) : "d"(uint64_t{0x1F6}));
  std::printf("in dx byte %02llx\n", static_cast<unsigned long long>(rax));
  __asm__ __volatile__("outw %%ax, %%dx" : : "a"(uint64_t{0xBEEF}), "d"(uint64_t{0x1F0}));
  rax = 0;
  __asm__ __volatile__("inw %%dx, %%ax" : "+a"(rax) : "d"(uint64_t{0x1F4}));
  std::printf("in dx word %04llx\n", static_cast<unsigned long long>(rax));
  // Prefixes a compiler may put in front: a REX prefix and a segment
  // override, each before IN AL, DX (ECh).
  rax = 0;
  __asm__ __volatile__(".byte 0x40, 0xec" : "+a"(rax) : "d"(uint64_t{0x3F6}));
  std::printf("in rex byte %02llx\n", static_cast<unsigned long long>(rax));
  rax = 0;
  __asm__ __volatile__(".byte 0x3e, 0xec" : "+a"(rax) : "d"(uint64_t{0x1F6}));
  std::printf("in ds byte %02llx\n", static_cast<unsigned long long>(rax));
  std::printf("done\n");
  return 0;
}

int Grants() {
  const int a = ioperm(0xFFFF, 2, 1);
  std::printf("ioperm past the last port: %d %s\n", a, a ? std::strerror(errno) : "");
  const int b = ioperm(0x1F0, 0, 1);
  std::printf("ioperm of no port: %d %s\n", b, b ? std::strerror(errno) : "");
  const int c = iopl(4);
  std::printf("iopl 4: %d %s\n", c, c ? std::strerror(errno) : "");
  const int d = iopl(3);
  std::printf("iopl 3: %d %s\n", d, d ? std::strerror(errno) : "");
  uint64_t rax = 0;
  __asm__ __volatile__("inb %%dx, %%al" : "+a"(rax) : "d"(uint64_t{0x300}));
  std::printf("in 300 after iopl: %02llx\n", static_cast<unsigned long long>(rax));
  return 0;
}

int Ungranted() {
  if (!Grant(0x1F0, 8)) return 1;
  std::printf("granted\n");
  std::fflush(stdout);
  uint64_t rax = 0;
  __asm__ __volatile__("inb %%dx, %%al" : "+a"(rax) : "d"(uint64_t{0x170}));
  std::printf("not reached %02llx\n", static_cast<unsigned long long>(rax));
  return 0;
}

int Cost(long n) {
  if (!Grant(0x1F0, 8)) return 1;
  uint64_t rax = 0;
  const uint64_t t0 = NowNs();
  for (long i = 0; i < n; ++i) __asm__ __volatile__("inb %%dx, %%al" : "+a"(rax) : "d"(uint64_t{0x1F7}));
  const uint64_t t1 = NowNs();
  std::printf("%.0f ns per access\n", static_cast<double>(t1 - t0) / static_cast<double>(n));
  return 0;
}

int Priority() {
  sched_param param{};
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy < 0 || sched_getparam(0, &param) != 0) return 1;
  std::printf("%s %d\n", policy == SCHED_FIFO ? "fifo" : policy == SCHED_RR ? "rr" : "other", param.sched_priority);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "forms") == 0) return Forms();
  if (std::strcmp(what, "grants") == 0) return Grants();
  if (std::strcmp(what, "ungranted") == 0) return Ungranted();
  if (std::strcmp(what, "cost") == 0 && argc > 2) return Cost(std::atol(argv[2]));
  if (std::strcmp(what, "priority") == 0) return Priority();
  std::fprintf(stderr, "usage: port_probe forms|grants|ungranted|cost N|priority\n");
  return 2;
}
