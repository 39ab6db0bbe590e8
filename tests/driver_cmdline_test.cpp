// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: what each argument list leaves in the run state, the
// hexadecimal digits of /O, and the usage text of the edition.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "flash/catalogue.h"
#include "tests/driver_usage_text.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace qulflash;

// Stream extraction skips runs of white space, so an empty text gives an empty list and no word
// can contain a space. Rows that need one, such as the port argument " 3", therefore spell out
// their list by hand.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Every run-state field the parse may set, shown only where it differs from
// its start value, so a row states the whole effect of its command line.
std::string ChangedState() {
  // The order of the calls below is the order of the words in every expected string, so moving or
  // adding one means editing the rows that show it.
  std::string s;
  char buf[64];
  // Taking every field as unsigned long lets one helper serve bytes, words and double words, and
  // each format must keep its l modifier to match. The start value is passed in because some
  // fields do not begin at zero.
  auto add = [&](const char* name, unsigned long value, unsigned long start, const char* fmt) {
    if (value == start) return;
    std::snprintf(buf, sizeof buf, fmt, name, value);
    if (!s.empty()) s += ' ';
    s += buf;
  };
  add("port", _wPort, 0, "%s=%lX");
  add("sel", _bMSSel, 0, "%s=%lX");
  add("cmd", _bCmd, 0, "%s=%lu");
  add("addr", _dStartAddr, 0, "%s=%lX");
  // Read and write rows without /B show hex=1, and a /B taken as an option makes the word vanish.
  // In "1 r /B" the only /B is the file name, so hex=1 stays; in "1 r /B /B" the first one is an
  // option and it goes.
  add("hex", _fgHexFile, 0, "%s=%lu");
  add("time", _fgShowTime, 0, "%s=%lu");
  // merge and multi are listed apart because /m alone sets only the first, while /M with a count,
  // as in /M3, sets both.
  add("merge", _fgMerge, 0, "%s=%lu");
  add("multi", _fgMultiFile, 0, "%s=%lu");
  add("auto", _fgAutoWrite, 0, "%s=%lu");
  add("chk", _fgChkProtect, 0, "%s=%lu");
  // This flag starts at 1, so it appears only as only=0. The command c leaves it alone, whereas /C
  // on a write clears it.
  add("only", _fgOnly_ChkProtect, 1, "%s=%lu");
  // A flag that is set and then cleared looks the same as one never touched: "/ST /sst" leaves no
  // stm word in its row.
  add("stm", _fgSTMSerial, 0, "%s=%lu");
  add("skip", _fgSkipOPC, 0, "%s=%lu");
  // Values equal to the defaults stay hidden, so "/O 1F000 800" shows just skip=1, while "/O 1F000
  // 8000" adds opcsize=8000.
  add("opcaddr", _dOPC_BUF_ADDR, 0x1F000, "%s=%lX");
  add("opcsize", _dOPC_BUF_SIZE, 0x800, "%s=%lX");
#if !QULFLASH_BASIC
  add("fromflash", _fgOPCFromFlash, 1, "%s=%lu");
#endif
  // The size in the catalogue's unknown-chip row is also changed by the parse: the sr command
  // takes it from 80000h to 20000h.
  add("unk", _rManuInfo[UNKNOWN_FLASH_ID].dSize, 0x80000, "%s=%lX");
  if (_bFileCnt > 0) {
    if (!s.empty()) s += ' ';
    s += "files=";
    for (int i = 0; i < _bFileCnt; ++i) {
      if (i) s += ',';
      // A null slot inside the counted range is printed as a word, since appending a null pointer
      // to a std::string is undefined. The row then fails with a readable difference.
      s += _ppcFName[i] ? _ppcFName[i] : "(null)";
    }
  }
  // Slots past the count must stay null. No expected string contains this marker, so one leftover
  // name fails its row even when the count and the listed names are right.
  for (int i = _bFileCnt; i < FILE_NAME_SLOTS; ++i) {
    if (_ppcFName[i]) s += " stray-name";
  }
  return s;
}

// For a refused command line only ok is compared; state is left empty there and is not read.
struct ParseCase {
  std::vector<std::string> args;  // after the program name
  bool ok;
  std::string state;  // ChangedState() after an accepted parse
};

class CommandLine : public testsupport::ProgramTest {};

