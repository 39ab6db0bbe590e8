// SPDX-License-Identifier: GPL-2.0-or-later
// The safety copy of a write: taken before the first change, checked and
// reused by the run after an unfinished one, put back after a failure,
// turned into the undo after a verified write.
#include "ops/safety_copy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivelink/drivelink.h"
#include "flash/flash.h"
#include "ops/op_common.h"
#include "ops/safety_copy_name.h"
#include "ops/write_plan.h"
#include "platform/platform.h"
#include "state/err_msg.h"

QULFLASH_BEGIN

static_assert(COPY_NAME_SIZE <= COPY_NAME_SLOT, "a copy's name fits its run-state slot");

namespace {

typedef unsigned long long QWORD;  // for address ranges that must not wrap

// The SW command writes a chip it does not identify; its copies carry the
// chip's own name.
const char* pcCopyChip() {
  return _bCmd == CMD_CODE_ICE_WRITE ? "ICE28LF010" : _rManuInfo[_bFlashId].pcFlashStr;
}

// The command that writes a copy back names this edition's program.
const char* pcProgram() { return QULFLASH_BASIC ? "qulflash-basic" : "qulflash"; }

const char* pcCopyCmd() { return _bCmd == CMD_CODE_ICE_WRITE ? "sw" : "w"; }

unsigned uPortNumber() {
  return (_wPort == IDE_SECONDARY_PORT ? 3u : 1u) + (_bMSSel == IDE_SELECT_SLAVE ? 1u : 0u);
}

// How the user goes on from a copy the run cannot take over.
void ShowHowToGoOn() {
  std::printf(
      "On the drive it was made on, the command of that write again finishes it; to write this drive, move the "
      "copy out of this directory first.\n");
}

[[noreturn]] void RefuseCopy(const char* pcWhy) {
  std::printf("\n%s is the safety copy of an unfinished write, and %s.\n", _pcCopyName, pcWhy);
  ShowHowToGoOn();
  ErrMsg(ERR_OPEN_INPUT);
}

// The banks the write reaches (an erase, or an image written): FALSE when
// it reaches none.
BYTE fgReachedBanks(BYTE* pbFirst, BYTE* pbLast) {
  BYTE fgAny = FALSE;
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_pbBankUse[b] == BANK_ALONE) continue;
    if (!fgAny) *pbFirst = b;
    *pbLast = b;
    fgAny = TRUE;
  }
  return fgAny;
}

// The lowest-numbered unfinished copy of this chip, read whole into
// _pbOldCopy. A name that stands there but cannot be read as the program's
// own file is never replaced: it ends the run (error 4 when it is the name
// this run would write, 3 otherwise).
void FindUnfinishedCopy(BYTE bOwnFirst, DWORD dChipBanks) {
  char pcName[COPY_NAME_SIZE];
  for (BYTE n = 0; n < MAX_BANKS; ++n) {
    CopyName(pcCopyChip(), n, FALSE, pcName);
    if (!platform::fgNameExists(pcName)) continue;
    std::memcpy(_pcCopyName, pcName, sizeof pcName);
    _bCopyFirst = n;
    std::FILE* f = platform::pfOpenOwnFile(pcName);
    if (f == nullptr) {
      std::printf("\n%s stands in the way of the safety copy and cannot be read.\n", pcName);
      ErrMsg(n == bOwnFirst ? ERR_WRITE_OUTPUT : ERR_OPEN_INPUT);
    }
    // One byte more than a full chip's banks tells a file too long.
    const DWORD dRoom = static_cast<DWORD>(MAX_BANKS) * BANK_SIZE + 1;
    _pbOldCopy = static_cast<BYTE*>(std::malloc(dRoom));
    if (_pbOldCopy == nullptr) ErrMsg(ERR_ALLOC);
    const DWORD dLen = static_cast<DWORD>(std::fread(_pbOldCopy, 1, dRoom, f));
    const BYTE fgReadOk = std::ferror(f) ? FALSE : TRUE;
    std::fclose(f);
    const DWORD dBanks = dLen / BANK_SIZE;
    if (!fgReadOk || dLen == 0 || dLen % BANK_SIZE != 0 || n + dBanks > dChipBanks) {
      RefuseCopy("it does not hold whole banks of this chip");
    }
    _bCopyBanks = static_cast<BYTE>(dBanks);
    _fgCopyFound = TRUE;
    return;
  }
}

// Where the write takes the copy's bytes from: the copy found, or the
// flash as read now.
const BYTE* pbCopySource() { return _fgCopyFound ? _pbOldCopy : _pbFlashCopy; }

