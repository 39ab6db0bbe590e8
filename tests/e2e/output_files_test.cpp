// SPDX-License-Identifier: GPL-2.0-or-later
// The images a read writes: each goes to a new name and takes its place
// only when it is whole, so that a failed read leaves an older backup as it
// was and no part of a file behind; and an output list that would replace
// one of its own files, the calibration copy or a write's safety copy, or
// that reaches its directory through another user's link, is refused
// before the flash is read, with every file and the flash as they were.
// Whatever ends a read early, an image it did not finish never looks
// finished, and the images it finished before are whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/failure_rows.h"
#include "tests/support/process.h"
#include "tests/support/sim_run.h"

namespace {

using namespace testsupport;

constexpr uint32_t kChip512 = 0x80000;

// Every file of a directory with its bytes (links as their targets' text).
std::map<std::string, std::string> OutputFilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : FilesIn(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[512];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      files[name] = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      files[name] = ReadText(path);
    } else {
      files[name] = "(not a file)";
    }
  }
  return files;
}

struct ListCase {
  const char* name;
  std::vector<std::string> args;
  // Files laid down before the run: name and contents; a contents of
  // "=NAME" makes a hard link to NAME instead.
  std::vector<std::pair<std::string, std::string>> files;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class OutputList : public ::testing::TestWithParam<ListCase> {};

TEST_P(OutputList, RefusedBeforeTheFlashIsRead) {
  const ListCase& c = GetParam();
  const std::string dir = FreshDir(std::string("output_list_") + c.name);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const auto& f : c.files) {
    if (f.second.rfind("=", 0) == 0) {
      ASSERT_EQ(link((dir + "/" + f.second.substr(1)).c_str(), (dir + "/" + f.first).c_str()), 0) << f.first;
    } else {
      WriteText(dir + "/" + f.first, f.second);
    }
  }
  const Bytes flash = Pattern(kChip512, 31);
  const std::vector<std::string> drive = Drive("SST39SF040", dir, flash);
  const auto before = OutputFilesOf(dir);
  const auto beforeSub = OutputFilesOf(dir + "/sub");
  const ProcessResult r = Sim(dir, drive, c.args);
  ExpectError(r, 2, "fail to open output file!");
  EXPECT_EQ(r.out.find("Reading.....00%\b"), std::string::npos) << "a chunk was read: " << r.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == flash);
  EXPECT_EQ(OutputFilesOf(dir), before);
  EXPECT_EQ(OutputFilesOf(dir + "/sub"), beforeSub);
}

