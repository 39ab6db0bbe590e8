// SPDX-License-Identifier: GPL-2.0-or-later
// The output list of a read. Each file is written whole under a new name
// and only then put in place, so an old file is never left half replaced;
// but a list that names the same file twice would still replace the first
// bank's backup with the second, and a name that is the calibration copy or
// a write's safety copy would replace the one file that can put the drive
// back. Such a list is refused before the flash is read.
//
// Names are compared ignoring case, as the program's users know them from
// DOS: on the FAT media they carry images on, A.BIN and a.bin are one file,
// and on any other file system a list that differs only in case is a slip
// rather than a wish.
#include "ops/output_list.h"

#include <cstring>
#include <strings.h>

#include "ops/safety_copy_name.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

namespace {

const char* pcLastPart(const char* pcName) {
  const char* pcSlash = std::strrchr(pcName, '/');
  return pcSlash ? pcSlash + 1 : pcName;
}

// One file under two names: the same file where both exist (however they
// reach it), or the same name in the same directory where they do not.
BYTE fgOneFile(const char* pcA, const char* pcB) {
  if (platform::fgSameFile(pcA, pcB)) return TRUE;
  return (strcasecmp(pcLastPart(pcA), pcLastPart(pcB)) == 0 && platform::fgSameDirectory(pcA, pcB)) ? TRUE : FALSE;
}

}  // namespace

void CheckOutputList() {
  // A merged read writes its first file only.
  const BYTE bCount = _fgMerge ? (_bFileCnt > 0 ? 1 : 0) : _bFileCnt;
  for (BYTE bIdx = 0; bIdx < bCount; ++bIdx) {
    const char* pcName = _ppcFName[bIdx];
    // The calibration copy is refused by its name wherever the name points
    // (it is the full edition's, which may share the directory with this
    // run), and by what it is under any other name.
    if (strcasecmp(pcLastPart(pcName), OPC_FILE_NAME) == 0 || platform::fgSameFile(pcName, OPC_FILE_NAME)) {
      FileErrMsg(ERR_OPEN_OUTPUT, pcName, "is the OPC file, which a read never replaces");
    }
    if (fgIsCopyName(pcName)) FileErrMsg(ERR_OPEN_OUTPUT, pcName, "is a write's safety copy, which a read never replaces");
    if (!platform::fgDirectoryTrusted(pcName)) {
      FileErrMsg(ERR_OPEN_OUTPUT, pcName, "its directory is reached through another user's symbolic link");
    }
    for (BYTE bOther = 0; bOther < bIdx; ++bOther) {
      if (fgOneFile(pcName, _ppcFName[bOther])) FileErrMsg(ERR_OPEN_OUTPUT, pcName, "is named twice in the list");
    }
  }
}

QULFLASH_END
