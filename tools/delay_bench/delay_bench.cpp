// SPDX-License-Identifier: GPL-2.0-or-later
// Requested against measured busy waits of the Linux backend's millisecond
// delay: for each length, the shortest, mean and longest of several runs,
// measured on the monotonic clock, and how many runs came out short (there
// must be none).

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/linux.h"
#include "platform/platform.h"

// The benchmark has no run to end: the backend's run ends just exit.
namespace qulflash {
namespace platform {
void RunFailed(int iErrCode) { std::exit(255 - iErrCode); }
void RunStopped(BYTE) { std::exit(1); }
const char* pcProgramName() { return "qulflash-delay-bench"; }
}  // namespace platform
}  // namespace qulflash

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1 || runs > 1000) runs = 5;
  const unsigned lengths[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  std::printf("%10s %12s %12s %12s %12s %6s\n", "asked ms", "min ms", "mean ms", "max ms", "max over", "short");
  int shortRuns = 0;
  for (unsigned ms : lengths) {
    double lo = 1e300, hi = 0, sum = 0;
    int shortHere = 0;
    for (int r = 0; r < runs; ++r) {
      const double t0 = NowMs();
      qulflash::platform::DelayMs(static_cast<qulflash::WORD>(ms));
      const double took = NowMs() - t0;
      lo = took < lo ? took : lo;
      hi = took > hi ? took : hi;
      sum += took;
      if (took < ms) shortHere++;
    }
    shortRuns += shortHere;
    std::printf("%10u %12.4f %12.4f %12.4f %12.4f %6d\n", ms, lo, sum / runs, hi, hi - ms, shortHere);
  }
  std::printf("runs per length: %d; short waits: %d\n", runs, shortRuns);
  return shortRuns == 0 ? 0 : 1;
}
