// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line checker, included by one source per edition: the names
// below resolve to the run state of the edition that source is built for.
// Everything here has internal linkage so the two copies never meet.
#pragma once
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "flash/catalogue.h"
#include "tests/fuzz/cmdline/outcome.h"

namespace {

using namespace qulflash;

void Require(bool fgOk) {
  if (!fgOk) std::abort();
}

// The port argument read the way the DOS library reads a decimal number:
// blanks, a sign, digits; only the low 16 bits count.
int PortNumber(const char* pcText) {
  while (*pcText == ' ' || (*pcText >= '\t' && *pcText <= '\r')) ++pcText;
  bool fgNeg = false;
  if (*pcText == '+' || *pcText == '-') fgNeg = *pcText++ == '-';
  unsigned uVal = 0;
  for (; *pcText >= '0' && *pcText <= '9'; ++pcText) uVal = (uVal * 10 + static_cast<unsigned>(*pcText - '0')) & 0xFFFF;
  if (fgNeg) uVal = (0x10000 - uVal) & 0xFFFF;
  return static_cast<int>(uVal);
}

bool SameIgnoringCase(const char* pcA, const char* pcB) {
  for (; *pcA && *pcB; ++pcA, ++pcB) {
    char a = *pcA, b = *pcB;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return *pcA == *pcB;
}

// Nothing but the parse ran: no file open, no bank buffer held.
void CheckNothingHeld() {
  Require(_fIn == nullptr && _fOut == nullptr);
  for (BYTE* p : _ppbWBuf) Require(p == nullptr);
}

// A generated /Mn name is its own block holding an argument from position 3
// on with the index character put in front of its first '.'.
void CheckGeneratedName(const char* pcName, int i, int iArgc, char** ppcArgv, int* piTemplate) {
  for (int j = 0; j < iArgc; ++j) Require(pcName != ppcArgv[j]);
  const char cIndex = static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10));
  for (int j = 3; j < iArgc; ++j) {
    if (*piTemplate >= 0 && j != *piTemplate) continue;
    const char* pcTmpl = ppcArgv[j];
    const size_t uLen = std::strlen(pcTmpl);
    const char* pcDot = std::strchr(pcTmpl, '.');
    const size_t uPos = pcDot ? static_cast<size_t>(pcDot - pcTmpl) : uLen;
    if (std::strlen(pcName) != uLen + 1 || pcName[uPos] != cIndex) continue;
    if (std::memcmp(pcName, pcTmpl, uPos) != 0 || std::strcmp(pcName + uPos + 1, pcTmpl + uPos) != 0) continue;
    *piTemplate = j;
    return;
  }
  std::abort();
}

void CheckAccepted(int iArgc, char** ppcArgv) {
  Require(iArgc >= 3 && iArgc <= 20);

  static const WORD kPorts[5] = {0, 0x1F0, 0x1F0, 0x170, 0x170};
  static const BYTE kSel[5] = {0, 0xA0, 0xB0, 0xA0, 0xB0};
  const int iPort = PortNumber(ppcArgv[1]);
  Require(iPort >= 1 && iPort <= 4 && _wPort == kPorts[iPort] && _bMSSel == kSel[iPort]);

  const char* pcCmd = ppcArgv[2];
  const bool fgSr = SameIgnoringCase(pcCmd, "sr");
  Require(_rManuInfo[UNKNOWN_FLASH_ID].dSize == (fgSr ? 0x20000u : UNKNOWN_FLASH_SIZE));
  if (SameIgnoringCase(pcCmd, "c")) {
    Require(iArgc == 3 && _bCmd == 1 && _fgChkProtect == 1 && _fgOnly_ChkProtect == 1 && _bFileCnt == 0);
    return;
  }
  if (SameIgnoringCase(pcCmd, "r")) Require(_bCmd == 1 && iArgc >= 4);
  else if (SameIgnoringCase(pcCmd, "w")) Require(_bCmd == 2 && iArgc >= 4);
  else if (fgSr) Require(_bCmd == 1);
  else if (SameIgnoringCase(pcCmd, "sw")) Require(_bCmd == 3);
  else std::abort();

  Require((_dStartAddr & 0xFFFF) == 0);
  Require(_fgHexFile <= 1 && _fgShowTime <= 1 && _fgMerge <= 1 && _fgMultiFile <= 1 && _fgAutoWrite <= 1 &&
          _fgChkProtect <= 1 && _fgOnly_ChkProtect <= 1 && _fgSTMSerial <= 1 && _fgSkipOPC <= 1);
  Require(_fgChkProtect != _fgOnly_ChkProtect);  // only /C sets the one and clears the other
  Require(!_fgMultiFile || _fgMerge);
  Require(_dOPC_BUF_SIZE <= 0x8000);
  if (!_fgSkipOPC) {
    Require(_dOPC_BUF_ADDR == 0x1F000 && _dOPC_BUF_SIZE == 0x800);
#if !QULFLASH_BASIC
    Require(_fgOPCFromFlash == 1);
#endif
  }

  Require(_bFileCnt <= FILE_NAME_SLOTS);
  for (int i = _bFileCnt; i < FILE_NAME_SLOTS; ++i) Require(_ppcFName[i] == nullptr);
  if (!_fgMultiFile) {
    // Explicit names are the last arguments, used in place.
    Require(_bFileCnt <= 4);
    for (int i = 0; i < _bFileCnt; ++i) Require(_ppcFName[i] == ppcArgv[iArgc - _bFileCnt + i]);
  } else {
    int iTemplate = -1;
    for (int i = 0; i < _bFileCnt; ++i) CheckGeneratedName(_ppcFName[i], i, iArgc, ppcArgv, &iTemplate);
  }
}

fuzzcmdline::Outcome Parse(int iArgc, char** ppcArgv) {
  ResetRunState();
  const DWORD dDefaultSize = _rManuInfo[UNKNOWN_FLASH_ID].dSize;
  Require(dDefaultSize == UNKNOWN_FLASH_SIZE);

  fuzzcmdline::Outcome o;
  o.accepted = fgChkUsage(iArgc, ppcArgv) == TRUE;
  CheckNothingHeld();
  if (o.accepted) CheckAccepted(iArgc, ppcArgv);
  o.port = _wPort;
  o.msSel = _bMSSel;
  o.cmd = _bCmd;
  o.merge = _fgMerge;
  o.multiFile = _fgMultiFile;
  o.autoWrite = _fgAutoWrite;
  o.chkProtect = _fgChkProtect;
  o.onlyChkProtect = _fgOnly_ChkProtect;
  o.skipOpc = _fgSkipOPC;
  o.stmSerial = _fgSTMSerial;
  o.hexFile = _fgHexFile;
  o.showTime = _fgShowTime;
  o.startAddr = _dStartAddr;
  o.opcAddr = _dOPC_BUF_ADDR;
  o.opcSize = _dOPC_BUF_SIZE;
  o.unknownRowSize = _rManuInfo[UNKNOWN_FLASH_ID].dSize;
  for (int i = 0; o.accepted && i < _bFileCnt; ++i) o.names.push_back(_ppcFName[i]);
  ResetRunState();
  return o;
}

}  // namespace
