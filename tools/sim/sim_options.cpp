// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's option parser; see sim_options.h.
#include "tools/sim/sim_options.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace simopts {

// Turns the simulator's command line into an Options structure and prints the chip list.
// ParseOptions walks the arguments once, splits off an inline value, settles where each option's
// value comes from, then checks and stores it through one chain of name tests. Numbers go through
// two helpers: ParseUnsigned enforces a largest value, ParseHex a largest number of digits. A
// problem comes back as text instead of ending the process, and by then the structure may be
// partly filled, so it should be used only after an empty result.
const char kUsage[] =
    "usage: qulflash-sim [OPTIONS] -- [PROGRAM ARGUMENTS]\n"
    "  --chip NAME      the drive's flash chip (default SST39SF040); --chip list lists them\n"
    "                   (with --timing max, each with its maximum times); suffixes: :locked,\n"
    "                   :locked-lower, :locked-upper, :unlock-works and :sdp-off (page-write\n"
    "                   chips), :protected (AMD-type chips), :any-id\n"
    "  --flash FILE     the chip's contents: read at the start, written back at the end\n"
    "  --at N           the drive's IDE position, 1 to 4 (default 1)\n"
    "  --basic          run the basic edition\n"
    "  --fault FAULT    inject a fault; may be repeated\n"
    "  --guard WORD:BYTE\n"
    "                   the guard word and byte the drive expects, in hex (default: the build's)\n"
    "  --timing MODE    how long the chip's operations take: typical (the default) or max,\n"
    "                   the makers' worst case, which a rehearsal should pass\n"
    "  --trace FILE     write every port access, PCI BIOS call and interrupt-flag change,\n"
    "                   one a line\n"
    "  --keys TEXT      keystrokes waiting at the keyboard\n"
    "  --report         at the end, print port accesses, modelled time and flash operations\n"
    "                   made with interrupts enabled to standard error\n"
    "  --empty VALUE    what an empty IDE position reads: ff (the default, a floating bus),\n"
    "                   00 (a drive that answers for an absent device) or 7f (the pull-down\n"
    "                   on DD7 of an ATA host, also on a channel with no drive)\n"
    "  --empty-zero     the same as --empty 00\n"
    "  --port-cost US   modelled time of one port access in microseconds (default 1)\n"
    "  --uhci DEV:CFG   a UHCI controller, PCI device ID and config word 20h in hex; may be repeated\n"
    "  --epoch SECONDS  the PC's wall-clock time at the start\n"
    "  --signal SIG@MS  send the simulator SIG (INT, TERM, HUP, QUIT, USR1, USR2, ALRM, VTALRM,\n"
    "                   PROF, XCPU, POLL or PWR) once the modelled time reaches MS milliseconds:\n"
    "                   a Ctrl-C, or a stray signal, at a chosen moment of the run\n"
    "  --map[=FILE]     at the end, print bank by bank what the run did to the flash\n"
    "                   (to standard error, or into FILE)\n"
    "  --help           print this text and end\n"
    "  --version        print the simulator's version and end\n";

