// SPDX-License-Identifier: GPL-2.0-or-later
// The modelled chips as data: one row per chip, one row type per family.
// The engines (jedec_chip, page_write_chip, spi_chip, ice_chip) read these
// rows and never test a part number themselves.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vdrive::chips {

// A run of equal erase sectors; a map lists the runs from address 0 up.
struct SectorRun {
  uint32_t size;
  uint16_t count;
};
constexpr std::size_t kMaxRuns = 6;

// Which address bits the chip decodes in its unlock and command cycles.
enum class Unlock : uint8_t {
  Full,        // 5555h/2AAAh, A14-A0 decoded
  Low11,       // 555h/2AAh, A10-A0 decoded (5555h/2AAAh reach it as well)
  Low12Eon,    // 555h then AAAh, A11-A0 decoded
  ByteModeX16  // an x16 part in byte mode: AAAh then 555h, A10-A(-1) decoded
};

// How the ID (autoselect) mode answers reads.
enum class IdLayout : uint8_t {
  Plain,        // 0 maker, 1 device, SA+2 protection
  AmicCont,     // as Plain, and the continuation code 7Fh at 3
  EonCont,      // 7Fh at 0 and 1, the real maker and device at 100h/101h
  EfstCont,     // as Plain, and 7Fh at 4, 8 and 0Ch
  ByteModeX16   // 0 maker, 2 device (3 its high byte), SA+4 protection
};

enum JedecFlags : uint8_t {
  kHasDq5 = 1,        // AMD-style "exceeded timing limits" bit
  kSuspend = 2,       // erase suspend (B0h) and resume (30h) during a sector erase
  kNoShortReset = 4,  // no F0h reset: an unknown command sequence restores read mode
  kNeedsVpp = 8,      // MTP part: program and erase need 12 V, which the drive never applies
  kErasesAsDq3 = 16,  // sets DQ3 while an erase runs
  kNoDq2 = 32,        // a DQ5 part without the second toggle bit (DQ2) of the later parts
};

struct JedecRow {
  const char* names;  // part numbers, '|' between aliases; the first is the listed name
  const char* maker;
  const char* note;
  uint8_t manu;
  uint8_t dev;
  uint8_t devHigh;  // x16 parts: high byte of the word-mode device code
  uint32_t size;
  SectorRun map[kMaxRuns];  // the sector map the sector command erases by
  uint8_t sectorCmd;        // 30h or 50h for the map's sectors; 0: no sector erase
  uint8_t blockCmd;         // a second erase command on uniform blocks; 0: none
  uint32_t blockSize;
  Unlock unlock;
  IdLayout id;
  uint8_t flags;
  uint32_t programUs;
  uint32_t sectorEraseUs;
  uint32_t blockEraseUs;
  uint32_t chipEraseUs;
};

struct PageRow {
  const char* names;
  const char* maker;
  const char* note;
  uint8_t manu;
  uint8_t dev;
  uint32_t size;
  uint32_t page;
  uint32_t tblcUs;       // byte-load window
  uint32_t writeUs;      // self-timed page write
  uint32_t chipEraseUs;  // software chip erase (AA/55/80/AA/55/10); 0: none
  uint32_t bootBlock;    // size of the two lockable boot blocks (first and last); 0: none
  bool sixByteIdOnly;    // answers only the AA/55/80/AA/55/60 ID entry
};

struct SpiRow {
  const char* names;
  const char* maker;
  const char* note;
  uint32_t size;
  uint32_t sectorSize;
  uint32_t pageSize;     // page program wraps inside a page; 0: byte-serial programming
  bool chipMark;
  uint32_t eraseUs;
  uint32_t programUsPerByte;  // byte-serial parts
  uint32_t pageProgramUs;     // paged parts: a full page
};

const JedecRow* JedecRows(std::size_t* count);
const PageRow* PageRows(std::size_t* count);
const SpiRow* SpiRows(std::size_t* count);

}  // namespace vdrive::chips
