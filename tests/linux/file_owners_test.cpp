// SPDX-License-Identifier: GPL-2.0-or-later
// Whose files and links the program trusts, and how its outputs reach the
// disk: under sudo the OPC file must be the user's or root's (a link to it
// as well), a created name's directory may be reached only through links
// of root's or the run's user's, an output image takes its name only when
// it is whole, and a file whose directory takes no new name can be written
// in place. Each case runs in a child, so that the user, the environment
// and a refused open stay there; the owners need root to be given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"

namespace {

namespace platform = qulflash::platform;
using qulflash::BYTE;
using testsupport::FilesIn;
using testsupport::FreshDir;
using testsupport::ReadText;
using testsupport::WriteText;

constexpr uid_t kUser = 65534;   // the user who ran sudo, in these cases
constexpr uid_t kOther = 12345;  // another local user

// fn's result in a child (with SUDO_UID set to sudoUid, or unset when
// empty), or 100 + the signal that ended it.
int InOwnerChild(const std::string& sudoUid, const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    if (sudoUid.empty()) {
      unsetenv("SUDO_UID");
    } else {
      setenv("SUDO_UID", sudoUid.c_str(), 1);
    }
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class FileOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files and links to other users";
  }
  // A file of `owner` at dir/name.
  static void Owned(const std::string& path, uid_t owner) {
    WriteText(path, "calibration of " + std::to_string(owner) + "\n");
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  }
  static void OwnedLink(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
  }
};

// 1: the OPC file opens; 0: refused.
int OpensAsOwnFile(const std::string& path) {
  std::FILE* f = platform::pfOpenOwnFile(path.c_str());
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

TEST_F(FileOwners, OpcFileUnderSudoIsTheUsersOrRoots) {
  const std::string dir = FreshDir("file_owners_opc");
  Owned(dir + "/user.bin", kUser);
  Owned(dir + "/root.bin", 0);
  Owned(dir + "/other.bin", kOther);
  OwnedLink("user.bin", dir + "/user_link_to_user.bin", kUser);
  OwnedLink("other.bin", dir + "/root_link_to_other.bin", 0);
  OwnedLink("user.bin", dir + "/other_link_to_user.bin", kOther);
  const struct {
    const char* name;
    int underSudo;
    int notUnderSudo;
  } cases[] = {
      {"user.bin", 1, 1},
      {"root.bin", 1, 1},
      {"other.bin", 0, 1},
      {"user_link_to_user.bin", 1, 1},
      {"root_link_to_other.bin", 0, 1},
      {"other_link_to_user.bin", 0, 1},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(InOwnerChild(std::to_string(kUser), [&] { return OpensAsOwnFile(path); }), c.underSudo) << c.name;
    EXPECT_EQ(InOwnerChild("", [&] { return OpensAsOwnFile(path); }), c.notUnderSudo) << c.name;
  }
}

TEST_F(FileOwners, CreatedNamesPassOnlyTrustedLinks) {
  const std::string dir = FreshDir("file_owners_dirs");
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  OwnedLink("real", dir + "/by_root", 0);
  OwnedLink("real", dir + "/by_user", kUser);
  OwnedLink("real", dir + "/by_other", kOther);
  OwnedLink("by_other/.", dir + "/root_to_other", 0);
  OwnedLink(dir + "/by_other", dir + "/root_to_other_absolute", 0);
  OwnedLink("loop_b", dir + "/loop_a", 0);
  OwnedLink("loop_a", dir + "/loop_b", 0);
  const struct {
    const char* name;  // below dir
    int underSudo;     // 1: trusted with SUDO_UID the user
    int asRoot;        // 1: trusted with root alone
  } cases[] = {
      {"real/a.bin", 1, 1},
      {"by_root/a.bin", 1, 1},
      {"by_user/a.bin", 1, 0},
      {"by_other/a.bin", 0, 0},
      {"root_to_other/a.bin", 0, 0},
      {"root_to_other_absolute/a.bin", 0, 0},
      {"real/../by_other/./a.bin", 0, 0},
      {"by_other", 1, 1},  // a link at the last part is the create's own refusal
      {"missing/a.bin", 1, 1},
      {"loop_a/a.bin", 0, 0},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(InOwnerChild(std::to_string(kUser), [&] { return platform::fgDirectoryTrusted(path.c_str()); }),
              c.underSudo)
        << c.name;
    EXPECT_EQ(InOwnerChild("", [&] { return platform::fgDirectoryTrusted(path.c_str()); }), c.asRoot) << c.name;
  }
  // A relative name is walked from the working directory.
  EXPECT_EQ(InOwnerChild("", [&] { return chdir(dir.c_str()) == 0 && !platform::fgDirectoryTrusted("by_other/x"); }), 1);
  // What is refused is never created.
  EXPECT_EQ(InOwnerChild("", [&] { return platform::pfBeginOutput((dir + "/by_other/a.bin").c_str(), 0) == nullptr; }), 1);
  EXPECT_EQ(InOwnerChild("", [&] {
              static const BYTE data[2] = {1, 2};
              return platform::fgReplaceFile((dir + "/by_other/pwrcur.bin").c_str(), data, 2) ? 0 : 1;
            }),
            1);
  EXPECT_TRUE(FilesIn(dir + "/real").empty());
}

// The output takes its name whole or not at all: until it is finished the
// old file is there as it was, a dropped one leaves nothing, and no new
// name is left beside the old.
TEST(OutputImages, TakeTheirNameOnlyWhenWhole) {
  const std::string dir = FreshDir("output_images_whole");
  const std::string name = dir + "/back.bin";
  WriteText(name, "old backup\n");
  std::FILE* f = platform::pfBeginOutput(name.c_str(), 0);
  ASSERT_NE(f, nullptr);
  std::fputs("new backup, part one\n", f);
  std::fflush(f);
  EXPECT_EQ(ReadText(name), "old backup\n");
  EXPECT_EQ(FilesIn(dir).size(), 2u) << "the new file is written beside the old";
  platform::DropOutput(f);
  EXPECT_EQ(ReadText(name), "old backup\n");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"back.bin"});

  f = platform::pfBeginOutput(name.c_str(), 0);
  ASSERT_NE(f, nullptr);
  std::fputs("new backup\n", f);
  ASSERT_TRUE(platform::fgFinishOutput(f));
  EXPECT_EQ(ReadText(name), "new backup\n");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"back.bin"});

  // A directory put under the name while the file was written: the rename
  // cannot replace it, and nothing is left.
  const std::string late = dir + "/late.bin";
  f = platform::pfBeginOutput(late.c_str(), 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mkdir(late.c_str(), 0755), 0);
  EXPECT_FALSE(platform::fgFinishOutput(f));
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"back.bin", "late.bin"}));
}