const std::string kOld = "an older backup\n";
const std::string kCal = "the drive's calibration\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputList,
    ::testing::Values(
        ListCase{"one_name_twice", {"1", "r", "/B", "d.bin", "d.bin"}, {{"d.bin", kOld}}},
        ListCase{"one_new_name_twice", {"1", "r", "/B", "n.bin", "n.bin"}, {}},
        ListCase{"twice_in_another_case", {"1", "r", "/B", "n.bin", "N.BIN"}, {}},
        ListCase{"twice_by_two_paths", {"1", "r", "/B", "sub/n.bin", "sub/../sub/./n.bin"}, {}},
        ListCase{"twice_by_a_hard_link", {"1", "r", "/B", "a.bin", "sub/b.bin"}, {{"a.bin", kOld}, {"sub/b.bin", "=a.bin"}}},
        ListCase{"twice_after_another", {"1", "r", "/B", "a.bin", "b.bin", "c.bin", "./b.bin"}, {}},
        ListCase{"the_calibration_copy", {"1", "r", "pwrcur.bin"}, {{"pwrcur.bin", kCal}}},
        ListCase{"the_calibration_copy_not_there", {"1", "r", "/B", "pwrcur.bin"}, {}},
        ListCase{"the_calibration_copy_in_capitals", {"1", "r", "/B", "a.bin", "PWRCUR.BIN"}, {{"pwrcur.bin", kCal}}},
        ListCase{"the_calibration_copy_elsewhere", {"1", "r", "/B", "sub/pwrcur.bin"}, {}},
        ListCase{"the_calibration_copy_by_a_hard_link", {"1", "r", "/B", "cal.bin"},
                 {{"pwrcur.bin", kCal}, {"cal.bin", "=pwrcur.bin"}}},
        ListCase{"a_safety_copy", {"1", "r", "/B", "qulflash-safety-SST39SF040-a0.bin"},
                 {{"qulflash-safety-SST39SF040-a0.bin", kOld}}},
        ListCase{"an_undo_copy_in_capitals", {"1", "r", "/B", "/A1", "sub/QULFLASH-UNDO-SST39SF040-A1.BIN"}, {}},
        ListCase{"the_merged_file_is_a_safety_copy", {"1", "r", "/B", "/M", "qulflash-safety-x.bin"}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

// A merged read writes its first name only: the others are never touched,
// so naming one twice there changes nothing and is no refusal.
TEST(OutputFiles, MergedReadWritesItsFirstNameOnly) {
  const std::string dir = FreshDir("output_merged_first_only");
  const Bytes flash = Pattern(kChip512, 32);
  const ProcessResult r = Sim(dir, Drive("SST39SF040", dir, flash), {"1", "r", "/B", "/M", "/A6", "m.bin", "m.bin"});
  ExpectGoodEnd(r);
  EXPECT_TRUE(ReadBytes(dir + "/m.bin") == Slice(flash, 6 * kBank, 2 * kBank));
}

// A read that fails part-way, over an older backup of the same name: the
// old file stays whole, no part of the new one is left (under its name or
// beside it), and the same command without the failure then replaces it.
TEST(OutputFiles, FailedReadLeavesTheOlderBackupWhole) {
  const struct {
    const char* name;
    const char* chip;
    uint32_t size;
    std::vector<std::string> sim;
    long long fileLimit;
    int code;
  } cases[] = {
      // The bus stops answering in the fourth bank: every attempt there fails.
      {"bus_never_ready", "A29L004T", kChip512, {"--fault", "bus-timeout=30000:100000"}, -1, 7},
      // The disk fills half-way through the new file (a 64 KB chip: the
      // simulator's flash file fits under the bound, the image does not).
      {"disk_full", "SST39SF512", kBank, {}, kBank / 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("output_failed_read_") + c.name);
    const Bytes flash = Pattern(c.size, 33);
    const Bytes old = Pattern(c.size, 34);
    WriteBytes(dir + "/back.bin", old);
    ASSERT_EQ(chmod((dir + "/back.bin").c_str(), 0600), 0);
    const std::vector<std::string> drive = Drive(c.chip, dir, flash);
    RunLimits limits;
    limits.fileSizeBytes = c.fileLimit;
    const ProcessResult failed =
        RunProcess(Plus(Plus(Plus({QULFLASH_SIM}, drive), c.sim), {"--", "1", "r", "/B", "/M", "back.bin"}), dir, limits);
    ExpectError(failed, c.code, c.code == 7 ? "fail to read flash!" : "fail to write output file!");
    EXPECT_TRUE(ReadBytes(dir + "/back.bin") == old) << "the older backup was changed";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"back.bin", "flash.bin"}));

    const ProcessResult again = Sim(dir, drive, {"1", "r", "/B", "/M", "back.bin"});
    ExpectGoodEnd(again);
    EXPECT_TRUE(ReadBytes(dir + "/back.bin") == flash);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"back.bin", "flash.bin"}));
    struct stat st {};
    ASSERT_EQ(stat((dir + "/back.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new backup keeps the old one's mode";
  }
}

// The kernel's rule for links in shared directories, applied whatever the
// system's setting: a directory reached through a link that neither root
// nor the run's user owns is no place to create a file in. Root's own link
// is followed.
TEST(OutputFiles, DirectoryThroughAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  const std::string dir = FreshDir("output_foreign_dir_link");
  const std::string target = dir + "/rootdir";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  WriteText(target + "/passwd", "root:x:0:0::/root:/bin/sh\n");
  ASSERT_EQ(symlink("rootdir", (dir + "/d").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/d").c_str(), 65534, 65534), 0);
  // Deeper: a link of root's whose target passes through the other's link.
  ASSERT_EQ(symlink("d/.", (dir + "/mine").c_str()), 0);
  const Bytes flash = Pattern(kChip512, 35);
  const std::vector<std::string> drive = Drive("SST39SF040", dir, flash);
  for (const char* name : {"d/passwd", "mine/passwd", "./d/../d/passwd"}) {
    SCOPED_TRACE(name);
    const ProcessResult r = Sim(dir, drive, {"1", "r", "/B", "/A0", name});
    ExpectError(r, 2, "fail to open output file!");
    EXPECT_EQ(ReadText(target + "/passwd"), "root:x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(FilesIn(target), std::vector<std::string>{"passwd"});
  }
  ASSERT_EQ(lchown((dir + "/d").c_str(), 0, 0), 0);
  const ProcessResult ok = Sim(dir, drive, {"1", "r", "/B", "/A0", "mine/passwd"});
  ExpectGoodEnd(ok);
  EXPECT_TRUE(ReadBytes(target + "/passwd") == Slice(flash, 0, kBank));
}

// ---- files the program creates: nothing followed, nothing but a regular file -----------------

// What stands under the name: a link to a file of someone else's, a FIFO
// (an open of it for writing would block without the safe form), a
// directory, a link to a directory.
enum class Planted { LinkToFile, Fifo, Directory, LinkToDir };

std::string PlantedName(Planted p) {
  switch (p) {
    case Planted::LinkToFile: return "link_to_file";
    case Planted::Fifo: return "fifo";
    case Planted::Directory: return "directory";
    case Planted::LinkToDir: return "link_to_dir";
  }
  return "?";
}

void Plant(const std::string& dir, const std::string& name, Planted p) {
  const std::string path = dir + "/" + name;
  switch (p) {
    case Planted::LinkToFile:
      WriteText(dir + "/notes.txt", "a colleague's notes\n");
      ASSERT_EQ(symlink("notes.txt", path.c_str()), 0);
      break;
    case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Planted::Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Planted::LinkToDir:
      ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
      ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
      break;
  }
}

// Nothing was followed: the link still stands and its target is untouched.
void ExpectPlantedAlone(const std::string& dir, const std::string& name, Planted p) {
  struct stat st;
  ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
  switch (p) {
    case Planted::LinkToFile:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadText(dir + "/notes.txt"), "a colleague's notes\n");
      break;
    case Planted::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case Planted::Directory: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
    case Planted::LinkToDir:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_FALSE(FileExists(dir + "/elsewhere/pwrcur.bin"));
      break;
  }
}

void PrintTo(Planted p, std::ostream* os) { *os << PlantedName(p); }

class PlantedFile : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedFile, AsOutputImageIsRefusedWithError2) {
  const std::string dir = FreshDir("planted_output_" + PlantedName(GetParam()));
  Plant(dir, "a.bin", GetParam());
  RunLimits limits;
  limits.wallSeconds = 30;
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, Pattern(0x80000, 127))),
                                          {"--", "1", "r", "/B", "a.bin"}),
                                     dir, limits);
  ASSERT_FALSE(r.timedOut) << "the open blocked";
  ExpectError(r, 2, "fail to open output file!");
  ExpectPlantedAlone(dir, "a.bin", GetParam());
}

