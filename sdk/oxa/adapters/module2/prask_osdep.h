// What the first 10G hardware code needs of the layers below it: delays and
// debug output (mask 0x40 for its messages, 0x10000 for its entry lines).
#pragma once
#include <cstdint>

struct PRASK_HW;

inline constexpr std::uint32_t PRASK_DEBUG_MESSAGES = 0x40;
inline constexpr std::uint32_t PRASK_DEBUG_ENTRY = 0x10000;

void prask_usec_delay(std::uint32_t microseconds);
void prask_msec_delay(std::uint32_t milliseconds);
// "Entering %s\n" lines go out under the entry mask, every other line under
// the message mask.
void prask_debug(PRASK_HW* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
