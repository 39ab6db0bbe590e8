// SPDX-License-Identifier: GPL-2.0-or-later
// The program's error messages as a user reads them after "ERR:", in code
// order (exit status 255 - code). Kept here, apart from the program's own
// table, so that a test catches a message that drifts.
#pragma once

namespace testsupport {

inline constexpr int kErrorCount = 14;

inline constexpr const char* kErrorTexts[kErrorCount] = {
    "fail to initial IDE port, please reboot PC!",
    "fail to initial IDE port, check the IDE port!",
    "fail to open output file!",
    "fail to open input file!",
    "fail to write output file!",
    "fail to read input file!",
    "input file format mismatched!",
    "fail to read flash!",
    "fail to write flash!",
    "fail to erase flash!",
    "verify flash failed!",
    "fail to allocate memory!",
    "fail to identify the flash type!",
    "flash size is smaller then the selected address!",
};

}  // namespace testsupport
