// SPDX-License-Identifier: GPL-2.0-or-later
// The flash map of a rehearsal; see flash_map.h.
#include "tools/sim/flash_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace simmap {

namespace {

// Labels each 64 KB bank by comparing the chip's bytes before and after a run and combining that
// with the erase and program bits of the events. OpcAreaOf finds the area in the arguments, and
// FlashMap then compares that area separately inside each written bank.
constexpr uint32_t kBank = 0x10000;

bool ParseHex(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || text[0] == '-' || text[0] == '+') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string Hex5(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%05Xh", static_cast<unsigned>(v));
  return text;
}

}  // namespace

Area OpcAreaOf(const std::vector<std::string>& programArgs, uint32_t chipSize) {
  Area area;
  for (size_t i = 0; i + 2 < programArgs.size(); ++i) {
    if (strcasecmp(programArgs[i].c_str(), "/O") != 0) continue;
    uint32_t start = 0;
    uint32_t length = 0;
    if (!ParseHex(programArgs[i + 1], &start) || !ParseHex(programArgs[i + 2], &length)) continue;
    // Clearing first makes a later /O override an earlier one even when its own area is off the
    // chip.
    area = Area();
    // Subtracting avoids the overflow that start + length could have: with start 7C000h on an
    // 80000h chip, lengths up to 4000h pass.
    if (length > 0 && start < chipSize && length <= chipSize - start) area = Area{true, start, length};
  }
  return area;
}

std::string FlashMap(const std::string& chipName, const std::vector<uint8_t>& before,
                     const std::vector<uint8_t>& after, const vdrive::FlashEvents& events, const Area& opc) {
  const uint32_t size = static_cast<uint32_t>(after.size());
  if (size == 0) return "flash map: no chip on the drive's flash bus\n";
  auto old = [&](uint32_t a) -> uint8_t { return a < before.size() ? before[a] : 0xFF; };
  auto same = [&](uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; ++a) {
      if (after[a] != old(a)) return false;
    }
    return true;
  };

  const uint32_t banks = (size + kBank - 1) / kBank;
  std::string map = "flash map: " + chipName + ", " + std::to_string(size / 1024) + " KB, " + std::to_string(banks) +
                    (banks == 1 ? " bank\n" : " banks of 64 KB\n");
  for (uint32_t b = 0; b < banks; ++b) {
    const uint32_t from = b * kBank;
    const uint32_t to = std::min(size, from + kBank);
    // The masks are read for 32 banks only, since shifting a 32-bit value by 32 or more is
    // undefined.
    const bool erased = b < 32 && (events.erasedBanks >> b & 1u);
    const bool programmed = b < 32 && (events.programmedBanks >> b & 1u);
    const bool kept = same(from, to);
    const bool blank = std::all_of(after.begin() + from, after.begin() + to, [](uint8_t v) { return v == 0xFF; });
    std::string what;
    if (!erased && !programmed) {
      what = kept ? "unchanged" : "changed";
    } else if (erased && blank) {
      // Tested before kept, so a bank that was blank already and is erased again counts as erased.
      what = "erased";
    } else if (kept) {
      what = programmed ? "restored" : "unchanged, its erase failed";
    } else if (!programmed) {
      what = "partly erased";
    } else {
      what = "written";
      // An area across a boundary is reported in parts: start FF00h with length 200h gives
      // 0FF00h-0FFFFh in bank 0 and 10000h-100FFh in bank 1.
      if (opc.set && opc.start < to && opc.start + opc.length > from) {
        const uint32_t a = std::max(from, opc.start);
        const uint32_t e = std::min(to, opc.start + opc.length);
        what += ", OPC area " + Hex5(a) + "-" + Hex5(e - 1) + (same(a, e) ? " kept" : " changed");
      }
    }
    char line[96];
    std::snprintf(line, sizeof line, "bank %-2u %s-%s  ", static_cast<unsigned>(b), Hex5(from).c_str(),
                  Hex5(to - 1).c_str());
    map += line + what + "\n";
  }
  return map;
}

}  // namespace simmap
