// SPDX-License-Identifier: GPL-2.0-or-later
// Running the real binaries as a user does, and files around them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
  bool timedOut = false;  // killed at RunLimits::wallSeconds
};

// Bounds for one run.
struct RunLimits {
  int wallSeconds = 0;           // 0: none; past it the process is killed (SIGKILL)
  long long fileSizeBytes = -1;  // -1: none; else no file the process writes grows past it
                                 // (a write beyond fails as on a full disk)
};

// Runs argv[0] with the arguments in directory cwd (empty: the current one).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = "");
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd, const RunLimits& limits);

// A fresh, empty directory for one test under the build's test-tmp folder,
// apart for each test program.
std::string FreshDir(const std::string& name);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The names in a directory (links and all, not followed), sorted.
std::vector<std::string> FilesIn(const std::string& dir);

// In a child that has just left the parent's mount namespace: makes the
// mounts that tests lay files over (/proc, /sys) private, so that nothing
// laid over reaches the parent. FALSE when that cannot be done.
bool MakeTestMountsPrivate();

}  // namespace testsupport
