// Device ids of the maker that OxaIsListedDeviceId recognises in a
// configuration header.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t OXA_LISTED_DEVICE_IDS[] = {0x15F0, 0x15F1, 0x15F2, 0x15F8, 0x15F9};
