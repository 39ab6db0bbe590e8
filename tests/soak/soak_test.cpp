// SPDX-License-Identifier: GPL-2.0-or-later
// The soak: long random sequences of W, R, SR and SW (with C now and then)
// on one virtual drive whose flash persists from run to run, each run
// checked against the shadow model. Random chips, both editions, random
// images, banks and options, random faults, and now and then a command line
// that must be refused.
//
// Short run (part of every ctest): as many sequences as fit in a budget of
// wall-clock time (QULFLASH_SOAK_SECONDS, set by the build), so that the
// suite takes the same time on a slow machine and a fast one. On demand:
//   QULFLASH_SOAK_MINUTES=10 tests/soak/soak_tests      (or QULFLASH_SOAK_RUNS=N)
//   ctest -L soak-long                                  (ten minutes)
// The short run always plays the same fixed master seed, from its first
// sequence on; the long one, and QULFLASH_SOAK_SEED=random, take a new one
// from the clock. The master seed is printed at the start (set it with
// QULFLASH_SOAK_SEED=S), each sequence's seed at the start of the sequence,
// and at the end how many sequences of the master seed were played, with
// the line that plays exactly those again (QULFLASH_SOAK_SEQUENCES=N); a
// failure prints the line that replays its sequence alone
// (QULFLASH_SOAK_ONLY=SEED).
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/soak/shadow_model.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace soak;
using testsupport::kBank;

#ifndef QULFLASH_SOAK_DEFAULT_SECONDS
#define QULFLASH_SOAK_DEFAULT_SECONDS 10
#endif

// Sequences that once found a fault, replayed in every run (with the
// generator as it stands; soak_regression_test.cpp pins the faults down
// independently of it):
// - F49B002UA, a two-bank write whose erase before the second bank wiped the
//   first (96 KB sector across banks 2 and 3);
// - SST25VF040, a write retried after a serial chunk failed, which sent the
//   parallel reset sequence to the drive's serial interface.
// Sequences that once failed: two program faults, and two outcomes an
// earlier model did not allow for (a stray command byte after a hung program
// cycle; an OPC area captured from a drive whose power was cut), and a
// failed write that programmed its OPC area back into an image bank its
// erase had not reached yet.
const uint64_t kRegressionSeeds[] = {0x11402f2430284f2cull, 0x89242d2dd9d4a40dull, 0x0d410b41ccc18918ull,
                                     0x210e14679293544bull, 0x993fb4e84e56a333ull};
constexpr uint64_t kDefaultMasterSeed = 0x51a3c0ffee5eed01ull;
constexpr size_t kRegressionCount = sizeof kRegressionSeeds / sizeof kRegressionSeeds[0];

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 0);
}

std::string HexSeed(uint64_t s) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, s);
  return buf;
}

struct Totals {
  uint64_t runs = 0;
  uint64_t faulted = 0;
  uint64_t refused = 0;
  uint64_t modelledUs = 0;
  uint64_t sequences = 0;
  uint64_t reruns = 0;     // failed writes run again without their fault
  uint64_t badCopies = 0;  // of them: a safety copy read from a drive that had stopped answering
};

class Sequence {
 public:
  Sequence(uint64_t seed, Totals* totals) : seed_(seed), rng_(seed), totals_(totals) {}

  // Runs the whole sequence; FALSE after the first mismatch (reported).
  bool Play();

