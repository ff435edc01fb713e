// What the yelt hardware code needs of the layers below it: 32-bit access to
// the mapped register window, delays and debug output.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module9/yelt_common.h"

// Mask of the hardware code's own output, whatever mask the caller names.
inline constexpr std::uint32_t YELT_DEBUG_MESSAGES = 0x40;
// Most characters of one formatted message, terminator included.
inline constexpr std::uint32_t YELT_DEBUG_TEXT_SIZE = 500;
// Mask of the hardware code's failure lines.
inline constexpr std::uint32_t YELT_DEBUG_ERROR = 0x8;

// Register access through the record's register base (a record without a
// mapped window reads 0 and drops writes).
std::uint32_t yelt_rd32(YELT_HW* hw, std::uint32_t offset);
void yelt_wr32(YELT_HW* hw, std::uint32_t offset, std::uint32_t value);
void yelt_usec_delay(std::uint32_t microseconds);
void yelt_msec_delay(std::uint32_t milliseconds);

// Formats at most 500 characters and hands the text unchanged to OxaDebugPrint
// with mask 0x40; the caller's mask is not used.
void yelt_debug(YELT_HW* hw, std::uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
