// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/soak/shadow_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/support/error_texts.h"
#include "vdrive/flash_chip.h"

namespace soak {

namespace {

using testsupport::kBank;
using QWord = unsigned long long;

constexpr uint32_t kIceSize = 0x20000;
constexpr uint32_t kIceChunk = 0x80;

int Status(int code) { return 255 - code; }

const auto& kMessages = testsupport::kErrorTexts;

unsigned Sum(const Bytes& b) {
  unsigned s = 0;
  for (uint8_t v : b) s += v;
  return s & 0xFFFF;
}

bool IEq(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Decimal digits from position `from` up to the first other character.
uint32_t Digits(const std::string& s, size_t from) {
  uint32_t v = 0;
  for (size_t i = from; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The port argument: blanks, a sign, digits.
long PortValue(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
  return neg ? -v : v;
}

uint8_t HexDigit(char ch) {
  const int c = static_cast<signed char>(ch);
  if (c == 0x20 || c == 0x2D) return 0;
  if (c >= 0x41 && c <= 0x60) return static_cast<uint8_t>(c - 0x37);
  if (c >= 0x61 && c <= 0x7F) return static_cast<uint8_t>(c - 0x57);
  return static_cast<uint8_t>(c - 0x30);
}

uint32_t HexValue(const std::string& s) {
  uint32_t v = 0;
  for (char c : s) v = v * 16 + HexDigit(c);
  return v;
}

Prediction Unchanged(const World& before, int status) {
  Prediction p;
  p.status = status;
  p.after = before;
  return p;
}

Prediction Error(const World& before, int code, const std::string& why) {
  Prediction p = Unchanged(before, Status(code));
  p.present.push_back("\nERR:" + std::string(kMessages[code]) + "\n");
  p.absent.push_back("Please REBOOT");
  p.why = why;
  return p;
}

void Good(Prediction* p) {
  p->status = 0;
  p->present.push_back("\n>>> Please REBOOT your PC !\n");
  p->absent.push_back("ERR:");
}

std::string BasicFinal(unsigned sum) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "\b\b\b\bFinished!(%04X)\n", sum & 0xFFFF);
  return buf;
}

const Fault* FindFault(const Run& run, const char* name) {
  for (const Fault& f : run.faults)
    if (f.name == name) return &f;
  return nullptr;
}

bool SetUpFault(const Run& run) {
  for (const Fault& f : run.faults)
    if (f.name == "busy" || f.name == "no-upgrade" || f.name == "stuck" || f.name == "stop-check") return true;
  return false;
}

// A drive that may not get through its set-up: either the normal end or an
// error that leaves the flash and the OPC file alone.
void OpenForSetUp(Prediction* p, const World& before) {
  p->open = true;
  // 7: the ICE write's protection sequence reads the chip before anything else.
  p->codes.insert({0, Status(0), Status(7), Status(12)});
  p->pwrcurChoices = {before.pwrcur};
  p->violationsAllowed = true;
  p->why = "a drive that may not get through its set-up";
}

// ---- W ---------------------------------------------------------------------

struct Programmed {
  uint32_t addr;
  Bytes content;
  Bytes before;  // the bank just before it was programmed
};

// The images as the write must place them, all checked before anything
// changes: each name's first bank is the start bank plus one per earlier
// name plus the further banks of earlier images. A name given on the
// command line that does not exist is error 3; a /Mn name after the first
// that does not exist is skipped, while a missing first one, or a /Mn list
// of no name, is error 3. A bad bank ends with its code, a bank past
// `banks` with error 13, in the order the banks are read.
struct Placed {
  int code = -1;
  std::vector<std::pair<uint32_t, const Bytes*>> banks;  // bank number, contents
  std::vector<size_t> counts;                           // banks per name (0: skipped)
};

Placed PlaceImages(const Cmd& c, const Images& images, uint32_t banks) {
  Placed pl;
  QWord extra = 0;
  for (size_t i = 0; i < c.files.size() && pl.code < 0; ++i) {
    auto it = images.find(c.files[i]);
    if (it == images.end()) {
      pl.counts.push_back(0);
      if (!c.multi || i == 0) pl.code = 3;
      continue;
    }
    const Image& img = it->second;
    const QWord first = c.start / kBank + i + extra;
    const size_t count = img.banks.size() + (img.badBank >= 0 ? 1 : 0);
    size_t got = 0;
    for (size_t j = 0; j < count; ++j) {
      if (static_cast<int>(j) == img.badBank) {
        pl.code = img.badCode;
        break;
      }
      if (first + j >= banks) {
        pl.code = 13;
        break;
      }
      pl.banks.push_back({static_cast<uint32_t>(first + j), &img.banks[j]});
      ++got;
    }
    pl.counts.push_back(got);
    extra += got ? got - 1 : 0;
  }
  if (c.multi && c.files.empty() && pl.code < 0) pl.code = 3;
  return pl;
}

struct WritePlan {
  int code = -1;  // the error that ends the run before any change, or -1
  Bytes flash;
  unsigned sum = 0;
  unsigned opcSum = 0;
  Bytes area;
  bool opcReadFail = false;
  bool opcKept = false;  // the area differs from pwrcur.bin only by FFh bytes: the file stays as it was
  bool opcAllErased = false;
  std::vector<Range> erased;
  std::vector<Programmed> programmed;
};

bool WholeErase(const Chip& chip, const Cmd& c) {
  return chip.size <= c.files.size() * kBank || c.merge || chip.wholeOnly;
}

WritePlan PlanWrite(const Chip& chip, const Cmd& c, bool basic, const World& before, const Images& images) {
  WritePlan w;
  const uint32_t s = chip.size;
  w.flash = before.flash;
  const Placed pl = PlaceImages(c, images, s / kBank);
  if (pl.code >= 0) {
    w.code = pl.code;
    return w;
  }
  if (c.opc) {
    uint32_t have = 0;
    if (!basic && c.opcFromFile) {
      if (before.pwrcur) have = static_cast<uint32_t>(std::min<size_t>(before.pwrcur->size(), c.opcSize));
      w.opcReadFail = have < c.opcSize;
      // The user asked for the file's bytes: a file short of them ends the
      // run before any change.
      if (w.opcReadFail) {
        w.code = 3;
        return w;
      }
    }
    for (uint32_t i = 0; i < c.opcSize; ++i) {
      w.area.push_back(i < have ? (*before.pwrcur)[i] : before.flash[c.opcAddr + i]);
    }
    if (!basic) w.opcSum = Sum(w.area);
    // An area that differs from the existing copy only by erased bytes never
    // replaces it.
    if (!basic && !c.opcFromFile && before.pwrcur) {
      const Bytes& f = *before.pwrcur;
      bool differs = f.size() != c.opcSize, onlyErased = true;
      for (uint32_t i = 0; i < c.opcSize; ++i) {
        if (i < f.size() && f[i] == w.area[i]) continue;
        differs = true;
        onlyErased = onlyErased && w.area[i] == 0xFF;
      }
      w.opcKept = differs && onlyErased;
      w.opcAllErased = std::all_of(w.area.begin(), w.area.end(), [](uint8_t b) { return b == 0xFF; });
    }
  }
  // What the erases reach: the whole chip, or one bank per name from the
  // start bank and, before each further bank of an image, that bank and the
  // banks the rest of the names take. Every byte they reach that no image
  // writes keeps its value (the OPC area takes the area's bytes).
  const QWord files = c.files.size();
  if (chip.kind == Kind::Jedec && files > 0) {
    if (WholeErase(chip, c)) {
      w.erased.push_back({0, s});
    } else {
      w.erased.push_back({c.start, static_cast<uint32_t>(std::min<QWord>(c.start + files * kBank, s))});
      QWord bank = c.start / kBank;
      for (size_t i = 0; i < pl.counts.size(); ++i) {
        for (size_t k = 1; k < pl.counts[i]; ++k) {
          const QWord lo = (bank + k) * kBank;
          w.erased.push_back({static_cast<uint32_t>(lo), static_cast<uint32_t>(std::min<QWord>(lo + (files - i) * kBank, s))});
        }
        bank += pl.counts[i] ? pl.counts[i] : 1;
      }
    }
  }
  auto inErased = [&](QWord a) {
    for (const Range& r : w.erased)
      if (a >= r.lo && a < r.hi) return true;
    return false;
  };
  if (c.opc) {
    for (uint32_t k = 0; k < c.opcSize; ++k) {
      const QWord a = static_cast<QWord>(c.opcAddr) + k;
      if (a < s && inErased(a)) w.flash[a] = w.area[k];
    }
  }
  for (const auto& b : pl.banks) {
    const uint32_t addr = b.first * kBank;
    Bytes content = *b.second;
    if (c.opc) {
      for (uint32_t k = 0; k < c.opcSize; ++k) {
        const QWord a = static_cast<QWord>(c.opcAddr) + k;
        if (a >= addr && a < addr + kBank) content[a - addr] = w.area[k];
      }
    }
    Programmed pr{addr, content, Bytes(before.flash.begin() + addr, before.flash.begin() + addr + kBank)};
    std::copy(content.begin(), content.end(), w.flash.begin() + addr);
    w.sum += Sum(content);
    w.programmed.push_back(std::move(pr));
  }
  return w;
}

bool Covers(const std::vector<Range>& rs, uint32_t a) {
  for (const Range& r : rs)
    if (a >= r.lo && a < r.hi) return true;
  return false;
}

Prediction PredictWrite(const Run& run, const Cmd& c, const World& before, const Images& images) {
  const Chip& chip = *run.chip;
  if (chip.kind == Kind::Ice) return Error(before, 12, "a chip the catalogue does not know is refused");
  if (c.start >= chip.size) return Error(before, 13, "start bank beyond the chip");

  const WritePlan w = PlanWrite(chip, c, run.basic, before, images);
  if (w.code >= 0) {
    Prediction p = Error(before, w.code, "the images are checked before any change");
    if (w.opcReadFail) p.present.push_back("Read OPC from file fail\n");
    if (SetUpFault(run) || FindFault(run, "power-cut")) OpenForSetUp(&p, before);
    if (FindFault(run, "power-cut")) p.codes.insert(Status(w.code));
    return p;
  }
  Prediction p;
  p.after.flash = w.flash;
  p.after.pwrcur = before.pwrcur;
  if (c.opc && !run.basic && !w.opcKept) p.after.pwrcur = w.area;
  Good(&p);
  p.present.push_back(run.basic ? BasicFinal(w.sum) : FullFinal((w.sum - w.opcSum) & 0xFFFF, w.opcSum));
  if (!run.basic) {
    (w.opcReadFail ? p.present : p.absent).push_back("Read OPC from file fail\n");
    const std::string kAll = "OPC area reads erased: pwrcur.bin kept, give /F to write it back\n";
    const std::string kPart = "OPC area reads partly erased: pwrcur.bin kept, give /F to write it back\n";
    (w.opcKept && w.opcAllErased ? p.present : p.absent).push_back(kAll);
    (w.opcKept && !w.opcAllErased ? p.present : p.absent).push_back(kPart);
    p.absent.push_back("Save OPC to file fail\n");
  }

  if (run.faults.empty()) return p;

  // Where the write may touch the flash at all.
  std::vector<Range> touch = w.erased;
  for (const Programmed& pr : w.programmed) touch.push_back({pr.addr, pr.addr + kBank});
  p.touchable = touch;
  p.pwrcurChoices = {before.pwrcur};
  if (c.opc && !run.basic) p.pwrcurChoices.push_back(w.area);
  const uint32_t mask = chip.size - 1;
  auto programmedAt = [&](uint32_t a, uint8_t* value, uint8_t* was) {
    for (const Programmed& pr : w.programmed) {
      if (a >= pr.addr && a < pr.addr + kBank) {
        *value = pr.content[a - pr.addr];
        *was = pr.before[a - pr.addr];
        return true;
      }
    }
    return false;
  };

  if (SetUpFault(run)) {
    OpenForSetUp(&p, before);
    return p;
  }
  for (const Fault& f : run.faults) {
    const uint32_t a = f.addr & mask;
    if (f.name == "program-fail") {
      uint8_t value = 0xFF, was = 0xFF;
      bool hit = programmedAt(a, &value, &was);
      // A byte the chip keeps as it was: FFh after the erase (or on a serial
      // chip), the old byte on a page-write chip.
      if (hit) hit = chip.kind == Kind::Page ? value != was : value != 0xFF;
      // A kept byte is programmed back as well.
      if (!hit && chip.kind == Kind::Jedec && Covers(w.erased, a)) hit = w.flash[a] != 0xFF;
      if (hit && f.count == kForever) {
        p.open = true;
        p.codes = {Status(8)};
        p.why = "a byte that never takes its value";
      }
    } else if (f.name == "erase-fail") {
      const bool covered = chip.kind == Kind::Jedec    ? Covers(w.erased, a)
                           : chip.kind == Kind::Serial ? Covers(touch, a)
                                                       : false;
      if (covered && f.count == kForever) {
        // The read-back of the whole write sees a sector that did not erase,
        // so a run that ends normally leaves exactly the plan.
        p.open = true;
        p.codes = {0, Status(8), Status(9)};
        p.violationsAllowed = true;
        p.why = "an erase that fails";
      } else if (covered) {
        p.violationsAllowed = true;
      }
    } else if (f.name == "toggle-stuck" || f.name == "bus-timeout") {
      // A command sequence cut off by a hung bus leaves the chip armed; the
      // reset that follows then reaches it as a stray command.
      if (f.name == "bus-timeout") p.violationsAllowed = p.strayCommandBytes = true;
      if (f.count == kForever) {
        // A command cycle the chip takes while the program has given up on
        // the one before can land as data, anywhere the run may touch.
        p.open = true;
        p.codes = {0, Status(7), Status(8), Status(9)};
        p.looseInside = p.violationsAllowed = true;
        p.why = "a bus that stops answering";
      }
    } else if (f.name == "power-cut") {
      p.open = true;
      p.codes = {0, Status(0), Status(7), Status(8), Status(9), Status(12)};
      p.looseInside = p.violationsAllowed = p.pwrcurOpen = true;
      p.why = "the drive's power cut";
    }
  }
  return p;
}

// ---- R, SR and C ---------------------------------------------------------------

Prediction PredictRead(const Run& run, const Cmd& c, const World& before) {
  const Chip& chip = *run.chip;
  const uint32_t s = chip.kind == Kind::Ice ? kIceSize : chip.size;
  if (static_cast<QWord>(c.start) + c.files.size() * kBank > s) {
    return Error(before, 13, "start bank plus names beyond the chip");
  }
  Prediction p = Unchanged(before, 0);
  Good(&p);
  p.present.push_back("\nFlash Type : ");
  if (c.onlyCheck) {
    p.absent.push_back("Reading");
    if (SetUpFault(run)) OpenForSetUp(&p, before);
    if (FindFault(run, "power-cut")) {
      p.open = true;
      p.codes = {0, Status(0), Status(12)};
      p.pwrcurChoices = {before.pwrcur};
      p.violationsAllowed = true;
    }
    return p;
  }
  const uint32_t chunk = chip.kind == Kind::Serial ? 2048 : 256;
  QWord addr = c.start;
  unsigned sum = 0, opcSum = 0, opcCount = 0;
  auto readBank = [&](Output* out) {
    Bytes bank(before.flash.begin() + addr, before.flash.begin() + addr + kBank);
    for (uint32_t off = 0; off < kBank; off += chunk) {
      // The OPC sum of one chunk, with a count that runs on across chunks.
      const QWord at = addr + off;
      if (c.opc && !run.basic) {
        bool take = false;
        QWord pos = 0;
        if (at > c.opcAddr) {
          take = at - c.opcAddr < c.opcSize;
        } else {
          take = c.opcAddr - at < chunk;
          pos = c.opcAddr - at;
        }
        for (; take && pos < chunk && opcCount < c.opcSize; ++pos, ++opcCount) opcSum += bank[off + pos];
      }
    }
    sum += Sum(bank);
    out->banks.push_back(std::move(bank));
    addr += kBank;
  };
  for (size_t i = 0; i < c.files.size(); ++i) {
    Output out{c.files[i], c.hex, {}};
    readBank(&out);
    if (c.merge) {
      while (addr < s) readBank(&out);
      for (size_t k = 1; k < c.files.size(); ++k)
        if (c.files[k] != c.files[0]) p.noFiles.push_back(c.files[k]);
      p.outputs.push_back(std::move(out));
      break;
    }
    p.outputs.push_back(std::move(out));
  }
  // A name given twice holds what was written to it last.
  for (size_t i = 0; i < p.outputs.size(); ++i) {
    for (size_t k = i + 1; k < p.outputs.size(); ++k) {
      if (p.outputs[k].name == p.outputs[i].name) p.outputs[i].banks = p.outputs[k].banks;
    }
  }
  p.present.push_back(run.basic ? BasicFinal(sum) : FullFinal((sum - opcSum) & 0xFFFF, opcSum & 0xFFFF));

  if (run.faults.empty()) return p;
  if (SetUpFault(run)) {
    OpenForSetUp(&p, before);
    return p;
  }
  p.pwrcurChoices = {before.pwrcur};
  for (const Fault& f : run.faults) {
    if (f.name == "bus-timeout" && f.count == kForever && f.addr < addr) {
      p.open = true;
      p.codes = {Status(7)};
      p.why = "a chunk that never reads";
    } else if (f.name == "power-cut") {
      p.open = true;
      p.codes = {0, Status(0), Status(7), Status(12)};
      p.violationsAllowed = true;
      p.why = "the drive's power cut";
      // Past identification the program waits on the bus only for AMIC
      // parts: from any other chip a dead drive's bytes are read as they
      // come, and the images and sums say nothing.
      if (!chip.waitsOnBus) {
        p.outputs.clear();
        p.present.pop_back();
      }
    }
  }
  return p;
}

// ---- SW ---------------------------------------------------------------------

struct IceFaults {
  uint32_t programAddr = 0, programLeft = 0;
  uint32_t eraseAddr = 0, eraseLeft = 0;
  std::vector<uint32_t> wrong;
};

Prediction PredictIceWrite(const Run& run, const Cmd& c, const World& before, const Images& images) {
  // Every image is checked, and must fit the chip's two banks from the start
  // bank, before the chip is unprotected.
  const Placed pl = PlaceImages(c, images, kIceSize / kBank);
  if (pl.code >= 0) {
    Prediction p = Error(before, pl.code, "the images are checked before any change");
    if (SetUpFault(run)) OpenForSetUp(&p, before);
    return p;
  }
  IceFaults fs;
  for (const Fault& f : run.faults) {
    if (f.name == "program-fail") {
      fs.programAddr = f.addr & (kIceSize - 1);
      fs.programLeft = f.count;
    }
    if (f.name == "erase-fail") {
      fs.eraseAddr = f.addr & (kIceSize - 1);
      fs.eraseLeft = f.count;
    }
    if (f.name == "ice-verify") fs.wrong.push_back(f.addr & (kIceSize - 1));
  }
  Bytes flash = before.flash;
  std::vector<bool> wrong(kIceSize, false);
  std::vector<Range> touch;
  auto erase = [&](uint32_t lo, uint32_t len) {
    if (fs.eraseLeft > 0 && fs.eraseAddr >= lo && fs.eraseAddr < lo + len) {
      if (fs.eraseLeft != kForever) --fs.eraseLeft;
    } else {
      std::fill(flash.begin() + lo, flash.begin() + lo + len, 0xFF);
    }
    for (uint32_t a = lo; a < lo + len; ++a) wrong[a] = false;
  };
  auto eraseBank = [&](QWord addr) {
    const uint32_t lo = static_cast<uint32_t>(addr) & (kIceSize - 1);
    touch.push_back({lo, lo + kBank});
    for (uint32_t b = 0; b < kBank; b += kIceChunk) erase(lo + b, kIceChunk);
  };
  // Two or more names: the chip erased whole when the images take both
  // banks, else the banks they take, block by block (a /Mn name skipped).
  bool both = pl.banks.size() == 2;
  if (c.files.size() >= 2 && both) {
    touch.push_back({0, kIceSize});
    erase(0, kIceSize);
  } else if (c.files.size() >= 2) {
    for (const auto& b : pl.banks) eraseBank(static_cast<QWord>(b.first) * kBank);
  } else if (c.files.size() == 1) {
    eraseBank(c.start);
  }
  int code = -1;
  unsigned sum = 0;
  const bool wrapped = false;
  QWord extra = 0;
  for (size_t i = 0; i < c.files.size() && code < 0; ++i) {
    QWord addr = c.start + (i + extra) * kBank;
    auto it = images.find(c.files[i]);
    if (it == images.end()) continue;
    const Image& img = it->second;
    const size_t count = img.banks.size();
    for (size_t j = 0; j < count && code < 0; ++j) {
      const Bytes& content = img.banks[j];
      touch.push_back({static_cast<uint32_t>(addr) & (kIceSize - 1), (static_cast<uint32_t>(addr) & (kIceSize - 1)) + kBank});
      for (uint32_t off = 0; off < kBank && code < 0; off += kIceChunk) {
        for (uint32_t k = off; k < off + kIceChunk; ++k) {
          const uint32_t a = static_cast<uint32_t>(addr + k) & (kIceSize - 1);
          if (fs.programLeft > 0 && a == fs.programAddr) {
            if (fs.programLeft != kForever) --fs.programLeft;
          } else {
            flash[a] &= content[k];
          }
          if (std::find(fs.wrong.begin(), fs.wrong.end(), a) != fs.wrong.end()) wrong[a] = true;
          sum += content[k];
        }
        for (uint32_t k = off; k < off + kIceChunk; ++k) {
          const uint32_t a = static_cast<uint32_t>(addr + k) & (kIceSize - 1);
          if (flash[a] != content[k] || wrong[a]) code = 10;
        }
      }
      if (code >= 0 || j + 1 == count) break;
      ++extra;
      addr += kBank;
      eraseBank(addr);
    }
  }
  Prediction p;
  p.after.flash = flash;
  p.after.pwrcur = before.pwrcur;
  p.present.push_back("\nFlash Type : ICE28LF010\n");
  if (code >= 0) {
    p.status = Status(code);
    p.present.push_back("\nERR:" + std::string(kMessages[code]) + "\n");
    p.absent.push_back("Please REBOOT");
    p.why = code == 10 ? "a chunk that reads back wrong" : "the image list ends the write part-way";
  } else {
    Good(&p);
    p.present.push_back(BasicFinal(sum));
  }
  // Programming over bytes that are not erased: after an erase that failed,
  // or where banks past the chip's 128 KB land on banks written before.
  if (FindFault(run, "erase-fail") || wrapped) p.violationsAllowed = true;
  if (SetUpFault(run)) {
    OpenForSetUp(&p, before);
  } else if (FindFault(run, "power-cut") || FindFault(run, "bus-timeout")) {
    p.open = true;
    p.codes = {0, Status(0), Status(7), Status(8), Status(9), Status(10)};
    p.touchable = touch;
    p.looseInside = wrapped;
    p.pwrcurChoices = {before.pwrcur};
    p.violationsAllowed = true;
    p.why = "a bus that stops answering";
  }
  return p;
}

}  // namespace

bool IsUnlockOffset(uint32_t addr) {
  switch (addr & 0xFFFF) {
    case 0x5555: case 0x2AAA: case 0xAAAA: case 0x0AAA: case 0x0555: case 0x02AA:
      return true;
    default:
      return false;
  }
}

std::string Fault::Arg() const {
  char buf[64];
  if (name == "program-fail" || name == "erase-fail" || name == "bus-timeout") {
    std::snprintf(buf, sizeof buf, "%s=%X:%u", name.c_str(), addr, count == kForever ? 1000000000u : count);
  } else if (name == "ice-verify") {
    std::snprintf(buf, sizeof buf, "%s=%X", name.c_str(), addr);
  } else if (count == kForever) {
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "%s=%u", name.c_str(), count);
  }
  return buf;
}

std::string FullFinal(unsigned data, unsigned opc) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\b\b\b\bFinished! DataSum %04X, OPCSum %4X\n", data & 0xFFFF, opc & 0xFFFF);
  return buf;
}