 private:
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  std::string Case(std::string s) {
    if (Chance(30))
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  Bytes Data(size_t n);
  Bytes BankData();
  Image WriteImage(const std::string& name, bool hex, size_t banks);
  void MakeRun(Run* run, Images* images);
  bool Check(const Run& run, const Prediction& p, const testsupport::ProcessResult& r, const World& before);
  std::vector<std::string> UnfinishedCopies() const;
  bool Rerun(const Run& run, const Images& images, const World& before);
  testsupport::ProcessResult SimRun(const Run& run);
  void Report(const Run& run, const Prediction& p, const testsupport::ProcessResult& r, const std::string& what);

  uint64_t seed_;
  std::mt19937_64 rng_;
  Totals* totals_;
  const Chip* chip_ = nullptr;
  int position_ = 1;
  std::string dir_;
  World world_;
  int index_ = 0;
  std::vector<std::string> scratch_;  // files of the current run, removed after it
};

Bytes Sequence::Data(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i += 0x1000) {
    const bool blank = Chance(12);
    for (size_t k = i; k < i + 0x1000 && k < n; ++k) b[k] = blank ? 0xFF : static_cast<uint8_t>(rng_());
  }
  return b;
}

// The ICE chip (no ID mode) and the x16 parts (on the first, x8 try)
// answer identification with their first two bytes: keep them off every
// catalogue pair, so that they are taken for what they are.
Bytes Sequence::BankData() {
  Bytes b = Data(kBank);
  if (chip_->idFromArray) {
    b[0] = 0x12;
    b[1] = 0x34;
  }
  if (b[0] == ':') b[0] = 0x3B;  // a BIN image must not look like HEX
  return b;
}

Image Sequence::WriteImage(const std::string& name, bool hex, size_t banks) {
  Image img;
  const std::string path = dir_ + "/" + name;
  scratch_.push_back(path);
  for (size_t j = 0; j < banks; ++j) img.banks.push_back(BankData());
  if (hex) {
    std::string text;
    const int broken = Chance(4) ? static_cast<int>(Below(static_cast<uint32_t>(banks))) : -1;
    const bool truncated = broken < 0 && Chance(3);
    for (size_t j = 0; j < banks; ++j) {
      std::pair<uint32_t, uint32_t> hole{0, 0};
      if (Chance(20)) {
        const uint32_t lo = Below(kBank / 16) * 16;
        hole = {lo, lo + 16 * (1 + Below((kBank - lo) / 16))};
        for (uint32_t a = hole.first; a < hole.second; ++a) img.banks[j][a] = 0xFF;
      }
      std::string one = testsupport::HexOf({img.banks[j]}, hole);
      one.resize(one.size() - std::string(":00000001FF\n").size());
      if (static_cast<int>(j) == broken && !one.empty()) {
        // A data record whose checksum is one off.
        size_t line = one.rfind(':', Below(static_cast<uint32_t>(one.size())));
        if (line == std::string::npos) line = 0;
        const size_t end = one.find('\n', line);
        char& last = one[end - 1];
        last = last == '0' ? '1' : '0';
      }
      text += one;
      if (j + 1 < banks) text += ":00000155AA\n";
    }
    if (!truncated) text += ":00000001FF\n";
    testsupport::WriteText(path, text);
    if (broken >= 0) {
      img.badBank = broken;
      img.badCode = 6;
    } else if (truncated) {
      img.badBank = static_cast<int>(banks) - 1;
      img.badCode = 6;
    }
  } else {
    Bytes raw;
    for (const Bytes& b : img.banks) raw.insert(raw.end(), b.begin(), b.end());
    if (Chance(3)) {
      raw.clear();
      img.banks.clear();
      img.badBank = 0;
      img.badCode = 5;
    } else if (Chance(40)) {
      // A last bank that ends early: the rest of it is FFh.
      const size_t keep = 1 + Below(kBank - 1);
      raw.resize(raw.size() - kBank + keep);
      std::fill(img.banks.back().begin() + keep, img.banks.back().end(), 0xFF);
    }
    testsupport::WriteBytes(path, raw);
  }
  if (img.badBank >= 0) img.banks.resize(static_cast<size_t>(img.badBank));
  return img;
}