namespace {

// Leaves *value untouched on failure. The limit is inclusive, and base 16 also accepts a 0x
// prefix, as strtoull does.
bool ParseUnsigned(const std::string& text, int base, uint64_t limit, uint64_t* value) {
  // Twenty characters hold the largest 64-bit decimal number, 18446744073709551615. Empty text
  // must be refused here, because strtoull would return 0 for it without an error.
  if (text.empty() || text.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // A sign is refused explicitly because strtoull accepts one and would wrap "-1" round to the
  // largest value. Testing *end rejects trailing text such as "4x".
  if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || v > limit) return false;
  *value = v;
  return true;
}

// 1 to DIGITS hexadecimal digits, with or without 0x before them: nothing
// else (no sign, no space), so that a guard value is never misread.
bool ParseHex(const std::string& text, size_t digits, uint64_t* value) {
  size_t from = 0;
  // The prefix counts only when something follows it, so a bare "0x" is read as digits and fails
  // at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) from = 2;
  // The prefix is not counted as digits: "0x55AA" has 6 - 2 = 4 and fits a limit of 4.
  if (text.size() == from || text.size() - from > digits) return false;
  uint64_t v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else return false;
    // "A5" gives 10, then 10 * 16 + 5 = 165. The callers allow at most 4 digits, so v cannot
    // overflow.
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

}  // namespace

std::string ParseOptions(int argc, char** argv, Options* options) {
  Options& o = *options;
  // Starting from the defaults keeps settings from an earlier parse, including the repeatable
  // lists, out of this one.
  o = Options();
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;  // the program's arguments start here
    std::string inlineValue;
    bool hasInline = false;
    // The split is at the first '=', so "--trace=a=b" names the file "a=b".
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInline = true;
    }
    // An option that needs a value must be listed here as well as in the chain below. Otherwise v
    // stays empty and the value is taken for the next argument.
    const bool takesValue = arg == "--chip" || arg == "--flash" || arg == "--at" || arg == "--fault" ||
                            arg == "--guard" || arg == "--trace" || arg == "--keys" || arg == "--port-cost" ||
                            arg == "--uhci" || arg == "--epoch" || arg == "--signal" || arg == "--timing" ||
                            arg == "--empty";
    // --map is in neither list because its value is optional and only inline: in "--map out.txt",
    // out.txt becomes the first program argument.
    const bool isFlag = arg == "--basic" || arg == "--report" || arg == "--empty-zero" || arg == "--help" ||
                        arg == "--version";
    std::string v;
    if (takesValue) {
      if (hasInline) {
        v = inlineValue;
      } else if (i + 1 >= argc) {
        return "option " + arg + " needs a value";
      } else {
        // The next argument is taken whatever it looks like, so "--keys --basic" sets the keys to
        // "--basic".
        v = argv[++i];
      }
    } else if (isFlag && hasInline) {
      return "option " + arg + " takes no value";
    }