void ReadCopyBanks() {
  const DWORD dTotal = static_cast<DWORD>(_bCopyBanks) * BANK_SIZE;
  _pbFlashCopy = static_cast<BYTE*>(std::malloc(dTotal));
  if (_pbFlashCopy == nullptr) ErrMsg(ERR_ALLOC);
  const DWORD dChunk = dReadChunk();
  const DWORD dBase = static_cast<DWORD>(_bCopyFirst) * BANK_SIZE;
  std::printf("\nReading.....00%%");
  for (DWORD dOff = 0; dOff < dTotal; dOff += dChunk) {
    ReadChunk(dBase + dOff);
    std::memcpy(_pbFlashCopy + dOff, _pbRBuf, dChunk);
    ShowRate(dOff + dChunk, dTotal);
  }
}

// Whether flash byte bFlash can be what a write left that started from
// bCopy and was writing bTarget: an erase, cut or failed, only sets bits,
// programming only clears the bits that bTarget has clear. So every bit
// clear in the flash is clear in the copy or in the target.
inline BYTE fgLeftBy(BYTE bFlash, BYTE bCopy, BYTE bTarget) {
  const BYTE bBoth = static_cast<BYTE>(bCopy & bTarget);
  return (bFlash & bBoth) == bBoth ? TRUE : FALSE;
}

// One attempt to program bytes [dFrom, dTo) of bank bBank from its plan,
// in whole programming units.
BYTE fgProgramBackBank(BYTE bBank, DWORD dFrom, DWORD dTo) {
  const DWORD dUnit = _wWRITE_SEC_SIZE;
  if (dUnit == 0) return FALSE;
  dFrom -= dFrom % dUnit;
  LoadPlanBank(bBank);
  _bWBank = static_cast<BYTE>(dFrom / WBUF_SIZE);
  _wWIdx = dFrom % WBUF_SIZE;
  BYTE fgOk = TRUE;
  for (DWORD dOff = dFrom; dOff < dTo; dOff += dUnit) {
    if (!fgSProgramFlash(static_cast<DWORD>(bBank) * BANK_SIZE + dOff)) {
      fgOk = FALSE;
      break;
    }
    MoveBufferPast(dUnit);
  }
  ReleaseBanks();
  return fgOk;
}

// Bytes [dFrom, dTo) of bank bBank as the flash holds them now, in whole
// read chunks from the bank's start (so that none crosses into the next
// bank), one attempt each: a failure here must not end the run again.
BYTE fgReadBackRange(BYTE bBank, DWORD dFrom, DWORD dTo, BYTE* pbOut) {
  const DWORD dChunk = dReadChunk();
  for (DWORD dOff = dFrom - dFrom % dChunk; dOff < dTo; dOff += dChunk) {
    if (!fgSReadFlash(static_cast<DWORD>(bBank) * BANK_SIZE + dOff)) return FALSE;
    for (DWORD i = 0; i < dChunk; ++i) {
      if (dOff + i >= dFrom && dOff + i < dTo) pbOut[dOff + i - dFrom] = _pbRBuf[i];
    }
  }
  return TRUE;
}

// The OPC area's bytes [dFrom, dTo) of image bank bBank back from its plan,
// by whole programming units. A unit that already holds the plan is left,
// and so, on a chip that programs bytes without erasing them, is one that
// still holds other bytes than FFh and the plan's: its bank was not erased
// yet (a later bank of a multi-bank image), so the area there is as it was.
// TRUE when nothing is left to do.
BYTE fgPutBackOpcIn(BYTE bBank, DWORD dFrom, DWORD dTo) {
  const DWORD dUnit = _wWRITE_SEC_SIZE;
  if (dUnit == 0) return FALSE;
  const DWORD dLo = dFrom - dFrom % dUnit;
  DWORD dHi = dTo + (dUnit - dTo % dUnit) % dUnit;
  if (dHi > BANK_SIZE) dHi = BANK_SIZE;
  BYTE* pbNow = static_cast<BYTE*>(std::malloc(dHi - dLo));
  if (pbNow == nullptr) return FALSE;
  BYTE fgOk = fgReadBackRange(bBank, dLo, dHi, pbNow);
  const BYTE* pbPlan = _ppbBankPlan[bBank];
  for (DWORD dOff = dLo; fgOk && dOff < dHi; dOff += dUnit) {
    const DWORD dEnd = dOff + dUnit < dHi ? dOff + dUnit : dHi;
    BYTE fgSame = TRUE;
    BYTE fgProgrammable = TRUE;
    for (DWORD i = dOff; i < dEnd; ++i) {
      const BYTE bNow = pbNow[i - dLo];
      if (bNow != pbPlan[i]) fgSame = FALSE;
      if (bNow != pbPlan[i] && bNow != ERASED_BYTE) fgProgrammable = FALSE;
    }
    if (fgSame || (_eWrtMd == WRT_JEDEC && !fgProgrammable)) continue;
    fgOk = fgProgramBackBank(bBank, dOff, dEnd);
  }
  std::free(pbNow);
  return fgOk;
}