void Sequence::MakeRun(Run* run, Images* images) {
  const Chip& chip = *chip_;
  const bool ice = chip.kind == Kind::Ice;
  run->chip = chip_;
  run->position = position_;
  run->basic = chip.inBasic && Chance(30);
  const uint32_t chipBanks = chip.size / kBank;

  // The command.
  char op;
  const uint32_t pick = Below(100);
  if (ice) {
    op = pick < 50 ? 'I' : pick < 92 ? 'S' : 'W';
  } else {
    op = pick < 50 ? 'W' : pick < 80 ? 'R' : pick < 95 ? 'S' : 'C';
  }
  const std::string tag = std::to_string(index_);
  std::vector<std::string> opts;
  std::vector<std::string> names;
  const bool hex = Chance(55);
  if (!hex) opts.push_back(Case("/B"));

  // Banks: mostly inside the chip, now and then past its end.
  uint32_t start = Below(chipBanks);
  uint32_t files = 1 + Below(op == 'R' || op == 'S' ? 3 : 4);
  if (!Chance(6)) {
    if (op != 'I' && start + files > chipBanks) files = chipBanks - start;
  } else if (Chance(30)) {
    start = chipBanks + Below(3);
  }
  if (files == 0) files = 1;
  if (start != 0 || Chance(50)) {
    opts.push_back((Chance(50) ? "/A" : "/a") + std::to_string(start));
  }
  if (start == 0 && Chance(5)) opts.push_back("/A");  // no digits: bank 0

  bool template_ = false;
  uint32_t templateCount = 0;
  if ((op == 'W' || op == 'I') && Chance(15)) {
    template_ = true;
    templateCount = Below(5);
    opts.push_back(Case("/M") + std::to_string(templateCount));
  } else if ((op == 'R' || op == 'S') && Chance(25)) {
    opts.push_back(Case("/M"));
  } else if (op == 'W' && Chance(8)) {
    opts.push_back(Case("/M"));
  }
  if (Chance(15)) opts.push_back(Case("/U"));
  if (Chance(8)) opts.push_back(Case("/T"));
  if (op != 'C' && Chance(8)) opts.push_back(Case("/C"));
  if (chip.stPart) opts.push_back(Case("/ST"));
  if (chip.kind == Kind::Serial && !chip.stPart && Chance(20)) opts.push_back(Case("/SST"));
  std::shuffle(opts.begin(), opts.end(), rng_);

  // The OPC area: inside the chip, any length up to 8000h.
  bool opcLast = false;
  if (!ice && (op == 'W' ? Chance(40) : Chance(15))) {
    uint32_t len = Chance(10) ? 0x8000 : Chance(5) ? 0 : 1 + Below(0x8000);
    if (len > chip.size) len = chip.size;
    const uint32_t addr = Chance(50) ? Below(chip.size - len + 1) : (Below(chipBanks) * kBank + 0xF000) % (chip.size - len + 1);
    char a[16], l[16];
    std::snprintf(a, sizeof a, Chance(50) ? "%05X" : "%x", addr);
    std::snprintf(l, sizeof l, "%X", len);
    std::vector<std::string> o{Case("/O"), a, l};
    if (op == 'W' && (run->basic ? Chance(3) : Chance(45))) o.push_back(Case("/F"));
    const size_t at = Below(static_cast<uint32_t>(opts.size() + 1));
    opts.insert(opts.begin() + static_cast<long>(at), o.begin(), o.end());
    opcLast = op == 'W' && o.size() == 3 && Chance(5);
    if (opcLast) opts.insert(opts.end(), o.begin(), o.end());
  }

  // The names, and the images behind them.
  const std::string ext = hex ? ".hex" : ".bin";
  if (op == 'W' || op == 'I') {
    if (template_) {
      names.push_back("m" + tag + ext);
      for (uint32_t i = 0; i < templateCount; ++i) {
        const std::string n = "m" + tag + std::to_string(i) + ext;
        if (i == 0 ? Chance(3) : Chance(10)) continue;
        (*images)[n] = WriteImage(n, hex, 1 + (Chance(25) ? Below(2) : 0));
      }
    } else if (!opcLast) {
      for (uint32_t i = 0; i < files; ++i) {
        const std::string n = "w" + tag + "_" + std::to_string(i) + ext;
        names.push_back(n);
        if (i == 0 ? Chance(3) : Chance(10)) continue;
        (*images)[n] = WriteImage(n, hex, 1 + (Chance(30) ? Below(ice ? 2 : 3) : 0));
      }
    }
  } else if (op != 'C') {
    for (uint32_t i = 0; i < files; ++i) {
      names.push_back("r" + tag + "_" + std::to_string(i) + ext);
      scratch_.push_back(dir_ + "/" + names.back());
    }
  }

  std::string port = std::to_string(position_);
  if (Chance(3)) port = std::to_string(1 + (position_ % 4));  // no drive there
  const char* const opText[] = {"W", "R", "SR", "C", "SW"};
  const std::string cmd = op == 'W' ? opText[0] : op == 'R' ? opText[1] : op == 'S' ? opText[2] : op == 'C' ? opText[3] : opText[4];
  run->args = {port, Case(cmd)};
  if (op != 'C') {
    run->args.insert(run->args.end(), opts.begin(), opts.end());
    run->args.insert(run->args.end(), names.begin(), names.end());
  }

  // Now and then a command line the program must refuse.
  if (Chance(4)) {
    switch (Below(6)) {
      case 0: run->args[0] = Chance(50) ? "0" : "5"; break;
      case 1: run->args = {port, Case(cmd)}; break;  // R and W need a name
      case 2: run->args = {port, "x" + cmd, "f.hex"}; break;
      case 3:
        for (int i = 0; i < 5; ++i) run->args.push_back("extra" + std::to_string(i) + ".hex");
        break;
      case 4: run->args = {port, Case(cmd), "/O", "1F000", "8001", "f.hex"}; break;
      default:
        while (run->args.size() < 20) run->args.insert(run->args.begin() + 2, "/T");
        break;
    }
  }

  // A fault now and then.
  if (Chance(25)) {
    Fault f;
    const uint32_t k = Below(100);
    const bool small = Chance(60);
    auto inChip = [&]() { return Below(chip.size); };
    auto inWritten = [&]() { return (start * kBank + Below(files * kBank)) % chip.size; };
    if (k < 25) {
      f = {"program-fail", Chance(70) ? inWritten() : inChip(), small ? 1 + Below(10) : kForever};
    } else if (k < 45) {
      f = {"erase-fail", Chance(70) ? inWritten() : inChip(), small ? 1 + Below(10) : kForever};
    } else if (k < 55 && chip.size > kBank && chip.waitsOnBus) {
      // Only where the program waits on the bus at every byte can it see
      // a bus that never gets ready; elsewhere it reads what the bus holds.
      f = {"bus-timeout", kBank + Below(chip.size - kBank), small ? 1 + Below(10) : kForever};
    } else if (k < 65 && !ice) {
      f = {"toggle-stuck", 0, small ? 1 + Below(10) : kForever};
    } else if (k < 75) {
      f = {"power-cut", 0, 1 + Below(Chance(50) ? 400 : 400000)};
    } else if (k < 85 && ice) {
      f = {"ice-verify", Chance(70) ? inWritten() : inChip(), 0};
    } else {
      static const char* const kSetUp[] = {"busy", "no-upgrade", "stuck", "stop-check"};
      f = {kSetUp[Below(4)], 0, Chance(50) ? kForever : 1 + Below(3)};
      if (f.name == "stop-check" && f.count == kForever) f.count = 1 + Below(200);
    }
    run->faults.push_back(f);
  }
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& a : v) s += (s.empty() ? "" : " ") + a;
  return s;
}

