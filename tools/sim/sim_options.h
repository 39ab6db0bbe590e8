// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's own options, parsed apart from running anything so that a
// bad option is a message, not an exit, wherever the parser is called from.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vdrive/virtual_pc.h"

namespace simopts {

extern const char kUsage[];

struct Options {
  vdrive::DriveConfig drive;
  bool help = false;     // --help: the parse stopped there, nothing after it was looked at
  bool version = false;  // --version: likewise
  bool listChips = false;
  std::string flashFile;
  bool basic = false;
  std::string traceFile;
  std::string keys;
  bool report = false;
  bool map = false;     // --map: the flash map at the end
  std::string mapFile;  // --map=FILE: into this file, not standard error
  bool emptyZero = false;      // empty positions read 00h (--empty-zero, --empty=00)
  uint8_t emptyValue = 0xFF;  // what empty positions read: --empty=ff|00|7f
  uint32_t portCostUs = 1;
  bool hasEpoch = false;
  int64_t epoch = 0;
  std::vector<std::pair<uint16_t, uint16_t>> uhcis;
  int signal = 0;           // --signal NAME@MS: the signal, 0 for none
  uint64_t signalAtUs = 0;  // and the modelled time it is sent at
  std::vector<std::string> programArgs;
};

// Reads the options in argv[1...] up to "--" or the first argument that does
// not begin with "--"; the rest are the program's arguments. Returns an empty
// text when the options are good, else what is wrong with the first bad one.
// Values are checked for form and range only: whether a chip or a fault
// exists is for the virtual drive to say (VirtualPc::AttachDrive).
std::string ParseOptions(int argc, char** argv, Options* options);

// --chip list: every chip the virtual drive models, one a line, to standard
// output; with MAXIMA each followed by a line of its maximum times.
void PrintChipList(bool maxima);

}  // namespace simopts
