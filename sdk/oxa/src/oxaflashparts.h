// Flash parts the adapter layer can drive: the built-in part table, the
// optional external part list read from "fparts.txt", and the look-up that
// every identification path uses.
#pragma once
#include <cstddef>
#include <cstdio>
#include <span>

#include "sdk/oxa/src/oxatypes.h"

// How a serial part is programmed.
enum OXA_FLASH_WRITE_STRATEGY : std::uint32_t {
  OXA_FLASH_STRATEGY_PAGE_PROGRAM = 0,  // page program opcode, up to a page at a time
  OXA_FLASH_STRATEGY_WORD_PROGRAM = 1,  // auto-increment word program
  OXA_FLASH_STRATEGY_PROTECTED = 2,     // behind a protected controller: no serial programming
};
inline constexpr std::uint32_t OXA_FLASH_STRATEGY_LAST = OXA_FLASH_STRATEGY_PROTECTED;

// One part. An opcode of 0 means the part has no such operation; a size of 0
// marks a family row whose size comes from the identification read-out.
struct OXA_FLASH_PART_ENTRY {
  std::uint16_t id;            // manufacturer byte << 8 | device byte
  std::uint32_t size;          // bytes, 0 = derived from the read-out
  std::uint32_t small_sector;  // small erase unit in bytes, 0 = none
  std::uint32_t large_sector;  // large erase unit in bytes, 0 = none
  const char* name;
  OXA_FLASH_WRITE_STRATEGY strategy;
  std::uint8_t chip_erase;
  std::uint8_t small_erase;
  std::uint8_t large_erase;
  std::uint8_t read;
  std::uint8_t program;
  std::uint16_t write_enable;  // low byte 0x06; high byte 0x50 where the status register needs it
  std::uint8_t unprotect;      // 1 = clear block protection once the row is applied
};

// Room for a part name of the external list: 49 characters and the terminator.
inline constexpr std::size_t OXA_FLASH_PART_NAME_SIZE = 50;

// One row of the external part list.
struct OXA_EXTERNAL_FLASH_PART_ENTRY {
  std::uint16_t id;
  std::uint32_t size;
  std::uint32_t small_sector;
  std::uint32_t large_sector;
  char name[OXA_FLASH_PART_NAME_SIZE];
  OXA_FLASH_WRITE_STRATEGY strategy;
  std::uint8_t chip_erase;
  std::uint8_t small_erase;
  std::uint8_t large_erase;
  std::uint8_t read;
  std::uint8_t program;
  std::uint16_t write_enable;
  std::uint8_t unprotect;
};

// Ids with a fixed meaning in the built-in table.
inline constexpr std::uint16_t OXA_FLASH_ID_GENERIC = 0xFDFD;          // row 0, also "not found"
inline constexpr std::uint16_t OXA_FLASH_ID_PROTECTED = 0xFAFA;        // chosen by family modules
inline constexpr std::uint16_t OXA_FLASH_ID_40G_PROTECTED = 0xFEFE;    // chosen by family modules

// Number of part rows in the built-in table (the terminator not counted).
inline constexpr std::size_t OXA_FLASH_PART_COUNT = 67;

// The built-in table: the part rows followed by one terminator row (name null).
std::span<const OXA_FLASH_PART_ENTRY> _OxaGetFlashPartTable();

// Looks id up: built-in rows first, then the external list when one is in force.
// True with the matching row; false with row 0 and id rewritten to 0xFDFD.
// A name taken from the external list stays valid for the rest of the process,
// also after the list is removed.
bool _OxaFindFlashPart(std::uint16_t* id, const OXA_FLASH_PART_ENTRY** row);

// Loads "fparts.txt" from the working directory in two passes and puts the list in force.
[[nodiscard]] OXA_STATUS OxaEnableExternalFlashTable();
// Removes the external list.
void OxaDisableExternalFlashTable();

// One parse pass over "fparts.txt". Without a table it counts the good rows;
// with a table it stores them too, count giving the capacity on entry. On return
// count holds the good rows read before the end or the failing line.
[[nodiscard]] OXA_STATUS _OxaReadExternalFlashTable(OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                                                    std::uint32_t* count);

// The same parse pass over a part list already open for reading (the reader
// of "fparts.txt" uses it; the file stays open).
[[nodiscard]] OXA_STATUS _OxaParseExternalFlashTableFile(std::FILE* file,
                                                         OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                                                         std::uint32_t* count);

// The same parse pass over the text of a part list held in memory.
[[nodiscard]] OXA_STATUS _OxaParseExternalFlashTableText(const char* text, std::size_t size,
                                                         OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                                                         std::uint32_t* count);

// Longest physical line of the part list that is read whole; the fields of a
// longer line must end within its first OXA_FLASH_PART_LINE_SIZE - 1 characters.
inline constexpr std::size_t OXA_FLASH_PART_LINE_SIZE = 512;