void Sequence::Report(const Run& run, const Prediction& p, const testsupport::ProcessResult& r,
                      const std::string& what) {
  std::ostringstream o;
  o << "soak mismatch in sequence " << HexSeed(seed_) << ", run " << index_ << ": " << what << "\n"
    << "  chip " << run.chip->name << " at position " << run.position << (run.basic ? ", basic edition" : "")
    << "\n  command: qulflash " << Join(run.args) << "\n";
  for (const Fault& f : run.faults) o << "  fault: " << f.Arg() << "\n";
  o << "  model: " << (p.why.empty() ? "normal end" : p.why) << ", status " << p.status;
  if (p.open) {
    o << " (or any of";
    for (int c : p.codes) o << " " << c;
    o << ")";
  }
  o << "\n  got status " << r.status << "\n  stdout tail: ";
  const std::string tail = r.out.size() > 300 ? r.out.substr(r.out.size() - 300) : r.out;
  for (char c : tail) o << (c == '\b' ? '~' : c == '\r' ? '|' : c);
  o << "\n  stderr head: " << r.err.substr(0, 400) << "\n  replay: QULFLASH_SOAK_ONLY=" << HexSeed(seed_) << " "
    << std::filesystem::read_symlink("/proc/self/exe").string() << " --gtest_filter=Soak.RandomSequences\n"
    << "  files kept in " << dir_ << "\n";
  ADD_FAILURE() << o.str();
}

