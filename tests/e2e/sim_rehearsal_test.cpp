// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator as a technician's rehearsal tool: --help and --version as
// every GNU-style tool has them, and the flash map (--map) that tells bank
// by bank what a run did to the chip.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using testsupport::Bytes;
using testsupport::Drive;
using testsupport::kBank;
using testsupport::Pattern;
using testsupport::Plus;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::Show;
using testsupport::Sim;

TEST(SimInfo, HelpAndVersionEndWithStatusZeroAndRunNothing) {
  const std::string dir = testsupport::FreshDir("sim_info");
  ProcessResult help = RunProcess({QULFLASH_SIM, "--help", "--", "1", "w", "/B", "fw.bin"}, dir);
  EXPECT_EQ(help.status, 0) << Show(help);
  EXPECT_EQ(help.out.rfind("usage: qulflash-sim [OPTIONS] -- [PROGRAM ARGUMENTS]\n", 0), 0u) << help.out;
  for (const char* opt : {"  --map[=FILE]", "  --help", "  --version"}) {
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt << "\n" << help.out;
  }
  ProcessResult version = RunProcess({QULFLASH_SIM, "--version"}, dir);
  EXPECT_EQ(version.status, 0) << Show(version);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("qulflash-sim [0-9]+\\.[0-9]+\n"))) << version.out;
  EXPECT_EQ(version.err, "");
  // Neither reached the drive: no OPC file, no banner.
  EXPECT_FALSE(testsupport::FileExists(dir + "/pwrcur.bin"));
  EXPECT_EQ(help.out.find("QULFLASH"), std::string::npos);
  EXPECT_EQ(version.out.find("QULFLASH"), std::string::npos);
}

TEST(SimInfo, MapWithAnEmptyFileNameIsABadOption) {
  ProcessResult r = Sim(testsupport::FreshDir("sim_map_empty"), {"--map="}, {"1", "c"});
  EXPECT_EQ(r.status, 2) << Show(r);
  EXPECT_NE(r.err.find("--map=FILE needs a file name"), std::string::npos) << r.err;
}

// The map's lines for the eight banks of an SST39SF040, from "bank 0".
std::vector<std::string> BankLines(const std::string& map) {
  std::vector<std::string> lines;
  size_t at = map.find("bank 0 ");
  while (at != std::string::npos && at < map.size()) {
    const size_t nl = map.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string line = map.substr(at, nl - at);
    if (line.rfind("bank ", 0) != 0) break;
    // "bank N  AAAAAh-BBBBBh  what": the what.
    lines.push_back(line.substr(line.find("h  ") + 3));
    at = nl + 1;
  }
  return lines;
}

struct MapCase {
  const char* name;
  std::vector<std::string> args;
  // The image fw.bin, from the drive's old contents.
  Bytes (*image)(const Bytes& old);
  std::vector<std::string> want;  // banks 0 to 7
};

Bytes NewTwoBanks(const Bytes&) { return Pattern(2 * kBank, 7); }
Bytes OldBankZeroThenBlank(const Bytes& old) {
  Bytes img(old.begin(), old.begin() + kBank);
  img.resize(2 * kBank, 0xFF);
  return img;
}
Bytes NoImage(const Bytes&) { return {}; }

TEST(SimMap, TellsBankByBankWhatTheRunDid) {
  const std::vector<std::string> rest(6, "unchanged");
  const MapCase cases[] = {
      // The main job: new firmware in banks 0 and 1, the OPC area in bank 1 kept.
      {"write-keeping-opc", {"1", "w", "/O", "1F000", "800", "/B", "fw.bin"}, NewTwoBanks,
       Plus({"written", "written, OPC area 1F000h-1F7FFh kept"}, rest)},
      // The same bytes written back into bank 0; bank 1 erased and left blank.
      {"old-bank-and-blank", {"1", "w", "/B", "fw.bin"}, OldBankZeroThenBlank, Plus({"restored", "erased"}, rest)},
      // A backup read changes nothing.
      {"read", {"1", "r", "/B", "/M", "back.bin"}, NoImage, Plus({"unchanged", "unchanged"}, rest)},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::FreshDir(std::string("sim_map_") + c.name);
    Bytes old = Pattern(8 * kBank, 3);
    const Bytes image = c.image(old);
    if (!image.empty()) testsupport::WriteBytes(dir + "/fw.bin", image);
    const std::string mapFile = dir + "/map.txt";
    // To standard error, and the same text into a file.
    ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--map"}), c.args);
    testsupport::ExpectGoodEnd(r);
    const size_t head = r.err.find("flash map: SST39SF040, 512 KB, 8 banks of 64 KB\n");
    ASSERT_NE(head, std::string::npos) << r.err;
    EXPECT_EQ(BankLines(r.err.substr(head)), c.want) << r.err;

    testsupport::WriteBytes(dir + "/flash.bin", old);
    ProcessResult f = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--map=" + mapFile}), c.args);
    testsupport::ExpectGoodEnd(f);
    EXPECT_EQ(f.err.find("flash map"), std::string::npos) << f.err;
    EXPECT_EQ(testsupport::ReadText(mapFile), r.err.substr(head));
  }
}

TEST(SimMap, ComesAfterAFatalErrorToo) {
  // Power fails during the write: the map shows what the half-done write left.
  const std::string dir = testsupport::FreshDir("sim_map_power_cut");
  const Bytes old = Pattern(8 * kBank, 5);
  testsupport::WriteBytes(dir + "/fw.bin", Pattern(2 * kBank, 9));
  ProcessResult r = Sim(dir, Plus(Drive("SST39SF040", dir, old), {"--map", "--fault", "power-cut=3000"}),
                        {"1", "w", "/B", "fw.bin"});
  EXPECT_NE(r.status, 0) << Show(r);
  const size_t head = r.err.find("flash map: SST39SF040, 512 KB, 8 banks of 64 KB\n");
  ASSERT_NE(head, std::string::npos) << r.err;
  const std::vector<std::string> lines = BankLines(r.err.substr(head));
  ASSERT_EQ(lines.size(), 8u) << r.err;
  EXPECT_NE(lines[0], "unchanged") << r.err;
  for (size_t b = 2; b < 8; ++b) EXPECT_EQ(lines[b], "unchanged") << "bank " << b << "\n" << r.err;
}

}  // namespace