void AddBank(char* pcList, BYTE bBank) {
  const size_t n = std::strlen(pcList);
  std::snprintf(pcList + n, 8, " %u", static_cast<unsigned>(bBank));
}

// "Put back: bank 0 2, OPC area" and the like; nothing when both are empty.
void ShowBanks(const char* pcLead, const char* pcBanks, BYTE fgOpc) {
  if (pcBanks[0] == '\0' && !fgOpc) return;
  std::printf("%s%s%s%s%s\n", pcLead, pcBanks[0] ? " bank" : "", pcBanks, (pcBanks[0] && fgOpc) ? "," : "",
              fgOpc ? " OPC area" : "");
}

// The kept banks whole, and the OPC area where an image bank holds it; one
// attempt each, so that a drive that no longer answers costs one time-out
// per bank.
void ProgramBack() {
  char pcDone[MAX_BANKS * 4 + 1] = "";
  char pcFailed[MAX_BANKS * 4 + 1] = "";
  BYTE fgOpcDone = FALSE;
  BYTE fgOpcFailed = FALSE;
  BYTE fgAny = FALSE;
  if (_eWrtMd != WRT_SERIAL) fgFlashCmd(CMD_RESET);
  for (BYTE b = 0; b < MAX_BANKS; ++b) {
    if (_pbBankUse[b] != BANK_KEEP || _ppbBankPlan[b] == nullptr) continue;
    fgAny = TRUE;
    AddBank(fgProgramBackBank(b, 0, BANK_SIZE) ? pcDone : pcFailed, b);
  }
  if (_fgSkipOPC && _pbOpcBuf != nullptr && _dOPC_BUF_SIZE != 0) {
    const QWORD qLo = _dOPC_BUF_ADDR;
    const QWORD qHi = qLo + _dOPC_BUF_SIZE;
    for (BYTE b = 0; b < MAX_BANKS; ++b) {
      if (_pbBankUse[b] != BANK_IMAGE || _ppbBankPlan[b] == nullptr) continue;
      const QWORD qBankLo = static_cast<QWORD>(b) * BANK_SIZE;
      const QWORD qFrom = qLo > qBankLo ? qLo : qBankLo;
      const QWORD qTo = qHi < qBankLo + BANK_SIZE ? qHi : qBankLo + BANK_SIZE;
      if (qFrom >= qTo) continue;
      fgAny = TRUE;
      if (fgPutBackOpcIn(b, static_cast<DWORD>(qFrom - qBankLo), static_cast<DWORD>(qTo - qBankLo))) {
        fgOpcDone = TRUE;
      } else {
        fgOpcFailed = TRUE;
      }
    }
  }
  if (!fgAny) return;
  ShowBanks("Put back:", pcDone, fgOpcDone);
  ShowBanks("Not put back:", pcFailed, fgOpcFailed);
}

}  // namespace

void ReadSafetyRange(DWORD dChipSize) {
  BYTE bFirst = 0;
  BYTE bLast = 0;
  if (!fgReachedBanks(&bFirst, &bLast)) return;
  DWORD dChipBanks = dChipSize / BANK_SIZE;
  if (dChipBanks > MAX_BANKS) dChipBanks = MAX_BANKS;

  FindUnfinishedCopy(bFirst, dChipBanks);
  if (_fgCopyFound) {
    const BYTE bCopyLast = static_cast<BYTE>(_bCopyFirst + _bCopyBanks - 1);
    if (bFirst < _bCopyFirst || bLast > bCopyLast) RefuseCopy("this write reaches banks it does not hold");
    if (_bCmd == CMD_CODE_ICE_WRITE) {
      // The ICE write puts back no bank: it must write all the copy holds.
      if (bFirst != _bCopyFirst || bLast != bCopyLast) RefuseCopy("this write does not cover the banks it holds");
    } else {
      // The copy's banks that this write leaves alone may be half erased:
      // they are put back from the copy too.
      for (BYTE b = _bCopyFirst; b <= bCopyLast; ++b) {
        if (_pbBankUse[b] == BANK_ALONE) _pbBankUse[b] = BANK_KEEP;
      }
    }
  } else {
    _bCopyFirst = bFirst;
    _bCopyBanks = static_cast<BYTE>(bLast - bFirst + 1);
    CopyName(pcCopyChip(), bFirst, FALSE, _pcCopyName);
  }

  ReadCopyBanks();
  const BYTE* pbSource = pbCopySource();
  for (BYTE b = _bCopyFirst; b < _bCopyFirst + _bCopyBanks; ++b) {
    if (_pbBankUse[b] != BANK_KEEP) continue;
    _ppbBankPlan[b] = static_cast<BYTE*>(std::malloc(BANK_SIZE));
    if (_ppbBankPlan[b] == nullptr) ErrMsg(ERR_ALLOC);
    std::memcpy(_ppbBankPlan[b], pbSource + static_cast<DWORD>(b - _bCopyFirst) * BANK_SIZE, BANK_SIZE);
  }
}