    if (arg == "--chip") {
      o.drive.chip = v;
      // Parsing goes on, so a --timing max after "--chip list" is still seen.
      if (o.drive.chip == "list") o.listChips = true;
    } else if (arg == "--flash") {
      o.flashFile = v;
      if (o.flashFile.empty()) return "--flash needs a file name";
    } else if (arg == "--at") {
      uint64_t n = 0;
      // The helper caps the value at 4, which leaves only 0 to be refused here.
      if (!ParseUnsigned(v, 10, 4, &n) || n < 1) return "--at takes a position 1 to 4, not \"" + v + "\"";
      o.drive.position = static_cast<int>(n);
    } else if (arg == "--basic") {
      o.basic = true;
    } else if (arg == "--fault") {
      o.drive.faults.push_back(v);
    } else if (arg == "--guard") {
      const size_t colon = v.find(':');
      uint64_t word = 0;
      uint64_t byte = 0;
      // "55AA:A5" splits into 55AA and A5. A second colon fails as a non-hex digit, and the digit
      // limits make the narrowing casts below lossless.
      if (colon == std::string::npos || !ParseHex(v.substr(0, colon), 4, &word) ||
          !ParseHex(v.substr(colon + 1), 2, &byte)) {
        return "--guard takes WORD:BYTE in hexadecimal, up to FFFF and FF (e.g. 55AA:A5), not \"" + v + "\"";
      }
      o.drive.guardWord = static_cast<uint16_t>(word);
      o.drive.guardByte = static_cast<uint8_t>(byte);
    } else if (arg == "--timing") {
      if (v == "typical") {
        o.drive.timing = vdrive::Timing::Typical;
      } else if (v == "max") {
        o.drive.timing = vdrive::Timing::Max;
      } else {
        return "--timing takes typical or max, not \"" + v + "\"";
      }
    } else if (arg == "--trace") {
      o.traceFile = v;
      if (o.traceFile.empty()) return "--trace needs a file name";
    } else if (arg == "--keys") {
      o.keys = v;
    } else if (arg == "--report") {
      o.report = true;
    } else if (arg == "--empty-zero") {
      o.emptyZero = true;
      o.emptyValue = 0x00;
    } else if (arg == "--empty") {
      std::string low;
      for (char c : v) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (low == "ff") {
        o.emptyValue = 0xFF;
      } else if (low == "00") {
        o.emptyValue = 0x00;
      } else if (low == "7f") {
        o.emptyValue = 0x7F;
      } else {
        return "--empty takes ff, 00 or 7f, not \"" + v + "\"";
      }
      // Recomputed each time so that the two fields agree: --empty-zero followed by --empty ff
      // ends with emptyZero false.
      o.emptyZero = o.emptyValue == 0x00;
    } else if (arg == "--port-cost") {
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, 1000000, &n)) return "--port-cost takes microseconds 0 to 1000000, not \"" + v + "\"";
      o.portCostUs = static_cast<uint32_t>(n);
    } else if (arg == "--uhci") {
      const size_t colon = v.find(':');
      uint64_t dev = 0;
      uint64_t cfg = 0;
      if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), 16, 0xFFFF, &dev) ||
          !ParseUnsigned(v.substr(colon + 1), 16, 0xFFFF, &cfg)) {
        return "--uhci takes DEV:CFG20 in hexadecimal (e.g. 24C4:FF81), not \"" + v + "\"";
      }
      o.uhcis.push_back({static_cast<uint16_t>(dev), static_cast<uint16_t>(cfg)});
    } else if (arg == "--epoch") {
      uint64_t n = 0;
      if (!ParseUnsigned(v, 10, 0x7FFFFFFF, &n)) return "--epoch takes seconds since 1970, not \"" + v + "\"";
      // Tells an explicit --epoch 0 from no --epoch at all.
      o.hasEpoch = true;
      o.epoch = static_cast<int64_t>(n);
    } else if (arg == "--signal") {
      static const struct {
        const char* name;
        int signal;
      } kSignals[] = {{"INT", SIGINT},     {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
                      {"USR1", SIGUSR1},   {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM},
                      {"PROF", SIGPROF},   {"XCPU", SIGXCPU}, {"POLL", SIGIO},
#ifdef SIGPWR
                      {"PWR", SIGPWR},
#endif
      };
      const size_t at = v.find('@');
      uint64_t ms = 0;
      // Zero marks "no match" below, so a signal left by an earlier --signal must be cleared
      // first.
      o.signal = 0;
      if (at != std::string::npos && ParseUnsigned(v.substr(at + 1), 10, 1000000000000ull, &ms)) {
        for (const auto& k : kSignals) {
          // The whole name must match, in capitals: "INT@5" is accepted, "INTR@5" and "int@5" are
          // not.
          if (v.compare(0, at, k.name) == 0 && at == std::strlen(k.name)) o.signal = k.signal;
        }
      }
      if (o.signal == 0) {
        return "--signal takes INT, TERM, HUP, QUIT, USR1, USR2, ALRM, VTALRM, PROF, XCPU, POLL or PWR, '@' and "
               "milliseconds, not \"" + v + "\"";
      }
      // The cap of 10^12 ms becomes 10^15 us, well within 64 bits.
      o.signalAtUs = ms * 1000;
    } else if (arg == "--map") {
      o.map = true;
      // A bare --map stores an empty name, which also drops the file of an earlier --map=FILE.
      o.mapFile = inlineValue;
      if (hasInline && o.mapFile.empty()) return "--map=FILE needs a file name";
    } else if (arg == "--help") {
      o.help = true;
      return std::string();
    } else if (arg == "--version") {
      o.version = true;
      return std::string();
    } else {
      return "unknown option " + arg;
    }
  }
  // Here i is just past "--", or on the first argument that is not an option, which is kept.
  for (; i < argc; ++i) o.programArgs.push_back(argv[i]);
  return std::string();
}

void PrintChipList(bool maxima) {
  for (const vdrive::ChipListing& c : vdrive::ListChips()) {
    if (c.description.empty()) {
      std::printf("%s\n", c.name.c_str());
    } else {
      std::printf("%-14s %s\n", c.name.c_str(), c.description.c_str());
    }
    // The empty padded name indents the times by 15 columns, under the description.
    if (maxima && !c.maxima.empty()) std::printf("%-14s %s\n", "", c.maxima.c_str());
  }
}

}  // namespace simopts
