// SPDX-License-Identifier: GPL-2.0-or-later
// An error about one file (it cannot be opened, read, written, is no image
// of the kind given, or its banks do not fit the chip) keeps its ERR line
// on standard output as it is, and adds one line on standard error that
// names the file and says why: "qulflash: NAME: REASON". The flash is as
// it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/error_texts.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

struct NoteCase {
  const char* name;
  std::function<void(const std::string& dir)> files;  // what the directory holds before the run
  std::vector<std::string> args;                      // the program's arguments
  int code;
  const char* note;  // after "qulflash: " (or "qulflash-basic: ")
  long long fileLimit = -1;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

Bytes NoteImage(size_t n) { return Pattern(n, 7); }

const std::vector<NoteCase>& NoteCases() {
  static const std::vector<NoteCase> cases = {
      {"input_missing", [](const std::string&) {}, {"1", "w", "fw.hex"}, 3, "fw.hex: No such file or directory"},
      {"input_is_a_directory", [](const std::string& d) { mkdir((d + "/img").c_str(), 0755); },
       {"1", "w", "/B", "img"}, 3, "img: is a directory"},
      {"input_is_a_link_to_nothing", [](const std::string& d) { symlink("gone.bin", (d + "/fw.bin").c_str()); },
       {"1", "w", "/B", "fw.bin"}, 3, "fw.bin: is a symbolic link that leads nowhere"},
      {"bin_given_without_b", [](const std::string& d) { WriteBytes(d + "/fw.bin", NoteImage(0x10000)); },
       {"1", "w", "fw.bin"}, 6, "fw.bin: reads as BIN, give /B"},
      {"hex_given_with_b", [](const std::string& d) { WriteText(d + "/fw.hex", ":020000000102FB\n:00000001FF\n"); },
       {"1", "w", "/B", "fw.hex"}, 6, "fw.hex: reads as HEX, leave out /B"},
      {"hex_without_end_record", [](const std::string& d) { WriteText(d + "/fw.hex", ":020000000102FB\n"); },
       {"1", "w", "fw.hex"}, 6, "fw.hex: ends before its end record"},
      {"hex_cut_inside_a_record", [](const std::string& d) { WriteText(d + "/fw.hex", ":0200000001"); },
       {"1", "w", "fw.hex"}, 6, "fw.hex: ends inside a record"},
      {"hex_with_a_stray_character", [](const std::string& d) { WriteText(d + "/fw.hex", ":0200000001G2FB\n"); },
       {"1", "w", "fw.hex"}, 6, "fw.hex: holds a character that is no hexadecimal digit at byte 11"},
      {"hex_with_a_wrong_checksum",
       [](const std::string& d) { WriteText(d + "/fw.hex", ":020000000102FC\n:00000001FF\n"); }, {"1", "w", "fw.hex"},
       6, "fw.hex: holds a record with a wrong checksum, length or type"},
      {"bin_empty", [](const std::string& d) { WriteText(d + "/fw.bin", ""); }, {"1", "w", "/B", "fw.bin"}, 5,
       "fw.bin: is empty"},
      // The second name of a list is named, not the first.
      {"second_image_missing", [](const std::string& d) { WriteBytes(d + "/a.bin", NoteImage(0x10000)); },
       {"1", "w", "/B", "a.bin", "b.bin"}, 3, "b.bin: No such file or directory"},
      {"output_is_a_directory", [](const std::string& d) { mkdir((d + "/out").c_str(), 0755); },
       {"1", "r", "/B", "out"}, 2, "out: is a directory"},
      {"output_in_a_missing_directory", [](const std::string&) {}, {"1", "r", "no/such/dir.hex"}, 2,
       "no/such/dir.hex: No such file or directory"},
      {"output_is_a_link",
       [](const std::string& d) {
         WriteText(d + "/kept.txt", "kept\n");
         symlink("kept.txt", (d + "/out.bin").c_str());
       },
       {"1", "r", "/B", "out.bin"}, 2, "out.bin: is a symbolic link, which the program never writes through"},
      {"output_is_a_fifo", [](const std::string& d) { mkfifo((d + "/out.bin").c_str(), 0644); },
       {"1", "r", "/B", "out.bin"}, 2, "out.bin: is a FIFO, not a regular file"},
      {"output_past_the_file_size_limit", [](const std::string&) {}, {"1", "r", "/B", "out.bin"}, 4,
       "out.bin: File too large", 1000},
      {"read_list_past_the_chip", [](const std::string&) {}, {"1", "r", "/A7", "a.hex", "b.hex"}, 13,
       "b.hex: takes bank 8, beyond the end of the chip (512 KB: banks 0 to 7)"},
      {"write_start_past_the_chip", [](const std::string& d) { WriteBytes(d + "/fw.bin", NoteImage(0x10000)); },
       {"1", "w", "/A8", "/B", "fw.bin"}, 13, "fw.bin: takes bank 8, beyond the end of the chip (512 KB: banks 0 to 7)"},
      {"write_image_past_the_chip", [](const std::string& d) { WriteBytes(d + "/fw.bin", NoteImage(0x20000)); },
       {"1", "w", "/A7", "/B", "fw.bin"}, 13,
       "fw.bin: takes bank 8, beyond the end of the chip (512 KB: banks 0 to 7)"},
  };
  return cases;
}

class FileNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(FileNote, ErrLineStaysAndTheFileIsNamedWithTheReason) {
  const NoteCase& c = GetParam();
  for (bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic" : "full");
    const std::string dir = FreshDir(std::string("file_note_") + c.name + (basic ? "_basic" : ""));
    c.files(dir);
    // The chip's contents live beside the directory the run writes in, so
    // that a file size limit is the run's files' alone.
    const std::string flashFile = dir + ".flash";
    const Bytes flash = Pattern(0x80000, 3);
    WriteBytes(flashFile, flash);
    std::vector<std::string> argv = {QULFLASH_SIM, "--chip", "SST39SF040"};
    if (c.fileLimit < 0) {
      argv.push_back("--flash");
      argv.push_back(flashFile);
    }
    if (basic) argv.push_back("--basic");
    argv.push_back("--");
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunLimits limits;
    limits.fileSizeBytes = c.fileLimit;
    const ProcessResult r = RunProcess(argv, dir, limits);

    ExpectError(r, c.code, kErrorTexts[c.code]);
    // The ERR line is the last of standard output, as without the note.
    const std::string errLine = std::string("\nERR:") + kErrorTexts[c.code] + "\n";
    ASSERT_GE(r.out.size(), errLine.size()) << Show(r);
    EXPECT_EQ(r.out.compare(r.out.size() - errLine.size(), errLine.size(), errLine), 0) << Show(r);
    EXPECT_EQ(r.out.find(": " + std::string(c.note)), std::string::npos) << "the note went to standard output";
    const std::string note = std::string(basic ? "qulflash-basic: " : "qulflash: ") + c.note + "\n";
    EXPECT_EQ(r.err, note) << Show(r);
    EXPECT_EQ(ReadBytes(flashFile), flash) << "the flash changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, FileNote, ::testing::ValuesIn(NoteCases()),
                         [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

}  // namespace