const std::vector<Chip>& SoakChips() {
  static const std::vector<Chip> chips = [] {
    std::vector<Chip> out;
    const std::vector<vdrive::ChipListing> all = vdrive::ListChips();
    auto ids = [](const std::string& d) -> std::string {
      const size_t at = d.find("IDs ");
      return at == std::string::npos ? "" : d.substr(at + 4, 7);
    };
    auto sizeOf = [](const std::string& d) -> uint32_t {
      for (uint32_t kb : {1024u, 512u, 256u, 128u, 64u}) {
        const std::string t = kb == 1024 ? " 1 MB " : " " + std::to_string(kb) + " KB ";
        if (d.find(t) != std::string::npos) return kb * 1024;
      }
      return 0;
    };
    for (const vdrive::ChipListing& l : all) {
      const std::string& d = l.description;
      if (l.name == "none" || l.name == "MM:DD") continue;
      // Parts the program never writes or identifies as another row.
      if (d.find("need 12 V") != std::string::npos || d.find("six-byte entry") != std::string::npos) continue;
      Chip c;
      c.name = l.name;
      c.size = sizeOf(d);
      if (l.name == "ICE28LF010") {
        c.kind = Kind::Ice;
        c.size = kIceSize;
        c.idFromArray = true;
        out.push_back(c);
        continue;
      }
      c.kind = d.find(" serial,") != std::string::npos ? Kind::Serial
               : d.find(" page-write,") != std::string::npos ? Kind::Page
                                                             : Kind::Jedec;
      if (c.size == 0) continue;
      bool shadowed = false;
      for (const vdrive::ChipListing& o : all) {
        if (o.name != l.name && !ids(d).empty() && ids(o.description) == ids(d) && sizeOf(o.description) != c.size)
          shadowed = true;
      }
      if (shadowed) continue;
      static const char* const kWhole[] = {
          // The eight the erase rules name ...
          "01h/37h", "01h/3Eh", "1Fh/04h", "1Fh/05h", "1Fh/13h", "C2h/37h", "C2h/3Eh", "DAh/0Bh",
          // ... a part with no sector erase at all, two whose top sectors
          // do not fit the catalogue's erase step, and three whose 96 KB and
          // 128 KB sectors span two banks (like the PM29F002T's).
          "1Fh/12h", "9Dh/1Dh", "ADh/B0h", "1Fh/07h", "1Fh/08h", "8Ch/00h"};
      for (const char* w : kWhole)
        if (ids(d) == w) c.wholeOnly = true;
      c.stPart = l.name == "M25P40";
      c.inBasic = l.name != "AM29F002BB";
      c.waitsOnBus = d.rfind("AMIC ", 0) == 0;
      // An x16 part in byte mode ignores the first, x8 unlock of
      // identification, which then reads its bytes 0 and 1.
      c.idFromArray = d.find("x16 part in byte mode") != std::string::npos;
      out.push_back(c);
    }
    return out;
  }();
  return chips;
}