TEST_P(PlantedFile, AsOpcFileIsNeitherReadNorReplaced) {
  const std::string dir = FreshDir("planted_opc_" + PlantedName(GetParam()));
  Plant(dir, "pwrcur.bin", GetParam());
  const Bytes old = Pattern(0x80000, 128);
  const Bytes img = Pattern(kBank, 129);
  WriteBytes(dir + "/fw.bin", img);
  RunLimits limits;
  limits.wallSeconds = 30;
  // With /F the file is read first: refused as unreadable, which ends the
  // run before any change (the user asked for that file's bytes).
  const ProcessResult f = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)),
                                          {"--", "1", "w", "/O", "1F000", "800", "/F", "/B", "/A1", "fw.bin"}),
                                     dir, limits);
  ASSERT_FALSE(f.timedOut) << "an open blocked";
  ExpectError(f, 3, "fail to open input file!");
  EXPECT_NE(f.out.find("Read OPC from file fail\n"), std::string::npos) << f.out;
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == old);
  ExpectPlantedAlone(dir, "pwrcur.bin", GetParam());
  // Without /F the drive's own area is kept; the save is refused.
  const ProcessResult r = RunProcess(Plus(Plus({QULFLASH_SIM}, Drive("SST39SF040", dir, old)),
                                          {"--", "1", "w", "/O", "1F000", "800", "/B", "/A1", "fw.bin"}),
                                     dir, limits);
  ASSERT_FALSE(r.timedOut) << "an open blocked";
  ExpectGoodEnd(r);
  EXPECT_NE(r.out.find("Save OPC to file fail\n"), std::string::npos) << r.out;
  ExpectPlantedAlone(dir, "pwrcur.bin", GetParam());
  Bytes want = old;
  Put(want, kBank, img);
  Put(want, 0x1F000, Slice(old, 0x1F000, 0x800));
  EXPECT_TRUE(ReadBytes(dir + "/flash.bin") == want);
  // No new file left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find("pwrcur.bin."), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedFile,
                         ::testing::Values(Planted::LinkToFile, Planted::Fifo, Planted::Directory, Planted::LinkToDir),
                         [](const ::testing::TestParamInfo<Planted>& i) { return PlantedName(i.param); });

