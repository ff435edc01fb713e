// The adapter maker's own JEDEC manufacturer code, carried by two of the
// parallel flash parts the adapter layer knows. The value is held by no known
// flash maker.
#pragma once
#include <cstdint>

inline constexpr std::uint8_t OXA_MAKER_FLASH_MANUFACTURER_CODE = 0x5A;