Cmd ParseCommandLine(const std::vector<std::string>& args, bool basic) {
  Cmd c;
  c.usage = true;
  std::vector<std::string> argv{"qulflash"};
  argv.insert(argv.end(), args.begin(), args.end());
  const size_t argc = argv.size();
  if (argc < 3 || argc > 20) return c;
  const long port = PortValue(argv[1]) & 0xFFFF;
  if (port < 1 || port > 4) return c;
  c.port = static_cast<int>(port);
  const std::string& op = argv[2];
  if (IEq(op, "r") && argc >= 4) {
    c.op = 'R';
  } else if (IEq(op, "w") && argc >= 4) {
    c.op = 'W';
  } else if (IEq(op, "c")) {
    if (argc != 3) return c;
    c.op = 'C';
    c.onlyCheck = c.chkProtect = true;
    c.usage = false;
    return c;
  } else if (IEq(op, "sr")) {
    c.op = 'S';
  } else if (IEq(op, "sw")) {
    c.op = 'I';
  } else {
    return c;
  }
  bool multi = false;
  uint32_t n = 0;
  size_t k = 3;
  for (; k < argc - 1; ++k) {
    const std::string& a = argv[k];
    if (a.size() >= 2 && a[0] == '/' && (a[1] == 'A' || a[1] == 'a')) {
      c.start = (Digits(a, 2) & 0xFFFF) * kBank;
    } else if (IEq(a, "/T") || IEq(a, "/U") || IEq(a, "/ST") || IEq(a, "/SST")) {
    } else if (IEq(a, "/B")) {
      c.hex = false;
    } else if (IEq(a, "/M")) {
      c.merge = true;
    } else if (a.size() >= 3 && a[0] == '/' && (a[1] == 'M' || a[1] == 'm')) {
      c.merge = multi = true;
      n = Digits(a, 2) & 0xFF;
    } else if (IEq(a, "/C")) {
      c.onlyCheck = false;
      c.chkProtect = true;
    } else if (IEq(a, "/O")) {
      if (k + 1 >= argc - 1) return c;
      c.opc = true;
      c.opcAddr = HexValue(argv[k + 1]);
      c.opcSize = HexValue(argv[k + 2]);
      if (c.opcSize > 0x8000) return c;
      k += 2;
      if (!basic && k + 1 < argc && IEq(argv[k + 1], "/F")) {
        c.opcFromFile = true;
        ++k;
      }
    } else if (argc - k <= 4) {
      break;
    } else {
      return c;
    }
  }
  c.multi = multi;
  if (!multi) {
    for (; k < argc; ++k) c.files.push_back(argv[k]);
  } else if (k < argc) {
    const std::string& t = argv[k];
    const size_t dot = std::min(t.find('.'), t.size());
    for (uint32_t i = 0; i < n && i < 16; ++i) {
      const char idx = static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10));
      c.files.push_back(t.substr(0, dot) + idx + t.substr(dot));
    }
  }
  c.usage = false;
  return c;
}