// A device as output image is refused too, and a new file gets 0644 less
// the umask.
TEST(OutputFile, DeviceRefusedNewFileMode) {
  const std::string dir = FreshDir("output_device_mode");
  const ProcessResult dev = Sim(dir, Drive("SST39SF040", dir, Pattern(0x80000, 130)), {"1", "r", "/B", "/dev/null"});
  ExpectError(dev, 2, "fail to open output file!");
  const ProcessResult made = Sim(dir, Drive("SST39SF040", dir, Pattern(0x80000, 130)), {"1", "r", "/B", "a.bin"});
  ExpectGoodEnd(made);
  struct stat st;
  ASSERT_EQ(stat((dir + "/a.bin").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

}  // namespace

// ---- the failure matrix: the output images --------------------------------------------------

namespace testsupport::matrix {
namespace {

std::vector<Row> MakeOutputImageRows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };

  // ---- the image writer (through R)
  // A device is no regular file: the output image is refused at its open.
  add(Row("writer_full_disk_hex", "a device as HEX output image: error 2")
          .Args({"1", "r", "/dev/full"}).Ends(2).Within(10));
  add(Row("writer_full_disk_bin", "a device as BIN output image: error 2")
          .Args({"1", "r", "/B", "/dev/full"}).Ends(2).Within(10));
  add(Row("writer_disk_fills_first_record", "the disk is full at the first HEX record: error 4, no file left")
          .Chip("SST39SF512").DiskFullAt(0).Args({"1", "r", "a.hex"}).Ends(4).Then(NoPartLeft("a.hex")).Within(10));
  // A 64 KB chip: the flash file fits under the bound, the image does not.
  add(Row("writer_disk_fills_mid_bin", "the disk fills half-way through a BIN image: error 4, no part of the image left")
          .Chip("SST39SF512").DiskFullAt(0x8000).Args({"1", "r", "/B", "a.bin"}).Ends(4)
          .Then(NoPartLeft("a.bin")).Within(10));
  // 512 data records of 268 characters fit; the end record does not.
  add(Row("writer_disk_fills_at_end_record", "the disk fills before the end record: error 4, no part of the image left")
          .Chip("SST39SF512").DiskFullAt(512 * 268).Args({"1", "r", "a.hex"}).Ends(4)
          .Then(NoPartLeft("a.hex")).Within(10));
  add(Row("writer_second_file_full", "the second image is a device: error 2, the first is complete")
          .Args({"1", "r", "/B", "a.bin", "/dev/full"}).Ends(2).Then(BinIsBanks("a.bin", 0)).Within(10));

  // ---- the read operation
  add(Row("read_no_drive", "read: no drive (set-up fails): error 0, no file")
          .Sim({"--at", "2"}).Args({"1", "r", "/B", "a.bin"}).Ends(0).Then(NoFile("a.bin")).Within(0.01));
  add(Row("read_identify_fails", "read: identification fails: error 12, no file")
          .Fault("bus-timeout=0:1").Args({"1", "r", "/B", "a.bin"}).Ends(12).Then(NoFile("a.bin")).Within(10));
  add(Row("read_output_not_created", "read: an output image that cannot be created: error 2")
          .Args({"1", "r", "nodir/a.hex"}).Ends(2).Within(5));
  add(Row("read_second_output_not_created", "read: the second image cannot be created: error 2, the first complete")
          .Args({"1", "r", "/B", "a.bin", "nodir/b.bin"}).Ends(2).Then(BinIsBanks("a.bin", 0)).Within(10));
  add(Row("read_chunk_fails_second_file", "read: a chunk of the second bank never reads: error 7, the first file complete, no part of the second")
          .Chip("A29L004T").Fault("bus-timeout=10000:11").Args({"1", "r", "/B", "a.bin", "b.bin"}).Ends(7)
          .Then(BinIsBanks("a.bin", 0)).Then(NoPartLeft("b.bin")).Within(kFailingReadS));
  // The drive's power goes with identification's last command: from then on
  // every byte floats FFh, which only the Status read after each chunk tells.
  add(Row("read_drive_dies", "read: the drive stops answering after identification: error 7, no all-FFh image")
          .Fault("power-cut=9").Args({"1", "r", "/B", "a.bin"}).Ends(7).Then(NoPartLeft("a.bin")).Within(10));

  return rows;
}

}  // namespace

const std::vector<Row>& OutputImageRows() {
  static const std::vector<Row> rows = MakeOutputImageRows();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(OutputImages, FailureMatrix, ::testing::ValuesIn(CasesOf(OutputImageRows())), CaseName);

}  // namespace testsupport::matrix