// A file whose directory takes no new name: the replacement through a new
// file fails there, the write in place does not (the user may write the
// file, not the directory). Only a regular file that is there is written.
TEST_F(FileOwners, FileWrittenInPlaceWhereNoRenameCanBeMade) {
  const std::string dir = FreshDir("file_owners_in_place");
  const std::string locked = dir + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  const std::string file = locked + "/pwrcur.bin";
  WriteText(file, "old calibration, longer than the new\n");
  ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  static const BYTE data[4] = {'n', 'e', 'w', '\n'};
  const int got = InOwnerChild("", [&] {
    if (setgid(kUser) != 0 || setuid(kUser) != 0) return 10;
    if (platform::fgReplaceFile(file.c_str(), data, 4)) return 11;
    return platform::fgRewriteFileInPlace(file.c_str(), data, 4) ? 0 : 12;
  });
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ReadText(file), "new\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(FilesIn(locked), std::vector<std::string>{"pwrcur.bin"});

  WriteText(dir + "/target.bin", "someone's file\n");
  ASSERT_EQ(symlink("target.bin", (dir + "/link.bin").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.bin").c_str(), 0644), 0);
  for (const char* name : {"link.bin", "fifo.bin", "missing.bin", "locked"}) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(InOwnerChild("", [&] { return platform::fgRewriteFileInPlace(path.c_str(), data, 4) ? 1 : 0; }), 0)
        << name;
  }
  EXPECT_EQ(ReadText(dir + "/target.bin"), "someone's file\n");
  EXPECT_FALSE(testsupport::FileExists(dir + "/missing.bin"));
}

}  // namespace
