// Runs the part-list parser over one input text and checks what must hold for
// any input: both passes agree, a table one row too small is refused, and every
// stored row is within its bounds. Shared by the fuzz target and the seed replay.
#pragma once
#include <cstring>
#include <vector>

#include "sdk/oxa/src/oxaflashparts.h"

struct FpartsCheckResult {
  const char* failure;  // null when every check held
  OXA_STATUS status;    // of the counting pass
  std::uint32_t rows;   // good rows it counted
};

inline FpartsCheckResult CheckFpartsText(const char* text, std::size_t size) {
  FpartsCheckResult result{nullptr, 0, 0};
  result.status = _OxaParseExternalFlashTableText(text, size, nullptr, &result.rows);
  if (result.status != 0 && result.status != 1 && result.status != 0xC86A1011) {
    result.failure = "unexpected status of the counting pass";
    return result;
  }

  // The storing pass with exactly the counted room reads the same rows.
  std::vector<OXA_EXTERNAL_FLASH_PART_ENTRY> table(result.rows + 1);
  std::uint32_t stored = result.rows;
  if (_OxaParseExternalFlashTableText(text, size, table.data(), &stored) != result.status ||
      stored != result.rows) {
    result.failure = "storing pass disagrees with the counting pass";
    return result;
  }
  for (std::uint32_t i = 0; i < stored; ++i) {
    const OXA_EXTERNAL_FLASH_PART_ENTRY& row = table[i];
    const void* end = std::memchr(row.name, '\0', sizeof row.name);
    if (end == nullptr || row.name[0] == '\0') {
      result.failure = "stored name is empty or unterminated";
      return result;
    }
    if (row.strategy > OXA_FLASH_STRATEGY_LAST || row.unprotect > 1) {
      result.failure = "stored row out of bounds";
      return result;
    }
  }
  // The row after the stored ones was never written.
  if (table[stored].id != 0 || table[stored].name[0] != '\0') {
    result.failure = "storing pass wrote past its rows";
    return result;
  }

  // One row less room than good rows: refused at the last good row.
  if (result.rows > 0) {
    std::uint32_t room = result.rows - 1;
    if (_OxaParseExternalFlashTableText(text, size, table.data(), &room) != 0xC86A1011 ||
        room != result.rows - 1) {
      result.failure = "a table without room for every good row was not refused";
      return result;
    }
  }
  return result;
}
