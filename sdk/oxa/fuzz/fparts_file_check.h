// Runs the part-list reader over one input held as an open file (the way
// "fparts.txt" is read, character by character) and checks it against the
// same input parsed as text in memory: both passes give the same status and
// rows, and a table one row too small is refused. Shared by the fuzz target
// and the seed replay.
#pragma once
#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/oxa/src/oxaflashparts.h"

struct FpartsFileCheckResult {
  const char* failure;  // null when every check held
  OXA_STATUS status;    // of the counting pass
  std::uint32_t rows;   // good rows it counted
};

namespace fparts_file_check {

// One parse pass of the file reader over the input, opened as a file in memory.
inline bool ParseAsFile(const char* text, std::size_t size, OXA_EXTERNAL_FLASH_PART_ENTRY* table,
                        std::uint32_t* count, OXA_STATUS* status) {
  std::vector<char> copy(text, text + size);
  std::FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (file == nullptr) return false;
  *status = _OxaParseExternalFlashTableFile(file, table, count);
  std::fclose(file);
  return true;
}

inline bool SameRows(const OXA_EXTERNAL_FLASH_PART_ENTRY& a, const OXA_EXTERNAL_FLASH_PART_ENTRY& b) {
  return a.id == b.id && a.size == b.size && a.small_sector == b.small_sector &&
         a.large_sector == b.large_sector && std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
         a.strategy == b.strategy && a.chip_erase == b.chip_erase && a.small_erase == b.small_erase &&
         a.large_erase == b.large_erase && a.read == b.read && a.program == b.program &&
         a.write_enable == b.write_enable && a.unprotect == b.unprotect;
}

}  // namespace fparts_file_check

inline FpartsFileCheckResult CheckFpartsFile(const char* text, std::size_t size) {
  using fparts_file_check::ParseAsFile;
  FpartsFileCheckResult result{nullptr, 0, 0};
  if (!ParseAsFile(text, size, nullptr, &result.rows, &result.status)) {
    result.failure = "the input could not be opened as a file";
    return result;
  }
  if (result.status != 0 && result.status != 1 && result.status != 0xC86A1011) {
    result.failure = "unexpected status of the counting pass";
    return result;
  }
  std::uint32_t text_rows = 0;
  if (_OxaParseExternalFlashTableText(text, size, nullptr, &text_rows) != result.status ||
      text_rows != result.rows) {
    result.failure = "the file and the text in memory count differently";
    return result;
  }

  // The storing pass with exactly the counted room reads the same rows as
  // the storing pass over the text, and writes nothing after them.
  std::vector<OXA_EXTERNAL_FLASH_PART_ENTRY> from_file(result.rows + 1);
  std::vector<OXA_EXTERNAL_FLASH_PART_ENTRY> from_text(result.rows + 1);
  std::uint32_t stored = result.rows;
  OXA_STATUS status = 0;
  if (!ParseAsFile(text, size, from_file.data(), &stored, &status) || status != result.status ||
      stored != result.rows) {
    result.failure = "the storing pass over the file disagrees with its counting pass";
    return result;
  }
  std::uint32_t text_stored = result.rows;
  if (_OxaParseExternalFlashTableText(text, size, from_text.data(), &text_stored) != result.status ||
      text_stored != stored) {
    result.failure = "the storing pass over the text disagrees with the file";
    return result;
  }
  for (std::uint32_t i = 0; i < stored; ++i) {
    const OXA_EXTERNAL_FLASH_PART_ENTRY& row = from_file[i];
    if (std::memchr(row.name, '\0', sizeof row.name) == nullptr || row.name[0] == '\0' ||
        row.strategy > OXA_FLASH_STRATEGY_LAST || row.unprotect > 1) {
      result.failure = "a stored row is out of bounds";
      return result;
    }
    if (!fparts_file_check::SameRows(row, from_text[i])) {
      result.failure = "a row read from the file differs from the text's";
      return result;
    }
  }
  if (from_file[stored].id != 0 || from_file[stored].name[0] != '\0') {
    result.failure = "the storing pass wrote past its rows";
    return result;
  }

  // One row less room than good rows: refused at the last good row.
  if (result.rows > 0) {
    std::uint32_t room = result.rows - 1;
    if (!ParseAsFile(text, size, from_file.data(), &room, &status) || status != 0xC86A1011 ||
        room != result.rows - 1) {
      result.failure = "a table without room for every good row was not refused";
      return result;
    }
  }
  return result;
}