std::string FirstDifference(const Bytes& want, const Bytes& got) {
  if (want.size() != got.size()) return "size " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
  size_t n = 0, first = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i] && n++ == 0) first = i;
  }
  if (n == 0) return "";
  char buf[120];
  std::snprintf(buf, sizeof buf, "%zu bytes differ, the first at %05zXh: %02Xh, want %02Xh", n, first, got[first],
                want[first]);
  return buf;
}

bool Sequence::Check(const Run& run, const Prediction& p, const testsupport::ProcessResult& r, const World& before) {
  const bool statusOk = r.status == p.status || (p.open && p.codes.count(r.status) > 0);
  if (!statusOk) {
    Report(run, p, r, "exit status");
    return false;
  }
  if (!p.violationsAllowed && r.err.find("qulflash-sim: violation:") != std::string::npos) {
    Report(run, p, r, "the drive saw a protocol violation");
    return false;
  }
  const Bytes got = testsupport::ReadBytes(dir_ + "/flash.bin");
  std::optional<Bytes> pwrcur;
  if (testsupport::FileExists(dir_ + "/pwrcur.bin")) pwrcur = testsupport::ReadBytes(dir_ + "/pwrcur.bin");

  // Under a fault that can leave stray bytes, an error the plan itself ends
  // with may have come early, from the fault: only the invariants then hold.
  const bool normal = !p.open || (r.status == p.status && (r.status == 0 || !p.looseInside));
  if (normal) {
    for (const std::string& t : p.present) {
      if (r.out.find(t) == std::string::npos) {
        Report(run, p, r, "missing console text \"" + t + "\"");
        return false;
      }
    }
    for (const std::string& t : p.absent) {
      if (r.out.find(t) != std::string::npos) {
        Report(run, p, r, "unexpected console text \"" + t + "\"");
        return false;
      }
    }
    const bool keptOld = p.open && p.ffMayKeepOld;
    if (keptOld || p.strayCommandBytes) {
      for (size_t a = 0; a < got.size() && a < p.after.flash.size(); ++a) {
        const uint8_t want = p.after.flash[a];
        const bool old = keptOld && want == 0xFF && got[a] == before.flash[a];
        const bool stray =
            p.strayCommandBytes && IsUnlockOffset(static_cast<uint32_t>(a)) && (got[a] & ~want & 0xFF) == 0;
        if (got[a] != want && !old && !stray) {
          Report(run, p, r, "flash differs at " + std::to_string(a));
          return false;
        }
      }
    } else {
      const std::string diff = FirstDifference(p.after.flash, got);
      if (!diff.empty()) {
        Report(run, p, r, "flash: " + diff);
        return false;
      }
    }
    if (pwrcur != p.after.pwrcur) {
      Report(run, p, r, std::string("pwrcur.bin: ") + (pwrcur ? FirstDifference(p.after.pwrcur.value_or(Bytes{}), *pwrcur) : "missing"));
      return false;
    }
    for (const Output& o : p.outputs) {
      const std::string path = dir_ + "/" + o.name;
      if (!testsupport::FileExists(path)) {
        Report(run, p, r, "no image " + o.name);
        return false;
      }
      Bytes want, have;
      for (const Bytes& b : o.banks) want.insert(want.end(), b.begin(), b.end());
      if (o.hex) {
        const std::string text = testsupport::ReadText(path);
        const std::vector<Bytes> banks = testsupport::ParseHexBanks(text);
        if (banks.size() != o.banks.size()) {
          Report(run, p, r, o.name + " holds " + std::to_string(banks.size()) + " banks");
          return false;
        }
        for (const Bytes& b : banks) have.insert(have.end(), b.begin(), b.end());
      } else {
        have = testsupport::ReadBytes(path);
      }
      const std::string diff = FirstDifference(want, have);
      if (!diff.empty()) {
        Report(run, p, r, o.name + ": " + diff);
        return false;
      }
    }
    for (const std::string& n : p.noFiles) {
      if (testsupport::FileExists(dir_ + "/" + n)) {
        Report(run, p, r, n + " was created");
        return false;
      }
    }
    world_ = p.after;
    if ((p.open && p.ffMayKeepOld) || p.strayCommandBytes) world_.flash = got;
    return true;
  }

  // An open end: only the invariants.
  if (got.size() != before.flash.size()) {
    Report(run, p, r, "flash size changed");
    return false;
  }
  for (size_t a = 0; a < got.size(); ++a) {
    const uint8_t old = before.flash[a], now = got[a], next = p.after.flash[a];
    bool inside = false;
    for (const Range& rg : p.touchable) inside = inside || (a >= rg.lo && a < rg.hi);
    const bool stray = p.strayCommandBytes && IsUnlockOffset(static_cast<uint32_t>(a)) && (now & ~old & 0xFF) == 0;
    const bool ok = stray || (inside ? (p.looseInside || now == old || now == 0xFF || now == next || now == (old & next))
                                     : now == old);
    if (!ok) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "flash byte %05zXh is %02Xh (old %02Xh, new %02Xh)%s", a, now, old, next,
                    inside ? "" : ", outside what the run may touch");
      Report(run, p, r, buf);
      return false;
    }
  }
  bool pwrOk = p.pwrcurOpen;
  for (const auto& c : p.pwrcurChoices) pwrOk = pwrOk || c == pwrcur;
  if (!pwrOk) {
    Report(run, p, r, "pwrcur.bin is none of the allowed contents");
    return false;
  }
  world_.flash = got;
  world_.pwrcur = pwrcur;
  return true;
}

