// SPDX-License-Identifier: GPL-2.0-or-later
// The program's files on the Linux backend: every name it creates or
// replaces is opened without following a link, only a regular file is read
// or written, and no open waits on a FIFO. Each case runs in a child bounded
// by an alarm, so that an open that blocks fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/support/process.h"

namespace {

namespace platform = qulflash::platform;
using qulflash::BYTE;
using testsupport::FreshDir;
using testsupport::ReadText;
using testsupport::WriteText;

// Runs fn in a child with a five-second alarm; its exit status, or 128 +
// the signal that ended it.
int InChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum class Planted { LinkToFile, DanglingLink, Fifo, Directory, Device };

void Plant(const std::string& dir, const std::string& path, Planted p) {
  switch (p) {
    case Planted::LinkToFile:
      WriteText(dir + "/notes.txt", "notes\n");
      ASSERT_EQ(symlink((dir + "/notes.txt").c_str(), path.c_str()), 0);
      break;
    case Planted::DanglingLink: ASSERT_EQ(symlink((dir + "/made.txt").c_str(), path.c_str()), 0); break;
    case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Planted::Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Planted::Device: ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); break;
  }
}

const char* PlantedName(Planted p) {
  switch (p) {
    case Planted::LinkToFile: return "link_to_a_file";
    case Planted::DanglingLink: return "dangling_link";
    case Planted::Fifo: return "fifo";
    case Planted::Directory: return "directory";
    case Planted::Device: return "device";
  }
  return "?";
}
void PrintTo(Planted p, std::ostream* os) { *os << PlantedName(p); }

class LinuxFiles : public ::testing::TestWithParam<Planted> {};

TEST_P(LinuxFiles, PlantedNamesAreRefusedWithoutBlocking) {
  const std::string dir = FreshDir("linux_files_" + std::to_string(static_cast<int>(GetParam())));
  const std::string out = dir + "/out.bin", own = dir + "/pwrcur.bin";
  Plant(dir, out, GetParam());
  Plant(dir, own, GetParam());
  static const BYTE data[4] = {1, 2, 3, 4};
  EXPECT_EQ(InChild([&] { return platform::pfBeginOutput(out.c_str(), 0) == nullptr ? 0 : 1; }), 0) << "output";
  // The reason the line of the error gives: what stands there, or the link
  // that is not written through.
  const std::string want = GetParam() == Planted::Fifo        ? "is a FIFO, not a regular file"
                           : GetParam() == Planted::Directory ? "is a directory"
                                                              : "is a symbolic link, which the program never writes through";
  EXPECT_EQ(InChild([&] {
              if (platform::pfBeginOutput(out.c_str(), 0) != nullptr) return 1;
              const std::string why = platform::pcFileReason(out.c_str(), errno);
              std::fprintf(stderr, "reason: %s\n", why.c_str());
              return why == want ? 0 : 2;
            }),
            0)
      << want;
  // The OPC file is read through a link to a regular file, as an input is.
  const int iOwnRead = GetParam() == Planted::LinkToFile ? 1 : 0;
  EXPECT_EQ(InChild([&] { return platform::pfOpenOwnFile(own.c_str()) == nullptr ? 0 : 1; }), iOwnRead) << "own file read";
  EXPECT_EQ(InChild([&] { return platform::fgReplaceFile(own.c_str(), data, 4) ? 1 : 0; }), 0) << "own file replaced";
  // Nothing reached through a link.
  if (GetParam() == Planted::LinkToFile) {
    EXPECT_EQ(ReadText(dir + "/notes.txt"), "notes\n");
  }
  if (GetParam() == Planted::DanglingLink) {
    EXPECT_FALSE(testsupport::FileExists(dir + "/made.txt"));
  }
  struct stat st;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_FALSE(S_ISREG(st.st_mode)) << "the planted name was replaced";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinuxFiles,
                         ::testing::Values(Planted::LinkToFile, Planted::DanglingLink, Planted::Fifo,
                                           Planted::Directory, Planted::Device),
                         [](const ::testing::TestParamInfo<Planted>& i) { return std::string(PlantedName(i.param)); });

// An input image may be a link to a regular file (the user named it), but
// never a FIFO or a device, and the open does not wait on a FIFO.
TEST(LinuxFilesInput, RegularFilesOnlyAndNoWait) {
  const std::string dir = FreshDir("linux_files_input");
  WriteText(dir + "/fw.hex", ":00000001FF\n");
  ASSERT_EQ(symlink((dir + "/fw.hex").c_str(), (dir + "/link.hex").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.hex").c_str(), 0644), 0);
  EXPECT_EQ(InChild([&] {
              std::FILE* f = platform::pfOpenInput((dir + "/link.hex").c_str(), 1);
              return f != nullptr && std::fgetc(f) == ':' ? 0 : 1;
            }),
            0);
  EXPECT_EQ(InChild([&] { return platform::pfOpenInput((dir + "/fifo.hex").c_str(), 1) == nullptr ? 0 : 1; }), 0);
  EXPECT_EQ(InChild([&] { return platform::pfOpenInput("/dev/zero", 0) == nullptr ? 0 : 1; }), 0);
  EXPECT_EQ(InChild([&] { return platform::pfOpenInput(dir.c_str(), 0) == nullptr ? 0 : 1; }), 0);
}

// The line that names a file: the edition's name, the file, the reason
// given or the system's.
TEST(LinuxFileNote, NamesTheFileAndTheReason) {
  const std::string dir = FreshDir("linux_file_note");
  const std::string log = dir + "/stderr";
  EXPECT_EQ(InChild([&] {
              std::FILE* f = std::freopen(log.c_str(), "w", stderr);
              if (f == nullptr) return 1;
              errno = ENOENT;
              platform::FileNote((dir + "/none.hex").c_str(), nullptr);
              platform::FileNote("fw.bin", "reads as BIN, give /B");
              platform::FileNote(dir.c_str(), nullptr);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadText(log), "qulflash: " + dir + "/none.hex: No such file or directory\n" +
                               "qulflash: fw.bin: reads as BIN, give /B\n" + "qulflash: " + dir + ": is a directory\n");
}

// The OPC file is replaced whole: the new bytes through a new file, renamed
// into place; an old copy is untouched until then. New files get 0644 less
// the umask.
TEST(LinuxFilesReplace, NewContentsAndMode) {
  const std::string dir = FreshDir("linux_files_replace");
  const std::string own = dir + "/pwrcur.bin";
  WriteText(own, "old contents, longer than the new\n");
  static const BYTE data[3] = {'n', 'e', 'w'};
  ASSERT_TRUE(platform::fgReplaceFile(own.c_str(), data, 3));
  EXPECT_EQ(ReadText(own), "new");
  const mode_t mask = umask(022);
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::FILE* f = platform::pfBeginOutput((dir + "/img.hex").c_str(), 1);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(platform::fgFinishOutput(f));
  ASSERT_EQ(stat((dir + "/img.hex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(mask);
}

}  // namespace