Prediction Predict(const Run& run, const World& before, const Images& images) {
  const Cmd c = ParseCommandLine(run.args, run.basic);
  if (c.usage) {
    Prediction p = Unchanged(before, 0);
    p.present.push_back("Ex 1: QULFLASH <Port>");
    p.absent.push_back("Flash Type");
    p.why = "the command line is rejected";
    return p;
  }
  if (c.port != run.position) {
    // Nothing answers at the position the command names.
    Prediction p = Error(before, 0, "no drive at that position");
    if (SetUpFault(run)) p.violationsAllowed = true;
    return p;
  }
  Prediction p = c.op == 'W'   ? PredictWrite(run, c, before, images)
                 : c.op == 'I' ? PredictIceWrite(run, c, before, images)
                               : PredictRead(run, c, before);
  // Faults that can end a run before the command gets to its own errors.
  if (SetUpFault(run)) {
    OpenForSetUp(&p, before);
  } else if (FindFault(run, "power-cut") && !p.open) {
    p.open = true;
    p.codes = {0, Status(0), Status(12)};
    p.violationsAllowed = true;
    p.why = "the drive's power cut";
  } else if (FindFault(run, "bus-timeout") && c.chkProtect) {
    p.open = true;
    p.codes.insert({0, Status(12)});
    p.why = "a bus that stops answering the protection check";
  }
  if (p.open && p.pwrcurChoices.empty()) p.pwrcurChoices = {before.pwrcur};
  return p;
}

}  // namespace soak
