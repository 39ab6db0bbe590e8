// SPDX-License-Identifier: GPL-2.0-or-later
// The names of a write's safety copy.
#include "ops/safety_copy_name.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

QULFLASH_BEGIN

void ChipToken(const char* pcFlashStr, char* pcOut) {
  const char* pcFrom = pcFlashStr;
  const char* pcTo = pcFlashStr + std::strlen(pcFlashStr);
  const char* pcOpen = std::strchr(pcFlashStr, '(');
  const char* pcClose = pcOpen ? std::strchr(pcOpen, ')') : nullptr;
  if (pcOpen && pcClose && pcClose > pcOpen + 1) {
    pcFrom = pcOpen + 1;
    pcTo = pcClose;
  }
  int iLen = 0;
  BYTE fgDash = FALSE;
  for (const char* pc = pcFrom; pc < pcTo && iLen < CHIP_TOKEN_SIZE - 2; ++pc) {
    const unsigned char c = static_cast<unsigned char>(*pc);
    if (std::isalnum(c)) {
      if (fgDash && iLen > 0) pcOut[iLen++] = '-';
      fgDash = FALSE;
      pcOut[iLen++] = static_cast<char>(c);
    } else {
      fgDash = TRUE;
    }
  }
  if (iLen == 0) pcOut[iLen++] = 'X';
  pcOut[iLen] = '\0';
}

void CopyName(const char* pcFlashStr, BYTE bFirstBank, BYTE fgUndo, char* pcOut) {
  char pcChip[CHIP_TOKEN_SIZE];
  ChipToken(pcFlashStr, pcChip);
  std::snprintf(pcOut, COPY_NAME_SIZE, "%s%s-a%u.bin", fgUndo ? UNDO_COPY_PREFIX : SAFETY_COPY_PREFIX, pcChip,
                static_cast<unsigned>(bFirstBank));
}

BYTE fgIsCopyName(const char* pcName) {
  const char* pcBase = std::strrchr(pcName, '/');
  pcBase = pcBase ? pcBase + 1 : pcName;
  return (strncasecmp(pcBase, SAFETY_COPY_PREFIX, std::strlen(SAFETY_COPY_PREFIX)) == 0 ||
          strncasecmp(pcBase, UNDO_COPY_PREFIX, std::strlen(UNDO_COPY_PREFIX)) == 0)
             ? TRUE
             : FALSE;
}

QULFLASH_END
