// SPDX-License-Identifier: GPL-2.0-or-later
// MakeChip and ListChips: from a name to a chip model.
//
// Names are the part numbers of the catalogue names, case-insensitive, with
// the aliases a row lists. A name may carry options after a colon:
//   W29C040:locked        both boot blocks locked (also :locked-lower, :locked-upper;
//                         for every page-write part with boot blocks)
//   W29C040:unlock-works  the unlock sequence a host may send opens a locked boot block (no
//                         command is known to; for every page-write part with boot blocks)
//   W29C011A:any-id       a six-byte-ID part that also answers the three-byte AA/55/90 entry
//   W29C011A:sdp-off      a page-write part that starts with its software data protection off
//   V29C51002T:protected  every sector of an AMD-type part protected
// "MM:DD" (two hexadecimal bytes) builds a generic 512 KB AMD-type chip with
// those IDs and 64 KB sectors; "none" a bus where no chip answers.
#include <cctype>
#include <cstdio>

#include "vdrive/chips/chip_table.h"
#include "vdrive/chips/engines.h"
#include "vdrive/chips/jedec_chip.h"
#include "vdrive/flash_chip.h"

namespace vdrive {

namespace {

using chips::JedecRow;
using chips::PageRow;
using chips::SpiRow;

// The cast to unsigned char is needed because toupper is undefined for a negative value, which a
// plain char above 7Fh can be.
std::string Upper(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// TRUE when NAME (upper case) is one of the '|'-separated aliases.
bool HasName(const char* names, const std::string& name) {
  // The scan treats the closing NUL like a separator, so the last alias is compared before the
  // loop gives up. For "A|B" it tests "A" at the bar and "B" at the end. Only whole aliases match,
  // and NAME has to be upper case already, as nothing is folded here.
  std::string alias;
  for (const char* p = names;; ++p) {
    if (*p == '|' || *p == '\0') {
      if (alias == name) return true;
      alias.clear();
      if (*p == '\0') return false;
    } else {
      alias += *p;
    }
  }
}

// Without a bar, find gives npos and substr then takes the whole string, so a row with a single
// name needs no case of its own.
std::string FirstName(const char* names) {
  std::string s(names);
  return s.substr(0, s.find('|'));
}

// Formats everything after the first bar for a listing: "A|B|C" gives "; also B,C", and a single
// name adds nothing.
std::string OtherNames(const char* names) {
  std::string s(names);
  std::size_t bar = s.find('|');
  if (bar == std::string::npos) return "";
  std::string rest = s.substr(bar + 1);
  for (char& c : rest) {
    if (c == '|') c = ',';
  }
  return "; also " + rest;
}

// Takes upper-case digits only, which is enough because MakeChip folds the name first. -1 marks
// any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly two digits, a colon and two digits: "DA:46" gives 13 * 16 + 10 = DAh and 4 * 16 + 6 =
// 46h. The outputs are written only after all four digits have passed, so a name that is no ID
// pair leaves them alone.
bool ParseIdPair(const std::string& s, uint8_t* manu, uint8_t* dev) {
  if (s.size() != 5 || s[2] != ':') return false;
  int d[4] = {HexDigit(s[0]), HexDigit(s[1]), HexDigit(s[3]), HexDigit(s[4])};
  for (int x : d) {
    if (x < 0) return false;
  }
  *manu = static_cast<uint8_t>(d[0] * 16 + d[1]);
  *dev = static_cast<uint8_t>(d[2] * 16 + d[3]);
  return true;
}

// 300 us, 25 ms, 2.56 s, 15 s.
std::string TimeText(uint32_t us) {
  char buf[32];
  if (us >= 1000000) {
    // Whole seconds print without decimals, others rounded to two: 15000000 gives "15 s", 2560000
    // gives "2.56 s".
    if (us % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, "%u s", us / 1000000);
    } else {
      std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
    }
  } else if (us >= 1000 && us % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%u ms", us / 1000);
  } else {
    // Also takes times over a millisecond that are not whole milliseconds, so that 1500 prints as
    // "1500 us" and loses nothing.
    std::snprintf(buf, sizeof buf, "%u us", us);
  }
  return buf;
}

// One time of a row's maxima, with what it rests on where that is not the
// part's own datasheet.
std::string MaxItem(const char* what, uint32_t us, uint8_t maxFrom, uint8_t familyBit, bool chipErase) {
  // The caller passes the bit of maxFrom that belongs to its operation, since one mask covers the
  // whole row. The two chip-erase marks are looked at only when chipErase is set; otherwise a row
  // whose chip erase is derived would mark its byte program as derived too.
  std::string text = std::string(what) + " " + TimeText(us);
  if (maxFrom & familyBit) text += " (family)";
  if (chipErase && (maxFrom & chips::kChipDerived)) text += " (sectors x sector maximum)";
  if (chipErase && (maxFrom & chips::kChipTypical)) text += " (typical: no maximum published)";
  return text;
}

std::string JedecMaxima(const chips::JedecRow& r) {
  if (r.flags & chips::kNeedsVpp) return "";  // it neither programs nor erases in the drive
  std::string text = "max: " + MaxItem("byte program", r.programMaxUs, r.maxFrom, chips::kProgramFamily, false);
  // A command byte of zero leaves the item out. Sector and block erase share one family bit, so
  // both carry the mark or neither does.
  if (r.sectorCmd) text += ", " + MaxItem("sector erase", r.sectorEraseMaxUs, r.maxFrom, chips::kEraseFamily, false);
  if (r.blockCmd) text += ", " + MaxItem("block erase", r.blockEraseMaxUs, r.maxFrom, chips::kEraseFamily, false);
  text += ", " + MaxItem("chip erase", r.chipEraseMaxUs, r.maxFrom, chips::kChipFamily, true);
  if (r.idPauseUs) text += "; ID-mode pause " + TimeText(r.idPauseUs);
  return text;
}

std::string PageMaxima(const chips::PageRow& r) {
  std::string text = "max: " + MaxItem("page write", r.writeMaxUs, r.maxFrom, chips::kProgramFamily, false);
  // Zero means the part has no chip erase; the page-write engine refuses the command on the same
  // test.
  if (r.chipEraseMaxUs) text += ", " + MaxItem("chip erase", r.chipEraseMaxUs, r.maxFrom, chips::kChipFamily, true);
  text += "; ID-mode pause " + TimeText(r.idPauseUs);
  if (r.maxFrom & chips::kIdPauseFamily) text += " (family)";
  return text;
}

std::string SpiMaxima(const chips::SpiRow& r) {
  std::string text = "max: ";
  // A page size of zero selects the time per byte in place of the time per page.
  if (r.pageSize) {
    text += MaxItem("page program", r.pageProgramMaxUs, r.maxFrom, chips::kProgramFamily, false);
  } else {
    text += MaxItem("byte program", r.programMaxUsPerByte, r.maxFrom, chips::kProgramFamily, false);
  }
  return text + ", " + MaxItem("sector erase", r.eraseMaxUs, r.maxFrom, chips::kEraseFamily, false);
}

std::string SizeText(uint32_t size) {
  char buf[32];
  // The division drops any remainder: 80000h gives "512 KB", 100000h gives "1 MB".
  if (size >= 0x100000) {
    std::snprintf(buf, sizeof buf, "%u MB", size / 0x100000);
  } else {
    std::snprintf(buf, sizeof buf, "%u KB", size / 1024);
  }
  return buf;
}

// A bus where no chip answers: the data lines float high, writes go nowhere.
class NoChip final : public ParallelChip {
 public:
  explicit NoChip(const std::vector<uint8_t>& contents) : contents_(contents) {}
  uint8_t Read(uint32_t) override { return 0xFF; }
  void Write(uint32_t, uint8_t) override {}
  // The bus has no capacity of its own, so contents of any length are accepted and MakeChip checks
  // no size for it.
  uint32_t Size() const override { return static_cast<uint32_t>(contents_.size()); }
  // Whatever was given is kept untouched, so that writing it back loses nothing.
  const std::vector<uint8_t>& Contents() const override { return contents_; }
  uint64_t OperationsStarted() const override { return 0; }

