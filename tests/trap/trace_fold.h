// SPDX-License-Identifier: GPL-2.0-or-later
// Port traces compared apart from how long the program waited: the shipping
// binary on the real clock polls a busy drive a different number of times
// than the emulated build on the modelled one, and nothing else may differ.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace traptest {

struct Access {
  char kind;  // 'I' in, 'O' out, 'W' word out
  uint16_t port;
  uint16_t value;
  bool operator==(const Access& o) const { return kind == o.kind && port == o.port && value == o.value; }
};

// A --trace file's port accesses, times left out (its event lines are passed over).
std::vector<Access> ReadTrace(const std::string& path);

// The accesses with every poll that did not see what it waited for left
// out. A poll is a group of up to eight accesses with a read in it (a
// status read, or a flash byte read at one address), which the next group
// repeats with only the values read differing, with nothing but a
// re-selection of the device (Drive/Head) in between. A lone read polls
// only a status register (Status, Alternate Status, Sector Count), and a
// group of data-register reads is never a poll: a serial chunk reads the
// same register 2048 times.
std::vector<Access> FoldPolls(const std::vector<Access>& accesses);

std::string Format(const Access& a);
// Where two folded traces first part, with some context; "" when equal.
std::string FirstDifference(const std::vector<Access>& want, const std::vector<Access>& got);

}  // namespace traptest