testsupport::ProcessResult Sequence::SimRun(const Run& run) {
  std::vector<std::string> sim{"--chip", chip_->name, "--flash", dir_ + "/flash.bin", "--at",
                               std::to_string(position_), "--report"};
  if (run.basic) sim.push_back("--basic");
  for (const Fault& f : run.faults) sim.insert(sim.end(), {"--fault", f.Arg()});
  return testsupport::Sim(dir_, sim, run.args);
}

std::vector<std::string> Sequence::UnfinishedCopies() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("qulflash-safety-", 0) == 0) names.push_back(n);
  }
  return names;
}

// A write that a fault ended with an error, run again at once without the
// fault, must leave what the write would have left had it run clean from
// the start: the flash, pwrcur.bin and the console's closing line. The
// copy then is the undo of the write, and no unfinished copy is left.
bool Sequence::Rerun(const Run& run, const Images& images, const World& before) {
  const std::vector<std::string> copies = UnfinishedCopies();
  if (copies.empty()) return true;
  Run clean = run;
  clean.faults.clear();
  const Prediction p = Predict(clean, before, images);
  // The copy of a drive that had stopped answering before the read holds
  // the bus's bytes, not the flash's: the rerun must refuse it, changing
  // nothing, and the technician moves it away.
  bool badCopy = false;
  for (const std::string& n : copies) {
    const size_t at = n.rfind("-a");
    const uint32_t first = static_cast<uint32_t>(std::strtoul(n.c_str() + at + 2, nullptr, 10));
    const Bytes copy = testsupport::ReadBytes(dir_ + "/" + n);
    const size_t from = static_cast<size_t>(first) * testsupport::kBank;
    badCopy = badCopy || from + copy.size() > before.flash.size() ||
              !std::equal(copy.begin(), copy.end(), before.flash.begin() + static_cast<long>(from));
  }
  ++totals_->reruns;
  const testsupport::ProcessResult r = SimRun(clean);
  if (badCopy) {
    ++totals_->badCopies;
    if (r.status != 0 && (r.status != 252 || testsupport::ReadBytes(dir_ + "/flash.bin") != world_.flash)) {
      Report(clean, p, r, "the rerun over a copy read from a dead drive changed the flash");
      return false;
    }
    if (r.status == 0 && !Check(clean, p, r, before)) return false;
    for (const std::string& n : copies) std::filesystem::remove(dir_ + "/" + n);
    if (r.status != 0) return true;
  } else if (!Check(clean, p, r, before)) {
    return false;
  }
  if (p.status == 0 && !UnfinishedCopies().empty()) {
    Report(clean, p, r, "an unfinished safety copy is left after the rerun");
    return false;
  }
  for (const std::string& n : UnfinishedCopies()) std::filesystem::remove(dir_ + "/" + n);
  return true;
}

