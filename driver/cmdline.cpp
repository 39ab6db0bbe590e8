// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: port, command, options and the image file names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "flash/catalogue.h"

QULFLASH_BEGIN

namespace {

// Decimal text to number the way the DOS library reads it: leading blanks,
// an optional sign, then digits up to the first other character; no digits
// give 0. Kept in unsigned arithmetic so an absurdly long number wraps
// instead of overflowing; callers use only the low bits.
LONG lDecVal(const char* pcText) {
  while (*pcText == ' ' || *pcText == '\t' || *pcText == '\n' || *pcText == '\r' ||
         *pcText == '\f' || *pcText == '\v') {
    ++pcText;
  }
  BYTE fgNeg = FALSE;
  if (*pcText == '+' || *pcText == '-') {
    fgNeg = (*pcText == '-') ? TRUE : FALSE;
    ++pcText;
  }
  DWORD dVal = 0;
  while (*pcText >= '0' && *pcText <= '9') {
    dVal = dVal * 10 + static_cast<DWORD>(*pcText - '0');
    ++pcText;
  }
  if (fgNeg) dVal = 0u - dVal;
  return static_cast<LONG>(dVal);
}

// Case-insensitive comparison of two whole texts (ASCII letters only, so the
// result does not depend on the host's locale).
BYTE fgSameText(const char* pcA, const char* pcB) {
  for (;; ++pcA, ++pcB) {
    char cA = *pcA, cB = *pcB;
    if (cA >= 'a' && cA <= 'z') cA = static_cast<char>(cA - 'a' + 'A');
    if (cB >= 'a' && cB <= 'z') cB = static_cast<char>(cB - 'a' + 'A');
    if (cA != cB) return FALSE;
    if (cA == '\0') return TRUE;
  }
}

DWORD dHexText(const char* pcText) {
  DWORD dVal = 0;
  for (; *pcText; ++pcText) dVal = dVal * 16 + bHexVal(*pcText);
  return dVal;
}

// Builds the /Mn names from the template: the file index goes in front of
// the first '.', or at the end when there is none. The table and its count
// are kept in step so that a failure part-way leaves nothing unaccounted.
void GenerateFileNames(const char* pcTemplate, BYTE bCount) {
  size_t uLen = std::strlen(pcTemplate);
  const char* pcDot = std::strchr(pcTemplate, '.');
  size_t uPos = pcDot ? static_cast<size_t>(pcDot - pcTemplate) : uLen;
  _bFileCnt = 0;
  for (BYTE i = 0; i < bCount; ++i) {
    char* pcName = static_cast<char*>(std::malloc(uLen + 2));
    if (pcName == nullptr) ErrMsg(ERR_ALLOC);
    std::memcpy(pcName, pcTemplate, uLen + 1);
    std::memmove(pcName + uPos + 1, pcName + uPos, uLen - uPos + 1);
    pcName[uPos] = static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10));
    _ppcFName[i] = pcName;
    _bFileCnt = static_cast<BYTE>(i + 1);
  }
}

// Pads a usage line with blanks to the console's 77 columns; longer lines
// are printed as they are.
void UsageLine(const char* pcText) { std::printf("%-77s\n", pcText); }

}  // namespace

BYTE bHexVal(char bKeyIn) {
  int c = static_cast<signed char>(bKeyIn);
  int iVal;
  if (c == 0x20 || c == 0x2D) {
    iVal = 0;
  } else if (c >= 0x41 && c <= 0x60) {
    iVal = c - 0x37;
  } else if (c >= 0x61 && c <= 0x7F) {
    iVal = c - 0x57;
  } else {
    iVal = c - 0x30;
  }
  return static_cast<BYTE>(iVal & 0xFF);
}

