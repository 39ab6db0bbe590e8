// SPDX-License-Identifier: GPL-2.0-or-later
// Whole commands as a technician runs them: the simulator binary on a
// virtual drive, the console text it leaves and the images it reads and
// writes.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBank = 0x10000;

// Recognisable, non-repeating contents; no run of FFh, so a bank that was
// never read cannot pass for one that was.
Bytes Pattern(size_t n, uint32_t seed);

Bytes Slice(const Bytes& b, size_t from, size_t n);
void Put(Bytes& flash, uint32_t at, const Bytes& data);
unsigned Sum16(const Bytes& b, size_t from = 0, size_t n = SIZE_MAX);

// The simulator with the options `simArgs`, run in `dir` with the program's
// arguments after "--".
ProcessResult Sim(const std::string& dir, const std::vector<std::string>& simArgs,
                  const std::vector<std::string>& progArgs);

// Simulator options for a drive with `chip` holding `flash` (in dir/flash.bin).
std::vector<std::string> Drive(const std::string& chip, const std::string& dir, const Bytes& flash);

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b);

// Status and both streams, for a failure message.
std::string Show(const ProcessResult& r);

void ExpectNoViolation(const ProcessResult& r);
// The fatal end with error `code`: its message, its status, no reboot request.
void ExpectError(const ProcessResult& r, int code, const std::string& message);
// The normal end: no error, the reboot request, no violation.
void ExpectGoodEnd(const ProcessResult& r);

std::string Hex4(unsigned v, const char* fmt = "%04X");
// The closing line of a full-edition R or W.
std::string FullFinal(unsigned data, unsigned opc);

// An Intel HEX image of the program's own kind: banks separated by type 55h
// records. Bytes inside a hole (bank offsets [first, second)) get no record.
std::string HexOf(const std::vector<Bytes>& banks, std::pair<uint32_t, uint32_t> hole = {0, 0});

// Reads an Intel HEX image of the program's own kind into its banks (bytes
// without a record stay FFh), checking every record's checksum and that it
// ends with a type 01 record.
std::vector<Bytes> ParseHexBanks(const std::string& text);

// Whether srec_cat, the HEX tool technicians use, is installed.
bool HaveSrecCat();

}  // namespace testsupport