bool Sequence::Play() {
  const std::vector<Chip>& chips = SoakChips();
  std::vector<const Chip*> ice, rest;
  for (const Chip& c : chips) (c.kind == Kind::Ice ? ice : rest).push_back(&c);
  chip_ = (Chance(12) && !ice.empty()) ? ice[0] : rest[Below(static_cast<uint32_t>(rest.size()))];
  position_ = 1 + static_cast<int>(Below(4));
  dir_ = testsupport::FreshDir("soak_" + HexSeed(seed_));
  std::printf("[soak] sequence %s: %s at position %d\n", HexSeed(seed_).c_str(), chip_->name.c_str(), position_);
  std::fflush(stdout);

  world_.flash = Data(chip_->size);
  if (chip_->idFromArray) {
    world_.flash[0] = 0x12;
    world_.flash[1] = 0x34;
  }
  testsupport::WriteBytes(dir_ + "/flash.bin", world_.flash);
  if (Chance(40)) {
    world_.pwrcur = Data(Below(0x9000));
    testsupport::WriteBytes(dir_ + "/pwrcur.bin", *world_.pwrcur);
  }

  const int runs = 4 + static_cast<int>(Below(9));
  for (index_ = 0; index_ < runs; ++index_) {
    // The technician's folder changes between runs now and then.
    if (Chance(8)) {
      if (world_.pwrcur && Chance(50)) {
        std::filesystem::remove(dir_ + "/pwrcur.bin");
        world_.pwrcur.reset();
      } else {
        world_.pwrcur = Data(Below(0x9000));
        testsupport::WriteBytes(dir_ + "/pwrcur.bin", *world_.pwrcur);
      }
    }
    Run run;
    Images images;
    scratch_.clear();
    MakeRun(&run, &images);
    const World before = world_;
    const Prediction p = Predict(run, before, images);
    if (std::getenv("QULFLASH_SOAK_VERBOSE")) {
      std::printf("[soak]   run %d:%s qulflash %s", index_, run.basic ? " (basic)" : "", Join(run.args).c_str());
      for (const Fault& f : run.faults) std::printf(" [%s]", f.Arg().c_str());
      for (const auto& im : images) std::printf(" {%s: %zu banks, bad %d}", im.first.c_str(), im.second.banks.size(), im.second.badBank);
      std::printf(" -> %d%s%s\n", p.status, p.open ? " (open)" : "", p.why.empty() ? "" : (", " + p.why).c_str());
    }

    const testsupport::ProcessResult r = SimRun(run);

    ++totals_->runs;
    if (!run.faults.empty()) ++totals_->faulted;
    if (p.why == "the command line is rejected") ++totals_->refused;
    const size_t at = r.err.find("qulflash-sim: modelled time: ");
    if (at != std::string::npos) totals_->modelledUs += std::strtoull(r.err.c_str() + at + 29, nullptr, 10);

    if (!Check(run, p, r, before)) return false;
    if (!Rerun(run, images, before)) return false;
    for (const std::string& f : scratch_) std::filesystem::remove(f);
  }
  std::filesystem::remove_all(dir_);
  ++totals_->sequences;
  return true;
}

