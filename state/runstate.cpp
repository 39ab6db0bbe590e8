// SPDX-License-Identifier: GPL-2.0-or-later
// The run state: the tables, the globals defined from the lists in
// runstate.h, and their way back to the start values.
#include "state/runstate.h"

#include <cstdlib>

#include "platform/platform.h"

QULFLASH_BEGIN

const char* const _ppcErrMsg[ERR_MSG_COUNT] = {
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

const WORD dev_id[3] = {0x24C2, 0x24C4, 0x24C7};

#define QULFLASH_DEFINE_VALUE(TYPE, NAME, START) TYPE NAME = START;
#define QULFLASH_DEFINE_ARRAY(TYPE, NAME, COUNT) TYPE NAME[COUNT] = {};
QULFLASH_RUN_VALUES(QULFLASH_DEFINE_VALUE)
QULFLASH_RUN_VALUES_FULL(QULFLASH_DEFINE_VALUE)
QULFLASH_RUN_ARRAYS(QULFLASH_DEFINE_ARRAY)
#undef QULFLASH_DEFINE_VALUE
#undef QULFLASH_DEFINE_ARRAY

namespace {
void CloseFile(std::FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}
}  // namespace

void ResetRunValues() {
  // First let go of what the run holds; the lists then put every value back.
  CloseFile(_fIn);
  platform::DropOutput(_fOut);
#if !QULFLASH_BASIC
  CloseFile(_fOpc);
#endif
  for (BYTE* p : _ppbWBuf) std::free(p);
  std::free(_pbOpcBuf);
  for (BYTE* p : _ppbBankPlan) std::free(p);
  std::free(_pbFlashCopy);
  std::free(_pbOldCopy);
  // Names generated for /Mn own their storage; explicit names point at argv.
  if (_fgMultiFile) {
    for (char* p : _ppcFName) std::free(p);
  }

#define QULFLASH_RESET_VALUE(TYPE, NAME, START) NAME = START;
#define QULFLASH_RESET_ARRAY(TYPE, NAME, COUNT) \
  for (TYPE& rElem : NAME) rElem = {};
  QULFLASH_RUN_VALUES(QULFLASH_RESET_VALUE)
  QULFLASH_RUN_VALUES_FULL(QULFLASH_RESET_VALUE)
  QULFLASH_RUN_ARRAYS(QULFLASH_RESET_ARRAY)
#undef QULFLASH_RESET_VALUE
#undef QULFLASH_RESET_ARRAY
}

QULFLASH_END
