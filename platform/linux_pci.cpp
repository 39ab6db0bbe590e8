// SPDX-License-Identifier: GPL-2.0-or-later
// PCI configuration space from sysfs, answered as the PCI BIOS answers:
// find the index-th function with a vendor and device ID, read a
// configuration word. The BIOS sees PCI segment 0 only, in bus, device and
// function order, which is the order of the names under
// /sys/bus/pci/devices.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {
namespace lnx {

namespace {

// Bounds the directory path; the paths built beneath it get twice this, enough for a directory
// entry's name and the attribute name on top.
constexpr std::size_t PATH_LEN = 512;

// "0000:BB:DD.F" of segment 0, packed as bus << 8 | device << 3 | function.
BYTE fgBusDevFnOf(const char* pcName, WORD* pwBusDevFn) {
  unsigned uSeg = 0, uBus = 0, uDev = 0, uFn = 0;
  int iEnd = 0;
  // The widths are maxima, so a short name such as "0:0:1.0" scans too and only the length test
  // below turns it away. %n stores where the scan stopped but isn't counted in the result, hence
  // 4. "." and "..", which scandir also lists, fail here.
  if (std::sscanf(pcName, "%4x:%2x:%2x.%1x%n", &uSeg, &uBus, &uDev, &uFn, &iEnd) != 4) return FALSE;
  // The bus needs no range test, as two hex digits cannot pass FFh. "0000:00:1f.1" packs to 00F9h:
  // 0 << 8 | 31 << 3 | 1.
  if (pcName[iEnd] != '\0' || std::strlen(pcName) != 12 || uSeg != 0 || uDev > 31 || uFn > 7) return FALSE;
  *pwBusDevFn = static_cast<WORD>(uBus << 8 | uDev << 3 | uFn);
  return TRUE;
}

// %x takes the value with or without a 0x prefix and stops at the newline.
BYTE fgReadHexFile(const char* pcPath, unsigned* puValue) {
  std::FILE* f = std::fopen(pcPath, "r");
  if (f == nullptr) return FALSE;
  const int iGot = std::fscanf(f, "%x", puValue);
  std::fclose(f);
  return iGot == 1 ? TRUE : FALSE;
}

// Plain string order is bus, device, function order because the fields have fixed width and digits
// sort before lowercase letters.
int iByName(const dirent** ppA, const dirent** ppB) { return std::strcmp((*ppA)->d_name, (*ppB)->d_name); }

}  // namespace

BYTE bPciFindDeviceIn(const char* pcSysRoot, WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn) {
  char pcDir[PATH_LEN];
  std::snprintf(pcDir, sizeof pcDir, "%s/bus/pci/devices", pcSysRoot);
  dirent** ppEnt = nullptr;
  const int iCount = scandir(pcDir, &ppEnt, nullptr, iByName);
  if (iCount < 0) return PCI_DEVICE_NOT_FOUND;
  BYTE bStatus = PCI_DEVICE_NOT_FOUND;
  unsigned uSeen = 0;
  for (int i = 0; i < iCount; i++) {
    WORD wBusDevFn = 0;
    // Once the function is found, the loop runs on only to free the remaining entries, each of
    // which scandir allocated.
    if (bStatus == PCI_DEVICE_NOT_FOUND && fgBusDevFnOf(ppEnt[i]->d_name, &wBusDevFn)) {
      char pcPath[2 * PATH_LEN];
      unsigned uVen = 0, uDev = 0;
      std::snprintf(pcPath, sizeof pcPath, "%s/%s/vendor", pcDir, ppEnt[i]->d_name);
      const BYTE fgVen = fgReadHexFile(pcPath, &uVen);
      std::snprintf(pcPath, sizeof pcPath, "%s/%s/device", pcDir, ppEnt[i]->d_name);
      if (fgVen && fgReadHexFile(pcPath, &uDev) && uVen == wVenId && uDev == wDevId) {
        // wIndex counts matches from 0: for index 1 the first match only raises uSeen to 1, and
        // the second is returned.
        if (uSeen == wIndex) {
          *pwBusDevFn = wBusDevFn;
          bStatus = PCI_SUCCESSFUL;
        }
        uSeen++;
      }
    }
    std::free(ppEnt[i]);
  }
  std::free(ppEnt);
  return bStatus;
}

BYTE bPciReadConfigWordIn(const char* pcSysRoot, WORD wBusDevFn, BYTE bReg, WORD* pwValue) {
  // Words lie at even offsets, so the highest register is FEh and a read stays within the first
  // 256 bytes.
  if (bReg & 1) return PCI_BAD_REGISTER_NUMBER;
  char pcPath[PATH_LEN];
  std::snprintf(pcPath, sizeof pcPath, "%s/bus/pci/devices/0000:%02x:%02x.%x/config", pcSysRoot,
                wBusDevFn >> 8, (wBusDevFn >> 3) & 0x1F, wBusDevFn & 7);
  const int iFd = open(pcPath, O_RDONLY | O_CLOEXEC);
  if (iFd < 0) return PCI_DEVICE_NOT_FOUND;
  unsigned char pbWord[2] = {};
  // An unprivileged reader gets only the first 64 bytes of the space.
  const ssize_t nGot = pread(iFd, pbWord, sizeof pbWord, bReg);
  close(iFd);
  // A short read leaves *pwValue untouched. The space is little-endian, so bytes 41h, D0h give
  // D041h.
  if (nGot != 2) return PCI_BAD_REGISTER_NUMBER;
  *pwValue = static_cast<WORD>(pbWord[0] | pbWord[1] << 8);
  return PCI_SUCCESSFUL;
}

int iUhciIoBasesIn(const char* pcSysRoot, WORD* pwBases, int nMax) {
  char pcDir[PATH_LEN];
  std::snprintf(pcDir, sizeof pcDir, "%s/bus/pci/devices", pcSysRoot);
  dirent** ppEnt = nullptr;
  const int iCount = scandir(pcDir, &ppEnt, nullptr, iByName);
  if (iCount < 0) return 0;
  int nFound = 0;
  for (int i = 0; i < iCount; i++) {
    WORD wBusDevFn = 0;
    // A full array ends the collecting, not the loop, which still has entries to free.
    if (nFound < nMax && fgBusDevFnOf(ppEnt[i]->d_name, &wBusDevFn)) {
      char pcPath[2 * PATH_LEN];
      unsigned uVen = 0, uClass = 0;
      std::snprintf(pcPath, sizeof pcPath, "%s/%s/vendor", pcDir, ppEnt[i]->d_name);
      const BYTE fgVen = fgReadHexFile(pcPath, &uVen);
      std::snprintf(pcPath, sizeof pcPath, "%s/%s/class", pcDir, ppEnt[i]->d_name);
      WORD wConfig = 0;
      // The cheap ID and class tests come first, so configuration space is read only for Intel
      // UHCI functions. Bit 0 of the word at 20h marks an I/O address and is masked off: E0A1h
      // gives base E0A0h. A base of zero means none was assigned, and the controller is skipped.
      if (fgVen && uVen == 0x8086 && fgReadHexFile(pcPath, &uClass) && uClass == 0x0C0300 &&
          bPciReadConfigWordIn(pcSysRoot, wBusDevFn, 0x20, &wConfig) == PCI_SUCCESSFUL && (wConfig & 0xFFFEu) != 0) {
        pwBases[nFound++] = static_cast<WORD>(wConfig & 0xFFFEu);
      }
    }
    std::free(ppEnt[i]);
  }
  std::free(ppEnt);
  return nFound;
}

}  // namespace lnx

// The device ID comes before the vendor ID; both are WORDs, so swapped arguments would compile and
// simply find nothing.
BYTE bPciFindDevice(WORD wDevId, WORD wVenId, WORD wIndex, WORD* pwBusDevFn) {
  return lnx::bPciFindDeviceIn(lnx::g_pcSysRoot, wDevId, wVenId, wIndex, pwBusDevFn);
}

BYTE bPciReadConfigWord(WORD wBusDevFn, BYTE bReg, WORD* pwValue) {
  return lnx::bPciReadConfigWordIn(lnx::g_pcSysRoot, wBusDevFn, bReg, pwValue);
}

}  // namespace platform
}  // namespace qulflash