void PrintTotals(const Totals& t, double wallSeconds) {
  std::printf("[soak] %" PRIu64 " sequences, %" PRIu64 " runs (%" PRIu64 " with a fault, %" PRIu64
              " refused command lines, %" PRIu64 " failed writes run again, %" PRIu64
              " of them over a copy from a dead drive), %.2f modelled hours, %.1f s wall\n",
              t.sequences, t.runs, t.faulted, t.refused, t.reruns, t.badCopies, static_cast<double>(t.modelledUs) / 3.6e9,
              wallSeconds);
  std::fflush(stdout);
}

TEST(Soak, RandomSequences) {
  const uint64_t only = EnvNumber("QULFLASH_SOAK_ONLY", 0);
  // The run of every ctest is the same sequences each time, so that a red
  // build always means a change; QULFLASH_SOAK_SEED=random explores new ones.
  const char* seedText = std::getenv("QULFLASH_SOAK_SEED");
  const uint64_t master =
      seedText && std::string(seedText) == "random"
          ? static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
          : EnvNumber("QULFLASH_SOAK_SEED", kDefaultMasterSeed);
  // What ends the run: a number of sequences or of runs when asked for,
  // else minutes when asked for, else the short run's seconds.
  const uint64_t sequences = EnvNumber("QULFLASH_SOAK_SEQUENCES", 0);
  const uint64_t runs = EnvNumber("QULFLASH_SOAK_RUNS", 0);
  const uint64_t minutes = EnvNumber("QULFLASH_SOAK_MINUTES", 0);
  const double seconds = minutes ? 60.0 * static_cast<double>(minutes)
                                 : static_cast<double>(EnvNumber("QULFLASH_SOAK_SECONDS", QULFLASH_SOAK_DEFAULT_SECONDS));
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  Totals totals;
  if (only != 0) {
    Sequence(only, &totals).Play();
  } else {
    std::printf("[soak] master seed %s (QULFLASH_SOAK_SEED=%s replays the lot)\n", HexSeed(master).c_str(),
                HexSeed(master).c_str());
    int failures = 0;
    uint64_t played = 0;
    for (uint64_t i = 0; failures < 3; ++i) {
      // At least one sequence, however slow the machine.
      if (sequences ? i >= sequences : runs ? totals.runs >= runs : i > 0 && elapsed() >= seconds) break;
      if (!Sequence(SplitMix(master + i), &totals).Play()) ++failures;
      played = i + 1;
    }
    std::printf("[soak] played sequences 0 to %" PRIu64 " of master seed %s (seeds %s to %s); "
                "QULFLASH_SOAK_SEED=%s QULFLASH_SOAK_SEQUENCES=%" PRIu64 " plays them again\n",
                played - 1, HexSeed(master).c_str(), HexSeed(SplitMix(master)).c_str(),
                HexSeed(SplitMix(master + played - 1)).c_str(), HexSeed(master).c_str(), played);
  }
  PrintTotals(totals, elapsed());
}

TEST(Soak, RegressionSequences) {
  Totals totals;
  for (size_t i = 0; i < kRegressionCount; ++i) EXPECT_TRUE(Sequence(kRegressionSeeds[i], &totals).Play());
  PrintTotals(totals, 0);
}

}  // namespace
