// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes as a command line. The input is split on
// NUL and newline bytes into up to 21 arguments after the program name (one
// past the most fgChkUsage takes, so the limit itself is tried). Both
// editions parse it. Neither may crash, overrun, leak or touch the argument
// texts; an accepted command line must leave a run state that the checker
// in cmdline/check.h finds sound; and the editions, which differ only in /F,
// must agree on every command line without one. A second parse of the same
// line must give the same result, so a run state that ResetRunState does not
// put back shows too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/cmdline/outcome.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr size_t kMaxArgs = 21;

bool IsSlashF(const std::string& s) { return s.size() == 2 && s[0] == '/' && (s[1] == 'F' || s[1] == 'f'); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzharness::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzzharness::SplitArguments(data, size, "qulflash", kMaxArgs);

  // Each argument in a block of its own, so that reading past its end is an
  // overrun the sanitizer sees.
  std::vector<char*> argv;
  for (const std::string& a : args) {
    char* p = static_cast<char*>(std::malloc(a.size() + 1));
    std::memcpy(p, a.c_str(), a.size() + 1);
    argv.push_back(p);
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  bool hasSlashF = false;
  for (size_t i = 3; i < args.size(); ++i) hasSlashF = hasSlashF || IsSlashF(args[i]);

  fuzzcmdline::Outcome full, basic, again;
  try {
    full = fuzzcmdline::ParseFull(argc, argv.data());
    basic = fuzzcmdline::ParseBasic(argc, argv.data());
    again = fuzzcmdline::ParseFull(argc, argv.data());
  } catch (const fuzzharness::ProgramEnded&) {
    std::abort();  // only a failed allocation may end the parse, and none fails here
  }
  if (argc > 20 && (full.accepted || basic.accepted)) std::abort();
  if (!(full == again)) std::abort();
  if (!hasSlashF && !(full == basic)) std::abort();

  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != argv[i]) std::abort();  // the parse must not write into its arguments
    std::free(argv[i]);
  }
  return 0;
}
