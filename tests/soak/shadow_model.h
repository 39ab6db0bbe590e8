// SPDX-License-Identifier: GPL-2.0-or-later
// The soak's shadow model: what a run of the program must leave behind (exit
// status, console lines, the flash, "pwrcur.bin", the images it writes),
// worked out from the command line and the files by the rules the program
// is meant to follow, never by calling the program's own code.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sim_run.h"

namespace soak {

using testsupport::Bytes;

enum class Kind { Jedec, Page, Serial, Ice };

struct Chip {
  std::string name;
  uint32_t size = 0;
  Kind kind = Kind::Jedec;
  bool wholeOnly = false;  // erased only as a whole, also when the images cover part of it
  bool stPart = false;     // identified as itself only with /ST
  bool inBasic = true;     // the basic edition's catalogue has a row for it
  bool waitsOnBus = false; // the program waits for the bus to be ready at every byte (AMIC parts)
  bool idFromArray = false;  // the first try at identification may read the array's first bytes
};

// The chips the soak draws from: every listed chip that identification
// takes for its own catalogue row, and the ICE28LF010.
const std::vector<Chip>& SoakChips();

// The command line as the program must read it.
struct Cmd {
  bool usage = false;  // rejected: the usage text, nothing else happens
  int port = 1;
  char op = 'R';       // 'R' read, 'W' write, 'C' check only, 'S' SR, 'I' SW
  uint32_t start = 0;
  bool hex = true;
  bool merge = false;
  bool multi = false;  // /Mn: the names are generated, and a missing one is skipped
  bool onlyCheck = false;
  bool chkProtect = false;  // C or /C: the protection check reads every sector
  bool opc = false;
  uint32_t opcAddr = 0x1F000;
  uint32_t opcSize = 0x800;
  bool opcFromFile = false;  // /F (full edition)
  std::vector<std::string> files;
};
Cmd ParseCommandLine(const std::vector<std::string>& args, bool basic);

// An image in the run's folder, as the program's reader must take it.
struct Image {
  std::vector<Bytes> banks;  // each 64 KB, bytes the file does not give are FFh
  int badBank = -1;          // the reader fails on this bank (after the good ones)
  int badCode = 0;           // 5 (read failure) or 6 (format mismatch)
};
using Images = std::map<std::string, Image>;  // by file name; absent: no such file

// A fault injected into the drive, with the count (FOREVER for none).
struct Fault {
  std::string name;  // program-fail, erase-fail, bus-timeout, toggle-stuck, power-cut, busy, ...
  uint32_t addr = 0;
  uint32_t count = 0;
  std::string Arg() const;  // the simulator's --fault text
};
constexpr uint32_t kForever = 0xFFFFFFFFu;

// What the drive and its folder hold between runs.
struct World {
  Bytes flash;
  std::optional<Bytes> pwrcur;  // "pwrcur.bin"; none: no such file
};

struct Range {
  uint32_t lo, hi;  // [lo, hi)
};

// An image file a read must leave: the banks in it.
struct Output {
  std::string name;
  bool hex = true;
  std::vector<Bytes> banks;
};

// An unlock-cycle address within its 64 KB bank, for any of the decodes the
// catalogue's chips use.
bool IsUnlockOffset(uint32_t addr);

struct Prediction {
  // The normal outcome, or an exact error outcome.
  int status = 0;
  World after;
  std::vector<std::string> present;  // console text that must appear
  std::vector<std::string> absent;   // and text that must not
  std::vector<Output> outputs;
  std::vector<std::string> noFiles;  // names that must not have been created
  // Where a fault makes the end open, the run may end with any status of
  // `codes`; status 0 must still match the normal outcome above (bytes that
  // the images leave FFh excepted when `ffMayKeepOld`), any other leaves only
  // the invariants: nothing outside `touchable` changes, each byte inside it
  // holds its old value, FFh, its new value or old AND new, and "pwrcur.bin"
  // is one of `pwrcurChoices`.
  bool open = false;
  std::set<int> codes;
  bool ffMayKeepOld = false;
  bool looseInside = false;  // bytes inside `touchable` may hold anything (several values met one address)
  std::vector<Range> touchable;
  std::vector<std::optional<Bytes>> pwrcurChoices;
  bool violationsAllowed = false;
  // A program cycle lost on a hung bus leaves the chip waiting for its data;
  // the next command's first cycle then lands as data at its own address.
  // Command cycles go to the unlock addresses with whatever bank bits are
  // set, so such a byte can turn up in any bank: at an unlock offset, with
  // bits only cleared.
  bool strayCommandBytes = false;
  // "pwrcur.bin" may hold anything: the area was captured from a drive that
  // had stopped answering, whose bus reads are not the flash's bytes.
  bool pwrcurOpen = false;
  std::string why;  // the model's reason for an open or an error outcome
};

struct Run {
  const Chip* chip = nullptr;
  bool basic = false;
  int position = 1;  // the drive's IDE position
  std::vector<std::string> args;
  std::vector<Fault> faults;
};

Prediction Predict(const Run& run, const World& before, const Images& images);

// The closing line of the full edition.
std::string FullFinal(unsigned data, unsigned opc);

}  // namespace soak
