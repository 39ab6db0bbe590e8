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

// Where a row's maximum times come from, where not from the part's own
// datasheet: no maximum was found for it, and the figure is the usual one
// of its family (marked † in the listing), or the chip erase, for which the
// family publishes no maximum, is bounded by one sector maximum per sector
// (marked ‡).
enum MaxFrom : uint8_t {
  kProgramFamily = 1,  // byte or page program
  kEraseFamily = 2,    // sector and block erase
  kChipFamily = 4,     // chip erase
  kChipDerived = 8,    // chip erase: sectors x sector maximum
  kChipTypical = 16,   // chip erase: only a typical time known, taken for both settings
  kIdPauseFamily = 32, // the ID-mode pause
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
  // Typical times.
  uint32_t programUs;
  uint32_t sectorEraseUs;
  uint32_t blockEraseUs;
  uint32_t chipEraseUs;
  // Maximum times: what --timing max takes, and where a hung operation of
  // a part with DQ5 raises that bit.
  uint32_t programMaxUs;
  uint32_t sectorEraseMaxUs;
  uint32_t blockEraseMaxUs;
  uint32_t chipEraseMaxUs;
  uint8_t maxFrom;     // MaxFrom bits
  uint32_t idPauseUs;  // after the ID-mode entry and exit commands; 0: none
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
  uint32_t writeMaxUs;
  uint32_t chipEraseMaxUs;
  uint8_t maxFrom;       // MaxFrom bits
  uint32_t idPauseUs;    // after the ID-mode entry and exit commands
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
  uint32_t eraseMaxUs;
  uint32_t programMaxUsPerByte;
  uint32_t pageProgramMaxUs;
  uint8_t maxFrom;            // MaxFrom bits
};

const JedecRow* JedecRows(std::size_t* count);
const PageRow* PageRows(std::size_t* count);
const SpiRow* SpiRows(std::size_t* count);

}  // namespace vdrive::chips