namespace {

// The IDE position, 1 to 4: the base port and the device select.
BYTE fgTakePosition(const char* pcArg) {
  switch (static_cast<WORD>(lDecVal(pcArg))) {
    case 1: _wPort = IDE_PRIMARY_PORT; _bMSSel = IDE_SELECT_MASTER; break;
    case 2: _wPort = IDE_PRIMARY_PORT; _bMSSel = IDE_SELECT_SLAVE; break;
    case 3: _wPort = IDE_SECONDARY_PORT; _bMSSel = IDE_SELECT_MASTER; break;
    case 4: _wPort = IDE_SECONDARY_PORT; _bMSSel = IDE_SELECT_SLAVE; break;
    default: return FALSE;
  }
  return TRUE;
}

// How the command word left the parse.
enum eCommandWord {
  COMMAND_REFUSED,  // no command, or the wrong number of arguments for it
  COMMAND_ALONE,    // C: nothing follows it
  COMMAND_GO_ON,    // options and file names follow
};

eCommandWord eTakeCommand(int iArgc, const char* pcCmd) {
  if (fgSameText(pcCmd, "r")) {
    if (iArgc < 4) return COMMAND_REFUSED;
    _bCmd = CMD_CODE_READ;
  } else if (fgSameText(pcCmd, "w")) {
    if (iArgc < 4) return COMMAND_REFUSED;
    _bCmd = CMD_CODE_WRITE;
  } else if (fgSameText(pcCmd, "c")) {
    if (iArgc != 3) return COMMAND_REFUSED;
    _bCmd = CMD_CODE_READ;
    _fgChkProtect = 1;
    return COMMAND_ALONE;
  } else if (fgSameText(pcCmd, "sr")) {
    _bCmd = CMD_CODE_READ;
    // The ICE28LF010 answers with no ID, so it ends up as the unknown row:
    // read it as the 128 KB chip it is.
    _rManuInfo[UNKNOWN_FLASH_ID].dSize = ICE_FLASH_SIZE;
  } else if (fgSameText(pcCmd, "sw")) {
    _bCmd = CMD_CODE_ICE_WRITE;
  } else {
    return COMMAND_REFUSED;
  }
  return COMMAND_GO_ON;
}

// /O XXXXX YYYY, and /F after them in the full edition; *pk is at /O and is
// left at the last argument taken. FALSE: refused.
BYTE fgTakeOpcArea(int iArgc, char** ppcArgv, int* pk) {
  int& k = *pk;
  _fgSkipOPC = 1;
  ++k;
  _dOPC_BUF_ADDR = dHexText(ppcArgv[k]);
  if (k == iArgc - 1) return FALSE;
  ++k;
  _dOPC_BUF_SIZE = dHexText(ppcArgv[k]);
  if (_dOPC_BUF_SIZE > OPC_MAX_SIZE) return FALSE;
#if !QULFLASH_BASIC
  if (k + 1 < iArgc && fgSameText(ppcArgv[k + 1], "/F")) {
    _fgOPCFromFlash = 0;
    ++k;
  }
#endif
  return TRUE;
}

// The options from argument *pk on, which is left at the first file name.
// The last argument is always a file name, never an option. FALSE: refused.
BYTE fgTakeOptions(int iArgc, char** ppcArgv, int* pk, BYTE* pbMultiCnt) {
  int& k = *pk;
  for (; k < iArgc - 1; ++k) {
    const char* pcArg = ppcArgv[k];
    if (pcArg[0] == '/' && (pcArg[1] == 'A' || pcArg[1] == 'a')) {
      _dStartAddr = static_cast<DWORD>(static_cast<WORD>(lDecVal(pcArg + 2))) * BANK_SIZE;
    } else if (fgSameText(pcArg, "/T")) {
      _fgShowTime = 1;
    } else if (fgSameText(pcArg, "/B")) {
      _fgHexFile = 0;
    } else if (fgSameText(pcArg, "/M")) {
      _fgMerge = 1;
    } else if (pcArg[0] == '/' && (pcArg[1] == 'M' || pcArg[1] == 'm') && pcArg[2] != '\0') {
      // Only 16 names fit the table (banks 0 to 15); writing fewer images
      // than were asked for would be wrong, so a larger count is refused.
      LONG lCnt = lDecVal(pcArg + 2);
      if (lCnt < 0 || lCnt > FILE_NAME_SLOTS) return FALSE;
      _fgMerge = 1;
      _fgMultiFile = 1;
      *pbMultiCnt = static_cast<BYTE>(lCnt);
    } else if (fgSameText(pcArg, "/U")) {
      _fgAutoWrite = 1;
    } else if (fgSameText(pcArg, "/C")) {
      _fgChkProtect = 1;
      _fgOnly_ChkProtect = 0;
    } else if (fgSameText(pcArg, "/ST")) {
      _fgSTMSerial = 1;
    } else if (fgSameText(pcArg, "/SST")) {
      _fgSTMSerial = 0;
    } else if (fgSameText(pcArg, "/O")) {
      if (!fgTakeOpcArea(iArgc, ppcArgv, &k)) return FALSE;
    } else {
      if (iArgc - k <= 4) break;
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BYTE fgChkUsage(int iArgc, char** ppcArgv) {
  if (iArgc < 3 || iArgc > 20) return FALSE;
  if (!fgTakePosition(ppcArgv[1])) return FALSE;
  const eCommandWord eCommand = eTakeCommand(iArgc, ppcArgv[2]);
  if (eCommand != COMMAND_GO_ON) return eCommand == COMMAND_ALONE ? TRUE : FALSE;

  _dStartAddr = 0;
  _fgHexFile = 1;

  BYTE bMultiCnt = 0;
  int k = 3;
  if (!fgTakeOptions(iArgc, ppcArgv, &k, &bMultiCnt)) return FALSE;

  _bFileCnt = 0;
  if (_fgMultiFile) {
    if (k < iArgc) GenerateFileNames(ppcArgv[k], bMultiCnt);
  } else {
    for (; k < iArgc; ++k) _ppcFName[_bFileCnt++] = ppcArgv[k];
  }
  return TRUE;
}

void ShowUsage() {
  UsageLine("");
#if QULFLASH_BASIC
  UsageLine("Ex 1: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Ax /B][/T] <file list>");
  UsageLine("Ex 2: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Mn][/T] <file list>");
#else
  UsageLine("Ex 1: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY [/F]][/Ax /B][/T] <file list>");
  std::printf("%s  \n", "Ex 2: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY [/F]][/Mn][/T] <file list>");
#endif
  UsageLine("Ex 3: QULFLASH <Port> <R> [/C] [/M] <file list>");
  UsageLine("Ex 4: QULFLASH <Port> <C>");
  UsageLine("");
  UsageLine("      Port: 1 - Primary Master        2 - Primary Slave");
  UsageLine("            3 - Secondary Master      4 - Secondary Slave");
  UsageLine("         R: Read FLASH");
  UsageLine("         W: Write FLASH");
  UsageLine("         C: Only check FLASH & Unlock WINBOND(W29C040)");
  UsageLine("        SR: Read  ICE28LF010 FLASH            SW: Write ICE28LF010 FLASH");
  UsageLine("       /Ax: x = Bank Number from 0 to 15.                     Default:  Bank0");
  UsageLine("        /B: BIN file                                          Defalut:    HEX");
  UsageLine("        /U: Auto Write Flash (for RZ5570 + PAGE WRITE Flash ROM only)");
  UsageLine("        /M: Read multi-bank data into one merged file");
  UsageLine("       /Mn: Write n files to FLASH with the same file index");
  UsageLine("        /T: Show FLASH Download Time in Write FLASH mode");
  UsageLine("        /C: Check FLASH  & Unlock WINBOND(W29C040)");
#if QULFLASH_BASIC
  UsageLine("        /O: Skip FLASH OPC Area");
#else
  UsageLine("        /O: Skip FLASH OPC Area, and OPC Area save to pwrcur.bin");
  UsageLine("        /F: OPC Area read from file pwrcur.bin");
#endif
  UsageLine("       /ST: ST Micron Serial FLASH");
  UsageLine("      /SST: SST Serial Flash (Default Setting)");
  // The default is shown, not the value a /O on this command line gave.
  char pcLine[96];
  std::snprintf(pcLine, sizeof pcLine,
                "     XXXXX: Start address of FLASH OPC Area(5-digit in HEX).  Default: %05lXh",
                static_cast<unsigned long>(OPC_DEFAULT_ADDR));
  UsageLine(pcLine);
  UsageLine("      YYYY: Length of FLASH OPC Area(4-digit in HEX).         Maximum:  8000h");
}

QULFLASH_END
