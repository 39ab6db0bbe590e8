// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/trace.h"

#include <fcntl.h>

#include <cstdio>

namespace testsupport {

namespace {

const char* SkipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Hex digits up to the next space or the end; FALSE when there are none.
bool Hex(const char** pp, unsigned* value) {
  const char* p = *pp;
  unsigned v = 0;
  int n = 0;
  for (;; ++p, ++n) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
    else break;
  }
  *pp = p;
  *value = v;
  return n > 0 && n <= 4;
}

}  // namespace

bool ParseTraceLine(const char* line, vdrive::PortAccess* a) {
  const char* p = SkipSpaces(line);
  if (*p < '0' || *p > '9') return false;
  uint64_t time = 0;
  while (*p >= '0' && *p <= '9') time = time * 10 + static_cast<uint64_t>(*p++ - '0');
  if (*p != ' ') return false;
  p = SkipSpaces(p);
  vdrive::AccessKind kind;
  if (p[0] == 'O' && p[1] == 'U' && p[2] == 'T' && p[3] == 'W' && p[4] == ' ') {
    kind = vdrive::AccessKind::OutW;
    p += 5;
  } else if (p[0] == 'O' && p[1] == 'U' && p[2] == 'T' && p[3] == ' ') {
    kind = vdrive::AccessKind::Out;
    p += 4;
  } else if (p[0] == 'I' && p[1] == 'N' && p[2] == ' ') {
    kind = vdrive::AccessKind::In;
    p += 3;
  } else {
    return false;
  }
  unsigned port = 0, value = 0;
  p = SkipSpaces(p);
  if (!Hex(&p, &port) || *p != ' ') return false;
  p = SkipSpaces(p);
  if (!Hex(&p, &value)) return false;
  if (*p != '\0' && *p != '\n' && *p != '\r') return false;
  *a = vdrive::PortAccess{time, static_cast<uint16_t>(port), static_cast<uint16_t>(value), kind};
  return true;
}

bool ForEachTraceLine(const std::string& path, const std::function<void(const vdrive::PortAccess&)>& visit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
#ifdef F_SETPIPE_SZ
  // A FIFO that the simulator writes while this reads: a larger pipe lets
  // the two run with fewer switches (a regular file refuses, which is fine).
  fcntl(fileno(f), F_SETPIPE_SZ, 1 << 20);
#endif
  // Read in large blocks: a whole-chip write traces tens of millions of lines.
  std::vector<char> buf(1 << 20);
  std::string carry;
  vdrive::PortAccess a{};
  size_t got;
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    size_t from = 0;
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != '\n') continue;
      buf[i] = '\0';
      const char* line = buf.data() + from;
      if (!carry.empty()) {
        carry += line;
        line = carry.c_str();
      }
      if (ParseTraceLine(line, &a)) visit(a);
      carry.clear();
      from = i + 1;
    }
    carry.append(buf.data() + from, got - from);
  }
  if (!carry.empty() && ParseTraceLine(carry.c_str(), &a)) visit(a);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string RegName(uint16_t off, vdrive::AccessKind kind) {
  static const char* const names[8] = {"DATA", "FEAT", "SC", "SN", "CL", "CH", "DH", "CMD"};
  if (off == 0x206) return "ALT";
  if (off == 7 && kind == vdrive::AccessKind::In) return "ST";
  return off < 8 ? names[off] : "?";
}

std::string Token(const vdrive::PortAccess& a, uint16_t base) {
  const std::string name = RegName(static_cast<uint16_t>(a.port - base), a.kind);
  char text[24];
  if (a.kind == vdrive::AccessKind::In) {
    std::snprintf(text, sizeof text, "%s?", name.c_str());
  } else if (a.kind == vdrive::AccessKind::Out) {
    std::snprintf(text, sizeof text, "%s=%02X", name.c_str(), a.value);
  } else {
    std::snprintf(text, sizeof text, "%s:=%04X", name.c_str(), a.value);
  }
  return text;
}

std::vector<std::string> Accesses(const std::vector<vdrive::PortAccess>& trace, uint16_t base) {
  std::vector<std::string> out;
  for (const vdrive::PortAccess& a : trace) {
    const uint16_t off = static_cast<uint16_t>(a.port - base);
    if (off >= 8 && off != 0x206) continue;
    out.push_back(Token(a, base));
  }
  return out;
}

std::vector<Cycle> Cycles(const std::vector<vdrive::PortAccess>& trace, uint16_t base, uint8_t bFeatures) {
  std::vector<Cycle> out;
  uint8_t ch = 0, cl = 0, a16 = 0, sn = 0, feat = bFeatures;
  size_t at = 0;  // index among the channel's eight registers' accesses
  for (const vdrive::PortAccess& a : trace) {
    if (a.port < base || a.port >= base + 8) continue;
    const uint16_t off = static_cast<uint16_t>(a.port - base);
    const uint32_t addr = (uint32_t(feat & 7) << 17) | (uint32_t(a16) << 9) | (uint32_t(ch) << 8) | cl;
    if (a.kind == vdrive::AccessKind::Out) {
      const uint8_t v = static_cast<uint8_t>(a.value);
      if (off == 1) feat = v;
      if (off == 3) sn = v;
      if (off == 4) cl = v;
      if (off == 5) ch = v;
      if (off == 2) {
        a16 = v & 0x80;
        if ((v & 0x7F) == 0x42) out.push_back({true, addr, sn, at});
      }
    } else if (a.kind == vdrive::AccessKind::In && off == 3) {
      out.push_back({false, addr, static_cast<uint8_t>(a.value), at});
    }
    ++at;
  }
  return out;
}

}  // namespace testsupport