TEST_F(CommandLine, ArgumentListsGiveTheirRunState) {
  // The limit counts the program name. "1", "r", sixteen "/T" and "x" make 19 arguments, or 20
  // with the name, which is accepted. The second list inserts one more "/T" after the command,
  // keeping "x" last, and at 21 must be refused.
  std::vector<std::string> twenty = {"1", "r"};
  for (int i = 0; i < 16; ++i) twenty.push_back("/T");
  twenty.push_back("x");
  std::vector<std::string> twentyOne = twenty;
  twentyOne.insert(twentyOne.begin() + 2, "/T");

  // Several rows pin number handling. Port 65537 acts as port 1 and /A65538 as bank 2, both being
  // the value less 65536. In /O, "1G" is 1 * 16 + 16 = 20h, "2f-00" reads the dash as a zero
  // digit, and nine digits keep the last eight. "/T" is FFh * 16 + 1Dh = 100Dh.
  const std::vector<ParseCase> cases = {
      // Argument counts per command.
      {Split(""), false, ""},
      {Split("1"), false, ""},
      {Split("1 r"), false, ""},
      {Split("1 w"), false, ""},
      {Split("1 r x.hex"), true, "port=1F0 sel=A0 cmd=1 hex=1 files=x.hex"},
      {Split("1 W x.hex"), true, "port=1F0 sel=A0 cmd=2 hex=1 files=x.hex"},
      {Split("1 sr"), true, "port=1F0 sel=A0 cmd=1 hex=1 unk=20000"},
      {Split("1 sR a.hex"), true, "port=1F0 sel=A0 cmd=1 hex=1 unk=20000 files=a.hex"},
      {Split("1 sw"), true, "port=1F0 sel=A0 cmd=3 hex=1"},
      {Split("1 SW a.hex"), true, "port=1F0 sel=A0 cmd=3 hex=1 files=a.hex"},
      {Split("1 c"), true, "port=1F0 sel=A0 cmd=1 chk=1"},
      {Split("1 C"), true, "port=1F0 sel=A0 cmd=1 chk=1"},
      {Split("1 c x.hex"), false, ""},
      {Split("1 x a.hex"), false, ""},
      {Split("1 rw a.hex"), false, ""},
      {twenty, true, "port=1F0 sel=A0 cmd=1 hex=1 time=1 files=x"},
      {twentyOne, false, ""},
      // Ports.
      {Split("0 r x"), false, ""},
      {Split("5 r x"), false, ""},
      {Split("p r x"), false, ""},
      {Split("2 r x"), true, "port=1F0 sel=B0 cmd=1 hex=1 files=x"},
      {Split("3 r x"), true, "port=170 sel=A0 cmd=1 hex=1 files=x"},
      {Split("4 r x"), true, "port=170 sel=B0 cmd=1 hex=1 files=x"},
      {Split("+4x r x"), true, "port=170 sel=B0 cmd=1 hex=1 files=x"},
      {{" 3", "r", "x"}, true, "port=170 sel=A0 cmd=1 hex=1 files=x"},
      {Split("-1 r x"), false, ""},
      {Split("65537 r x"), true, "port=1F0 sel=A0 cmd=1 hex=1 files=x"},
      // The last argument is a file name, never an option.
      {Split("1 r /B"), true, "port=1F0 sel=A0 cmd=1 hex=1 files=/B"},
      {Split("1 r /B /B"), true, "port=1F0 sel=A0 cmd=1 files=/B"},
      // Bank selection.
      {Split("1 r /A1 x"), true, "port=1F0 sel=A0 cmd=1 addr=10000 hex=1 files=x"},
      {Split("1 r /a15 x"), true, "port=1F0 sel=A0 cmd=1 addr=F0000 hex=1 files=x"},
      {Split("1 r /A3 /A x"), true, "port=1F0 sel=A0 cmd=1 hex=1 files=x"},
      {Split("1 r /Abc x"), true, "port=1F0 sel=A0 cmd=1 hex=1 files=x"},
      {Split("1 r /A65538 x"), true, "port=1F0 sel=A0 cmd=1 addr=20000 hex=1 files=x"},
      // Flags.
      {Split("1 w /t /b /u /st x"), true,
       "port=1F0 sel=A0 cmd=2 time=1 auto=1 stm=1 files=x"},
      {Split("1 w /C x"), true, "port=1F0 sel=A0 cmd=2 hex=1 chk=1 only=0 files=x"},
      {Split("1 w /ST /sst x"), true, "port=1F0 sel=A0 cmd=2 hex=1 files=x"},
      {Split("1 r /m x"), true, "port=1F0 sel=A0 cmd=1 hex=1 merge=1 files=x"},
      // The OPC area.
      {Split("1 w /O 1F000 800 a.hex"), true, "port=1F0 sel=A0 cmd=2 hex=1 skip=1 files=a.hex"},
      {Split("1 w /o 2a000 1234 a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=2A000 opcsize=1234 files=a.hex"},
      {Split("1 w /O 1F000 8000 a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcsize=8000 files=a.hex"},
      {Split("1 w /O 1F000 8001 a.hex"), false, ""},
      {Split("1 w /O 1F000 100000 a.hex"), false, ""},
      {Split("1 w /O 1F000"), false, ""},
      {Split("1 w /O 3A000 400"), true, "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=3A000 opcsize=400"},
      {Split("1 w /O 2f-00 a00 a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=2F000 opcsize=A00 files=a.hex"},
      {{"1", "w", "/O", "3 00", "0-1", "a.hex"}, true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=3000 opcsize=1 files=a.hex"},
      {Split("1 w /O 1G 10 a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=20 opcsize=10 files=a.hex"},
      {Split("1 w /O 123456789 10 a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcaddr=23456789 opcsize=10 files=a.hex"},
#if QULFLASH_BASIC
      // No /F here: after YYYY the scan goes on and /F starts the file list.
      {Split("1 w /O 1F000 800 /F a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 files=/F,a.hex"},
      {Split("1 w /O 1F000 800 /F"), true, "port=1F0 sel=A0 cmd=2 hex=1 skip=1 files=/F"},
#else
      {Split("1 w /O 1F000 800 /F a.hex"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 skip=1 fromflash=0 files=a.hex"},
      {Split("1 w /O 1F000 800 /f"), true, "port=1F0 sel=A0 cmd=2 hex=1 skip=1 fromflash=0"},
#endif
      {Split("1 w /O 1F000 800 /B a.hex"), true, "port=1F0 sel=A0 cmd=2 skip=1 files=a.hex"},
      // File lists.
      {Split("1 w a b c d"), true, "port=1F0 sel=A0 cmd=2 hex=1 files=a,b,c,d"},
      {Split("1 w a b c d e"), false, ""},
      {Split("1 w /B a b c d"), true, "port=1F0 sel=A0 cmd=2 files=a,b,c,d"},
      {Split("1 w /X a b"), true, "port=1F0 sel=A0 cmd=2 hex=1 files=/X,a,b"},
      {Split("1 w /X a b c d"), false, ""},
      {Split("1 w a /T b"), true, "port=1F0 sel=A0 cmd=2 hex=1 files=a,/T,b"},
      // Generated names.
      {Split("1 w /M3 FW.HEX"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=FW0.HEX,FW1.HEX,FW2.HEX"},
      {Split("1 w /M12 FW.HEX"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=FW0.HEX,FW1.HEX,FW2.HEX,FW3.HEX,"
       "FW4.HEX,FW5.HEX,FW6.HEX,FW7.HEX,FW8.HEX,FW9.HEX,FWA.HEX,FWB.HEX"},
      {Split("1 w /m2 IMAGE"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=IMAGE0,IMAGE1"},
      {Split("1 w /M16 a.b.c"), true,
       "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=a0.b.c,a1.b.c,a2.b.c,a3.b.c,a4.b.c,"
       "a5.b.c,a6.b.c,a7.b.c,a8.b.c,a9.b.c,aA.b.c,aB.b.c,aC.b.c,aD.b.c,aE.b.c,aF.b.c"},
      {Split("1 w /M2 .x"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=0.x,1.x"},
      {Split("1 w /M2 a b c"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 files=a0,a1"},
      {Split("1 w /M0 FW.HEX"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1"},
      {Split("1 w /Mx FW.HEX"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1"},
      // YYYY is taken whatever it looks like: "/T" reads as 100Dh.
      {Split("1 w /O 1F000 /T"), true, "port=1F0 sel=A0 cmd=2 hex=1 skip=1 opcsize=100D"},
      {Split("1 w /M2 /O 1F000 800"), true, "port=1F0 sel=A0 cmd=2 hex=1 merge=1 multi=1 skip=1"},
      // More names than the table holds are refused, however the count is written.
      {Split("1 w /M17 FW.HEX"), false, ""},
      {Split("1 w /M257 FW.HEX"), false, ""},
      {Split("1 w /M-1 FW.HEX"), false, ""},
  };

  for (const ParseCase& c : cases) {
    std::string joined;
    // Brackets keep argument borders visible in a failure message, also for arguments that contain
    // a space.
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE("arguments: " + joined);

    // ChangedState() measures against the start values, so whatever the previous row set has to be
    // gone before the next parse.
    ResetRunState();
    // The parser takes writable char pointers, so each row works on its own copy. The program name
    // goes in before any pointer is taken, because inserting moves the strings. The copy must also
    // outlive the ChangedState() call, as explicit file names point into it.
    std::vector<std::string> storage = c.args;
    storage.insert(storage.begin(), "qulflash");
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The count comes from storage and so leaves out the closing null pointer in argv.
    BYTE result = fgChkUsage(static_cast<int>(storage.size()), argv.data());
    EXPECT_EQ(result, c.ok ? TRUE : FALSE);
    // The state is compared only when the parse was expected to succeed and did; what a refused
    // parse leaves behind is not pinned down.
    if (c.ok && result) {
      EXPECT_EQ(ChangedState(), c.state);
    }
  }
}

TEST_F(CommandLine, GeneratedNamesOwnTheirStorage) {
  std::string tmpl = "FW.HEX";
  char prog[] = "qulflash", port[] = "1", cmd[] = "w", opt[] = "/M2";
  char* argv[] = {prog, port, cmd, opt, tmpl.data(), nullptr};
  ASSERT_EQ(fgChkUsage(5, argv), TRUE);
  // The replacement is as long as the old text and fits the same buffer, so a name still pointing
  // there would now read as X characters.
  tmpl = "XXXXXX";  // the names must not point into the argument
  ASSERT_EQ(_bFileCnt, 2);
  EXPECT_STREQ(_ppcFName[0], "FW0.HEX");
  EXPECT_STREQ(_ppcFName[1], "FW1.HEX");
  // The casts make a failure print the two addresses instead of the texts behind them.
  EXPECT_NE(static_cast<void*>(_ppcFName[0]), static_cast<void*>(tmpl.data()));
}

TEST_F(CommandLine, ExplicitNamesPointAtTheArguments) {
  char prog[] = "qulflash", port[] = "1", cmd[] = "r", a[] = "a.hex", b[] = "b.hex";
  char* argv[] = {prog, port, cmd, a, b, nullptr};
  ASSERT_EQ(fgChkUsage(5, argv), TRUE);
  // These compare addresses, not text. Explicit names are borrowed, unlike generated ones, so the
  // argument strings must live as long as the name table is used.
  EXPECT_EQ(_ppcFName[0], a);
  EXPECT_EQ(_ppcFName[1], b);
}

// Bad characters give a value instead of an error, and these rows fix it. The results follow byte
// arithmetic: '/' is 2Fh - 30h, wrapping to FFh, '`' is 60h - 37h = 29h, and 7Fh - 57h = 28h.
// Codes from 80h up behave like those below '0', with 30h taken off: 80h gives 50h.
TEST(HexDigits, EveryCharacterHasAValue) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {' ', 0},   {'-', 0},    {'0', 0},    {'9', 9},    {'A', 10},   {'F', 15},
      {'a', 10},  {'f', 15},   {'G', 16},   {'g', 16},   {'Z', 35},   {'`', 0x29},
      {'z', 35},  {'\x7F', 0x28}, {'!', 0xF1}, {'/', 0xFF}, {'\0', 0xD0},
      {static_cast<char>(0x80), 0x50}, {static_cast<char>(0xFF), 0xCF},
  };
  for (const auto& c : cases) {
    // The mask in the message drops the sign extension, so a char of FFh prints as ff and not as
    // ffffffff where char is signed.
    EXPECT_EQ(qulflash::bHexVal(c.c), c.value) << "character 0x" << std::hex
                                              << (static_cast<unsigned>(c.c) & 0xFF);
  }
}

TEST(Usage, TextIsTheEditionsOwnByteForByte) {
  testing::internal::CaptureStdout();
  qulflash::ShowUsage();
  // The usage text may still sit in the stdio buffer, so it is pushed out before the capture is
  // read.
  std::fflush(stdout);
  std::string text = testing::internal::GetCapturedStdout();
#if QULFLASH_BASIC
  EXPECT_EQ(text, usagetext::kUsageBasic);
#else
  EXPECT_EQ(text, usagetext::kUsageFull);
#endif
}

TEST_F(CommandLine, UsageShowsTheDefaultOpcAddressWhateverWasParsed) {
  char prog[] = "qulflash", port[] = "1", cmd[] = "w", opt[] = "/O", addr[] = "2A000",
       size[] = "10", file[] = "a.hex";
  char* argv[] = {prog, port, cmd, opt, addr, size, file, nullptr};
  ASSERT_EQ(fgChkUsage(7, argv), TRUE);
  // Without this check the test could pass for the wrong reason: had the parse left the default
  // address in place, the usage text would show 1F000h anyway.
  ASSERT_EQ(_dOPC_BUF_ADDR, 0x2A000u);
  testing::internal::CaptureStdout();
  ShowUsage();
  std::fflush(stdout);
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Default: 1F000h\n"), std::string::npos);
  // The parsed address may not turn up anywhere in the text, not just on the default line.
  EXPECT_EQ(text.find("2A000"), std::string::npos);
}

}  // namespace
