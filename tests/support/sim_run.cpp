// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/sim_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

// Builds flash images and hex files for tests, runs the simulator on them and checks how the run
// ended. A test lays a patterned image into a flash buffer, saves it with Drive, passes the
// options that returns to Sim, and hands the result to the Expect functions, which print the whole
// run on failure. HexOf and ParseHexBanks are the two directions of one banked hex format.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 8);
    // FFh is the erased value, so a pattern byte never looks like unprogrammed flash.
    if (b[i] == 0xFF) b[i] = 0x5A;
  }
  return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

void Put(Bytes& flash, uint32_t at, const Bytes& data) { std::copy(data.begin(), data.end(), flash.begin() + at); }

unsigned Sum16(const Bytes& b, size_t from, size_t n) {
  unsigned s = 0;
  // Comparing i - from with n, not i with from + n, cannot overflow for a huge n; the sum then
  // simply stops at the buffer's end.
  for (size_t i = from; i < b.size() && i - from < n; ++i) s += b[i];
  return s & 0xFFFF;
}

ProcessResult Sim(const std::string& dir, const std::vector<std::string>& simArgs,
                  const std::vector<std::string>& progArgs) {
  std::vector<std::string> argv{QULFLASH_SIM};
  argv.insert(argv.end(), simArgs.begin(), simArgs.end());
  // Separates the simulator's own options from the arguments of the program it runs.
  argv.push_back("--");
  argv.insert(argv.end(), progArgs.begin(), progArgs.end());
  return RunProcess(argv, dir);
}

std::vector<std::string> Drive(const std::string& chip, const std::string& dir, const Bytes& flash) {
  WriteBytes(dir + "/flash.bin", flash);
  return {"--chip", chip, "--flash", dir + "/flash.bin"};
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Show(const ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

void ExpectNoViolation(const ProcessResult& r) {
  EXPECT_EQ(r.err.find("qulflash-sim: violation:"), std::string::npos) << Show(r);
}

void ExpectError(const ProcessResult& r, int code, const std::string& message) {
  // Code 3, for example, must end with status 252. Protocol violations are not checked here,
  // unlike in ExpectGoodEnd.
  EXPECT_EQ(r.status, 255 - code) << Show(r);
  EXPECT_NE(r.out.find("\nERR:" + message + "\n"), std::string::npos) << Show(r);
  EXPECT_EQ(r.out.find("Please REBOOT"), std::string::npos) << Show(r);
}

void ExpectGoodEnd(const ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << Show(r);
  EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << Show(r);
  EXPECT_NE(r.out.find("\n>>> Please REBOOT your PC !\n"), std::string::npos) << Show(r);
  ExpectNoViolation(r);
}

bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

std::string Hex4(unsigned v, const char* fmt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string FullFinal(unsigned data, unsigned opc) {
  // The OPC sum is padded with blanks, not zeros: 1Fh prints as two spaces and 1F.
  return "Finished! DataSum " + Hex4(data) + ", OPCSum " + Hex4(opc, "%4X") + "\n";
}

std::string HexOf(const std::vector<Bytes>& banks, std::pair<uint32_t, uint32_t> hole) {
  std::string out;
  char buf[80];
  for (size_t b = 0; b < banks.size(); ++b) {
    for (uint32_t off = 0; off < kBank; off += 16) {
      // The hole is left out of every bank, in whole records judged by their start offset.
      if (off >= hole.first && off < hole.second) continue;
      unsigned sum = 16 + (off >> 8) + (off & 0xFF);
      std::snprintf(buf, sizeof buf, ":10%04X00", static_cast<unsigned>(off));
      out += buf;
      for (uint32_t i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", banks[b][off + i]);
        out += buf;
        sum += banks[b][off + i];
      }
      // The outer mask matters when the low byte is 0: sixteen FFh bytes at offset 0 sum to 1000h,
      // and 256 must print as 00.
      std::snprintf(buf, sizeof buf, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
      out += buf;
    }
    // Offsets restart at 0 in each bank, so a type 55h record marks the change of bank.
    out += (b + 1 < banks.size()) ? ":00000155AA\n" : ":00000001FF\n";
  }
  return out;
}

std::vector<Bytes> ParseHexBanks(const std::string& text) {
  std::vector<Bytes> banks(1, Bytes(kBank, 0xFF));
  size_t pos = 0;
  bool ended = false;
  auto byteAt = [&](size_t p) { return static_cast<unsigned>(std::stoul(text.substr(p, 2), nullptr, 16)); };
  while ((pos = text.find(':', pos)) != std::string::npos) {
    EXPECT_FALSE(ended) << "record after the end record";
    unsigned len = byteAt(pos + 1), hi = byteAt(pos + 3), lo = byteAt(pos + 5), type = byteAt(pos + 7);
    unsigned sum = len + hi + lo + type;
    // Runs to len inclusive to take in the checksum byte, which brings a sound record's sum to 0
    // modulo 256.
    for (unsigned i = 0; i <= len; ++i) sum += byteAt(pos + 9 + 2 * i);
    EXPECT_EQ(sum & 0xFF, 0u) << "checksum at " << pos;
    if (type == 0) {
      unsigned off = hi << 8 | lo;
      for (unsigned i = 0; i < len; ++i) banks.back()[(off + i) & 0xFFFF] = static_cast<uint8_t>(byteAt(pos + 9 + 2 * i));
    } else if (type == 0x55) {
      banks.emplace_back(kBank, 0xFF);
    } else {
      EXPECT_EQ(type, 1u);
      ended = true;
    }
    // Colon, eight header digits and two checksum digits make 11; a 16-byte record spans 43
    // characters.
    pos += 11 + 2 * len;
  }
  EXPECT_TRUE(ended) << "no end record";
  return banks;
}

}  // namespace testsupport