BYTE fgCopyByte(DWORD dAddr, BYTE* pbByte) {
  const BYTE* pbSource = pbCopySource();
  if (pbSource == nullptr) return FALSE;
  const QWORD qLo = static_cast<QWORD>(_bCopyFirst) * BANK_SIZE;
  const QWORD qHi = qLo + static_cast<QWORD>(_bCopyBanks) * BANK_SIZE;
  if (dAddr < qLo || dAddr >= qHi) return FALSE;
  *pbByte = pbSource[dAddr - qLo];
  return TRUE;
}

void SettleSafetyCopy() {
  if (_bCopyBanks == 0) return;
  const DWORD dTotal = static_cast<DWORD>(_bCopyBanks) * BANK_SIZE;
  if (_fgCopyFound) {
    for (DWORD dOff = 0; dOff < dTotal; ++dOff) {
      const BYTE b = static_cast<BYTE>(_bCopyFirst + dOff / BANK_SIZE);
      const BYTE bCopy = _pbOldCopy[dOff];
      const BYTE bTarget = _ppbBankPlan[b] != nullptr ? _ppbBankPlan[b][dOff % BANK_SIZE] : bCopy;
      if (!fgLeftBy(_pbFlashCopy[dOff], bCopy, bTarget)) {
        RefuseCopy("the flash holds what that write cannot have left: another drive, or changed since");
      }
    }
    std::printf("\nThe flash is as the write of %s left it: what this write keeps is taken from the copy\n",
                _pcCopyName);
  } else {
    if (!platform::fgReplaceFile(_pcCopyName, _pbFlashCopy, dTotal)) {
      std::printf("\nThe safety copy %s cannot be written.\n", _pcCopyName);
      ErrMsg(ERR_WRITE_OUTPUT);
    }
    std::printf("\nSafety copy %s written\n", _pcCopyName);
  }
  std::free(_pbFlashCopy);
  _pbFlashCopy = nullptr;
  std::free(_pbOldCopy);
  _pbOldCopy = nullptr;
}

void ArmPutBack() { _fgPutBack = _bCopyBanks != 0 ? TRUE : FALSE; }

void SafetyCopyDone() {
  _fgPutBack = FALSE;
  if (_bCopyBanks == 0) return;
  char pcUndo[COPY_NAME_SIZE];
  CopyName(pcCopyChip(), _bCopyFirst, TRUE, pcUndo);
  // Left under its name, the next write would take it for the copy of an
  // unfinished one: ShowUndoCopy says so.
  if (platform::fgRenameFile(_pcCopyName, pcUndo)) std::memcpy(_pcCopyName, pcUndo, sizeof pcUndo);
}

void ShowUndoCopy() {
  if (_bCopyBanks == 0) return;
  if (std::strncmp(_pcCopyName, UNDO_COPY_PREFIX, std::strlen(UNDO_COPY_PREFIX)) != 0) {
    std::printf("The safety copy %s could not be made the undo copy: remove it before the next write\n",
                _pcCopyName);
  } else {
    std::printf("Undo copy %s: \"%s %u %s /B /A%u %s\" writes the flash back as it was\n", _pcCopyName,
                pcProgram(), uPortNumber(), pcCopyCmd(), static_cast<unsigned>(_bCopyFirst),
                _pcCopyName);
  }
}

void PutBackAfterFailure(int iErrCode) {
  if (!_fgPutBack) return;
  _fgPutBack = FALSE;  // a failure in here ends the run as it is
  // A bus that cannot be read leaves nothing to program blind: the banks
  // were programmed before the read-back that failed.
  if (_bCmd == CMD_CODE_WRITE && iErrCode != ERR_READ_FLASH) ProgramBack();
  // The copy itself is written back only over a flash that shows nothing
  // but its bytes and erased ones (that is all a write of it can tell from
  // another drive's flash); the finished write's undo always is.
  char pcUndo[COPY_NAME_SIZE];
  CopyName(pcCopyChip(), _bCopyFirst, TRUE, pcUndo);
  std::printf(
      "Safety copy %s holds the flash as it was: the same command again finishes this write, then \"%s %u %s /B "
      "/A%u %s\" puts the old contents back\n",
      _pcCopyName, pcProgram(), uPortNumber(), pcCopyCmd(), static_cast<unsigned>(_bCopyFirst), pcUndo);
}

QULFLASH_END