 private:
  std::vector<uint8_t> contents_;
};

// Options are collected before the chip family is known. MakeChip then refuses those that the row
// it finds cannot honour.
struct Options {
  bool protectAll = false;
  chips::PageWriteSetup page;
};

// Reads the text behind the first colon, already in upper case. Options add up and may repeat:
// "LOCKED-LOWER:LOCKED-UPPER" equals "LOCKED". On failure, those read before the unknown one stay
// set in o, so the caller must drop it.
bool ParseOptions(const std::string& text, Options* o, std::string* error) {
  std::size_t pos = 0;
  // The test is <= so that an empty last option is still looked at: a name ending in a colon is
  // refused as an unknown option and not quietly accepted.
  while (pos <= text.size()) {
    std::size_t colon = text.find(':', pos);
    std::string opt = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (opt == "PROTECTED") {
      o->protectAll = true;
    } else if (opt == "LOCKED") {
      o->page.lockLower = o->page.lockUpper = true;
    } else if (opt == "LOCKED-LOWER") {
      o->page.lockLower = true;
    } else if (opt == "LOCKED-UPPER") {
      o->page.lockUpper = true;
    } else if (opt == "ANY-ID") {
      o->page.anyId = true;
    } else if (opt == "SDP-OFF") {
      o->page.sdpOff = true;
    } else if (opt == "UNLOCK-WORKS") {
      o->page.unlockWorks = true;
    } else {
      if (error) *error = "unknown chip option \"" + opt + "\"";
      return false;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return true;
}

// Shorter contents pass; only contents larger than the chip are refused.
bool CheckSize(const std::vector<uint8_t>& contents, uint32_t size, const std::string& name,
               std::string* error) {
  if (contents.size() <= size) return true;
  if (error) {
    *error = "flash contents of " + std::to_string(contents.size()) + " bytes do not fit the " + name +
             " (" + std::to_string(size) + " bytes)";
  }
  return false;
}

}  // namespace

// On success exactly one of parallel and serial is set. On failure the model comes back with
// neither, and the reason goes to error unless that is null.
ChipModel MakeChip(const std::string& rawName, const std::vector<uint8_t>& contents, const ChipEnv& env,
                   std::string* error) {
  ChipModel model;
  std::string name = Upper(rawName);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);

  if (name == "NONE") {
    model.parallel = std::make_unique<NoChip>(contents);
    return model;
  }

  uint8_t manu = 0;
  uint8_t dev = 0;
  // This has to come before the split at the colon, or "DA:46" would be taken as chip DA with
  // option 46. A pair takes no options: "DA:46:PROTECTED" is not five characters long, goes on to
  // the split and fails there on "46".
  if (ParseIdPair(name, &manu, &dev)) {
    // An AMD-class 3 V part, with that family's maxima.
    JedecRow row{"", "generic", "", manu, dev, 0, 0x80000, {{0x10000, 8}}, 0x30, 0, 0,
                 chips::Unlock::Low11, chips::IdLayout::Plain, chips::kHasDq5 | chips::kErasesAsDq3,
                 9, 700000, 0, 5600000, 300, 15000000, 0, 120000000,
                 chips::kProgramFamily | chips::kEraseFamily | chips::kChipDerived, 0};
    if (!CheckSize(contents, row.size, name, error)) return {};
    model.parallel = std::make_unique<chips::JedecChip>(row, name, contents, env, false);
    return model;
  }

  std::string base = name;
  Options opts;
  std::size_t colon = name.find(':');
  if (colon != std::string::npos) {
    base = name.substr(0, colon);
    if (!ParseOptions(name.substr(colon + 1), &opts, error)) return {};
  }
  const chips::PageWriteSetup& po = opts.page;
  // True when any page-write option was given; the AMD-type rows refuse them all with this one
  // test.
  bool pageOpts = po.lockLower || po.lockUpper || po.anyId || po.sdpOff || po.unlockWorks;

  // One counter serves all three tables; each call sets it anew for the loop that follows.
  std::size_t n = 0;
  const JedecRow* jedec = chips::JedecRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!HasName(jedec[i].names, base)) continue;
    if (pageOpts) {
      if (error) *error = "chip option not available for the " + base;
      return {};
    }
    if (!CheckSize(contents, jedec[i].size, base, error)) return {};
    // The chip gets the alias that was asked for, not the first name of its row.
    model.parallel = std::make_unique<chips::JedecChip>(jedec[i], base, contents, env, opts.protectAll);
    return model;
  }
  const PageRow* page = chips::PageRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!HasName(page[i].names, base)) continue;
    // The software data protection option suits every page-write row, so it is not tested. Lock
    // options need boot blocks: the engine refuses chip erase on the lock flags alone, so a lock
    // on a part without such blocks would guard no page yet still stop the erase.
    if (opts.protectAll || ((po.lockLower || po.lockUpper || po.unlockWorks) && page[i].bootBlock == 0) ||
        (po.anyId && !page[i].sixByteIdOnly)) {
      if (error) *error = "chip option not available for the " + base;
      return {};
    }
    if (!CheckSize(contents, page[i].size, base, error)) return {};
    model.parallel = chips::MakePageWriteChip(page[i], base, contents, env, po);
    return model;
  }
  const SpiRow* spi = chips::SpiRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!HasName(spi[i].names, base)) continue;
    // Tests for the colon itself, as no option applies to a serial part.
    if (colon != std::string::npos) {
      if (error) *error = "chip option not available for the " + base;
      return {};
    }
    if (!CheckSize(contents, spi[i].size, base, error)) return {};
    model.serial = chips::MakeSpiChip(spi[i], base, contents, env);
    return model;
  }
  // This chip has no table row. With an option it falls through to the unknown-chip error.
  if (base == "ICE28LF010" && colon == std::string::npos) {
    if (!CheckSize(contents, chips::kIceSize, base, error)) return {};
    model.parallel = chips::MakeIceChip(base, contents, env);
    return model;
  }
  // Quotes the name as it was typed, before case folding and trimming.
  if (error) *error = "unknown chip \"" + rawName + "\" (--chip list shows the names)";
  return {};
}

std::vector<ChipListing> ListChips() {
  std::vector<ChipListing> list;
  char buf[160];
  std::size_t n = 0;
  const JedecRow* jedec = chips::JedecRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    const JedecRow& r = jedec[i];
    std::snprintf(buf, sizeof buf, "%s %s JEDEC (AMD-type), IDs %02Xh/%02Xh, ", r.maker,
                  SizeText(r.size).c_str(), r.manu, r.dev);
    // Converting the note to std::string first makes this a concatenation that copies buf, so the
    // next pass may overwrite it.
    list.push_back({FirstName(r.names), buf + std::string(r.note) + OtherNames(r.names), JedecMaxima(r)});
  }
  const PageRow* page = chips::PageRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    const PageRow& r = page[i];
    std::snprintf(buf, sizeof buf, "%s %s page-write, IDs %02Xh/%02Xh, ", r.maker, SizeText(r.size).c_str(),
                  r.manu, r.dev);
    std::string extra;
    if (r.sixByteIdOnly) extra += " (:any-id also answers AA/55/90)";
    // Every part starts with its software data protection on: see page_write_chip.
    extra += ", software data protection on (:sdp-off starts it off)";
    // The lock options are shown only where MakeChip accepts them, on rows with boot blocks.
    if (r.bootBlock) {
      extra += "; no command undoes a boot-block lock (:locked, :locked-lower, :locked-upper start it locked;"
               " :unlock-works lets the unlock sequence open it)";
    }
    list.push_back({FirstName(r.names), buf + std::string(r.note) + extra + OtherNames(r.names), PageMaxima(r)});
  }
  const SpiRow* spi = chips::SpiRows(&n);
  for (std::size_t i = 0; i < n; ++i) {
    const SpiRow& r = spi[i];
    list.push_back({FirstName(r.names),
                    std::string(r.maker) + " " + SizeText(r.size) + " " + r.note + OtherNames(r.names),
                    SpiMaxima(r)});
  }
  // Written by hand, as are the two entries below, because no table holds them; they must be kept
  // in step with MakeChip.
  list.push_back({"ICE28LF010", "ICE 128 KB, own command set at FFFFh, no ID mode, starts write-protected",
                  "max: as typical (byte program 50 us, block erase 5 ms, chip erase 100 ms): no figures published"});
  // These figures repeat the generic row in MakeChip: 8 sectors of 15 s each make the 120 s for
  // the chip erase. A change there needs one here.
  list.push_back({"MM:DD", "any ID pair in hexadecimal: a generic 512 KB AMD-type chip with 64 KB sectors",
                  "max: byte program 300 us (family), sector erase 15 s (family), chip erase 120 s (sectors x sector "
                  "maximum)"});
  list.push_back({"none", "no chip on the flash bus: reads FFh, writes go nowhere", ""});
  return list;
}

}  // namespace vdrive
